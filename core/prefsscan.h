// The lower layer of the preference-file reader: it splits a file's bytes into whole records and
// the damaged stretches between them, and knows nothing of sections or slots.
//
// A whole record has a known tag, a length in range that ends within the file, a payload that
// deciphers to the shape its tag needs, and no place inside it where another whole record's
// header could stand (a damaged length would otherwise swallow the records after it). After
// damage the scan goes on at the next place where such a record begins. Every place is looked
// at a bounded number of times, so a scan is linear in the file's size however it is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cipher.h"

constexpr size_t kPrefsRecordHeader = 8;

struct TPrefsItem {
  // False: a damaged stretch [begin, end) that holds no whole record.
  bool whole = false;
  size_t begin = 0;
  size_t end = 0;
  char tag[4] = {};
  // The payload, deciphered where its tag says it is enciphered.
  std::vector<uint8_t> plain;
};

std::vector<TPrefsItem> ScanPrefsRecords(const std::string& bytes, const StringCipher& cipher);
