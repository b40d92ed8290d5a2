// The pixel buffer the image decoders hand to texture loading, and the three decoders.
//
// Every decoder reads through the engine's files (folders, packages, memory files) and gives
// the same shape of result: a square buffer of S x S pixels, 4 bytes each in the order blue,
// green, red, alpha, S the smallest power of two not below the larger image side, the picture
// in the top-left corner. Rows are S * 4 bytes apart.
#pragma once

#include "core/str.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Textures are at most this many pixels on a side...
constexpr uint32_t kTextureSideLimit = 1024;
// ...unless loaded "slow"; even then a damaged header may not ask for more than this.
constexpr uint32_t kSlowTextureSideLimit = 8192;

constexpr size_t kDecodedBytesPerPixel = 4;

// The JPEG library may keep at most this much for itself.
constexpr long kJpegMemoryLimit = 16 * 1024 * 1024;
// The JPEG source reads the file in pieces of this size.
constexpr int32_t kJpegSourceBufferSize = 4096;
// The JPEG library's own codes for an empty input and a premature end of the data.
constexpr int kJpegErrorInputEmpty = 42;
constexpr int kJpegWarningPrematureEnd = 120;

// Screen gamma that PNG gamma correction aims at.
constexpr double kPngScreenGamma = 2.2;

// A JPEG-2000 image may have many components; only the first few can end up in a pixel.
constexpr uint32_t kJp2MaxDecodedComponents = 4;
constexpr size_t kJp2StreamBufferSize = 64 * 1024;
// The library builds its structures for every tile while it reads the header, before any size
// check can run: tens of thousands of tiles cost seconds there. A large picture in 256 x 256
// tiles has no more than this.
constexpr uint64_t kJp2MaxTiles = 1024;

// The buffer comes from calloc (see AllocateDecodedImage), so it goes back with free.
struct TDecodedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct TDecodedImage {
  std::unique_ptr<uint8_t[], TDecodedFree> pixels;  // side * side * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t side = 0;
  // Only the PNG and JPEG-2000 decoders answer this; JPEG leaves it false.
  bool hasAlpha = false;

  size_t RowBytes() const { return size_t(side) * kDecodedBytesPerPixel; }
  uint8_t* Pixel(uint32_t x, uint32_t y) const { return pixels.get() + (size_t(y) * side + x) * kDecodedBytesPerPixel; }
  void Release() { *this = TDecodedImage(); }
};

// Smallest power of two (at least 1) not below the larger side.
constexpr uint32_t DecodedSide(uint32_t width, uint32_t height) {
  uint32_t larger = width > height ? width : height;
  uint32_t side = 1;
  while (side < larger && side < 0x80000000u) side <<= 1;
  return side;
}

// Sets the sizes and a zeroed buffer for them (padding is transparent black); false when
// memory runs out.
bool AllocateDecodedImage(TDecodedImage& image, uint32_t width, uint32_t height);

// Each decoder fails (false, `out` empty, the file closed, one log line) when the file is
// missing, is not its format, is damaged, or announces a side above `sideLimit`: the limit is
// checked before anything is allocated for the pixels.
bool DecodePng(const str& name, uint32_t sideLimit, TDecodedImage& out);
// A JPEG that ends early decodes as far as its data go.
bool DecodeJpeg(const str& name, uint32_t sideLimit, TDecodedImage& out);
// JPEG-2000 files (the JP2 box format) and bare code streams.
bool DecodeJp2(const str& name, uint32_t sideLimit, TDecodedImage& out);
