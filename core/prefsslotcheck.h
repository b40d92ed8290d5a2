// The check every slot the store writes carries as one value of its own (kPrefsSlotCheckKey): the
// install key and number it was written under, and a CRC-32 over its logical content. A reader
// places a slot whose check holds under the section it names, wherever its records stand, so no
// key record is needed to tell whose it is.
//
// Value text: "<number>:<values>:<sum>:<crc>:<weighted>:<install key>", where <values> counts the
// slot's other values; <sum> (8 hex digits) is the sum of each value's own CRC-32 modulo
// kPrefsCheckPrime (a quick look, before the full check, at which records a slot is made of when
// others were put among them); <crc> (8 hex digits) is the CRC-32 over the install key and its
// zero, the number (two bytes, little endian) and each value's own CRC-32 (four bytes, little
// endian) in key order; <weighted> (8 hex digits) is the sum of each value's own CRC-32 times its
// place in key order (from 1) modulo kPrefsCheckPrime. With the sum it tells the values of a slot
// one of whose records was damaged from any others: the damage costs that record alone. A value's
// own CRC-32 is over its key and zero followed by its value bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/str.h"

constexpr uint64_t kPrefsCheckPrime = 4294967291u;

struct TPrefsSlotCheck {
  str section;
  int number = 0;
  size_t values = 0;
  uint64_t sum = 0;
  uint32_t crc = 0;
  uint64_t weighted = 0;
};

// The CRC-32 of one value, as the sum adds it.
uint32_t PrefsValueCrc(const str& key, const std::string& value);
// The running CRC-32 of a slot: the head, then each value's own CRC-32 in order.
uint32_t PrefsSlotHeadCrc(const str& section, int number);
uint32_t PrefsSlotAddValue(uint32_t crc, uint32_t valueCrc);
// The check's value bytes (text and zero) for a slot's values, which must not hold it.
std::string PrefsSlotCheckValue(const str& section, int number, const std::map<str, std::string>& values);
bool ParsePrefsSlotCheck(const std::string& value, TPrefsSlotCheck& check);
