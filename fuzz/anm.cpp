// Hostile binary animation descriptions (".anm"): read with a tiny sheet beside them, then every
// frame drawn into a small display, plain, mirrored and through a source rectangle.
#include "animfuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  animfuzz::LoadAndDraw(data, size, ".anm");
  return 0;
}
