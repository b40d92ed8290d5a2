// Builds "ZXML" containers for tests, with a text length that may lie on purpose.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace testsupport {

inline std::string Zxml(const std::string& text, uint32_t claimedLength) {
  uLongf packedSize = compressBound(uLong(text.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(text.data()),
           uLong(text.size()));
  packed.resize(packedSize);
  std::string out("ZXML", 4);
  for (uint32_t v : {uint32_t(packed.size()), claimedLength})
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
  return out + packed;
}

inline std::string Zxml(const std::string& text) { return Zxml(text, uint32_t(text.size())); }

}  // namespace testsupport
