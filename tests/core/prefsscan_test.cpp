// The scanner that splits a preference file into whole records and damaged stretches, over a file the
// store itself wrote, damaged in the one field the scan trusts before it looks inside a record: its
// length. Every byte of the file is in exactly one item, in order; damage costs the record it is in
// and no whole record after it.
#include "core/prefsscan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "tests/support/corefolders.h"

namespace prefsscantest {

constexpr const char* kKey = "Qm7tZx2LpW9d";

using testsupport::ScopedSetting;

struct Span {
  bool whole;
  size_t begin;
  size_t end;
  bool operator==(const Span& other) const { return whole == other.whole && begin == other.begin && end == other.end; }
};

std::string Describe(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& span : spans)
    out +=
        (span.whole ? " record [" : " damage [") + std::to_string(span.begin) + ", " + std::to_string(span.end) + ")";
  return out;
}

std::vector<Span> Scan(const std::string& bytes) {
  std::vector<Span> spans;
  for (const TPrefsItem& item : ScanPrefsRecords(bytes, StringCipher(kKey)))
    spans.push_back({item.whole, item.begin, item.end});
  return spans;
}

void SetLength(std::string& bytes, size_t at, uint32_t length) {
  for (int i = 0; i < 4; ++i) bytes[at + 4 + size_t(i)] = char((length >> (8 * i)) & 0xff);
}

class PrefsScanTest : public ::testing::Test {
 protected:
  // A file as the store writes it: the global slot and three profiles, with values on both sides of
  // the slot check's key.
  void SetUp() override {
    {
      TPrefs prefs(true);
      prefs.SetString("volume", "80", -1, false);
      for (int user = 0; user < 3; ++user) {
        prefs.SetString("name", ("Player" + std::to_string(user)).c_str(), user, false);
        prefs.SetString("Chapter", std::to_string(user + 2).c_str(), user, false);
        prefs.SetString("soundlevel", "300", user, false);
      }
      ASSERT_TRUE(prefs.Save());
    }
    m_file = testsupport::ReadFileBytes(m_folder.Root() / "prefs.dat");
    m_records = Scan(m_file);
    ASSERT_GT(m_records.size(), 10u);
    for (const Span& record : m_records) ASSERT_TRUE(record.whole) << Describe(m_records);
  }

  bool IsSlotRecord(size_t index) const { return m_file.compare(m_records[index].begin, 4, "USER") == 0; }

  testsupport::ScratchUserFolder m_folder{"mg_prefsscan_"};
  ScopedSetting m_cipherKey{kEncryptionKeySetting, kKey};
  ScopedSetting m_installKey{kInstallKeySetting, "game-a"};
  std::string m_file;
  // The file's records, every one whole.
  std::vector<Span> m_records;
};

// A length that reaches to the end of a later record takes in the whole records between: the record
// is damaged, and the damage ends where the first of those records begins, each of which is read
// whole. So also for a length past the file's end or past the largest payload.
TEST_F(PrefsScanTest, ALengthThatSwallowsWholeRecordsCostsOnlyItsOwnRecord) {
  size_t swallowing = 0;
  for (size_t i = 0; i + 1 < m_records.size(); ++i) {
    const Span& damaged = m_records[i];
    std::vector<uint32_t> lengths = {uint32_t(m_file.size() - damaged.begin - kPrefsRecordHeader + 8),
                                     kPrefsMaxPayload + 8};
    // Ending where a later enciphered record ends, in whole blocks: its last block reads as a payload's end.
    for (size_t j = i + 1; j < m_records.size(); ++j) {
      const size_t length = m_records[j].end - damaged.begin - kPrefsRecordHeader;
      if (!IsSlotRecord(j) && length % 8 == 0) lengths.push_back(uint32_t(length));
    }
    for (const uint32_t length : lengths) {
      SCOPED_TRACE("record " + std::to_string(i) + " at byte " + std::to_string(damaged.begin) + " given length " +
                   std::to_string(length));
      std::string bytes = m_file;
      SetLength(bytes, damaged.begin, length);
      std::vector<Span> expected = m_records;
      expected[i].whole = false;
      EXPECT_EQ(Scan(bytes), expected) << "expected" << Describe(expected) << "\ngot" << Describe(Scan(bytes));
      swallowing += damaged.begin + kPrefsRecordHeader + length <= m_file.size();
    }
  }
  // Lengths that end inside the file, each at the end of a record it swallows.
  EXPECT_GT(swallowing, m_records.size());
}

// A slot record's payload is its two-byte number: a slot record of any other length is damage, even
// where no record could start inside what that length would take in (the record after it damaged or
// cut off).
TEST_F(PrefsScanTest, ASlotRecordOfAnyLengthButTwoIsDamage) {
  size_t slots = 0;
  for (size_t i = 0; i + 2 < m_records.size(); ++i) {
    if (!IsSlotRecord(i)) continue;
    ++slots;
    const Span& slot = m_records[i];
    const Span& next = m_records[i + 1];
    for (const bool cut : {false, true}) {
      for (const uint32_t length : {0u, 1u, 2u, 3u, 4u, 8u, 9u}) {
        SCOPED_TRACE("slot record at byte " + std::to_string(slot.begin) + " given length " + std::to_string(length) +
                     (cut ? ", the file cut inside the next record's header" : ", the next record's tag damaged"));
        std::string bytes = m_file;
        SetLength(bytes, slot.begin, length);
        std::vector<Span> expected(m_records.begin(), m_records.begin() + long(i));
        if (cut) {
          bytes.resize(next.begin + 4);
        } else {
          bytes[next.begin + 3] = char(bytes[next.begin + 3] ^ 0x20);
          expected.insert(expected.end(), m_records.begin() + long(i) + 2, m_records.end());
        }
        const size_t damageEnd = cut ? bytes.size() : m_records[i + 2].begin;
        if (length == 2)
          expected.insert(expected.begin() + long(i), {{true, slot.begin, slot.end}, {false, slot.end, damageEnd}});
        else
          expected.insert(expected.begin() + long(i), {false, slot.begin, damageEnd});
        EXPECT_EQ(Scan(bytes), expected) << "expected" << Describe(expected) << "\ngot" << Describe(Scan(bytes));
      }
    }
  }
  EXPECT_EQ(slots, 4u);
}

}  // namespace prefsscantest
