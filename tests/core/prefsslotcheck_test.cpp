// The check every slot carries: what the writer puts in every slot of a file it saves, whatever keys
// the slot holds, and what the reader takes for a check: the text the writer writes, and no other
// spelling of its numbers.
#include "core/prefsslotcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/prefs.h"
#include "core/prefsscan.h"
#include "core/settingkeys.h"
#include "tests/support/corefolders.h"

namespace prefsslotchecktest {

constexpr const char* kKey = "Qm7tZx2LpW9d";

using testsupport::ScopedSetting;

std::string Text(const std::string& text) { return text + '\0'; }

// What the writer writes is what the reader reads, for install keys of any bytes a path may hold
// (a colon, a letter outside UTF-8), and numbers up to the last slot.
TEST(PrefsSlotCheck, WhatTheWriterWritesReadsBackWhole) {
  const std::map<str, std::string> values = {{"Chapter", Text("3")}, {"name", Text("Ann")}, {"zz", Text("")}};
  uint32_t crcOfValues = 0;
  for (const std::string section : {"game-a", "z:/games/quillmarsh", "/home/caf\xe9/quillmarsh", "a:b:c:d:e:f"}) {
    for (const int number : {0, 1, kPrefsMaxSlot}) {
      SCOPED_TRACE(section + " " + std::to_string(number));
      const std::string text = PrefsSlotCheckValue(str(section.c_str()), number, values);
      TPrefsSlotCheck check;
      ASSERT_TRUE(ParsePrefsSlotCheck(text, check)) << text;
      EXPECT_STREQ(check.section.c_str(), section.c_str());
      EXPECT_EQ(check.number, number);
      EXPECT_EQ(check.values, values.size());
      uint32_t crc = PrefsSlotHeadCrc(str(section.c_str()), number);
      uint64_t sum = 0, weighted = 0, place = 0;
      for (const auto& [key, value] : values) {
        const uint32_t own = PrefsValueCrc(key, value);
        crc = PrefsSlotAddValue(crc, own);
        sum = (sum + own) % kPrefsCheckPrime;
        weighted = (weighted + ++place * own) % kPrefsCheckPrime;
      }
      EXPECT_EQ(check.crc, crc);
      EXPECT_EQ(check.sum, sum);
      EXPECT_EQ(check.weighted, weighted);
      crcOfValues = crc;
    }
  }
  EXPECT_NE(crcOfValues, 0u);
}

// Each of the five numbers as the writer spells it (decimal, then lower-case hexadecimal) and as
// nothing the writer writes: a sign, a space, upper case, a "0x", no digits, one digit too many.
TEST(PrefsSlotCheck, OnlyTheWritersSpellingOfANumberIsRead) {
  const std::vector<std::string> written = {"7", "2", "0000abcd", "00c0ffee", "0000beef"};
  const struct {
    size_t field;
    std::string text;
    bool read;
  } cases[] = {
      {0, "7", true},        {0, "0000000007", true}, {0, "00000000007", false}, {0, "65535", true},
      {0, "65536", false},   {0, "+7", false},        {0, "-0", false},          {0, " 7", false},
      {0, "", false},        {1, "+2", false},        {1, "-2", false},          {1, " 2", false},
      {1, "\t2", false},     {1, "0000000002", true}, {1, "00000000002", false}, {2, "abcd", true},
      {2, "0000abcd", true}, {2, "00000abcd", false}, {2, "0000ABCD", false},    {2, "ABCD", false},
      {2, "Abcd", false},    {2, "+abcd", false},     {2, " abcd", false},       {2, "-0", false},
      {2, "0xabcd", false},  {2, "0Xabcd", false},    {2, "g", false},           {2, "", false},
      {3, "C0FFEE", false},  {3, "c0ffee", true},     {3, "+c0ffee", false},     {3, "0xc0ffee", false},
      {3, "ffffffff", true}, {4, "BEEF", false},      {4, " beef", false},       {4, "+beef", false},
      {4, "0x0beef", false}, {4, "beef", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields = written;
    fields[c.field] = c.text;
    std::string text;
    for (const std::string& field : fields) text += field + ":";
    text += Text("game-a");
    SCOPED_TRACE(text);
    TPrefsSlotCheck check;
    const bool read = ParsePrefsSlotCheck(text, check);
    EXPECT_EQ(read, c.read);
    if (!read || !c.read) continue;
    auto number = [&](size_t field) { return std::stoull(fields[field], nullptr, field < 2 ? 10 : 16); };
    EXPECT_EQ(uint64_t(check.number), number(0));
    EXPECT_EQ(check.values, number(1));
    EXPECT_EQ(check.sum, number(2));
    EXPECT_EQ(check.crc, number(3));
    EXPECT_EQ(check.weighted, number(4));
    EXPECT_STREQ(check.section.c_str(), "game-a");
  }
}

// One slot as the file holds it.
struct WrittenSlot {
  std::string section;
  int number = 0;
  std::map<str, std::string> values;
  std::vector<std::string> checks;
};

std::vector<WrittenSlot> SlotsOf(const std::string& file) {
  std::vector<WrittenSlot> slots;
  std::string section;
  bool first = true;
  for (const TPrefsItem& item : ScanPrefsRecords(file, StringCipher(kKey))) {
    EXPECT_TRUE(item.whole) << "damage at byte " << item.begin;
    const std::vector<uint8_t>& plain = item.plain;
    if (std::memcmp(item.tag, kPrefsTagInstall, 4) == 0) {
      if (!first) section = reinterpret_cast<const char*>(plain.data());
      first = false;
      slots.push_back({});
      slots.back().number = -1;
    } else if (std::memcmp(item.tag, kPrefsTagUser, 4) == 0) {
      slots.push_back({section, plain[0] | plain[1] << 8, {}, {}});
    } else {
      const size_t keyField = plain[0] | plain[1] << 8;
      const std::string key = reinterpret_cast<const char*>(plain.data()) + 2;
      const std::string value(plain.begin() + long(2 + keyField), plain.end());
      if (key == kPrefsSlotCheckKey)
        slots.back().checks.push_back(value);
      else if (key != kPrefsSealKey)
        slots.back().values[str(key.c_str())] = value;
    }
  }
  return slots;
}

// Every slot of a saved file carries one check that holds for its values, whatever its keys are: none
// (an empty profile), all before the check's own key in order (upper case, digits, "_"), all after it,
// or some each side.
TEST(PrefsSlotCheck, EverySlotTheStoreWritesCarriesItsCheck) {
  testsupport::ScratchUserFolder folder("mg_prefsslotcheck_");
  ScopedSetting cipherKey(kEncryptionKeySetting, kKey);
  ScopedSetting installKey(kInstallKeySetting, "game-a");
  const std::vector<std::vector<std::string>> profiles = {
      {},
      {"Chapter", "Name", "0", "_a", "_zqslos", "_zqsl"},
      {},
      {"name", "zz", "_zqslot0", "_zqsloz"},
      {"Chapter", "name"},
  };
  {
    TPrefs prefs(true);
    prefs.SetString("Volume", "80", -1, false);
    for (size_t user = 0; user < profiles.size(); ++user)
      for (const std::string& key : profiles[user]) prefs.SetString(key.c_str(), "1", int(user), false);
    ASSERT_EQ(prefs.GetUserCount(), int(profiles.size()));
    ASSERT_TRUE(prefs.Save());
  }
  const std::vector<WrittenSlot> slots = SlotsOf(testsupport::ReadFileBytes(folder.Root() / "prefs.dat"));
  size_t written = 0;
  for (const WrittenSlot& slot : slots) {
    if (slot.number < 0) continue;
    ++written;
    SCOPED_TRACE("slot " + std::to_string(slot.number) + " of " + slot.section);
    ASSERT_EQ(slot.checks.size(), 1u);
    EXPECT_EQ(slot.checks[0], PrefsSlotCheckValue(str(slot.section.c_str()), slot.number, slot.values));
  }
  EXPECT_EQ(written, profiles.size() + 1);
}

}  // namespace prefsslotchecktest
