// The Ogg Vorbis source over hostile bytes, read through the engine's files as a memory file,
// both from a copy in memory and straight from the file: open, then read to the end while
// jumping to other positions now and then.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/oggsource.h"
#include "core/vfs.h"

namespace {

// Enough to cross many pages; a hostile length cannot make a run take long.
constexpr uint32_t kMaxBytes = 1u << 20;

void ReadAround(TSoundDataSource& source, uint8_t seed) {
  std::vector<uint8_t> buffer(4096 + seed);
  uint32_t position = 0;
  uint32_t total = 0;
  for (int round = 0; total < kMaxBytes; ++round) {
    int32_t got = source.Read(buffer.data(), position, static_cast<uint32_t>(buffer.size()));
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
    position += static_cast<uint32_t>(got);
    // Every few reads: back to the start, back a little, or a jump ahead.
    if (round % 5 == 3) position = (round / 5) % 2 ? 0 : position / 2;
    if (round % 7 == 6) position += 3 * 4096;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = size ? data : &kNothing;
  const char* name = "fuzz.ogg";
  RegisterMemoryFile(name, bytes, uint32_t(size));
  for (bool fromFile : {false, true}) {
    TOggDataSource source;
    if (source.Open(name, fromFile)) ReadAround(source, size ? data[0] : 0);
  }
  RegisterMemoryFile(name, nullptr, 0);
  return 0;
}
