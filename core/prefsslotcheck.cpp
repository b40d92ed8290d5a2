#include "core/prefsslotcheck.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

uint32_t Crc(uint32_t crc, const void* data, size_t size) {
  return uint32_t(crc32(crc, static_cast<const unsigned char*>(data), uInt(size)));
}

}  // namespace

uint32_t PrefsValueCrc(const str& key, const std::string& value) {
  return Crc(Crc(uint32_t(crc32(0, nullptr, 0)), key.c_str(), size_t(key.length()) + 1), value.data(), value.size());
}

uint32_t PrefsSlotHeadCrc(const str& section, int number) {
  const unsigned char low[2] = {uint8_t(number & 0xff), uint8_t((number >> 8) & 0xff)};
  return Crc(Crc(uint32_t(crc32(0, nullptr, 0)), section.c_str(), size_t(section.length()) + 1), low, 2);
}

uint32_t PrefsSlotAddValue(uint32_t crc, uint32_t valueCrc) {
  const unsigned char bytes[4] = {uint8_t(valueCrc), uint8_t(valueCrc >> 8), uint8_t(valueCrc >> 16),
                                  uint8_t(valueCrc >> 24)};
  return Crc(crc, bytes, 4);
}

std::string PrefsSlotCheckValue(const str& section, int number, const std::map<str, std::string>& values) {
  uint64_t sum = 0, weighted = 0, place = 0;
  uint32_t crc = PrefsSlotHeadCrc(section, number);
  for (const auto& [key, value] : values) {
    const uint32_t own = PrefsValueCrc(key, value);
    sum = (sum + own) % kPrefsCheckPrime;
    weighted = (weighted + ++place * own) % kPrefsCheckPrime;
    crc = PrefsSlotAddValue(crc, own);
  }
  char head[80];
  std::snprintf(head, sizeof head, "%d:%zu:%08x:%08x:%08x:", number, values.size(), unsigned(sum), unsigned(crc),
                unsigned(weighted));
  return head + std::string(section.c_str(), size_t(section.length()) + 1);
}

bool ParsePrefsSlotCheck(const std::string& value, TPrefsSlotCheck& check) {
  const char* at = value.c_str();
  unsigned long fields[5];
  for (int i = 0; i < 5; ++i) {
    char* end = nullptr;
    if (*at < '0' || *at > (i < 2 ? '9' : 'f')) return false;
    fields[i] = std::strtoul(at, &end, i < 2 ? 10 : 16);
    if (end == at || *end != ':' || end - at > (i < 2 ? 10 : 8)) return false;
    at = end + 1;
  }
  if (fields[0] > 0xffff || fields[2] >= kPrefsCheckPrime || fields[3] > 0xffffffffu || fields[4] >= kPrefsCheckPrime)
    return false;
  check.number = int(fields[0]);
  check.values = size_t(fields[1]);
  check.sum = fields[2];
  check.crc = uint32_t(fields[3]);
  check.weighted = fields[4];
  check.section = str(at);
  return true;
}
