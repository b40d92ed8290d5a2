#include "core/prefsread.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

#include "core/byteorder.h"
#include "core/log.h"
#include "core/prefsscan.h"
#include "core/prefsslotcheck.h"
#include "core/prefsvalues.h"

namespace {

// The longest run of zero bytes a damaged key record is still told by.
constexpr size_t kMaxZeroRun = 16;
// The most bytes a damaged key record is still told by when they are lost from its end.
constexpr size_t kMaxEndLost = 4;
// The most records and damaged stretches a check looks past among a slot's own: a run put in.
constexpr size_t kMaxPutIn = 64;
// Damage lines a load logs before it only counts them.
constexpr size_t kMaxDamageLines = 16;

enum class Kind { kDamage, kKey, kSlot, kBadSlot, kValue, kCheck, kSeal };

// How an older writer's section goes on after a damaged stretch inside it.
enum class Across { kBreak, kSameSlot, kNextSlot };

struct Entry {
  Kind kind = Kind::kDamage;
  size_t begin = 0;
  size_t end = 0;
  const char* why = "unreadable record";
  // kKey: the section's key; kValue, kCheck, kSeal: the value's key.
  str text;
  std::string value;
  int number = 0;
  // kKey: a store's first record, carrying the mark that a closing record follows.
  bool marked = false;
  // In a store whose closing record agrees with its bytes: written so, damage and all.
  bool sealed = false;
  // A record of a slot whose check held.
  bool used = false;
  // kDamage: a whole key record whose text is a key's but not in lower case.
  bool keyText = false;
  // A whole key record of the shape the writer gives it: one text, its zero, nothing more.
  bool keyShape = false;
  // kKey: a store's first record, which names the installation that wrote it, not a section.
  bool first = false;
  // kKey: this installation's key, whose text no other reads as a key: another kept its section
  // as bytes it could not place, damage and all.
  bool keptByOther = false;
  // kValue: the value's own CRC-32, as a check's sum adds it, once a check looked at it.
  uint32_t crc = 0;
  bool hasCrc = false;
};

// The bytes of one file, or of one run kept unplaced by an older release, read on their own.
struct Stream {
  const std::string* bytes = nullptr;
  std::string owned;
  std::vector<Entry> entries;
  // For each entry, whether its run of records holds a check (see ChecksInRuns).
  std::vector<bool> checked;
};

// A slot as its records gave it, before numbers are settled.
struct Group {
  int number = 0;
  TPrefs::Slot values;
  // Where it stood: the stream and the byte, so slots keep the file's order.
  size_t stream = 0;
  size_t at = 0;
  // Its number came before in its own section's run: the writer numbers a section's slots from 0
  // up, so it is a damaged number or a slot put in.
  bool again = false;
};

// A stretch after damage that no section's run of records reaches: [first, last] entries.
struct Region {
  size_t stream = 0;
  size_t first = 0;
  size_t last = 0;
  bool holdsValues = false;
  // A slot record opens a slot with values and no check in it: no slot the writer writes now.
  bool olderSlot = false;
  bool sealed = false;
  // Bytes an older release kept unplaced: kept whatever they look like.
  bool older = false;
};

// Whether the first `end` bytes of a payload look like text: no control characters but white
// space, in UTF-8. A damaged block deciphers to bytes that almost never do; a key's text need not
// (a folder's name is any bytes but zero), so a key that does not is read as one only where a
// slot's check names it.
bool LooksLikeText(const std::vector<uint8_t>& plain, size_t end) {
  for (size_t i = 0; i < end;) {
    const uint8_t lead = plain[i];
    if ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7f) return false;
    const size_t follow = lead < 0x80                    ? 0
                          : lead >= 0xc2 && lead <= 0xdf ? 1
                          : lead >= 0xe0 && lead <= 0xef ? 2
                          : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                         : 4;
    if (follow == 4 || i + follow >= end) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((plain[i + k] & 0xc0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

size_t TextEnd(const std::vector<uint8_t>& bytes, size_t from) {
  while (from < bytes.size() && bytes[from] != 0) ++from;
  return from;
}

str TextOf(const std::vector<uint8_t>& bytes, size_t from, size_t end) {
  return end == from ? str() : str(reinterpret_cast<const char*>(bytes.data()) + from, int(end - from));
}

Entry Classify(const TPrefsItem& item) {
  Entry entry;
  entry.begin = item.begin;
  entry.end = item.end;
  if (!item.whole) return entry;
  const std::vector<uint8_t>& plain = item.plain;
  if (std::memcmp(item.tag, kPrefsTagUser, 4) == 0) {
    entry.number = plain[0] | plain[1] << 8;
    entry.kind = entry.number > kPrefsMaxSlot ? Kind::kBadSlot : Kind::kSlot;
    if (entry.kind == Kind::kBadSlot) entry.why = "slot number out of range";
    return entry;
  }
  if (std::memcmp(item.tag, kPrefsTagInstall, 4) == 0) {
    const size_t keyEnd = TextEnd(plain, 0);
    const std::string rest(plain.begin() + std::ptrdiff_t(keyEnd), plain.end());
    entry.marked = rest == std::string(kPrefsSealKey, std::strlen(kPrefsSealKey) + 1).insert(0, 1, '\0');
    entry.text = TextOf(plain, 0, keyEnd);
    // Written again in lower case, a key that is not would no longer be the bytes its
    // installation can tell, should the text be a damaged key: only a store's first record and
    // this installation's own key are read so.
    entry.keyShape = rest.size() == 1 || entry.marked;
    entry.keyText = entry.keyShape && LooksLikeText(plain, keyEnd);
    if (entry.keyText && PrefsLowered(entry.text) == entry.text) entry.kind = Kind::kKey;
    entry.why = "damaged install key record";
    return entry;
  }
  const size_t keyField = plain[0] | plain[1] << 8;
  entry.text = TextOf(plain, 2, TextEnd(plain, 2));
  entry.value.assign(plain.begin() + std::ptrdiff_t(2 + keyField), plain.end());
  entry.kind = entry.text == kPrefsSealKey        ? Kind::kSeal
               : entry.text == kPrefsSlotCheckKey ? Kind::kCheck
                                                  : Kind::kValue;
  return entry;
}

bool IsDamagedRecord(const std::string& record, const std::string& bytes, size_t from, size_t to);

// A whole key record whose text this installation does not read as a key: another installation's
// key of bytes that are not text, as like as a damaged block. Either way it ends whatever section
// ran before it and is a damaged stretch of its own: joined to the damage before it, its bytes
// would pass for this installation's damaged key record; joined to the damage after it, the
// stretch could be taken for this installation's key record damaged at its head.
bool IsUnreadKey(const Entry& entry) { return entry.kind == Kind::kDamage && entry.keyShape; }

bool JoinsDamage(const Entry& before, const Entry& entry) {
  return entry.kind == Kind::kDamage && before.kind == Kind::kDamage && before.end == entry.begin &&
         !IsUnreadKey(before) && !IsUnreadKey(entry);
}

class TReader {
 public:
  TReader(const StringCipher& cipher, const str& installKey, bool installFileEmpty, const str& fileName, bool quiet)
      : m_cipher(cipher), m_installFileEmpty(installFileEmpty), m_fileName(fileName), m_quiet(quiet) {
    m_out.installKey = PrefsLowered(installKey);
  }
  TPrefsRead Read(const std::string& bytes);

 private:
  void AddStream(const std::string* bytes, std::string owned);
  void NoteDamage(size_t at, const char* why);
  void CheckSeals();
  bool CheckSeal(const Entry& seal, size_t storeStart) const;
  void VerifyChecks(size_t stream);
  bool VerifyAt(size_t stream, size_t check, size_t user, size_t putIn, size_t& budget);
  void TakeVerified(size_t stream, size_t user, const std::vector<size_t>& records, const TPrefsSlotCheck& check);
  void Repair(size_t stream, size_t at, size_t user, const TPrefsSlotCheck& check);
  bool OwnSectionCame() const;
  void FindOwnDamagedKeys();
  void Chain(size_t stream);
  std::vector<bool> ChecksInRuns(const std::vector<Entry>& entries) const;
  void CloseGroup(std::optional<Group>& open, const std::optional<str>& section, bool placeable);
  Across AcrossDamage(size_t stream, size_t at, int highest) const;
  void TakeOlderPieces();
  void TakeOwnRegion();
  void Carry();
  bool IsOwnKeyRecord(const std::string& bytes, size_t from, size_t to);
  std::string KeyRecordOf(const str& key) const;
  Region* AfterKeyRecord(const std::string& record, Region& region);
  // Its records end at a damaged stretch: an older writer's section may go on past it.
  bool FollowedByDamage(const Region& region) const {
    const std::vector<Entry>& entries = m_streams[region.stream].entries;
    return region.last + 1 < entries.size() && entries[region.last + 1].kind == Kind::kDamage;
  }
  void TakeDamagedUnplaced();
  void Place(const str& section, std::vector<Group>& groups);

  const StringCipher& m_cipher;
  bool m_installFileEmpty;
  const str& m_fileName;
  bool m_quiet;
  TPrefsRead m_out;
  std::deque<Stream> m_streams;
  std::vector<Region> m_regions;
  std::map<str, std::vector<Group>> m_groups;
  // The slot values of the section an older release kept unplaced bytes under: pieces by name.
  TPrefs::Slot m_olderPieces;
  bool m_anyVerified = false;
  // Some record of the file is a check: the file was written by a writer that checks slots.
  bool m_anyCheck = false;
  size_t m_damageLines = 0;
  bool m_damageAtZero = false;
  str m_firstKey;
  bool m_firstWhole = false;
  std::string m_ownKeyRecord;
  // The sections the checks of the streams read so far name: keys the writer wrote.
  std::set<str> m_checkedSections;
};

// Whole records put inside a record leave it as two damaged stretches with them between: where
// the two stretches' bytes together are one whole record, it is that record, and the records
// between were put in (copies from elsewhere, whose place tells nothing).
std::vector<TPrefsItem> RejoinSplitRecords(std::vector<TPrefsItem> items, const std::string& bytes,
                                           const StringCipher& cipher) {
  std::vector<TPrefsItem> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].whole) {
      size_t j = i + 1;
      while (j < items.size() && items[j].whole && j - i <= kMaxPutIn) ++j;
      if (j < items.size() && j > i + 1 && !items[j].whole &&
          items[i].end - items[i].begin + items[j].end - items[j].begin <= kPrefsMaxPayload + kPrefsRecordHeader) {
        const std::string joined = bytes.substr(items[i].begin, items[i].end - items[i].begin) +
                                   bytes.substr(items[j].begin, items[j].end - items[j].begin);
        std::vector<TPrefsItem> one = ScanPrefsRecords(joined, cipher);
        if (one.size() == 1 && one[0].whole) {
          one[0].begin = items[i].begin;
          one[0].end = items[j].end;
          out.push_back(std::move(one[0]));
          i = j;
          continue;
        }
      }
    }
    out.push_back(std::move(items[i]));
  }
  return out;
}

void TReader::AddStream(const std::string* bytes, std::string owned) {
  m_streams.emplace_back();
  Stream& stream = m_streams.back();
  stream.owned = std::move(owned);
  stream.bytes = bytes ? bytes : &stream.owned;
  const std::vector<TPrefsItem> items =
      RejoinSplitRecords(ScanPrefsRecords(*stream.bytes, m_cipher), *stream.bytes, m_cipher);
  std::vector<Entry> classified;
  classified.reserve(items.size());
  for (const TPrefsItem& item : items) {
    classified.push_back(Classify(item));
    TPrefsSlotCheck check;
    if (classified.back().kind == Kind::kCheck && ParsePrefsSlotCheck(classified.back().value, check))
      m_checkedSections.insert(check.section);
  }
  // The writer puts a check naming its section into every slot it writes.
  for (Entry& entry : classified)
    if (entry.kind == Kind::kDamage && entry.keyShape && !entry.keyText && m_checkedSections.count(entry.text))
      entry.keyText = true, entry.kind = Kind::kKey;
  stream.entries.reserve(classified.size());
  for (Entry& entry : classified) {
    // One damaged stretch, however many pieces the scan saw in it.
    if (!stream.entries.empty() && JoinsDamage(stream.entries.back(), entry)) {
      stream.entries.back().end = entry.end;
      continue;
    }
    stream.entries.push_back(std::move(entry));
  }
}

void TReader::NoteDamage(size_t at, const char* why) {
  m_out.damaged = true;
  m_damageAtZero = m_damageAtZero || at == 0;
  if (m_quiet) return;
  if (m_damageLines++ < kMaxDamageLines)
    LogPrintf("ERROR: TPrefs: %s is damaged at byte %zu (%s); what it touched is not loaded", m_fileName.c_str(), at,
              why);
}

// The closing record's value is "<records>:<CRC-32 of the store's bytes before it>"; only the CRC
// tells: a store that carries bytes it could not place counts no records in them.
bool TReader::CheckSeal(const Entry& seal, size_t storeStart) const {
  const std::string& bytes = *m_streams[0].bytes;
  const char* colon = std::strchr(seal.value.c_str(), ':');
  if (!colon || seal.begin < storeStart) return false;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x",
                unsigned(crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()) + storeStart,
                               uInt(seal.begin - storeStart))));
  return std::strcmp(colon + 1, crc) == 0;
}

void TReader::CheckSeals() {
  std::vector<Entry>& entries = m_streams[0].entries;
  size_t storeStart = 0, storeFirst = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    if (i == storeFirst) {
      // What follows a closing record is damage, or a store put after this one: read as well.
      if (i > 0) NoteDamage(entry.begin, "bytes after the closing record");
      if (entry.kind == Kind::kDamage && entry.keyText) entry.kind = Kind::kKey, entry.text = PrefsLowered(entry.text);
      entry.first = entry.kind == Kind::kKey;
      if (entry.kind == Kind::kKey) {
        m_out.sealed = m_out.sealed || entry.marked;
        if (i == 0) m_firstKey = entry.text, m_firstWhole = true;
      } else if (entry.kind != Kind::kDamage) {
        NoteDamage(entry.begin, "the first record is no install key");
      }
    }
    if (entry.kind != Kind::kSeal) continue;
    m_out.sealed = true;
    if (CheckSeal(entry, storeStart)) {
      for (size_t j = storeFirst; j <= i; ++j) entries[j].sealed = true;
    } else {
      NoteDamage(entry.begin, "the closing record disagrees with the records before it");
    }
    storeStart = entry.end;
    storeFirst = i + 1;
  }
  if (storeFirst < entries.size() && m_out.sealed)
    NoteDamage(m_streams[0].bytes->size(), "the file ends before its closing record");
  if (m_installFileEmpty && m_firstWhole) m_out.installKey = m_firstKey;
  // Damage turns a key's text into another, whatever bytes it holds, all but never into this
  // installation's own.
  for (Entry& entry : entries)
    if (entry.kind == Kind::kDamage && entry.keyShape && PrefsLowered(entry.text) == m_out.installKey)
      entry.kind = Kind::kKey, entry.text = m_out.installKey, entry.keptByOther = true;
  for (const Entry& entry : entries)
    if (!entry.sealed && (entry.kind == Kind::kDamage || entry.kind == Kind::kBadSlot))
      NoteDamage(entry.begin, entry.why);
}

// First every slot as it was written, then those with records put among their own: a slot whose
// record was damaged must not make up for it with a like one of a slot after it.
void TReader::VerifyChecks(size_t stream) {
  std::vector<Entry>& entries = m_streams[stream].entries;
  // Records put among a slot's own are looked past within a budget linear in the file's size.
  size_t budget = 64 * entries.size() + 65536;
  for (const size_t putIn : {size_t(0), kMaxPutIn}) {
    for (size_t i = 0; i < entries.size() && budget > 0; ++i) {
      // A store that agrees with its closing record is placed as its records run.
      if (entries[i].kind != Kind::kCheck || entries[i].used || entries[i].sealed) continue;
      TPrefsSlotCheck check;
      if (!ParsePrefsSlotCheck(entries[i].value, check) || check.number > kPrefsMaxSlot ||
          check.section == kPrefsUnplacedSection)
        continue;
      // Its slot record stands before it, past at most its values and a run put in; the nearest
      // few of its number are tried (a run put in may hold one of the same number).
      int anchors = 0;
      for (size_t back = 1; back <= i && back <= check.values + putIn + 1 && anchors < 3 && budget > 0; ++back) {
        --budget;
        const Entry& user = entries[i - back];
        if (user.kind != Kind::kSlot || user.used || user.number != check.number) continue;
        ++anchors;
        if (VerifyAt(stream, i, i - back, putIn, budget)) break;
      }
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != Kind::kCheck || entries[i].used || entries[i].sealed) continue;
    TPrefsSlotCheck check;
    if (!ParsePrefsSlotCheck(entries[i].value, check) || check.number > kPrefsMaxSlot ||
        check.section == kPrefsUnplacedSection)
      continue;
    for (size_t back = 1; back <= i && back <= check.values + 2; ++back) {
      const Entry& user = entries[i - back];
      if (user.kind == Kind::kSlot && !user.used && user.number == check.number) {
        Repair(stream, i, i - back, check);
        break;
      }
    }
  }
}

namespace {

uint64_t ModMul(uint64_t a, uint64_t b) { return a % kPrefsCheckPrime * (b % kPrefsCheckPrime) % kPrefsCheckPrime; }

uint64_t ModInverse(uint64_t a) {
  uint64_t result = 1, power = a % kPrefsCheckPrime;
  for (uint64_t e = kPrefsCheckPrime - 2; e > 0; e >>= 1, power = ModMul(power, power))
    if (e & 1) result = ModMul(result, power);
  return result;
}

}  // namespace

// A slot one of whose value records is damaged (a damaged stretch where it stood) or reads as
// other bytes: the sum and the weighted sum of its values' CRCs, two equations with that one
// value unknown, tell whether the others are the slot's own, and which one it was. The slot comes
// back without it.
void TReader::Repair(size_t stream, size_t at, size_t user, const TPrefsSlotCheck& check) {
  std::vector<Entry>& entries = m_streams[stream].entries;
  std::vector<size_t> present;
  size_t missing = SIZE_MAX, i = user + 1;
  for (; i < entries.size(); ++i) {
    const size_t counted = present.size() + (missing != SIZE_MAX ? 1 : 0);
    if (counted == check.values && i > at) break;
    Entry& entry = entries[i];
    if (i == at) continue;
    if (entry.kind == Kind::kValue && !entry.used && counted < check.values) {
      if (!entry.hasCrc) entry.crc = PrefsValueCrc(entry.text, entry.value), entry.hasCrc = true;
      present.push_back(i);
    } else if (entry.kind == Kind::kDamage && missing == SIZE_MAX && counted < check.values) {
      missing = present.size();
    } else {
      return;
    }
  }
  if (i <= at || present.size() + (missing != SIZE_MAX) != check.values) return;
  uint64_t sum = 0, weighted = 0;
  for (size_t k = 0; k < present.size(); ++k) {
    const uint64_t place = k + 1 + (k >= missing ? 1 : 0);
    sum = (sum + entries[present[k]].crc) % kPrefsCheckPrime;
    weighted = (weighted + ModMul(place, entries[present[k]].crc)) % kPrefsCheckPrime;
  }
  const uint64_t lost = (check.sum + kPrefsCheckPrime - sum) % kPrefsCheckPrime;
  const uint64_t lostWeight = (check.weighted + kPrefsCheckPrime - weighted) % kPrefsCheckPrime;
  size_t wrong = SIZE_MAX;
  if (missing == SIZE_MAX) {
    // Every record there: the one that reads as other bytes is at the place the two differences
    // give.
    if (lost == 0) return;
    const uint64_t place = ModMul(lostWeight, ModInverse(lost));
    if (place < 1 || place > present.size()) return;
    wrong = size_t(place - 1);
  } else if (ModMul(missing + 1, lost) != lostWeight) {
    return;
  }
  std::vector<size_t> records = {at};
  for (size_t k = 0; k < present.size(); ++k)
    if (k != wrong) records.push_back(present[k]);
  if (wrong != SIZE_MAX) entries[present[wrong]].used = true;
  TakeVerified(stream, user, records, check);
  if (!m_quiet)
    LogPrintf("TPrefs: %s: slot %d of %s lost one value to damage; the others are its own", m_fileName.c_str(),
              check.number, check.section.c_str());
}

// The slot is the slot record at `user` and the next values + 1 records (its check among them),
// less one run of up to `putIn` records or damaged stretches put among them.
bool TReader::VerifyAt(size_t stream, size_t at, size_t user, size_t putIn, size_t& budget) {
  std::vector<Entry>& entries = m_streams[stream].entries;
  TPrefsSlotCheck check;
  ParsePrefsSlotCheck(entries[at].value, check);
  const size_t first = user + 1, count = check.values + 1;
  if (entries.size() - first < count || at < first) return false;
  const size_t window = std::min(entries.size() - first, count + putIn), mine = at - first;
  if (mine >= window || window > budget) return false;
  std::vector<uint64_t> sums(window + 1, 0);
  std::vector<size_t> others(window + 1, 0);
  for (size_t w = 0; w < window; ++w) {
    Entry& entry = entries[first + w];
    const bool value = !entry.used && entry.kind == Kind::kValue;
    if (value && !entry.hasCrc) entry.crc = PrefsValueCrc(entry.text, entry.value), entry.hasCrc = true;
    sums[w + 1] = (sums[w] + (value ? entry.crc : 0)) % kPrefsCheckPrime;
    others[w + 1] = others[w] + (value || w == mine ? 0 : 1);
  }
  budget -= std::min(budget, window);
  for (size_t gap = 0; gap + count <= window; ++gap) {
    for (size_t before = 0; before < (gap == 0 ? 1 : count) && budget > 0; ++before, --budget) {
      const size_t after = before + gap, end = count + gap;
      if ((mine >= before && mine < after) || mine >= end) continue;
      if (others[before] + others[end] - others[after] != 0) continue;
      if ((sums[before] + sums[end] + kPrefsCheckPrime - sums[after]) % kPrefsCheckPrime != check.sum) continue;
      // A file made to match many sums pays for each full check out of the same budget.
      std::vector<size_t> records;
      uint32_t crc = PrefsSlotHeadCrc(check.section, check.number);
      for (size_t w = 0; w < end; ++w) {
        if (w >= before && w < after) continue;
        records.push_back(first + w);
        if (w != mine) crc = PrefsSlotAddValue(crc, entries[first + w].crc);
      }
      budget -= std::min(budget, records.size());
      if (crc != check.crc) continue;
      TakeVerified(stream, user, records, check);
      return true;
    }
  }
  return false;
}

void TReader::TakeVerified(size_t stream, size_t user, const std::vector<size_t>& records,
                           const TPrefsSlotCheck& check) {
  std::vector<Entry>& entries = m_streams[stream].entries;
  Group group;
  group.number = check.number;
  group.stream = stream;
  group.at = entries[user].begin;
  entries[user].used = true;
  // Taken whole: nothing reads a used record's value again.
  for (size_t index : records) {
    Entry& entry = entries[index];
    entry.used = true;
    if (entry.kind == Kind::kValue) group.values.emplace_hint(group.values.end(), entry.text, std::move(entry.value));
  }
  m_groups[check.section].push_back(std::move(group));
  m_anyVerified = true;
}

bool TReader::OwnSectionCame() const {
  auto it = m_groups.find(m_out.installKey);
  if (it != m_groups.end()) return true;
  for (const Entry& entry : m_streams[0].entries)
    if (entry.kind == Kind::kKey && !entry.first && entry.text == m_out.installKey) return true;
  return false;
}

// A flipped bit in a key record's block before its last leaves a record that reads, as another
// text: where this installation's own section did not come, its own record so damaged is damage,
// for the slots after it to be taken back as its own.
void TReader::FindOwnDamagedKeys() {
  if (OwnSectionCame()) return;
  std::vector<Entry>& entries = m_streams[0].entries;
  const std::string& bytes = *m_streams[0].bytes;
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (Entry& entry : entries) {
    if (entry.kind == Kind::kKey && !entry.first && IsOwnKeyRecord(bytes, entry.begin, entry.end)) {
      entry.kind = Kind::kDamage;
      entry.keyShape = false;
      entry.why = "damaged install key record";
      NoteDamage(entry.begin, entry.why);
    }
    if (!kept.empty() && JoinsDamage(kept.back(), entry)) {
      kept.back().end = entry.end;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  entries = std::move(kept);
}

// For each entry, whether the run of records it stands in (from a key record, damage or a store's
// start to the next) holds a check: a run written by a writer that checks every slot.
std::vector<bool> TReader::ChecksInRuns(const std::vector<Entry>& entries) const {
  std::vector<bool> checked(entries.size(), false);
  size_t from = 0;
  for (size_t i = 0; i <= entries.size(); ++i) {
    const bool breaks = i == entries.size() || entries[i].kind == Kind::kKey || entries[i].kind == Kind::kDamage ||
                        (i > 0 && entries[i - 1].kind == Kind::kSeal);
    if (!breaks) continue;
    // Most of its slots: a check put in among an older writer's slots is no checking writer's run.
    size_t slots = 0, checks = 0;
    for (size_t j = from; j < i; ++j) {
      slots += entries[j].kind == Kind::kSlot;
      checks += entries[j].kind == Kind::kCheck;
    }
    const bool any = checks > 0 && checks * 2 >= slots;
    for (size_t j = from; j < i; ++j) checked[j] = any;
    from = i;
  }
  return checked;
}

// `placeable`: the slot's records run unbroken from its section's key record, in a store that
// agrees with its closing record or in a run of records without checks (an older writer's).
void TReader::CloseGroup(std::optional<Group>& open, const std::optional<str>& section, bool placeable) {
  if (!open) return;
  Group group = std::move(*open);
  open.reset();
  if (!section || !placeable) return;
  if (*section == kPrefsUnplacedSection) {
    for (auto& [key, value] : group.values) m_olderPieces[key] = std::move(value);
    return;
  }
  m_groups[*section].push_back(std::move(group));
}

// An older writer's section goes on past a damaged stretch inside it only where the bytes tell
// that the stretch held no section's key record. The writer puts slot record 0 right after every
// key record: a key record hidden in the stretch leaves that slot record whole after it, or takes
// it into the stretch too, and then the slots after it are numbered from 1 again. So the stretch
// must not begin as a key record, and the first slot record after it must number above every slot
// the section read before it. A stretch that is one value record whose header is whole (the damage
// fell inside its payload) leaves the open slot open; after any other, the values up to the next
// slot record are a slot nobody can tell (the damage may have been its slot record) and are left.
Across TReader::AcrossDamage(size_t stream, size_t at, int highest) const {
  const Stream& of = m_streams[stream];
  const std::vector<Entry>& entries = of.entries;
  if (at == 0 || at + 1 >= entries.size() || of.checked[at - 1] || of.checked[at + 1]) return Across::kBreak;
  const Entry& damage = entries[at];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(of.bytes->data()) + damage.begin;
  const size_t size = damage.end - damage.begin;
  int keyTag = 0;
  for (size_t k = 0; k < 4 && k < size; ++k) keyTag += bytes[k] == uint8_t(kPrefsTagInstall[k]);
  if (keyTag >= 3) return Across::kBreak;
  size_t next = at + 1;
  while (next < entries.size() && entries[next].kind == Kind::kValue) ++next;
  if (next == at + 1 && entries[next].kind != Kind::kSlot) return Across::kBreak;
  if (next < entries.size() && entries[next].kind == Kind::kSlot &&
      (entries[next].number == 0 || entries[next].number <= highest))
    return Across::kBreak;
  if (next < entries.size() && entries[next].kind == Kind::kBadSlot) return Across::kBreak;
  // Its length as the writer writes it (whole cipher blocks) and the bytes it says, and its last
  // block the end of a value: bytes lost across its end and into the record after it, as many as
  // that record holds, leave a stretch of the same length whose last block is neither's.
  bool oneValue = size > kPrefsRecordHeader && (size - kPrefsRecordHeader) % 8 == 0 &&
                  std::memcmp(bytes, kPrefsTagValue, 4) == 0 && LoadLittle32(bytes + 4) == size - kPrefsRecordHeader;
  if (oneValue) {
    uint8_t last[8];
    m_cipher.DecryptBlock(bytes + size - 8, last);
    oneValue = last[7] >= 1 && last[7] <= 8 && (last[7] == 8 || last[7 - last[7]] == 0);
  }
  return oneValue && entries[at + 1].kind == Kind::kValue ? Across::kSameSlot : Across::kNextSlot;
}

void TReader::Chain(size_t stream) {
  std::vector<Entry>& entries = m_streams[stream].entries;
  m_streams[stream].checked = ChecksInRuns(entries);
  const std::vector<bool>& checkedRun = m_streams[stream].checked;
  std::optional<str> section;
  std::optional<Group> open;
  bool placeable = false, openChecked = false;
  size_t openValues = 0;
  // The highest slot number read since the section's key record.
  int highest = -1;
  std::optional<Region> region;
  auto close = [&] {
    if (region && open && !openChecked && openValues > 0) region->olderSlot = true;
    CloseGroup(open, section, placeable);
  };
  auto closeRegion = [&](size_t last) {
    if (region && last + 1 > region->first) region->last = last, m_regions.push_back(*region);
    region.reset();
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    if (entry.used || entry.kind == Kind::kKey || entry.kind == Kind::kSeal) {
      close();
      closeRegion(i - 1);
      section.reset();
      highest = -1;
      if (entry.kind == Kind::kKey) section = entry.text;
      if (entry.kind == Kind::kKey && !entry.first && entry.text != kPrefsUnplacedSection) m_groups[entry.text];
      continue;
    }
    // Kept bytes begin with damage, so that, put after a whole section, they never read as its.
    // Records before a store's first key record belong nowhere. Each damaged stretch begins a
    // region of its own: kept pieces laid side by side stay each one its installation can claim.
    // Across a damaged stretch an older writer's section goes on past, the values of nobody's slot
    // are kept, as a region of their own, up to the next slot record.
    if (entry.kind == Kind::kDamage) {
      // Damage a store agrees with was written so: bytes kept unplaced, nobody's to read on into,
      // but right after this installation's key record another could not read, where they are
      // that section's own bytes as its older writer left them (kept with its key record).
      const bool keptWithKey = i > 0 && entries[i - 1].kind == Kind::kKey && entries[i - 1].keptByOther;
      const Across across =
          section && (!entry.sealed || keptWithKey) ? AcrossDamage(stream, i, highest) : Across::kBreak;
      if (across == Across::kSameSlot) continue;
      close();
      // Right after the key record, the damaged slot record was slot 0's: the writer puts it first.
      if (across == Across::kNextSlot && highest < 0) {
        open = Group{0, {}, stream, entry.begin};
        highest = 0;
        placeable = true;
        openChecked = false;
        openValues = 0;
        continue;
      }
      closeRegion(i - 1);
      region = Region{stream, i, i, false, false, entry.sealed, stream > 0};
      if (across == Across::kNextSlot) continue;
      section.reset();
    }
    if (entry.kind == Kind::kSlot || entry.kind == Kind::kBadSlot) {
      close();
      if (section) closeRegion(i - 1);
      if (entry.kind == Kind::kSlot) open = Group{entry.number, {}, stream, entry.begin, entry.number <= highest};
      if (entry.kind == Kind::kSlot) highest = std::max(highest, entry.number);
      placeable = entry.sealed || !checkedRun[i];
      openChecked = false;
      openValues = 0;
    } else if (entry.kind == Kind::kValue && open) {
      ++openValues;
      // Taken only where the slot is placed: a later guess may still read the value.
      if (section && placeable) open->values.insert_or_assign(open->values.end(), entry.text, std::move(entry.value));
    } else if (entry.kind == Kind::kCheck) {
      openChecked = true;
    }
    if (entry.kind == Kind::kValue && region) region->holdsValues = true;
  }
  close();
  if (!entries.empty()) closeRegion(entries.size() - 1);
}

// An older release kept what it could not place as values of kPrefsUnplacedSection, one run of
// bytes in pieces named "<crc>-<size>-<piece>": each run is read as bytes of its own.
// The section an older release kept unplaced bytes under, its key record damaged: that key is
// every installation's to tell, so the pieces after it are read as ever.
void TReader::TakeDamagedUnplaced() {
  const std::string record = KeyRecordOf(kPrefsUnplacedSection);
  for (Region& candidate : m_regions) {
    Region* after = candidate.first <= candidate.last ? AfterKeyRecord(record, candidate) : nullptr;
    if (!after || !after->holdsValues) continue;
    Region& region = *after;
    const std::vector<Entry>& entries = m_streams[region.stream].entries;
    // The slot after a key record is the global one, its slot record damaged or not.
    bool global = true;
    for (size_t i = region.first + 1; i <= region.last; ++i) {
      if (entries[i].kind == Kind::kSlot || entries[i].kind == Kind::kBadSlot) global = entries[i].number == 0;
      if (entries[i].kind == Kind::kValue && global) m_olderPieces[entries[i].text] = entries[i].value;
    }
    region.first = region.last + 1;
    region.holdsValues = false;
  }
}

void TReader::TakeOlderPieces() {
  for (auto first = m_olderPieces.begin(); first != m_olderPieces.end();) {
    const std::string name = first->first.c_str();
    const std::string run = name.substr(0, name.rfind('-') + 1);
    std::string bytes;
    auto last = first;
    for (; last != m_olderPieces.end() && std::strncmp(last->first.c_str(), run.c_str(), run.size()) == 0; ++last)
      bytes.append(last->second, 0, last->second.empty() ? 0 : last->second.size() - 1);
    first = last;
    AddStream(nullptr, std::move(bytes));
    Chain(m_streams.size() - 1);
  }
}

// Whether the damaged bytes in [from, to) are the key record this installation's key makes, as
// one damage leaves it: one byte changed, lost or put in; a run of up to kMaxZeroRun of its bytes
// lost, or overwritten with zeros (on into the record before or after it too), or zeros put in;
// or bytes put inside it with all of its own bytes there. Another installation's record differs
// from it in whole enciphered blocks, which none of these leaves.
bool TReader::IsOwnKeyRecord(const std::string& bytes, size_t from, size_t to) {
  if (m_ownKeyRecord.empty()) m_ownKeyRecord = KeyRecordOf(m_out.installKey);
  return IsDamagedRecord(m_ownKeyRecord, bytes, from, to);
}

// The region whose records follow a damaged key record made as `record`: the region's first
// damaged stretch alone, or with the next one, records put in between them (bytes put inside the
// key record that hold whole records). Null where neither is that key record.
Region* TReader::AfterKeyRecord(const std::string& record, Region& region) {
  const Stream& stream = m_streams[region.stream];
  const std::vector<Entry>& entries = stream.entries;
  const Entry& first = entries[region.first];
  if (first.kind != Kind::kDamage) return nullptr;
  if (IsDamagedRecord(record, *stream.bytes, first.begin, first.end)) return &region;
  for (size_t next = region.last + 1; next < entries.size() && next - region.first <= kMaxPutIn; ++next) {
    if (entries[next].kind == Kind::kKey || IsUnreadKey(entries[next])) break;
    if (entries[next].kind != Kind::kDamage) continue;
    const std::string joined = stream.bytes->substr(first.begin, first.end - first.begin) +
                               stream.bytes->substr(entries[next].begin, entries[next].end - entries[next].begin);
    if (!IsDamagedRecord(record, joined, 0, joined.size())) continue;
    for (Region& after : m_regions)
      if (after.stream == region.stream && after.first == next && after.last >= next) return &after;
    return nullptr;
  }
  return nullptr;
}

std::string TReader::KeyRecordOf(const str& key) const {
  const std::string payload = PrefsValueBytes(key);
  const std::vector<uint8_t> sealed =
      m_cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  std::string record(kPrefsTagInstall, 4);
  for (int i = 0; i < 4; ++i) record += char((sealed.size() >> (8 * i)) & 0xff);
  record.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  return record;
}

// The bytes in [from, to) are the record, as one damage leaves it (see IsOwnKeyRecord).
bool IsDamagedRecordAt(const std::string& record, const std::string& bytes, size_t from, size_t to) {
  if (to <= from) return false;
  const size_t n = record.size(), have = to - from;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data()) + from;
  size_t same = 0, sameAtEnd = 0;
  while (same < std::min(n, have) && at[same] == uint8_t(record[same])) ++same;
  while (same + sameAtEnd < std::min(n, have) && at[have - 1 - sameAtEnd] == uint8_t(record[n - 1 - sameAtEnd]))
    ++sameAtEnd;
  const size_t lost = n - same - sameAtEnd, put = have - same - sameAtEnd;
  auto zeros = [&](size_t start, size_t count) {
    return std::all_of(at + start, at + start + count, [](unsigned char byte) { return byte == 0; });
  };
  if (lost == 0 || (lost <= 1 && put <= 1)) return true;
  // Its header and a few bytes of its first block lost, with bytes before it; or a few bytes of its
  // last block lost on into the record after it: every block that tells one key from another is
  // there, but for as few bytes as a key one block apart all but never matches.
  if (sameAtEnd + kPrefsRecordHeader + kMaxEndLost >= n || same + kMaxEndLost >= n) return true;
  if (have >= n && n - same <= kMaxZeroRun && zeros(same, n - same)) return true;
  if (have >= n && n - sameAtEnd <= kMaxZeroRun && zeros(have - n, n - sameAtEnd)) return true;
  return lost <= kMaxZeroRun && put <= kMaxZeroRun && zeros(same, put);
}

// The record as one damage leaves it, alone in the stretch, or joined by the scan to another
// damaged stretch before it or after it: the stretch's first or last bytes.
bool IsDamagedRecord(const std::string& record, const std::string& bytes, size_t from, size_t to) {
  if (to <= from) return false;
  if (IsDamagedRecordAt(record, bytes, from, to)) return true;
  // Joined, it is held to less: a few of its bytes lost, or one changed, lost or put in; a key that
  // differs from it differs in a whole enciphered block, which that never hides.
  const size_t n = record.size(), have = to - from;
  auto nearly = [&](size_t start, size_t m) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
    size_t same = 0, sameAtEnd = 0;
    while (same < std::min(n, m) && at[same] == uint8_t(record[same])) ++same;
    while (same + sameAtEnd < std::min(n, m) && at[m - 1 - sameAtEnd] == uint8_t(record[n - 1 - sameAtEnd]))
      ++sameAtEnd;
    const size_t lost = n - same - sameAtEnd, put = m - same - sameAtEnd;
    return (lost <= kMaxEndLost && put == 0) || (lost <= 1 && put <= 1);
  };
  for (size_t m = n > kMaxEndLost ? n - kMaxEndLost : 1; m <= n + 1 && m < have; ++m)
    if (nearly(from, m) || nearly(to - m, m)) return true;
  return false;
}

// The one guess: where this installation's own section did not come, the one stretch of damage
// that is its own key record begins its section, up to the next damage.
void TReader::TakeOwnRegion() {
  if (OwnSectionCame()) return;
  Region* mine = nullptr;
  size_t found = 0;
  if (m_ownKeyRecord.empty()) m_ownKeyRecord = KeyRecordOf(m_out.installKey);
  for (Region& region : m_regions) {
    Region* after = region.first <= region.last ? AfterKeyRecord(m_ownKeyRecord, region) : nullptr;
    if (after && after != mine && (after->holdsValues || FollowedByDamage(*after))) mine = after, ++found;
  }
  // Damage that left two alike tells neither.
  if (found != 1) return;
  const size_t stream = mine->stream;
  const std::vector<Entry>& entries = m_streams[stream].entries;
  std::optional<Group> open;
  const std::optional<str> section = m_out.installKey;
  int highest = -1;
  // Its records to the next damage, and on past each damaged stretch an older writer's section
  // goes on across (the values of nobody's slot after it stay kept). What follows a stretch it
  // does not go on across is still nobody's this run can tell.
  size_t from = mine->first + 1, to = mine->last;
  mine->first = mine->last + 1;
  mine->holdsValues = false;
  for (;;) {
    for (size_t i = from; i <= to; ++i) {
      const Entry& entry = entries[i];
      if (entry.kind == Kind::kSlot || entry.kind == Kind::kBadSlot) {
        CloseGroup(open, section, true);
        if (entry.kind == Kind::kSlot) open = Group{entry.number, {}, stream, entry.begin, entry.number <= highest};
        if (entry.kind == Kind::kSlot) highest = std::max(highest, entry.number);
      } else if (entry.kind == Kind::kValue && open) {
        open->values[entry.text] = entry.value;
      }
    }
    const size_t after = to + 1;
    if (after >= entries.size() || entries[after].kind != Kind::kDamage) break;
    const Across across = AcrossDamage(stream, after, highest);
    Region* next = nullptr;
    for (Region& region : m_regions)
      if (region.stream == stream && region.first == after && region.last >= after) next = &region;
    if (across == Across::kBreak || !next) break;
    from = after + 1;
    to = next->last;
    if (across == Across::kSameSlot) {
      next->first = next->last + 1;
      next->holdsValues = false;
      continue;
    }
    CloseGroup(open, section, true);
    while (from <= to && entries[from].kind == Kind::kValue) ++from;
    next->last = from - 1;
    next->holdsValues = from > after + 1;
  }
  CloseGroup(open, section, true);
  m_groups[m_out.installKey];
  if (!m_quiet)
    LogPrintf("TPrefs: %s: this installation's section, whose key record is damaged, is taken back",
              m_fileName.c_str());
}

void TReader::Carry() {
  std::vector<bool> keep(m_regions.size(), false);
  for (size_t i = m_regions.size(); i-- > 0;) {
    const Region& region = m_regions[i];
    if (region.first > region.last) continue;
    // A damaged store that checks its slots keeps only what no slot it wrote can be: slots without
    // a check, as an older release's section.
    keep[i] = region.holdsValues && (region.older || region.sealed || !m_anyCheck || region.olderSlot);
    // A region whose records end at damage goes with the region after it: an older writer's key
    // record and slot record there are what its installation takes the section back by.
    if (i + 1 < m_regions.size() && FollowedByDamage(region) && m_regions[i + 1].stream == region.stream &&
        m_regions[i + 1].first == region.last + 1)
      keep[i] = keep[i] || keep[i + 1];
  }
  std::set<std::string> seen;
  size_t bytes = 0;
  for (size_t i = 0; i < m_regions.size(); ++i) {
    if (!keep[i]) continue;
    const Region& region = m_regions[i];
    const std::vector<Entry>& entries = m_streams[region.stream].entries;
    const size_t from = entries[region.first].begin, to = entries[region.last].end;
    std::string kept = m_streams[region.stream].bytes->substr(from, to - from);
    if (!seen.insert(kept).second) continue;
    bytes += kept.size();
    m_out.carried.push_back(std::move(kept));
  }
  if (!m_out.carried.empty() && !m_quiet)
    LogPrintf(
        "TPrefs: %zu bytes of %s in %zu place(s) belong to no section this installation can tell; they are kept "
        "after the sections for the installation they belong to",
        bytes, m_fileName.c_str(), m_out.carried.size());
}

// The first slot of a number owns it. The same slot read twice is one; another of the same number
// is another profile, never merged into the first: it gets a number no slot claimed, after the
// highest (a repeated global slot is the global slot, and only adds the values it lacks).
void TReader::Place(const str& section, std::vector<Group>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.stream != b.stream ? a.stream < b.stream : a.at < b.at;
  });
  int highest = -1;
  for (const Group& group : groups) highest = std::max(highest, group.number);
  TPrefs::Slots slots(size_t(highest + 1));
  std::vector<bool> claimed(slots.size(), false);
  int free = highest + 1, low = 1;
  for (Group& group : groups) {
    size_t at = size_t(group.number);
    if (claimed[at] && slots[at] == group.values) continue;
    // A slot numbered 0 again in its own run that names a player is a profile whose number was
    // damaged, never the shared slot's values.
    if (claimed[at] && at == 0 && !(group.again && group.values.count(kPrefsUserNameKey))) {
      for (auto& [key, value] : group.values) slots[0].emplace(key, std::move(value));
      continue;
    }
    if (claimed[at]) {
      while (free <= kPrefsMaxSlot && size_t(free) < claimed.size() && claimed[size_t(free)]) ++free;
      if (free > kPrefsMaxSlot)
        while (low <= kPrefsMaxSlot && claimed[size_t(low)]) ++low;
      const int chosen = free <= kPrefsMaxSlot ? free : low;
      if (chosen > kPrefsMaxSlot) {
        if (!m_quiet)
          LogPrintf("ERROR: TPrefs: %s has no free slot left for a second slot %d", m_fileName.c_str(), group.number);
        continue;
      }
      if (!m_quiet)
        LogPrintf("TPrefs: %s holds slot %d twice; the second is kept as slot %d", m_fileName.c_str(), group.number,
                  chosen);
      at = size_t(chosen);
      if (slots.size() <= at) slots.resize(at + 1), claimed.resize(at + 1);
    }
    claimed[at] = true;
    slots[at] = std::move(group.values);
  }
  // In a damaged file, a slot no record opened is a hole a lost slot made: the slots after it
  // close up, and the user number the global slot holds follows its profile.
  if (m_out.damaged && !slots.empty()) {
    std::vector<long> moved(slots.size(), -1);
    TPrefs::Slots kept;
    for (size_t n = 0; n < slots.size(); ++n) {
      if (n > 0 && !claimed[n] && slots[n].empty()) continue;
      moved[n] = long(kept.size());
      kept.push_back(std::move(slots[n]));
    }
    const long current = PrefsUserNumber(kept[0]);
    if (kept.size() != slots.size() && current >= 0 && size_t(current) + 1 < moved.size() &&
        moved[size_t(current) + 1] > 0)
      kept[0][kPrefsCurrentUserKey] = PrefsValueBytes(str::Format("%ld", moved[size_t(current) + 1] - 1));
    slots = std::move(kept);
  }
  m_out.data[section] = std::move(slots);
}

TPrefsRead TReader::Read(const std::string& bytes) {
  AddStream(&bytes, std::string());
  for (const Entry& entry : m_streams[0].entries) m_anyCheck = m_anyCheck || entry.kind == Kind::kCheck;
  CheckSeals();
  VerifyChecks(0);
  FindOwnDamagedKeys();
  Chain(0);
  TakeDamagedUnplaced();
  TakeOlderPieces();
  TakeOwnRegion();
  Carry();
  // The writer always writes the first record's key again as a section of its own, so a file
  // whose first key names no section had that record damaged into another text.
  if (!m_out.sealed && m_firstWhole && !m_groups.count(m_firstKey))
    NoteDamage(0, "the first record names no section of the file");
  for (auto& [section, groups] : m_groups) Place(section, groups);
  m_out.failedCheck = m_out.damaged && (m_out.sealed || m_damageAtZero);
  return std::move(m_out);
}

}  // namespace

TPrefsRead ReadPrefsRecords(const std::string& bytes, const StringCipher& cipher, const str& installKey,
                            bool installFileEmpty, const str& fileName, bool quiet) {
  return TReader(cipher, installKey, installFileEmpty, fileName, quiet).Read(bytes);
}
