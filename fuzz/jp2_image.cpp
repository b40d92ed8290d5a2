// The JPEG-2000 decoder over hostile bytes, read through the engine's files as a memory file, at
// the ordinary side limit.
#include <cstddef>
#include <cstdint>

#include "core/vfs.h"
#include "render/decodedimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kNothing = 0;
  const char* name = "fuzz.jp2";
  RegisterMemoryFile(name, size ? data : &kNothing, uint32_t(size));
  TDecodedImage image;
  if (DecodeJp2(name, kTextureSideLimit, image)) {
    // Touch the corners: the buffer must be as large as the side says.
    volatile uint8_t sink = image.pixels[0];
    sink = *image.Pixel(image.side - 1, image.side - 1);
    (void)sink;
  }
  RegisterMemoryFile(name, nullptr, 0);
  return 0;
}
