#include "render/decodedimage.h"

#include <new>

bool AllocateDecodedImage(TDecodedImage& image, uint32_t width, uint32_t height) {
  image.Release();
  uint32_t side = DecodedSide(width, height);
  size_t bytes = size_t(side) * side * kDecodedBytesPerPixel;
  image.pixels.reset(new (std::nothrow) uint8_t[bytes]());
  if (!image.pixels) return false;
  image.width = width;
  image.height = height;
  image.side = side;
  return true;
}
