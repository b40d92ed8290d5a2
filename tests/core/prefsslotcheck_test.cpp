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
  // Each field's spellings that are read, then those that are not. The limits: ten decimal digits, eight
  // hexadecimal ones, a slot number below 65536, both sums below the prime.
  const struct {
    size_t field;
    std::vector<std::string> read;
    std::vector<std::string> notRead;
  } spellings[] = {
      {0, {"7", "0000000007", "65535"}, {"00000000007", "65536", "+7", "-0", " 7", "", "7a"}},
      {1, {"2", "0000000002", "9999999999"}, {"00000000002", "+2", "-2", " 2", "\t2", "0x2", "b"}},
      {2,
       {"abcd", "0000abcd", "fffffffa"},
       {"00000abcd", "fffffffb", "0000ABCD", "ABCD", "Abcd", "+abcd", " abcd", "-0", "0xabcd", "0Xabcd", "g", ""}},
      {3, {"c0ffee", "ffffffff"}, {"C0FFEE", "+c0ffee", "0xc0ffee", "0ffffffff"}},
      {4, {"beef", "fffffffa"}, {"BEEF", " beef", "+beef", "0x0beef", "fffffffb"}},
  };
  for (const auto& [field, read, notRead] : spellings) {
    for (const bool good : {true, false}) {
      for (const std::string& spelling : good ? read : notRead) {
        std::vector<std::string> fields = written;
        fields[field] = spelling;
        std::string text;
        for (const std::string& each : fields) text += each + ":";
        text += Text("game-a");
        SCOPED_TRACE(text);
        TPrefsSlotCheck check;
        ASSERT_EQ(ParsePrefsSlotCheck(text, check), good);
        if (!good) continue;
        auto number = [&](size_t at) { return std::stoull(fields[at], nullptr, at < 2 ? 10 : 16); };
        EXPECT_EQ(uint64_t(check.number), number(0));
        EXPECT_EQ(check.values, number(1));
        EXPECT_EQ(check.sum, number(2));
        EXPECT_EQ(check.crc, number(3));
        EXPECT_EQ(check.weighted, number(4));
        EXPECT_STREQ(check.section.c_str(), "game-a");
      }
    }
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
