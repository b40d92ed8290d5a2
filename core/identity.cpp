#include "core/identity.h"

#include <array>
#include <cstring>

#include "core/byteorder.h"
#include "platform/system.h"

str ComputeComputerIdFrom(const uint8_t address[kAdapterAddressBytes]) {
  uint8_t a[kAdapterAddressBytes];
  std::memcpy(a, address, sizeof a);
  // A hardware address has six bytes; the last two of the field are filled from the middle.
  a[6] = a[3];
  a[7] = a[4];
  char id[kComputerIdLength + 1];
  for (int i = 0; i < 8; ++i) {
    uint8_t x = a[i] ^ a[(i + 1) % 8];
    id[2 * i] = char((x & 0x1F) | 0x40);
    id[2 * i + 1] = char(((x >> 5) + i + 66) & 0xFF);
  }
  id[kComputerIdLength] = 0;
  return str(id);
}

str GuidToString(const uint8_t guid[16]) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = LoadLittle32(guid + 4 * i);
  return str::Format("%08x%08x%08x%08x", w[0], w[1], w[2], w[3]);
}

str CreateGuidString() {
  uint8_t guid[16];
  CreateGuid(guid);
  return GuidToString(guid);
}

void CreateGuid(uint8_t guid[16]) {
  platform::Guid g = platform::CreateGuid();
  std::memcpy(guid, g.data(), g.size());
}

str ComputeComputerId() {
  std::array<uint8_t, kAdapterAddressBytes> address{};
  if (!platform::FirstAdapterAddress(address)) {
    // No adapter to name the machine: a random identity for this run only. The GUID lands
    // where the adapter's address field would stand.
    platform::Guid g = platform::CreateGuid();
    std::memcpy(address.data(), g.data(), address.size());
  }
  return ComputeComputerIdFrom(address.data());
}
