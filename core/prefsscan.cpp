#include "core/prefsscan.h"

#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "core/prefs.h"

namespace {

class TScanner {
 public:
  TScanner(const std::string& bytes, const StringCipher& cipher)
      : m_data(reinterpret_cast<const uint8_t*>(bytes.data())), m_size(bytes.size()), m_cipher(cipher) {}
  std::vector<TPrefsItem> Scan();

 private:
  bool IsTag(size_t at, const char* tag) const { return std::memcmp(m_data + at, tag, 4) == 0; }
  bool CanStart(size_t at) const;
  // The first place in [from, to) where a record can start, or `to`; no place is looked at twice.
  size_t NextStart(size_t from, size_t to);
  void AddDamage(size_t begin, size_t end);
  void AddRecord(size_t at, size_t end);

  const uint8_t* m_data;
  size_t m_size;
  const StringCipher& m_cipher;
  // Every place below this one has been looked at as a record's start.
  size_t m_looked = 0;
  std::vector<TPrefsItem> m_items;
};

// Judged from a few blocks only: the length fits; a slot record holds two plain bytes; an
// enciphered payload is whole blocks ending in the pad the writer puts (1 to 8), its text ends in
// a zero, and a value's key ends in its zero where its length says.
bool TScanner::CanStart(size_t at) const {
  if (m_size - at < kPrefsRecordHeader) return false;
  const bool install = IsTag(at, kPrefsTagInstall), value = IsTag(at, kPrefsTagValue);
  if (!install && !value && !IsTag(at, kPrefsTagUser)) return false;
  const uint32_t length = LoadLittle32(m_data + at + 4);
  if (length == 0 || length > kPrefsMaxPayload || m_size - at - kPrefsRecordHeader < length) return false;
  if (!install && !value) return length == 2;
  if (length % 8 != 0) return false;
  const uint8_t* payload = m_data + at + kPrefsRecordHeader;
  uint8_t block[8];
  auto plainByte = [&](size_t index) {
    m_cipher.DecryptBlock(payload + index / 8 * 8, block);
    return block[index % 8];
  };
  const uint8_t pad = plainByte(length - 1);
  if (pad < 1 || pad > 8 || pad >= length) return false;
  const size_t plain = length - pad;
  const uint8_t lastText = pad < 8 ? block[7 - pad] : plainByte(plain - 1);
  if (lastText != 0) return false;
  if (install) return true;
  const size_t keyField = plain < 2 ? 0 : plainByte(0) | plainByte(1) << 8;
  return keyField > 0 && keyField + 2 < plain && plainByte(2 + keyField - 1) == 0;
}

size_t TScanner::NextStart(size_t from, size_t to) {
  size_t at = std::max(from, m_looked);
  for (; at < to; ++at)
    if (CanStart(at)) break;
  m_looked = std::max(m_looked, at < to ? at + 1 : to);
  return at;
}

void TScanner::AddDamage(size_t begin, size_t end) {
  if (begin >= end) return;
  if (!m_items.empty() && !m_items.back().whole && m_items.back().end == begin) {
    m_items.back().end = end;
    return;
  }
  TPrefsItem item;
  item.begin = begin;
  item.end = end;
  m_items.push_back(std::move(item));
}

void TScanner::AddRecord(size_t at, size_t end) {
  TPrefsItem item;
  item.whole = true;
  item.begin = at;
  item.end = end;
  std::memcpy(item.tag, m_data + at, 4);
  const uint8_t* payload = m_data + at + kPrefsRecordHeader;
  const size_t length = end - at - kPrefsRecordHeader;
  if (item.tag[0] == 'U')
    item.plain.assign(payload, payload + length);
  else
    m_cipher.DecryptBytes(payload, length, item.plain);
  m_items.push_back(std::move(item));
}

std::vector<TPrefsItem> TScanner::Scan() {
  size_t at = 0;
  while (at < m_size) {
    // A place where a record can start, and none inside it: a whole record. One inside it means
    // this one's length is damaged (enciphered bytes all but never hold a header that fits).
    if (!CanStart(at)) {
      const size_t start = NextStart(at + 1, m_size);
      AddDamage(at, start);
      at = start;
      continue;
    }
    const size_t end = at + kPrefsRecordHeader + LoadLittle32(m_data + at + 4);
    const size_t inner = NextStart(at + 1, end);
    if (inner < end) {
      AddDamage(at, inner);
      at = inner;
      continue;
    }
    AddRecord(at, end);
    at = end;
  }
  return std::move(m_items);
}

}  // namespace

std::vector<TPrefsItem> ScanPrefsRecords(const std::string& bytes, const StringCipher& cipher) {
  return TScanner(bytes, cipher).Scan();
}
