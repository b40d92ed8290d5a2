#include "render/decodedimage.h"

#include <cstdlib>

bool AllocateDecodedImage(TDecodedImage& image, uint32_t width, uint32_t height) {
  image.Release();
  uint32_t side = DecodedSide(width, height);
  size_t bytes = size_t(side) * side * kDecodedBytesPerPixel;
  // calloc, not a cleared new[]: a block this large comes zeroed straight from the system, so
  // the padding rows nobody reads (below a wide picture) are never touched and faulted in.
  image.pixels.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
  if (!image.pixels) return false;
  image.width = width;
  image.height = height;
  image.side = side;
  return true;
}
