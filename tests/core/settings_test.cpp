/*
 * Checks the settings store that TPlatform::GetConfig and SetConfig read and write. It covers
 * defaults for absent keys, replacement of earlier writes, case-sensitive keys and how flags are
 * read as integers. It also checks derived settings that change on a write, legacylinewrap and
 * cheatmode, and exact-match lookup in StrMapLookup. The store is static and shared, so the
 * fixture clears it around each test.
 */
#include "core/cipher.h"
#include "core/platform.h"
#include "core/settings.h"

#include <gtest/gtest.h>

namespace settingstest {
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::Clear(); }
  void TearDown() override { Settings::Clear(); }
};

TEST_F(SettingsTest, AbsentKeyGivesTheDefaultButAStoredEmptyValueWins) {
  EXPECT_STREQ(TPlatform::GetConfig("missing", "fallback").c_str(), "fallback");
  TPlatform::SetConfig("empty", "");
  EXPECT_STREQ(TPlatform::GetConfig("empty", "fallback").c_str(), "");
}

TEST_F(SettingsTest, LaterWritesReplaceEarlierOnesAndKeysAreCaseSensitive) {
  TPlatform::SetConfig("gamename", "First");
  TPlatform::SetConfig("gamename", "Second");
  TPlatform::SetConfig("GameName", "Other");
  EXPECT_STREQ(TPlatform::GetConfig("gamename", "").c_str(), "Second");
  EXPECT_STREQ(TPlatform::GetConfig("GameName", "").c_str(), "Other");
  // Two entries show that rewriting a key adds nothing, and that a key differing only in case is a
  // separate entry.
  EXPECT_EQ(Settings::Map().size(), 2u);
}

TEST_F(SettingsTest, IsEnabledReadsTheValueAsAnInteger) {
  struct Case {
    const char* value;  // null = key absent
    bool enabled;
  };
  // Values are read by their leading integer. "7abc" reads as 7 and is on, while "yes" and "" read
  // as 0 and are off.
  const Case cases[] = {
      {"1", true},  {"2", true}, {"-1", true},   {"7abc", true},
      {"0", false}, {"", false}, {"yes", false}, {nullptr, false},
  };
  for (const Case& c : cases) {
    // Cleared for each case so the absent-key case cannot see the flag a previous case wrote.
    Settings::Clear();
    if (c.value) TPlatform::SetConfig("flag", c.value);
    EXPECT_EQ(IsEnabled("flag"), c.enabled) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(SettingsTest, AnyWriteOfLegacyLineWrapSwitchesItOn) {
  // Even the value "0" turns it on: the write itself is what counts.
  TPlatform::SetConfig("legacylinewrap", "0");
  EXPECT_TRUE(IsLegacyLineWrap());
}

TEST_F(SettingsTest, StoreIsUsableWithoutAnApplicationObject) {
  // No platform object exists here, yet writes and reads still work.
  ASSERT_EQ(TPlatform::Get(), nullptr);
  TPlatform::SetConfig("utf8mode", "1");
  EXPECT_TRUE(IsEnabled("utf8mode"));
}

TEST_F(SettingsTest, CheatModeFollowsCodeAndKey) {
  const char* key = "Qm7tZx2LpW9d";
  TPlatform::SetConfig("computerid", "ABCDEF0123456789");
  StringCipher cipher(key);
  const char* id = "ABCDEF0123456789";
  // A call with a null buffer returns the size needed. The 17 bytes are the 16-character id plus
  // its terminator. The second call must return 0 once it fills the buffer.
  int size = cipher.Encrypt(id, 17, nullptr, 0, true);
  ASSERT_GT(size, 0);
  std::string armoured(size, '\0');
  ASSERT_EQ(cipher.Encrypt(id, 17, armoured.data(), size, true), 0);
  str code(armoured.c_str());

  // The code first, the key later: off until the key arrives.
  TPlatform::SetConfig("cheatcode", code);
  EXPECT_STREQ(TPlatform::GetConfig("cheatmode", "").c_str(), "0");
  TPlatform::SetConfig("encryptionkey", key);
  EXPECT_STREQ(TPlatform::GetConfig("cheatmode", "").c_str(), "1");
  // Another machine, or a code that is not cipher text: off.
  TPlatform::SetConfig("computerid", "0000000000000000");
  TPlatform::SetConfig("cheatcode", code);
  EXPECT_STREQ(TPlatform::GetConfig("cheatmode", "").c_str(), "0");
  TPlatform::SetConfig("cheatcode", "plain");
  EXPECT_STREQ(TPlatform::GetConfig("cheatmode", "").c_str(), "0");
}

// Neither a prefix, a longer key nor the empty key finds an entry.
TEST(StrMapLookupTest, FindsOnlyExactKeys) {
  TStrMap map;
  map.emplace(str("alpha"), str("1"));
  map.emplace(str("beta"), str("2"));
  EXPECT_NE(StrMapLookup(map, str("alpha")), map.end());
  EXPECT_EQ(StrMapLookup(map, str("alph")), map.end());
  EXPECT_EQ(StrMapLookup(map, str("alphaa")), map.end());
  EXPECT_EQ(StrMapLookup(map, str("")), map.end());
  EXPECT_STREQ(StrMapLookup(map, str("beta"))->second.c_str(), "2");
}
}  // namespace settingstest
