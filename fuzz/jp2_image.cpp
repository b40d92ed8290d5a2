// The JPEG-2000 decoder over hostile bytes, read through the engine's files as a memory file:
// straight at the ordinary side limit, then as a texture with and without a mask (no display,
// so the loads stop short of a surface).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/vfs.h"
#include "render/decodedimage.h"
#include "render/texture.h"
#include "tests/support/imagewriters.h"

namespace {

std::string MaskPng() {
  return testsupport::WritePng(testsupport::RgbaPng(1, 1, [](uint32_t, uint32_t) { return 0xFF800000u; }));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = size ? data : &kNothing;
  const char* name = "fuzz.jp2";
  RegisterMemoryFile(name, bytes, uint32_t(size));
  TDecodedImage image;
  if (DecodeJp2(name, kTextureSideLimit, image)) {
    // Touch the far corner: the buffer must be as large as the side says.
    volatile uint8_t sink = *image.Pixel(image.side - 1, image.side - 1);
    (void)sink;
  }
  image.Release();
  TTexture::Get(name, 0);
  // Masks are PNG or JPEG: the picture meets a well-formed one-pixel mask.
  static const std::string kMask = MaskPng();
  RegisterMemoryFile("fuzzmask.png", kMask.data(), uint32_t(kMask.size()));
  TTexture::GetMasked(name, "fuzzmask.png", 0);
  RegisterMemoryFile("fuzzmask.png", nullptr, 0);
  RegisterMemoryFile(name, nullptr, 0);
  return 0;
}
