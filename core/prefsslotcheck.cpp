#include "core/prefsslotcheck.h"

#include <zlib.h>

#include <cstdio>

namespace {

uint32_t Crc(uint32_t crc, const void* data, size_t size) {
  return uint32_t(crc32(crc, static_cast<const unsigned char*>(data), uInt(size)));
}

// One number of a check and the colon after it, spelt only as the writer spells it: the digits of its
// base, lower case, at most `longest` of them. Any other spelling (a sign, a space, upper case, "0x",
// which strtoul would all take) is text no writer wrote, so no check.
bool ParseField(const char*& at, uint64_t base, size_t longest, uint64_t& field) {
  const char* start = at;
  field = 0;
  for (; *at != ':'; ++at) {
    const char c = *at;
    const int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0 || size_t(at - start) == longest) return false;
    field = field * base + uint64_t(digit);
  }
  if (at == start) return false;
  ++at;
  return true;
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
  uint64_t fields[5];
  for (int i = 0; i < 5; ++i)
    if (!ParseField(at, i < 2 ? 10 : 16, i < 2 ? 10 : 8, fields[i])) return false;
  if (fields[0] > 0xffff || fields[2] >= kPrefsCheckPrime || fields[4] >= kPrefsCheckPrime) return false;
  check.number = int(fields[0]);
  check.values = size_t(fields[1]);
  check.sum = fields[2];
  check.crc = uint32_t(fields[3]);
  check.weighted = fields[4];
  check.section = str(at);
  return true;
}
