// Stored formats (packages, "ZXML" containers, preference records, GUID words) keep their
// numbers little-endian whatever the host's order, so they are read byte by byte.
#pragma once

#include <cstdint>

inline uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
