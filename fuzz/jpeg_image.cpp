// The JPEG decoder over hostile bytes, read through the engine's files as a memory file:
// straight at the ordinary side limit, then as a texture with and without a mask (no display,
// so the loads stop short of a surface).
#include <cstddef>
#include <cstdint>

#include "core/vfs.h"
#include "render/decodedimage.h"
#include "render/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = size ? data : &kNothing;
  const char* name = "fuzz.jpg";
  RegisterMemoryFile(name, bytes, uint32_t(size));
  TDecodedImage image;
  if (DecodeJpeg(name, kTextureSideLimit, image)) {
    // Touch the far corner: the buffer must be as large as the side says.
    volatile uint8_t sink = *image.Pixel(image.side - 1, image.side - 1);
    (void)sink;
  }
  image.Release();
  TTexture::Get(name, 0);
  // The same bytes as the picture's mask, so the mask decode meets them too.
  RegisterMemoryFile("fuzzmask.jpg", bytes, uint32_t(size));
  TTexture::GetMasked(name, "fuzzmask.jpg", 0);
  RegisterMemoryFile("fuzzmask.jpg", nullptr, 0);
  RegisterMemoryFile(name, nullptr, 0);
  return 0;
}
