#include "core/prefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/cipher.h"
#include "core/file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/vfs.h"
#include "core/xml.h"
#include "platform/clock.h"
#include "platform/filelock.h"
#include "tests/support/childprocess.h"
#include "tests/support/corefolders.h"
#include "file_testutil.h"
#include "tests/support/zxml.h"

namespace prefstest {

namespace fs = std::filesystem;

constexpr const char* kKey = "Qm7tZx2LpW9d";

using testsupport::ScopedSetting;

// Hand-made records, for files the writer would never produce.
std::string Record(const char* tag, const std::string& plain, const char* key = kKey) {
  std::string payload = plain;
  if (tag[0] != 'U') {
    StringCipher cipher(key);
    std::vector<uint8_t> sealed = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    payload.assign(sealed.begin(), sealed.end());
  }
  std::string out(tag, 4);
  for (int i = 0; i < 4; ++i) out += char((payload.size() >> (8 * i)) & 0xff);
  return out + payload;
}

std::string Text(const char* text) { return std::string(text, std::strlen(text) + 1); }

std::string Ikey(const char* key) { return Record("IKEY", Text(key)); }
std::string User(int slot) { return Record("USER", std::string{char(slot & 0xff), char(slot >> 8)}); }
std::string Kvpr(const char* key, const char* value, const char* cipherKey = kKey) {
  std::string k = Text(key);
  std::string plain{char(k.size() & 0xff), char(k.size() >> 8)};
  return Record("KVPR", plain + k + Text(value), cipherKey);
}

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override { TPrefs::SetWriter(nullptr); }
  void TearDown() override {
    TPrefs::SetWriter(nullptr);
    RegisterMemoryFile(kInstallKeyFileName, nullptr, 0);
  }

  fs::path PrefsPath() const { return m_dir / "prefs.dat"; }

  std::string ReadPrefs() const { return testsupport::ReadFileBytes(PrefsPath()); }
  void WritePrefs(const std::string& bytes) const { testsupport::WriteFileBytes(PrefsPath(), bytes); }

  // "install.txt" is game data: a bare name, published here as a memory file.
  void SetInstallFile(const std::string& contents) {
    m_install = contents;
    RegisterMemoryFile(kInstallKeyFileName, m_install.empty() ? "" : m_install.data(), uint32_t(m_install.size()));
  }

  std::string Log() const { return m_folder.Log(); }
  std::vector<fs::path> DamagedCopies() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("prefs.dat.damaged", 0) == 0) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::ScratchUserFolder m_folder{"mg_prefs_"};
  const fs::path& m_dir = m_folder.Root();
  std::string m_install;
  ScopedSetting m_key{kEncryptionKeySetting, kKey};
  ScopedSetting m_installKey{kInstallKeySetting, "game-a"};
  ScopedSetting m_machine{"computerid", "0123456789ABCDEF"};
};

TEST_F(PrefsTest, TwoUsersAndTheGlobalSlotSurviveAReload) {
  // The run's play time on a clock the test moves: on the real one a store that lives less than
  // a millisecond adds none.
  platform::VirtualClock clock(5000);
  platform::SetClock(&clock);
  struct RealClockAgain {
    ~RealClockAgain() { platform::SetClock(nullptr); }
  } realClockAgain;
  {
    TPrefs prefs(true);
    EXPECT_EQ(prefs.GetUserCount(), 0);
    prefs.SetString("volume", "80", -1, false);
    prefs.SetString("name", "Ada", 0, false);
    prefs.SetInt("level", 3, 0, false);
    prefs.SetString("name", "Bob", 1, false);
    prefs.SetString("empty", "", 1, true);
    EXPECT_EQ(prefs.GetUserCount(), 2);
    clock.Advance(1234);
  }
  EXPECT_EQ(fs::status(PrefsPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  TPrefs prefs(false);
  EXPECT_EQ(prefs.GetUserCount(), 2);
  EXPECT_STREQ(prefs.GetString("volume", "?", -1).c_str(), "80");
  EXPECT_STREQ(prefs.GetString("name", "?", 0).c_str(), "Ada");
  EXPECT_EQ(prefs.GetInt("level", -7, 0), 3);
  EXPECT_EQ(prefs.GetInt("level", -7, 1), -7);
  EXPECT_STREQ(prefs.GetString("name", "?", 1).c_str(), "Bob");
  // An empty value is a value, not a miss.
  EXPECT_STREQ(prefs.GetString("empty", "default", 1).c_str(), "");
  EXPECT_STREQ(prefs.GetString("name", "none", 2).c_str(), "none");
  EXPECT_STREQ(prefs.GetString("name", "none", -2).c_str(), "none");
  // Play time went in as the global value on the way out.
  EXPECT_FALSE(prefs.GetString(kPlayTimeKey, "", -1).empty());
  EXPECT_EQ(DecodePlayTime(prefs.GetString(kPlayTimeKey, "", -1)), 1234u);
}

TEST_F(PrefsTest, SlotsGrowOnDemandAndDeletingShiftsUsersDown) {
  TPrefs prefs(false);
  prefs.SetString("a", "0", 0, false);
  prefs.SetString("a", "1", 1, false);
  EXPECT_EQ(prefs.GetUserCount(), 2);
  prefs.SetString("a", "5", 5, false);
  EXPECT_EQ(prefs.GetUserCount(), 6);  // seven slots
  EXPECT_STREQ(prefs.GetString("a", "-", 3).c_str(), "-");

  prefs.DeleteUser(0);
  EXPECT_EQ(prefs.GetUserCount(), 5);
  EXPECT_STREQ(prefs.GetString("a", "-", 0).c_str(), "1");
  EXPECT_STREQ(prefs.GetString("a", "-", 4).c_str(), "5");
  prefs.DeleteUser(5);  // beyond the last: nothing
  EXPECT_EQ(prefs.GetUserCount(), 5);

  // The global slot is not a profile: -1 neither deletes it nor shifts anybody.
  prefs.SetString("g", "global", -1, false);
  prefs.DeleteUser(-1);
  EXPECT_STREQ(prefs.GetString("g", "-", -1).c_str(), "global");
  EXPECT_EQ(prefs.GetUserCount(), 5);

  // Users the file format cannot hold are refused instead of growing without bound.
  prefs.SetString("far", "x", kPrefsMaxSlot, false);
  prefs.SetString("far", "x", -5, false);
  EXPECT_EQ(prefs.GetUserCount(), 5);
}

TEST_F(PrefsTest, OnlyTheCurrentInstallKeyIsSeenButAllAreKept) {
  WritePrefs(Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("k", "from a") + Ikey("GAME-B") + User(0) +
             Kvpr("k", "from b") + User(1) + Kvpr("u", "b user"));
  {
    TPrefs prefs(true);
    EXPECT_STREQ(prefs.GetInstallKey().c_str(), "game-a");
    EXPECT_STREQ(prefs.GetString("k", "-", -1).c_str(), "from a");
    EXPECT_EQ(prefs.GetUserCount(), 0);
    prefs.SetString("k", "changed", -1, true);
  }
  // install.txt overrides the setting, lower-cased; the other section came through the save.
  SetInstallFile("Game-B");
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetInstallKey().c_str(), "game-b");
  EXPECT_STREQ(prefs.GetString("k", "-", -1).c_str(), "from b");
  EXPECT_STREQ(prefs.GetString("u", "-", 0).c_str(), "b user");
}

TEST_F(PrefsTest, EmptyInstallFileTakesTheKeyFromThePreferenceFile) {
  WritePrefs(Ikey("Stored-Key") + Ikey("stored-key") + User(0) + Kvpr("k", "v"));
  SetInstallFile("");
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetInstallKey().c_str(), "stored-key");
  EXPECT_STREQ(prefs.GetString("k", "-", -1).c_str(), "v");
}

// In a file of the older form, whose slots carry no checks to name their section, an install key
// record that deciphers whole but holds no text (a control character, bytes that are no UTF-8) and
// is not this installation's key may be damaged: read as a key, it would hide the profiles under it
// in a section no installation has, or make the damaged text this installation's key. The store
// says it is damaged; as the first record, the player's profile after it is there; as the
// section's, it is kept in the file as it was; what the store writes back loads whole. A key's text
// beyond ASCII is a key like any other.
TEST_F(PrefsTest, AnInstallKeyRecordWithTextNoKeyHasIsDamaged) {
  const struct {
    const char* what;
    const char* key;        // the record's text
    const char* installed;  // this installation's key
  } rows[] = {
      {"a plain key", "game-a", "game-a"},
      {"a key beyond ASCII", "g\xc3\xa4me-a", "g\xc3\xa4me-a"},
      {"a control character", "game\x01-a", "game-a"},
      {"the delete character", "game\x7f-a", "game-a"},
      {"a byte no UTF-8 text holds", "game\xff-a", "game-a"},
      {"a lead byte without what follows it", "g\xc3me-a", "game-a"},
      {"a sequence the key's end cuts", "game-a\xe2\x82", "game-a"},
      {"a lead byte of a too long form", "game\xc0\xad-a", "game-a"},
  };
  for (const auto& row : rows) {
    const bool damaged = std::strcmp(row.key, row.installed) != 0;
    // Where the record stands: naming the profiles' section, or first, where an empty
    // install.txt takes this installation's key from it.
    for (const bool first : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (first ? ", the first record" : ", a section's record"));
      for (const fs::path& copy : DamagedCopies()) fs::remove_all(copy);
      m_folder.ClearLog();
      ScopedSetting installed(kInstallKeySetting, row.installed);
      const std::string profile = User(1) + Kvpr("name", "Ada");
      WritePrefs(first ? Ikey(row.key) + Ikey(row.installed) + profile : Ikey(row.installed) + Ikey(row.key) + profile);
      // Nothing tells whose the profile after a damaged section key record is: no slot of an
      // older file carries a check, and the file's first key names no section by elimination.
      const bool shown = !damaged || first;
      if (first) SetInstallFile("");
      {
        TPrefs prefs(true);
        EXPECT_STREQ(prefs.GetInstallKey().c_str(), row.installed);
        EXPECT_EQ(prefs.IsDamaged(), damaged);
        EXPECT_EQ(prefs.GetUserCount(), shown ? 1 : 0);
        EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), shown ? "Ada" : "-");
        EXPECT_EQ(Log().find("(damaged install key record)") != std::string::npos, damaged) << Log();
      }
      EXPECT_EQ(DamagedCopies().size(), damaged ? 1u : 0u);
      TPrefs again(false);
      EXPECT_FALSE(again.IsDamaged()) << Log();
      EXPECT_STREQ(again.GetInstallKey().c_str(), row.installed);
      EXPECT_STREQ(again.GetString("name", "-", 0).c_str(), shown ? "Ada" : "-");
      // Kept as it was read, after every whole section.
      if (!shown) {
        EXPECT_NE(ReadPrefs().find(Ikey(row.key) + profile), std::string::npos);
      }
      RegisterMemoryFile(kInstallKeyFileName, nullptr, 0);
    }
  }
}

// An installation's key is its folder's path: any bytes but zero, so a folder named in Latin-1
// ("caf\xe9") or holding a control character makes a key as well as one in UTF-8. Every byte value
// in turn, in the key of an installation that shares the file with another (whose section stands
// before its own or after), whichever wrote it last, each opening and writing it in turn: each
// finds its own profiles and nobody's else, and nothing is logged, again after the other's rewrite
// too; with one bit of the global slot's check flipped the installation still finds every profile,
// then and after its rewrite. A file of the older form, without checks, holding only this
// installation's section, is read whole as well.
// Measured before: 157 of the 255 bytes (0x01-0x1f but tab, line feed and carriage return, 0x7f,
// 0x80-0xff) made the key's records damage: each open logged the section taken back or carried, and
// after the flip and its rewrite the installation found none of its profiles.
TEST_F(PrefsTest, AnInstallKeyOfAnyBytesButZeroIsReadAsAKey) {
  StringCipher cipher(kKey);
  struct Rec {
    size_t at;
    std::string tag, plain;
  };
  auto records = [&](const std::string& bytes) {
    std::vector<Rec> out;
    for (size_t pos = 0; pos + 8 <= bytes.size();) {
      const size_t length = uint8_t(bytes[pos + 4]) | uint8_t(bytes[pos + 5]) << 8 | uint8_t(bytes[pos + 6]) << 16;
      std::vector<uint8_t> plain;
      if (bytes[pos] != 'U')
        cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + pos + 8, length, plain);
      else
        plain.assign(bytes.begin() + std::ptrdiff_t(pos + 8), bytes.begin() + std::ptrdiff_t(pos + 8 + length));
      out.push_back({pos, bytes.substr(pos, 4), std::string(plain.begin(), plain.end())});
      pos += 8 + length;
    }
    return out;
  };
  const std::vector<std::string> ourNames = {"Ann", "Abe", "Amy"}, otherNames = {"Zed", "Zoe"};
  // The file's bytes as the last installation to open it wrote them.
  std::string file;
  // One store an installation, made once: its cipher's key schedule is most of a load's time.
  std::map<std::string, std::unique_ptr<TPrefs>> stores;
  auto store = [&](const std::string& key) -> TPrefs& {
    std::unique_ptr<TPrefs>& made = stores[key];
    if (!made) {
      ScopedSetting at(kInstallKeySetting, key.c_str());
      made = std::make_unique<TPrefs>(false);
    }
    return *made;
  };
  auto make = [&](const std::string& key, const std::vector<std::string>& names) {
    TPrefs& prefs = store(key);
    prefs.LoadBytes(file, false);
    prefs.SetString("volume", "80", -1, false);
    for (size_t user = 0; user < names.size(); ++user) {
      prefs.SetString("name", names[user].c_str(), int(user), false);
      prefs.SetString("soundlevel", "300", int(user), false);
    }
    file = prefs.BuildRecords();
  };
  // Opens the file as the installation of `key` does, and writes it.
  auto open = [&](const std::string& key, bool& damaged) {
    TPrefs& prefs = store(key);
    prefs.LoadBytes(file, false);
    damaged = prefs.IsDamaged();
    std::vector<std::string> names;
    for (int user = 0; user < prefs.GetUserCount(); ++user) names.push_back(prefs.GetString("name", "", user).c_str());
    file = prefs.BuildRecords();
    return names;
  };
  std::vector<std::string> faults;
  std::set<std::string> failing;  // the bytes
  auto fault = [&](const std::string& text) {
    failing.insert(text.substr(0, 4));
    if (faults.size() < 12) faults.push_back(text);
  };
  auto expect = [&](const std::string& what, const std::string& key, const std::vector<std::string>& names,
                    bool damage) {
    m_folder.ClearLog();
    bool damaged = false;
    const std::vector<std::string> found = open(key, damaged);
    const std::string log = Log();
    if (found != names) fault(what + ": found " + ::testing::PrintToString(found));
    if (damaged != damage) fault(what + (damaged ? ": damaged" : ": not damaged"));
    if (!damage && log.find("TPrefs") != std::string::npos) fault(what + ": logged " + log);
  };
  for (int byte = 1; byte < 256; ++byte) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x", byte);
    const std::string ours = std::string("/games/caf") + char(byte) + "/";
    // Our section after the other's, or right after the first record.
    const std::string other = byte % 2 ? "/games/alpha/" : "/games/other/";
    std::string lowered = ours;
    for (char& c : lowered) c = char(std::tolower(uint8_t(c)));
    for (const bool oursLast : {false, true}) {
      const std::string what = std::string(hex) + (oursLast ? ", ours written last" : ", the other's last");
      file.clear();
      make(oursLast ? other : ours, oursLast ? otherNames : ourNames);
      make(oursLast ? ours : other, oursLast ? ourNames : otherNames);
      for (const char* time : {"", ", again"}) {
        expect(what + ", ours" + time, ours, ourNames, false);
        expect(what + ", the other" + time, other, otherNames, false);
      }
      // One bit of the first block of our global slot's check: the record after our section's
      // key record and slot record 0 whose key is the check's.
      std::string& bytes = file;
      const std::vector<Rec> recs = records(bytes);
      size_t check = 0;
      for (size_t i = 1; i + 1 < recs.size() && !check; ++i) {
        if (recs[i].tag != "IKEY" || recs[i].plain != lowered + '\0' || recs[i + 1].tag != "USER") continue;
        for (size_t j = i + 2; j < recs.size() && recs[j].tag == "KVPR" && !check; ++j)
          if (recs[j].plain.compare(2, std::strlen(kPrefsSlotCheckKey) + 1, Text(kPrefsSlotCheckKey)) == 0)
            check = recs[j].at;
      }
      if (!check) {
        fault(what + ": no check of our global slot");
        continue;
      }
      bytes[check + 9] = char(bytes[check + 9] ^ 4);
      expect(what + ", the check flipped", ours, ourNames, true);
      expect(what + ", the check flipped, rewritten", ours, ourNames, false);
      expect(what + ", the check flipped, the other", other, otherNames, false);
    }
    // The older form: no checks, no closing record.
    file =
        Ikey(lowered.c_str()) + Ikey(lowered.c_str()) + User(0) + Kvpr("volume", "80") + User(1) + Kvpr("name", "Ann");
    expect(std::string(hex) + ", the older form", ours, {"Ann"}, false);
    stores.erase(ours);
  }
  m_folder.ClearLog();
  EXPECT_TRUE(failing.empty()) << failing.size() << " of 255 bytes fail, among them "
                               << ::testing::PrintToString(faults);
}

TEST_F(PrefsTest, WithoutInstallKeyAnywhereTheKeyIsUnknown) {
  ScopedSetting none(kInstallKeySetting, "");
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetInstallKey().c_str(), kUnknownInstallKey);
}

struct DamageCase {
  const char* what;
  std::string bytes;
  std::vector<std::pair<const char*, const char*>> expected;  // global values that must load
  std::vector<const char*> absent;
};

TEST_F(PrefsTest, DamagedFilesLoadTheReadablePrefix) {
  const std::string head = Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1");
  std::string truncated = head + Kvpr("two", "2");
  truncated.resize(truncated.size() - 3);
  std::string zeroLength = head + std::string("KVPR\0\0\0\0", 8) + Kvpr("three", "3");
  std::string tooLong = head + std::string("KVPR\x01\x00\x40\x00", 8) + Kvpr("three", "3");
  const DamageCase cases[] = {
      {"intact", head + Kvpr("two", "2"), {{"one", "1"}, {"two", "2"}}, {}},
      {"truncated record", truncated, {{"one", "1"}}, {"two"}},
      // Damage breaks the run of records from the section's key record: what follows it is kept
      // in the file, never guessed into the slot before it.
      {"zero length", zeroLength, {{"one", "1"}}, {"three"}},
      {"length above the limit", tooLong, {{"one", "1"}}, {"three"}},
      {"unknown tag", head + Record("XXXX", "abc") + Kvpr("three", "3"), {{"one", "1"}}, {"three"}},
      {"damaged value tag", head + Kvpr("two", "2").replace(0, 4, "KVPZ"), {{"one", "1"}}, {"two"}},
      {"damaged slot tag", head + User(1).replace(0, 4, "QSER") + Kvpr("two", "2"), {{"one", "1"}}, {"two"}},
      // Values under a slot that is not known belong nowhere, up to the next slot record.
      {"slot above 1024",
       head + User(1025) + Kvpr("three", "3") + User(0) + Kvpr("four", "4"),
       {{"one", "1"}, {"four", "4"}},
       {"three"}},
      {"value before any slot is dropped",
       Ikey("game-a") + Ikey("game-a") + Kvpr("stray", "s") + User(0) + Kvpr("one", "1"),
       {{"one", "1"}},
       {"stray"}},
      {"first record not an install key", User(0) + Ikey("game-a") + User(0) + Kvpr("one", "1"), {{"one", "1"}}, {}},
      {"values before any install key belong nowhere",
       User(0) + Kvpr("stray", "s") + Ikey("game-a") + User(0) + Kvpr("one", "1"),
       {{"one", "1"}},
       {"stray"}},
      {"short key field",
       head +
           Record("KVPR", std::string("\x09\x00"
                                      "ab",
                                      4)) +
           Kvpr("three", "3"),
       {{"one", "1"}},
       {"three"}},
      {"garbage", std::string(40, '\x5a'), {}, {"one"}},
      {"empty", std::string(), {}, {"one"}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    WritePrefs(c.bytes);
    TPrefs prefs(false);
    for (const auto& [key, value] : c.expected) EXPECT_STREQ(prefs.GetString(key, "<absent>", -1).c_str(), value);
    for (const char* key : c.absent) EXPECT_STREQ(prefs.GetString(key, "<absent>", -1).c_str(), "<absent>");
  }
}

// One flipped byte anywhere in a store: the record it fell in is skipped or read as it
// deciphers, and every profile whose own records it missed comes back whole, the record naming
// the section included.
TEST_F(PrefsTest, AFlippedByteCostsOnlyTheRecordItFellIn) {
  const std::map<std::string, std::map<std::string, std::string>> profiles = {
      {"Ann", {{"name", "Ann"}, {"soundlevel", "750"}, {"sv_scene", "meadow"}, {"sv_key", "gate_open"}}},
      {"Bob", {{"name", "Bob"}, {"soundlevel", "300"}, {"sv_scene", "river"}, {"note", std::string(40, 'b')}}},
  };
  {
    ScopedSetting other(kInstallKeySetting, "game-b");
    TPrefs start(true);
    start.SetString("name", "Other", 0, true);
  }
  {
    TPrefs start(true);
    start.SetString("curuser", "1", -1, false);
    int user = 0;
    for (const auto& [name, values] : profiles) {
      for (const auto& [key, value] : values) start.SetString(key.c_str(), value.c_str(), user, false);
      ++user;
    }
    ASSERT_TRUE(start.Save());
  }
  const std::string whole = ReadPrefs();
  // Each record's place, and the profile it belongs to (empty for none).
  struct Span {
    size_t begin, end;
    std::string owner;
  };
  std::vector<Span> spans;
  std::vector<std::string> order;
  for (const auto& [name, values] : profiles) order.push_back(name);
  int section = 0, slot = -1;
  for (size_t pos = 0; pos + 8 <= whole.size();) {
    const uint32_t length = uint8_t(whole[pos + 4]) | uint8_t(whole[pos + 5]) << 8 | uint8_t(whole[pos + 6]) << 16 |
                            uint32_t(uint8_t(whole[pos + 7])) << 24;
    const std::string tag = whole.substr(pos, 4);
    if (tag == "IKEY") ++section, slot = -1;
    if (tag == "USER") slot = uint8_t(whole[pos + 8]);
    // Sections are written in key order after the first record: game-a is the second record.
    const bool ours = section == 2 && slot >= 1 && size_t(slot) <= order.size();
    spans.push_back({pos, pos + 8 + length, ours ? order[size_t(slot) - 1] : std::string()});
    pos += 8 + length;
  }
  ASSERT_EQ(spans.back().end, whole.size());
  for (const Span& span : spans) {
    for (size_t at = span.begin; at < span.end; ++at) {
      SCOPED_TRACE("byte " + std::to_string(at));
      std::string flipped = whole;
      flipped[at] = char(flipped[at] ^ 0x04);
      TPrefs prefs(false);
      prefs.LoadBytes(flipped, false);
      EXPECT_TRUE(prefs.IsDamaged());
      // What loaded is written back as it loaded.
      const std::string rewritten = prefs.BuildRecords();
      TPrefs again(false);
      again.LoadBytes(rewritten, false);
      EXPECT_FALSE(again.IsDamaged());
      EXPECT_EQ(again.BuildRecords(), rewritten);
      for (const auto& [name, values] : profiles) {
        if (span.owner == name) continue;
        int found = -1;
        for (int user = 0; user < prefs.GetUserCount(); ++user)
          if (prefs.GetString("name", "", user) == name.c_str()) found = user;
        EXPECT_GE(found, 0) << name;
        for (const auto& [key, value] : values)
          EXPECT_EQ(prefs.GetString(key.c_str(), "<absent>", found), value.c_str()) << name << " " << key;
      }
      if (HasFailure()) return;
    }
  }
}

// One damaged value record of a profile (its bytes changed, cut short, or reading as other bytes)
// costs that value alone: the profile's own check tells its other values from any others.
TEST_F(PrefsTest, ADamagedValueRecordCostsThatValueAlone) {
  const std::map<std::string, std::string> values = {
      {"name", "Ada"}, {"S0:SCENE", "meadow"}, {"soundlevel", "750"}, {"note", std::string(40, 'n')}};
  TPrefs writer(false);
  writer.SetString("level", "3", -1, false);
  for (const auto& [key, value] : values) writer.SetString(key.c_str(), value.c_str(), 0, false);
  const std::string whole = writer.BuildRecords();
  // Each value record of the profile: after its slot record, every record but its check.
  std::vector<std::pair<size_t, size_t>> records;
  int slots = 0;
  for (size_t pos = 0; pos + 8 <= whole.size();) {
    const size_t length = uint8_t(whole[pos + 4]) | uint8_t(whole[pos + 5]) << 8;
    if (whole.compare(pos, 4, "USER") == 0) ++slots;
    if (slots == 2 && whole.compare(pos, 4, "KVPR") == 0) records.push_back({pos, pos + 8 + length});
    pos += 8 + length;
  }
  ASSERT_EQ(records.size(), values.size() + 2);  // its check, and the closing record
  records.pop_back();
  const struct {
    const char* what;
    std::function<void(std::string&, size_t, size_t)> damage;
  } shapes[] = {
      {"its length changed", [](std::string& b, size_t at, size_t) { b[at + 4] = char(b[at + 4] ^ 0x20); }},
      {"a byte of it lost", [](std::string& b, size_t at, size_t end) { b.erase(at + (end - at) / 2, 1); }},
      {"a bit of its first block flipped", [](std::string& b, size_t at, size_t) { b[at + 9] = char(b[at + 9] ^ 1); }},
  };
  size_t kept = 0, tried = 0;
  for (const auto& [begin, end] : records) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(shape.what) + " at " + std::to_string(begin));
      std::string bytes = whole;
      shape.damage(bytes, begin, end);
      TPrefs prefs(false);
      prefs.LoadBytes(bytes, false);
      EXPECT_TRUE(prefs.IsDamaged());
      EXPECT_STREQ(prefs.GetString("level", "-", -1).c_str(), "3");
      ++tried;
      // Its check's own record damaged: nothing tells whose the profile is any more.
      if (prefs.GetUserCount() == 0) continue;
      ++kept;
      ASSERT_EQ(prefs.GetUserCount(), 1);
      size_t lost = 0;
      for (const auto& [key, value] : values) {
        const std::string shown = prefs.GetString(key.c_str(), "<absent>", 0).c_str();
        if (shown == "<absent>")
          ++lost;
        else
          EXPECT_EQ(shown, value) << key;
      }
      EXPECT_EQ(lost, 1u);
      EXPECT_FALSE(prefs.IsTrusted(0));
    }
  }
  // Only the check's own record, damaged, costs the profile.
  EXPECT_EQ(kept, tried - std::size(shapes));
}

// Every byte of a store with several profiles, flipped, deleted, or with a byte put before it:
// every profile whose own records (its slot record and its values) the damage missed comes back
// whole, under a slot of its own, and the damage makes no empty slots. The record naming the
// profiles' section is nobody's own. Every installation of one user shares the file, a section
// each in the order of their paths: the installation's section is swept first, between two others
// and last, and no profile ever lands in another installation's section, whoever wrote the file
// last. The records' places, so what the damage falls in, move with the length of the
// installation's key (its folder's path) and with the number of profiles: stores of both kinds
// are swept. The load is linear, so the whole sweep is quick.
// Measured before: 29 of 2,787 such variants of a 12-profile store gave back fewer of the
// profiles than they held whole (a byte lost in the section's key record: none of them; a slot
// number flipped to another profile's: the two merged into one; one flipped far up: 121 empty
// slots). Later, with an installation at a longer path, a byte lost in the header of the
// section's key record still gave back none of its 12 profiles; and with another installation's
// section before it, a byte lost at the start of its key record gave all of them to the other.
TEST_F(PrefsTest, DamageAnywhereCostsOnlyTheProfilesItTouched) {
  const char* const kNames[] = {"Ann", "Bob", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kim", "Lou"};
  // Installations whose paths sort before and after every swept one.
  const char* const kBefore[] = {"/data/quillmarsh", "/games/quillmarsh-1.1"};
  const char* const kAfter[] = {"opt/quillmarsh", "z:/games/quillmarsh"};
  enum Place { kFirst, kMiddle, kLast };
  const struct {
    const char* installKey;
    size_t profiles;
    Place place;
    // The file as the other installation before it last wrote it, not this one.
    bool otherWroteLast;
  } stores[] = {
      {"/home/player/games/quillmarsh", 12, kMiddle, true},
      {"game-a", 6, kFirst, false},
      {"/home/player/.local/share/games/quillmarsh/build-1.2.4", 3, kLast, false},
      {"game-a", 3, kMiddle, false},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(std::string(store.installKey) + (store.place == kFirst    ? " first"
                                                  : store.place == kMiddle ? " in the middle"
                                                                           : " last"));
    std::vector<std::string> others;
    if (store.place != kFirst) others.push_back(kBefore[0]);
    if (store.place == kLast) others.push_back(kBefore[1]);
    if (store.place != kLast) others.push_back(kAfter[0]);
    if (store.place == kFirst) others.push_back(kAfter[1]);
    ScopedSetting installed(kInstallKeySetting, store.installKey);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> profiles;
    for (size_t p = 0; p < store.profiles; ++p) {
      const char* name = kNames[p];
      profiles.push_back({name,
                          {{"name", name},
                           {"soundlevel", std::to_string(std::strlen(name) * 100)},
                           {"S0:SCENE", std::string("room_") + name},
                           {"S0:V0:key", std::string(12 + std::strlen(name), 'k')}}});
    }
    fs::remove(PrefsPath());
    for (const std::string& other : others) {
      ScopedSetting at(kInstallKeySetting, other.c_str());
      TPrefs start(true);
      start.SetString("name", ("Other at " + other).c_str(), 0, true);
    }
    {
      TPrefs start(true);
      start.SetString("curuser", "2", -1, false);
      for (size_t user = 0; user < profiles.size(); ++user)
        for (const auto& [key, value] : profiles[user].second)
          start.SetString(key.c_str(), value.c_str(), int(user), false);
      ASSERT_TRUE(start.Save());
    }
    if (store.otherWroteLast) {
      ScopedSetting at(kInstallKeySetting, others.front().c_str());
      TPrefs start(true);
      start.SetString("soundlevel", "5", 0, true);
    }
    const std::string whole = ReadPrefs();
    // Each record's place, and the profile it belongs to: its slot's records.
    struct Span {
      size_t begin, end;
      int owner;  // -1: none
    };
    std::vector<Span> spans;
    // Sections are written in key order after the first record.
    std::vector<std::string> keys = others;
    keys.push_back(store.installKey);
    std::sort(keys.begin(), keys.end());
    const int ours = 2 + int(std::find(keys.begin(), keys.end(), store.installKey) - keys.begin());
    ASSERT_EQ(ours, store.place == kFirst ? 2 : store.place == kMiddle ? 3 : 4);
    int section = 0, slot = -1;
    for (size_t pos = 0; pos + 8 <= whole.size();) {
      const uint32_t length = uint8_t(whole[pos + 4]) | uint8_t(whole[pos + 5]) << 8 | uint8_t(whole[pos + 6]) << 16;
      const std::string tag = whole.substr(pos, 4);
      if (tag == "IKEY") ++section, slot = -1;
      if (tag == "USER") slot = uint8_t(whole[pos + 8]);
      const bool owned = section == ours && slot >= 1 && size_t(slot) <= profiles.size();
      spans.push_back({pos, pos + 8 + length, owned ? slot - 1 : -1});
      pos += 8 + length;
    }
    ASSERT_EQ(spans.back().end, whole.size());
    ASSERT_EQ(section, 1 + int(keys.size()));

    enum Damage { kFlip, kDelete, kInsert };
    int variants = 0, intact = 0, returned = 0;
    // The first few failures, with the damage that made them.
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
      if (failures.size() < 8) failures.push_back(what);
    };
    // Thousands of damaged loads, each logged line by line, would spend most of the time in the log.
    SetLogFolder("");
    TPrefs prefs(false);
    for (Damage damage : {kFlip, kDelete, kInsert}) {
      for (size_t at = 0; at < whole.size(); ++at) {
        std::string bytes = whole;
        if (damage == kFlip) bytes[at] = char(bytes[at] ^ (1 << (at % 8)));
        if (damage == kDelete) bytes.erase(at, 1);
        if (damage == kInsert) bytes.insert(at, 1, char(at * 37));
        // The profiles the damage fell on: a put byte between two records touches neither.
        std::vector<bool> touched(profiles.size(), false);
        for (const Span& span : spans) {
          const bool hit = damage == kInsert ? span.begin < at && at < span.end : span.begin <= at && at < span.end;
          if (hit && span.owner >= 0) touched[size_t(span.owner)] = true;
        }
        prefs.LoadBytes(bytes, false);
        ++variants;
        const std::string what = std::string(damage == kFlip     ? "flip"
                                             : damage == kDelete ? "delete"
                                                                 : "insert") +
                                 " at " + std::to_string(at);
        // At most the values of a slot whose number was damaged make one slot more.
        if (prefs.GetUserCount() > int(profiles.size()) + 1)
          fail(what + ": " + std::to_string(prefs.GetUserCount()) + " profiles");
        for (size_t p = 0; p < profiles.size(); ++p) {
          if (touched[p]) continue;
          ++intact;
          const auto& [name, values] = profiles[p];
          int found = -1;
          for (int user = 0; user < prefs.GetUserCount(); ++user)
            if (prefs.GetString("name", "", user) == name.c_str()) found = user;
          bool same = found >= 0;
          for (const auto& [key, value] : values)
            same = same && prefs.GetString(key.c_str(), "<absent>", found) == value.c_str();
          if (same)
            ++returned;
          else
            fail(what + ": " + name);
        }
        // Another installation's profile never shows here (nor do this one's go to another's
        // section: they would be missing here).
        for (int user = 0; user < prefs.GetUserCount(); ++user)
          if (std::strncmp(prefs.GetString("name", "", user).c_str(), "Other", 5) == 0)
            fail(what + ": " + prefs.GetString("name", "", user).c_str() + " shown");
      }
    }
    m_folder.ClearLog();
    EXPECT_EQ(returned, intact) << "of " << variants << " variants";
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  }
}

// Every installation of one user shares the file, a section each in the order of their paths.
// A damaged key record of the section between two others: its installation gets its profiles
// back, and no installation ever gets another's, whichever opens the file first and rewrites it.
// A record that lost a byte at its start or had its tag changed still holds its length and key
// whole, so every installation writes it back under its key; one damaged further in can only be
// told by the installation whose key it held, as the bytes its key makes with one of them
// changed, lost or put in, or with a short run of them lost: every other installation keeps those
// bytes in the file, so it is told whoever opens first. Damage that leaves neither (its tag and a
// byte of its key lost, with the section's first slot record too) costs the section, never gives
// it to another;
// unless the file was last written by that installation, whose section every reader then knows
// it for.
// Measured before: each of the first three shapes gave the profiles to the section before, and
// the flipped bit that reads as another key showed none of them. Later, with another
// installation opening first, every shape damaged past the key record's tag lost the section:
// the first rewrite left it out.
TEST_F(PrefsTest, ADamagedSectionKeyRecordKeepsItsProfilesWithItsInstallation) {
  // A key whose record, with one bit flipped in a block before its last, still reads as a key:
  // about one such flip in a thousand.
  std::string ours;
  size_t flipAt = 0;
  int flipBit = 0;
  StringCipher cipher(kKey);
  for (int n = 0; ours.empty() && n < 1000; ++n) {
    const std::string key = "/home/player/games/quillmarsh-" + std::to_string(n);
    const std::string record = Ikey(key.c_str());
    for (size_t at = 8; ours.empty() && at + 8 < record.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string flipped = record;
        flipped[at] = char(flipped[at] ^ (1 << bit));
        std::vector<uint8_t> plain;
        if (!cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(flipped.data()) + 8, flipped.size() - 8, plain))
          continue;
        bool readable = !plain.empty() && plain.back() == 0;
        for (size_t i = 0; readable && i + 1 < plain.size(); ++i) readable = plain[i] >= 0x20 && plain[i] < 0x7f;
        if (!readable) continue;
        ours = key, flipAt = at, flipBit = bit;
        break;
      }
    }
  }
  ASSERT_FALSE(ours.empty());
  const std::string before = "/data/quillmarsh", after = "z:/games/quillmarsh";
  const std::map<std::string, std::vector<std::string>> names = {
      {before, {"Other"}}, {ours, {"Ann", "Bob"}}, {after, {"Zed"}}};
  auto open = [&](const std::string& installation) {
    ScopedSetting at(kInstallKeySetting, installation.c_str());
    TPrefs prefs(true);
    std::vector<std::string> found;
    for (int user = 0; user < prefs.GetUserCount(); ++user) found.push_back(prefs.GetString("name", "", user).c_str());
    // A save rewrites the file with what this installation read.
    prefs.SetString("opened", "1", -1, true);
    return found;
  };
  // The file as each installation last wrote it: the first record names the one that did. Where
  // that is the installation whose key record was damaged, every installation gives it back its
  // section even when nothing else tells whose it is: the file's own section was not found.
  std::string whole;
  size_t keyAt = 0;
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } shapes[] = {
      {"its first byte lost", [&](std::string& b) { b.erase(keyAt, 1); }},
      {"its second byte lost", [&](std::string& b) { b.erase(keyAt + 1, 1); }},
      {"it and the byte before it lost a byte each", [&](std::string& b) { b.erase(keyAt - 1, 2); }},
      {"its tag changed", [&](std::string& b) { b[keyAt + 2] = 'X'; }},
      {"a byte of its length lost", [&](std::string& b) { b.erase(keyAt + 4, 1); }},
      {"its length changed", [&](std::string& b) { b[keyAt + 5] = char(b[keyAt + 5] ^ 0x10); }},
      {"a byte of its key lost", [&](std::string& b) { b.erase(keyAt + 11, 1); }},
      {"a byte put into its key", [&](std::string& b) { b.insert(keyAt + 11, 1, 'q'); }},
      {"a flipped bit reads as another key",
       [&](std::string& b) { b[keyAt + flipAt] = char(b[keyAt + flipAt] ^ (1 << flipBit)); }},
      {"two bytes of its key lost", [&](std::string& b) { b.erase(keyAt + 11, 2); }},
      {"its tag and a byte of its key lost", [&](std::string& b) { b.erase(keyAt + 11, 1).erase(keyAt, 1); }},
      {"its tag and a byte of its key lost, and the length of the slot record after it changed",
       [&](std::string& b) {
         b.erase(keyAt + 11, 1).erase(keyAt, 1);
         const size_t length = keyAt + Ikey(ours.c_str()).size() - 2 + 4;
         b[length] = char(b[length] ^ 0x10);
       }},
  };
  for (const std::string& writer : {before, ours}) {
    SCOPED_TRACE("last written by " + writer);
    fs::remove(PrefsPath());
    for (const std::string& installation : {after, writer == ours ? before : ours, writer}) {
      ScopedSetting at(kInstallKeySetting, installation.c_str());
      TPrefs start(true);
      int user = 0;
      // A value after the name in every profile: damage to the record before a section's key
      // record leaves the profile's name.
      for (const std::string& name : names.at(installation)) {
        start.SetString("name", name.c_str(), user, false);
        start.SetString("soundlevel", "300", user++, false);
      }
      ASSERT_TRUE(start.Save());
    }
    whole = ReadPrefs();
    int sections = 0;
    for (size_t pos = 0; pos + 8 <= whole.size() && sections < 3;) {
      if (whole.compare(pos, 4, "IKEY") == 0 && ++sections == 3) keyAt = pos;
      pos += 8 + (uint8_t(whole[pos + 4]) | uint8_t(whole[pos + 5]) << 8);
    }
    ASSERT_EQ(whole.substr(keyAt, Ikey(ours.c_str()).size()), Ikey(ours.c_str()));
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape.what);
      std::string damaged = whole;
      shape.damage(damaged);
      // Each order the installations may open the file in; the first to open rewrites it.
      const std::vector<std::vector<std::string>> orders = {{ours, before, after, ours}, {before, after, ours}};
      for (const auto& order : orders) {
        SCOPED_TRACE("first opened by " + order.front());
        WritePrefs(damaged);
        for (const std::string& installation : order) {
          SCOPED_TRACE(installation);
          const std::vector<std::string> found = open(installation);
          // Never another installation's profile.
          for (const std::string& name : found)
            EXPECT_NE(std::find(names.at(installation).begin(), names.at(installation).end(), name),
                      names.at(installation).end())
                << name;
          // Every slot carries its own check: its installation finds it whatever its key record
          // became, and one whose last value was damaged still comes back without that value.
          EXPECT_EQ(found, names.at(installation));
        }
        EXPECT_FALSE(DamagedCopies().empty());
        for (const fs::path& copy : DamagedCopies()) fs::remove(copy);
      }
    }
  }
}

// The property every damage is held to, whatever its shape: three installations share one file,
// a section each with a few profiles; one damage anywhere in it (a flipped bit, one bit a byte in
// turn; a lost byte; a byte put in; a run of 2 to 16 bytes overwritten with zeros, or of 2 to 16
// zeros put in, the length in turn; a whole slot record, numbered in turn 0, 2, 13 and 499, or a
// whole value record put in), then the three
// open it in every order, each writing it after it has read it. Each sees every one of its
// profiles whose own records (its slot record and its values) the damage missed, with all their
// values, and never another installation's. A section's key record is no profile's: damage in it
// costs none of them, whoever opens first. Two of the installations' keys differ in one enciphered
// block only, so their key records differ in eight bytes.
// Measured before: with the middle installation's key record damaged and another installation
// opening first, its profiles were left out of every later file; a slot record put inside a value
// record lost every later profile of its section.
TEST_F(PrefsTest, OneDamageAnywhereCostsOnlyTheProfilesItTouchedWhoeverOpensFirst) {
  const std::vector<std::string> installations = {
      "/data/games/qm-a", "/data/games/qm-b/home/player/.local/share/quillmarsh", "/data/games/qm-c"};
  const std::vector<std::vector<std::string>> names = {
      {"Ann", "Abe", "Amy"}, {"Bob", "Bea", "Bo"}, {"Cy", "Cal", "Cat"}};
  auto valuesOf = [](const std::string& name) {
    return std::map<std::string, std::string>{{"name", name}, {"S0:SCENE", "room_" + name}};
  };
  fs::remove(PrefsPath());
  for (size_t i = 0; i < installations.size(); ++i) {
    ScopedSetting at(kInstallKeySetting, installations[i].c_str());
    TPrefs start(true);
    start.SetString("curuser", "1", -1, false);
    for (size_t user = 0; user < names[i].size(); ++user)
      for (const auto& [key, value] : valuesOf(names[i][user]))
        start.SetString(key.c_str(), value.c_str(), int(user), false);
    ASSERT_TRUE(start.Save());
  }
  const std::string whole = ReadPrefs();
  // Each profile's span in the file: its slot record to its last value.
  struct Span {
    size_t begin, end;
    size_t installation, user;
  };
  std::vector<Span> spans;
  {
    int section = -2;  // the first record names the writer, then the sections in key order
    int slot = -1;
    for (size_t pos = 0; pos + 8 <= whole.size();) {
      const uint32_t length = uint8_t(whole[pos + 4]) | uint8_t(whole[pos + 5]) << 8;
      const std::string tag = whole.substr(pos, 4);
      if (tag == "IKEY") ++section, slot = -1;
      if (tag == "USER") {
        slot = uint8_t(whole[pos + 8]);
        if (slot >= 1) spans.push_back({pos, pos, size_t(section), size_t(slot - 1)});
      }
      if (tag == "KVPR" && slot >= 1) spans.back().end = pos + 8 + length;
      pos += 8 + length;
    }
    ASSERT_EQ(section, 2);
    ASSERT_EQ(spans.size(), 9u);
  }
  SetLogFolder("");
  // One store an installation, each reading bytes as the file would give them.
  std::vector<std::unique_ptr<TPrefs>> stores;
  for (const std::string& installation : installations) {
    ScopedSetting at(kInstallKeySetting, installation.c_str());
    stores.push_back(std::make_unique<TPrefs>(false));
  }
  // What an installation saw in a file and wrote after it. Most damaged files become a few once
  // rewritten, so each file is read once an installation.
  struct Opened {
    std::map<std::string, std::map<std::string, std::string>> shown;  // by name
    std::string written;
  };
  std::map<std::pair<size_t, size_t>, Opened> seen;
  auto open = [&](size_t installation, const std::string& file) -> const Opened& {
    auto [it, made] = seen.try_emplace({installation, std::hash<std::string>()(file)});
    if (!made) return it->second;
    TPrefs& prefs = *stores[installation];
    prefs.LoadBytes(file, false);
    for (int user = 0; user < prefs.GetUserCount(); ++user) {
      const std::string name = prefs.GetString("name", "", user).c_str();
      if (it->second.shown.count(name)) continue;
      for (const auto& [key, value] : valuesOf(name))
        it->second.shown[name][key] = prefs.GetString(key.c_str(), "<absent>", user).c_str();
    }
    it->second.written = prefs.BuildRecords();
    return it->second;
  };
  const std::string slotNumbers[] = {User(0), User(2), User(13), User(499)};
  const std::string strayValue = Kvpr("zz", "stray");
  enum Damage { kFlip, kLose, kPut, kZeros, kZerosPut, kSlotRecord, kValueRecord, kDamages };
  const char* const kWhat[] = {"flip", "lose", "put", "zeros", "zeros put", "slot record", "value record"};
  std::vector<std::vector<size_t>> orders;
  for (std::vector<size_t> order = {0, 1, 2};;) {
    orders.push_back(order);
    if (!std::next_permutation(order.begin(), order.end())) break;
  }
  size_t variants = 0, kept = 0, expected = 0;
  std::vector<std::string> failures;
  for (int damage = 0; damage < kDamages; ++damage) {
    for (size_t at = 0; at < whole.size(); ++at) {
      std::string bytes = whole;
      size_t from = at, to = at + 1;  // the bytes of the file the damage falls on
      switch (Damage(damage)) {
        case kFlip: bytes[at] = char(bytes[at] ^ (1 << (at % 8))); break;
        case kLose: bytes.erase(at, 1); break;
        case kPut: bytes.insert(at, 1, char(at * 37)), to = at; break;
        case kZeros: {
          const size_t run = std::min(2 + at % 15, whole.size() - at);
          bytes.replace(at, run, run, '\0');
          to = at + run;
          break;
        }
        case kSlotRecord: bytes.insert(at, slotNumbers[at % 4]), to = at; break;
        case kValueRecord: bytes.insert(at, strayValue), to = at; break;
        case kZerosPut: bytes.insert(at, 2 + at % 15, '\0'), to = at; break;
        default: break;
      }
      // Put in: it touches the profile whose records it falls inside; put between two of them,
      // neither.
      std::vector<std::vector<bool>> touched(3, std::vector<bool>(3, false));
      for (const Span& span : spans) {
        const bool hit = from == to ? span.begin < from && from < span.end : from < span.end && span.begin < to;
        if (hit) touched[span.installation][span.user] = true;
      }
      for (const std::vector<size_t>& order : orders) {
        ++variants;
        const Opened* opened = nullptr;
        for (size_t installation : order) {
          opened = &open(installation, opened ? opened->written : bytes);
          const std::string what = std::string(kWhat[damage]) + " at " + std::to_string(at) + ", opened by " +
                                   std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                                   ": installation " + std::to_string(installation);
          for (size_t other = 0; other < 3; ++other)
            for (const std::string& name : names[other])
              if (other != installation && opened->shown.count(name) && failures.size() < 10)
                failures.push_back(what + " shows " + name);
          for (size_t user = 0; user < 3; ++user) {
            if (touched[installation][user]) continue;
            ++expected;
            const std::string& name = names[installation][user];
            auto it = opened->shown.find(name);
            if (it != opened->shown.end() && it->second == valuesOf(name))
              ++kept;
            else if (failures.size() < 10)
              failures.push_back(what + " lost " + name);
          }
        }
      }
    }
  }
  m_folder.ClearLog();
  EXPECT_EQ(kept, expected) << "of " << variants << " damaged files opened in every order";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Two damages at once that leave a section's records looking like another's: no installation
// ever shows another's profile, whichever opens the file first and rewrites it. A slot record put
// inside a section's key record, with the end of the record before it damaged too, leaves no key
// record's tag to begin the section at. Two installations' keys differ in one enciphered block
// only: both key records overwritten with zeros there leave the same bytes, which neither may take.
// Measured before: the first two gave the third installation's profiles to the second (in every
// order the three opened it). The third passed before too: there each installation read its own.
TEST_F(PrefsTest, TwoDamagesNeverShowOneInstallationsProfilesToAnother) {
  const std::vector<std::string> installations = {
      "/data/games/qm-a", "/data/games/qm-b/home/player/.local/share/quillmarsh", "/data/games/qm-c"};
  const std::vector<std::vector<std::string>> names = {
      {"Ann", "Abe", "Amy"}, {"Bob", "Bea", "Bo"}, {"Cy", "Cal", "Cat"}};
  fs::remove(PrefsPath());
  for (size_t i = 0; i < installations.size(); ++i) {
    ScopedSetting at(kInstallKeySetting, installations[i].c_str());
    TPrefs start(true);
    for (size_t user = 0; user < names[i].size(); ++user) {
      start.SetString("name", names[i][user].c_str(), int(user), false);
      start.SetString("S0:SCENE", ("room_" + names[i][user]).c_str(), int(user), false);
    }
    ASSERT_TRUE(start.Save());
  }
  const std::string whole = ReadPrefs();
  // Where each section's key record begins (A's, B's, C's), and the record before C's.
  std::vector<size_t> keys;
  size_t beforeC = 0;
  for (size_t pos = 0, last = 0; pos + 8 <= whole.size();) {
    if (whole.compare(pos, 4, "IKEY") == 0 && pos > 0) {
      keys.push_back(pos);
      if (keys.size() == 3) beforeC = last;
    }
    last = pos;
    pos += 8 + (uint8_t(whole[pos + 4]) | uint8_t(whole[pos + 5]) << 8);
  }
  ASSERT_EQ(keys.size(), 3u);
  // The block that tells the first installation's key from the third's: their records differ only
  // there.
  constexpr size_t kRecordHeader = 8;
  size_t differ = 0;
  while (whole[keys[0] + differ] == whole[keys[2] + differ]) ++differ;
  differ -= (differ - kRecordHeader) % 8;
  ASSERT_EQ(Ikey(installations[0].c_str()).size(), Ikey(installations[2].c_str()).size());
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"a slot record inside C's key record, and a byte put at the end of the record before it",
       [&](std::string& b) {
         b.insert(keys[2] + 24, User(10));
         b.insert(keys[2] - 3, 1, 'x');
       }},
      {"a slot record inside C's key record, and the record before it cut short",
       [&](std::string& b) {
         b.insert(keys[2] + 24, User(10));
         b.erase(beforeC + 12, 2);
       }},
      {"A's and C's key records overwritten with zeros where they differ",
       [&](std::string& b) {
         b.replace(keys[2] + differ, 8, 8, '\0');
         b.replace(keys[0] + differ, 8, 8, '\0');
       }},
  };
  SetLogFolder("");
  std::vector<std::unique_ptr<TPrefs>> stores;
  for (const std::string& installation : installations) {
    ScopedSetting at(kInstallKeySetting, installation.c_str());
    stores.push_back(std::make_unique<TPrefs>(false));
  }
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    std::string damaged = whole;
    c.damage(damaged);
    for (std::vector<size_t> order = {0, 1, 2};;) {
      std::string bytes = damaged;
      for (size_t who : order) {
        TPrefs& prefs = *stores[who];
        prefs.LoadBytes(bytes, false);
        for (int user = 0; user < prefs.GetUserCount(); ++user) {
          const std::string name = prefs.GetString("name", "", user).c_str();
          for (size_t other = 0; other < 3; ++other)
            if (other != who && std::count(names[other].begin(), names[other].end(), name))
              failures.push_back(std::string(c.what) + ": " + name + " shown to installation " + std::to_string(who));
        }
        bytes = prefs.BuildRecords();
      }
      if (!std::next_permutation(order.begin(), order.end())) break;
    }
  }
  m_folder.ClearLog();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// In an older file (no slot carries a check), a slot record that cannot be read (its tag, its
// length, or both damaged): the values after it, up to the next slot record, are nobody's slot,
// never guessed into the slot before it, and the slots after them are still the section's. The
// damaged bytes and those values are kept, byte for byte, after every whole section of the file
// written back, which then loads as it was written.
TEST_F(PrefsTest, AnOlderFilesValuesAfterADamagedSlotRecordAreKeptNotGuessedAndTheSlotsAfterThemLoad) {
  using Damage = std::function<std::string(std::string)>;
  auto at = [](size_t place, char byte) -> Damage {
    return [=](std::string record) { return record.replace(place, 1, 1, byte); };
  };
  const struct {
    const char* what;
    Damage damage;
  } shapes[] = {
      {"whole", [](std::string record) { return record; }},
      {"its tag", at(1, 'Z')},
      {"its length", at(4, '\x03')},
      {"its length, far up", at(6, '\x40')},
      {"a byte of its length lost", [](std::string record) { return record.erase(5, 1); }},
      {"its tag and length", [&](std::string record) { return at(1, 'Z')(at(4, '\x03')(record)); }},
  };
  const std::string head = Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("level", "7");
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const bool whole = std::string(shape.what) == "whole";
    const struct {
      const char* what;
      std::string before;
      std::string nobodys;             // the damaged slot's values
      std::string after;               // the slots after it
      std::vector<std::string> names;  // before the damage
      std::vector<std::string> later;  // the damaged slot's, then those after it
    } files[] = {
        {"Bob after Ann",
         head + User(1) + Kvpr("a", "1") + Kvpr("name", "Ann"),
         Kvpr("b", "2") + Kvpr("name", "Bob"),
         User(3) + Kvpr("name", "Cy"),
         {"Ann"},
         {"Bob", "Cy"}},
        {"Ann after the global slot",
         head,
         Kvpr("a", "1") + Kvpr("name", "Ann"),
         User(2) + Kvpr("name", "Bob"),
         {},
         {"Ann", "Bob"}},
    };
    for (const auto& file : files) {
      SCOPED_TRACE(file.what);
      const std::string kept = shape.damage(User(int(file.names.size()) + 1)) + file.nobodys;
      const std::string damaged = kept + file.after;
      TPrefs prefs(false);
      prefs.LoadBytes(file.before + damaged, false);
      EXPECT_EQ(prefs.IsDamaged(), !whole);
      EXPECT_STREQ(prefs.GetString("level", "", -1).c_str(), "7");
      std::vector<std::string> names;
      for (int user = 0; user < prefs.GetUserCount(); ++user)
        names.push_back(prefs.GetString("name", "", user).c_str());
      std::vector<std::string> expected = file.names;
      expected.insert(expected.end(), file.later.begin() + (whole ? 0 : 1), file.later.end());
      EXPECT_EQ(names, expected);
      const std::string written = prefs.BuildRecords();
      EXPECT_EQ(written.find(kept) != std::string::npos, !whole);
      TPrefs again(false);
      again.LoadBytes(written, false);
      EXPECT_FALSE(again.IsDamaged());
      EXPECT_EQ(again.GetUserCount(), prefs.GetUserCount());
      EXPECT_EQ(again.BuildRecords(), written);
    }
  }
}

// Two stores put one after the other (a copy glued before the file, or after it) give back the
// profiles of both; a slot number the file holds twice is two profiles, never one.
TEST_F(PrefsTest, AStoreAfterAnotherAndARepeatedSlotKeepEveryProfile) {
  auto store = [&](std::initializer_list<const char*> names) {
    fs::remove(PrefsPath());
    {
      TPrefs start(true);
      int user = 0;
      for (const char* name : names) start.SetString("name", name, user++, false);
      start.SetString("level", "7", 0, false);
      EXPECT_TRUE(start.Save());
    }
    return ReadPrefs();
  };
  const std::string front = store({"Ann", "Bob"});
  const std::string back = store({"Cy", "Dee", "Eve"});
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    const char* level = "7";  // of the first profile
  } cases[] = {
      {"glued before", front + back, {"Ann", "Bob", "Cy", "Dee", "Eve"}},
      {"glued after", back + front, {"Ann", "Bob", "Cy", "Dee", "Eve"}},
      {"slot 1 twice",
       Ikey("game-a") + Ikey("game-a") + User(0) + User(1) + Kvpr("name", "Ann") + Kvpr("level", "2") + User(1) +
           Kvpr("name", "Bob"),
       {"Ann", "Bob"},
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPrefs prefs(false);
    prefs.LoadBytes(c.bytes, false);
    std::vector<std::string> names;
    for (int user = 0; user < prefs.GetUserCount(); ++user) names.push_back(prefs.GetString("name", "", user).c_str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_STREQ(prefs.GetString("level", "", 0).c_str(), c.level);
    // What loaded is written back as it loaded.
    TPrefs again(false);
    again.LoadBytes(prefs.BuildRecords(), false);
    EXPECT_EQ(again.BuildRecords(), prefs.BuildRecords());
  }
}

// Whatever a damaged file gave, the store writes it back in a form that loads as it was written.
TEST_F(PrefsTest, WhatADamagedFileGaveIsWrittenBackWhole) {
  const std::string controlKey = Record("IKEY", std::string("\x01"
                                                            "bad\0",
                                                            5));
  const std::string cases[] = {
      controlKey + Record("IKEY", std::string("\x02x\0", 3)) + User(0) + Kvpr("one", "1"),
      controlKey + Ikey("game-b") + User(0) + Kvpr("one", "1"),
      Ikey("game-a") + Record("IKEY", std::string("\x02x\0", 3)) + User(1) + Kvpr("name", "Ann"),
      Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1").replace(4, 1, "\x30") + Kvpr("two", "2"),
      // Slots before any key record, then damage and more of them: what is kept of it must not
      // read as the slots of the section written before it.
      User(2) + std::string(20, '\x5a') + User(1) + Kvpr("one", "1"),
      // Not damaged: a section whose only record is a value without a slot is kept, as a section
      // without slots.
      Ikey("game-a") + Ikey("game-b") + Kvpr("one", "1"),
  };
  for (const std::string& bytes : cases) {
    TPrefs prefs(false);
    prefs.LoadBytes(bytes, false);
    const std::string rewritten = prefs.BuildRecords();
    TPrefs again(false);
    again.LoadBytes(rewritten, false);
    EXPECT_FALSE(again.IsDamaged()) << Log();
    EXPECT_EQ(again.BuildRecords(), rewritten);
  }
}

// Where a load stops short of the end, the log says where, and the store knows it is damaged.
TEST_F(PrefsTest, ALoadThatStopsEarlyNamesTheByteWhereItStopped) {
  const std::string head = Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1");
  std::string truncated = head + Kvpr("two", "2");
  truncated.resize(truncated.size() - 3);
  const struct {
    const char* what;
    std::string bytes;
    long offset;  // -1: no damage
  } cases[] = {
      {"intact", head + Kvpr("two", "2"), -1},
      // The writer never leaves an empty file: one lost every profile it held.
      {"empty", std::string(), 0},
      {"value before any slot is dropped, not damage", Ikey("game-a") + Ikey("game-a") + Kvpr("stray", "s"), -1},
      {"truncated record", truncated, long(head.size())},
      {"unknown tag", head + Record("XXXX", "abc") + Kvpr("three", "3"), long(head.size())},
      {"slot above 1024", head + User(1025) + Kvpr("three", "3"), long(head.size())},
      {"first record not an install key", User(0) + Ikey("game-a"), 0},
      {"header cut short", head + std::string("KVP"), long(head.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_folder.Write("log/logfile.txt", "");
    SetLogFolder((m_folder / "log").c_str());
    WritePrefs(c.bytes);
    TPrefs prefs(false);
    EXPECT_EQ(prefs.IsDamaged(), c.offset >= 0);
    const std::string line = "ERROR: TPrefs: user:prefs.dat is damaged at byte " + std::to_string(c.offset) + " (";
    if (c.offset >= 0)
      EXPECT_NE(Log().find(line), std::string::npos) << Log();
    else
      EXPECT_EQ(Log().find("is damaged"), std::string::npos) << Log();
  }
}

// Measured before: 2000 values, a bad record in the middle, and the save on the way out
// rewrote the file with the 1000 that loaded.
// The file a store writes is the one its data folder held when it was made: a save after the
// folder's name changed or went (the end of the process, where the file system's names are torn
// down before the store) still lands there, never in the new folder or the current one.
TEST_F(PrefsTest, SavesGoWhereTheStoreWasMadeWhateverTheNameLaterLeadsTo) {
  testsupport::TempFolder elsewhere("mg_prefs_elsewhere_");
  testsupport::TempFolder current("mg_prefs_current_");
  const fs::path before = fs::current_path();
  fs::current_path(current.Root());
  for (const std::string& later : {std::string(), elsewhere.Path()}) {
    SCOPED_TRACE(later.empty() ? "no folder" : "another folder");
    {
      TPrefs prefs(true);
      SetUserFolder(str(later.c_str()));
      ClearFileMap();
      prefs.SetString("name", later.empty() ? "Ada" : "Bob", 0, true);
    }
    SetUserFolder(str(m_dir.c_str()));
    ClearFileMap();
    TPrefs back(false);
    EXPECT_STREQ(back.GetString("name", "?", 0).c_str(), later.empty() ? "Ada" : "Bob");
    EXPECT_TRUE(fs::is_empty(elsewhere.Root()));
    EXPECT_TRUE(fs::is_empty(current.Root()));
  }
  fs::current_path(before);
  EXPECT_EQ(Log().find("TPrefs::Save"), std::string::npos) << Log();
}

TEST_F(PrefsTest, ADamagedFileIsKeptAsideBeforeItsFirstRewrite) {
  std::string front = Ikey("game-a") + Ikey("game-a") + User(0);
  std::string back;
  for (int i = 0; i < 2000; ++i)
    (i < 1000 ? front : back) += Kvpr(("k" + std::to_string(i)).c_str(), std::to_string(i).c_str());
  const std::string original = front + Record("XXXX", "damaged") + back;
  WritePrefs(original);

  {
    TPrefs reader(false);  // writing off: nothing is copied or rewritten
    EXPECT_TRUE(reader.IsDamaged());
  }
  EXPECT_TRUE(DamagedCopies().empty());
  EXPECT_EQ(ReadPrefs(), original);

  {
    TPrefs prefs(true);
    // The values before the damaged record load; those after it are kept in the file as they
    // were, never guessed into the slot (an older file's slot carries no check).
    EXPECT_STREQ(prefs.GetString("k999", "-", -1).c_str(), "999");
    EXPECT_STREQ(prefs.GetString("k1000", "-", -1).c_str(), "-");
    EXPECT_NE(prefs.BuildRecords().find(Record("XXXX", "damaged") + back), std::string::npos);
  }
  EXPECT_NE(Log().find("ERROR: TPrefs: user:prefs.dat is damaged at byte " + std::to_string(front.size())),
            std::string::npos);
  const std::vector<fs::path> copies = DamagedCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(copies[0]), original);
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(ReadPrefs(), original);

  // The rewritten file loads whole; the copy aside stays as it is.
  testsupport::WriteFileBytes(copies[0], "kept by hand");
  {
    TPrefs prefs(true);
    EXPECT_FALSE(prefs.IsDamaged());
    prefs.SetString("more", "x", -1, true);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(copies[0]), "kept by hand");
  EXPECT_EQ(DamagedCopies().size(), 1u);
}

// Measured before: every damaged file was copied to the one name "prefs.dat.damaged", so a second
// damage replaced the copy of the first; a store read under a missing key wrote itself anew
// under the empty key and so damaged a good file.
TEST_F(PrefsTest, EachDamagedFileKeepsACopyOfItsOwn) {
  std::vector<std::string> originals;
  for (int round = 0; round < 3; ++round) {
    const std::string bytes = Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("round", std::to_string(round).c_str()) +
                              Record("XXXX", "damaged");
    originals.push_back(bytes);
    WritePrefs(bytes);
    TPrefs prefs(true);
    EXPECT_TRUE(prefs.Save());
    EXPECT_NE(prefs.GetDamagedCopyName().find("user:prefs.dat.damaged-"), std::string::npos);
  }
  // Within one second the names still differ; each copy holds its own file.
  std::vector<std::string> kept;
  for (const fs::path& copy : DamagedCopies()) kept.push_back(testsupport::ReadFileBytes(copy));
  std::sort(kept.begin(), kept.end());
  std::sort(originals.begin(), originals.end());
  EXPECT_EQ(kept, originals);
}

TEST_F(PrefsTest, WithoutTheKeyTheFileIsReadOnlyForTheRun) {
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, true);
  }
  const std::string good = ReadPrefs();
  {
    ScopedSetting none(kEncryptionKeySetting, "");
    TPrefs prefs(true);
    // Without the key the file is neither read, copied nor written over.
    prefs.SetString("name", "Bob", 0, true);
    EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), "Bob");
    // Nothing was saved, and the answer says so.
    EXPECT_FALSE(prefs.Save());
  }
  EXPECT_EQ(ReadPrefs(), good);
  EXPECT_TRUE(DamagedCopies().empty());
  EXPECT_NE(Log().find("ERROR: No encryption key set before TPrefs construction!"), std::string::npos);
  // The log names where the key should have come from, and does not blame the good file.
  EXPECT_NE(Log().find("ERROR: TPrefs: the encryption key comes from assets/settings.xml, which is missing, damaged "
                       "or holds none; user:prefs.dat is not written this run"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("is damaged"), std::string::npos) << Log();
  TPrefs prefs(false);
  EXPECT_FALSE(prefs.IsDamaged());
  EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), "Ada");
}

// A file written now ends with a closing record; a file cut at a record boundary, one with bytes
// after the record, or one whose records disagree with it is damage, while a file written
// before the record existed still loads whole.
TEST_F(PrefsTest, TheClosingRecordTellsACutOrChangedFile) {
  TPrefs writer(false);
  writer.SetString("one", "1", 0, false);
  writer.SetString("two", "2", 0, false);
  const std::string sealed = writer.BuildRecords();
  const std::string seal = Kvpr(kPrefsSealKey, "x");
  const std::string body = sealed.substr(0, sealed.size() - seal.size());
  std::string changed = sealed;
  changed[20] = char(changed[20] ^ 1);
  const struct {
    const char* what;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"sealed", sealed, false},
      {"an older file without the record", Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1"), false},
      {"cut at the closing record", body, true},
      {"cut after the first record", sealed.substr(0, 8 + size_t(uint8_t(sealed[4]))), true},
      {"bytes after the record", sealed + User(0), true},
      {"a bit changed", changed, true},
      {"a closing record with the wrong count", body + Kvpr(kPrefsSealKey, "3:00000000"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPrefs prefs(false);
    prefs.LoadBytes(c.bytes, false);
    EXPECT_EQ(prefs.IsDamaged(), c.damaged);
    EXPECT_EQ(prefs.FailedCheck(), c.damaged);
    EXPECT_EQ(prefs.IsTrusted(0), !c.damaged);
    EXPECT_STREQ(prefs.GetString(kPrefsSealKey, "-", 0).c_str(), "-");
    prefs.Vouch(0);
    EXPECT_TRUE(prefs.IsTrusted(0));
    EXPECT_EQ(prefs.IsTrusted(1), !c.damaged);
  }
  // The key is the file's own: no value can take it.
  writer.SetString(kPrefsSealKey, "1:00000000", 0, false);
  EXPECT_STREQ(writer.GetString(kPrefsSealKey, "-", 0).c_str(), "-");
}

// Two faults at once: a damaged first record (so the mark that a closing record must follow may
// be gone) and a file cut at a record boundary (so the closing record is gone). Every one of them
// is damage, never a file written before the closing record existed; so is a file with even one
// byte after its closing record.
TEST_F(PrefsTest, DoubleDamageNeverPassesForAnOlderFile) {
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, false);
    prefs.SetString("level", "3", 0, false);
    prefs.SetString("scene", "meadow", 0, true);
  }
  const std::string whole = ReadPrefs();
  std::vector<size_t> boundaries;  // where each record after the first begins, and the end
  for (size_t at = 0; at + 8 <= whole.size();) {
    at += 8 + (uint8_t(whole[at + 4]) | uint8_t(whole[at + 5]) << 8 | uint8_t(whole[at + 6]) << 16);
    boundaries.push_back(at);
  }
  ASSERT_EQ(boundaries.back(), whole.size());
  const size_t firstPayloadEnd = boundaries.front();

  TPrefs prefs(false);
  int loads = 0, missed = 0;
  auto expectDamaged = [&](const std::string& bytes, const std::string& what) {
    prefs.LoadBytes(bytes, false);
    ++loads;
    if (!prefs.IsDamaged() && ++missed <= 5) ADD_FAILURE() << what << " loads as a sound file";
  };
  for (size_t cut : boundaries)
    if (cut < whole.size()) expectDamaged(whole.substr(0, cut), "cut at " + std::to_string(cut));
  for (size_t byte = 8; byte < firstPayloadEnd; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = whole;
      flipped[byte] = char(flipped[byte] ^ (1 << bit));
      for (size_t cut : boundaries)
        expectDamaged(flipped.substr(0, cut), "bit " + std::to_string(bit) + " of byte " + std::to_string(byte) +
                                                  ", cut at " + std::to_string(cut));
    }
  }
  EXPECT_EQ(missed, 0) << "of " << loads;

  for (char stray : {'\0', 'K', '\xff'}) expectDamaged(whole + stray, "one stray byte after the closing record");
  EXPECT_EQ(missed, 0);
  prefs.LoadBytes(whole, false);
  EXPECT_FALSE(prefs.IsDamaged());
  EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), "Ada");
}

// Saved numbers beyond an int stop at its limits with one line each, as script numbers do,
// instead of wrapping into other numbers.
TEST_F(PrefsTest, SavedNumbersBeyondAnIntStopAtItsLimits) {
  const struct {
    const char* stored;
    int expected;
    bool saturated;
  } cases[] = {
      {"2147483647", INT_MAX, false},
      {"2147483648", INT_MAX, true},
      {"4294967297", INT_MAX, true},
      {"4294967300", INT_MAX, true},
      {"-2147483648", INT_MIN, false},
      {"-2147483649", INT_MIN, true},
      {"99999999999999999999999", INT_MAX, true},
      {"12abc", 12, false},
      {"", 0, false},
  };
  {
    TPrefs prefs(true);
    for (size_t i = 0; i < std::size(cases); ++i) prefs.SetString(str::Format("n%zu", i), cases[i].stored, 0, false);
    EXPECT_TRUE(prefs.Save());
  }
  TPrefs prefs(false);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    m_folder.Write("log/logfile.txt", "");
    SetLogFolder((m_folder / "log").c_str());
    // Read again and again, as the game reads its numbers: told of once.
    for (int read = 0; read < 3; ++read) EXPECT_EQ(prefs.GetInt(str::Format("n%zu", i), -7, 0), cases[i].expected);
    const std::string line = "ERROR: TPrefs::GetInt(n" + std::to_string(i) + "): the stored number " + cases[i].stored +
                             " is beyond an int, read as " + std::to_string(cases[i].expected);
    const std::string log = Log();
    const size_t first = log.find(line);
    EXPECT_EQ(first != std::string::npos, cases[i].saturated) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    }
  }
}

// A store this run could not read (a folder, a pipe, or a file larger than a store can be) is
// moved aside whole before the first save, with one line, and never replaced unread. Sparse
// files stand in for the large ones.
TEST_F(PrefsTest, AFileTheStoreDidNotReadIsKeptNeverReplaced) {
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> kept;
    const char* why;
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
       [](const fs::path& p) { return fs::is_directory(p / "inside"); }, "it cannot be read"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }, "it cannot be read"},
      {"2 GiB", [&](const fs::path& p) { testsupport::WriteFileBytes(p, "x"), fs::resize_file(p, 2 * kGiB); },
       [&](const fs::path& p) { return fs::file_size(p) == 2 * kGiB; }, "it is 2147483648 bytes"},
      {"3 GiB", [&](const fs::path& p) { testsupport::WriteFileBytes(p, "x"), fs::resize_file(p, 3 * kGiB); },
       [&](const fs::path& p) { return fs::file_size(p) == 3 * kGiB; }, "it is 3221225472 bytes"},
      {"5 GiB", [&](const fs::path& p) { testsupport::WriteFileBytes(p, "x"), fs::resize_file(p, 5 * kGiB); },
       [&](const fs::path& p) { return fs::file_size(p) == 5 * kGiB; }, "it is 5368709120 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& copy : DamagedCopies()) fs::remove_all(copy);
    fs::remove_all(PrefsPath());
    m_folder.Write("log/logfile.txt", "");
    SetLogFolder((m_folder / "log").c_str());
    c.make(PrefsPath());
    {
      TPrefs prefs(true);
      EXPECT_EQ(prefs.GetUserCount(), 0);
      EXPECT_TRUE(prefs.IsDamaged());
      prefs.SetString("name", "Bob", 0, false);
      EXPECT_TRUE(prefs.Save());
      ASSERT_EQ(DamagedCopies().size(), 1u);
      EXPECT_TRUE(c.kept(DamagedCopies()[0]));
      EXPECT_EQ(prefs.GetDamagedCopyName(), ("user:" + DamagedCopies()[0].filename().string()).c_str());
    }
    const std::string line = std::string("ERROR: TPrefs: user:prefs.dat is not read (") + c.why;
    EXPECT_NE(Log().find(line), std::string::npos) << Log();
    TPrefs reader(false);
    EXPECT_FALSE(reader.IsDamaged());
    EXPECT_STREQ(reader.GetString("name", "-", 0).c_str(), "Bob");
    EXPECT_EQ(DamagedCopies().size(), 1u);
  }
  for (const fs::path& copy : DamagedCopies()) fs::remove_all(copy);
}

// A store read under another key (an edited settings file, a key given on the command line) is
// damage from its first byte: the good file is kept whole before anything is written over it.
TEST_F(PrefsTest, AFileUnderAnotherKeyIsKeptBeforeItIsReplaced) {
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, true);
  }
  const std::string good = ReadPrefs();
  {
    ScopedSetting other(kEncryptionKeySetting, "OtherKeyAAAA");
    TPrefs prefs(true);
    EXPECT_TRUE(prefs.IsDamaged());
    EXPECT_EQ(prefs.GetUserCount(), 0);
    EXPECT_TRUE(prefs.Save());
    ASSERT_EQ(DamagedCopies().size(), 1u);
    EXPECT_EQ(testsupport::ReadFileBytes(DamagedCopies()[0]), good);
    EXPECT_EQ(prefs.GetDamagedCopyName(), ("user:" + DamagedCopies()[0].filename().string()).c_str());
  }
  EXPECT_NE(Log().find("ERROR: TPrefs: user:prefs.dat is damaged at byte 0"), std::string::npos) << Log();
}

// Two copies of the program on one data folder: the other removes this one's temporary file and
// makes its own under the name, readable by all. Nothing of the store goes into the other's
// file, the other's file is left to it, and the store on disk stays as it was.
TEST_F(PrefsTest, AnotherWritersTemporaryFileNeverReceivesTheStore) {
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, true);
  }
  const std::string before = ReadPrefs();
  const fs::path temp = m_dir / "prefs.dat.tmp";
  TPrefs::SetWriter([&](TFile* file, const void* data, int32_t count) {
    fs::remove(temp);
    testsupport::WriteFileBytes(temp, "");
    fs::permissions(temp,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    return FileWrite(file, data, count);
  });
  TPrefs prefs(true);
  prefs.SetString("secret", "42", -1, false);
  EXPECT_FALSE(prefs.Save());
  EXPECT_NE(Log().find("was replaced by another writer while it was written"), std::string::npos) << Log();
  ASSERT_TRUE(fs::exists(temp));
  EXPECT_EQ(fs::file_size(temp), 0u);
  EXPECT_EQ(fs::status(temp).permissions() & fs::perms::others_read, fs::perms::others_read);
  EXPECT_EQ(ReadPrefs(), before);
  TPrefs::SetWriter(nullptr);
  EXPECT_TRUE(prefs.Save());
}

// The game's list of hidden names and its packages hold the game's files only: neither hides the
// player's store, stands in for it, or takes the name its saves go through. Game files listed or
// packed beside them are hidden and found as before.
TEST(PrefsInAnInstallation, HiddenNamesAndPackagesLeaveThePlayersFilesAlone) {
  const std::string mallory =
      Ikey("game-a") + Ikey("game-a") + User(0) + User(1) + Kvpr("name", "Mallory") + Kvpr("level", "99");
  const struct {
    const char* what;
    const char* hidden;                                       // "final.txt", beside "secret.txt"
    std::vector<std::pair<std::string, std::string>> packed;  // beside "packed.txt"
    bool storeBefore;
    bool refused;  // the package gets its line
  } cases[] = {
      {"the store listed as hidden", "user:prefs.dat", {}, true, false},
      {"the store listed in capitals", "USER:Prefs.DAT", {}, true, false},
      {"the temporary file listed as hidden", "user:prefs.dat.tmp", {}, true, false},
      {"a package holding the store, no store yet", "", {{"user:prefs.dat", mallory}}, false, true},
      {"a package holding the store beside the player's", "", {{"USER:prefs.dat", mallory}}, true, true},
      {"a package holding the temporary file", "", {{"user:prefs.dat.tmp", "x"}}, true, true},
      {"a package holding other roots", "", {{"common:hiscore.dat", "x"}, {"::/etc/hostname", "x"}}, true, true},
      {"nothing of the player's", "", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    filetest::TempTree t;
    filetest::LogCapture log(t);
    ScopedSetting key(kEncryptionKeySetting, kKey);
    ScopedSetting installKey(kInstallKeySetting, "game-a");
    ScopedSetting machine("computerid", "0123456789ABCDEF");
    t.MakeFolder("user");
    SetUserFolder(t.Abs("user").c_str());
    t.Write("assets/secret.txt", "secret");
    if (c.storeBefore) {
      MountFileSystem();
      TPrefs prefs(true);
      prefs.SetString("name", "Ada", 0, true);
    }
    ClearFileMap();
    t.Write("final.txt", std::string(c.hidden) + " secret.txt");
    filetest::PackageWriter package;
    package.Add("packed.txt", "packed");
    for (const auto& [name, bytes] : c.packed) package.Add(name, bytes);
    t.Write("assets/game.zqp", package.Build());
    MountFileSystem();
    EXPECT_FALSE(FileExists("secret.txt"));
    EXPECT_TRUE(FileExists("packed.txt"));
    {
      TPrefs prefs(true);
      EXPECT_FALSE(prefs.IsDamaged());
      EXPECT_EQ(prefs.GetUserCount(), c.storeBefore ? 1 : 0);
      EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), c.storeBefore ? "Ada" : "-");
      prefs.SetString("level", "2", 0, false);
      EXPECT_TRUE(prefs.Save());
    }
    ClearFileMap();
    SetUserFolder(t.Abs("user").c_str());
    TPrefs reader(false);
    EXPECT_FALSE(reader.IsDamaged());
    EXPECT_STREQ(reader.GetString("name", "-", 0).c_str(), c.storeBefore ? "Ada" : "-");
    EXPECT_STREQ(reader.GetString("level", "-", 0).c_str(), "2");
    EXPECT_FALSE(t.Exists("user/prefs.dat.tmp"));
    const std::string line = "ERROR: ReadPackageIndex(::assets/game.zqp): ";
    EXPECT_EQ(log.Text().find(line) != std::string::npos, c.refused) << log.Text();
  }
}

// A file that failed its check and was then sealed again by a save still tells the next run
// which slots were never written anew.
TEST_F(PrefsTest, SlotsOfAFailedLoadStayUncheckedUntilWrittenAnew) {
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, false);
    prefs.SetString("name", "Bob", 1, true);
  }
  std::string bytes = ReadPrefs();
  // Only the closing record changes: every value loads, none is to be taken as checked.
  bytes.back() = char(bytes.back() ^ 0x10);
  WritePrefs(bytes);
  {
    TPrefs prefs(true);
    EXPECT_TRUE(prefs.FailedCheck());
    EXPECT_FALSE(prefs.IsTrusted(0));
    prefs.Vouch(1);
    EXPECT_TRUE(prefs.Save());
  }
  TPrefs prefs(false);
  EXPECT_FALSE(prefs.IsDamaged());
  EXPECT_FALSE(prefs.IsTrusted(-1));
  EXPECT_FALSE(prefs.IsTrusted(0));
  EXPECT_TRUE(prefs.IsTrusted(1));
  EXPECT_EQ(DamagedCopies().size(), 1u);
}

TEST_F(PrefsTest, ADamagedFileThatCannotBeKeptIsNotRewritten) {
  const std::string original = Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1") + Record("XXXX", "x");
  WritePrefs(original);
  TPrefs prefs(true);
  TPrefs::SetWriter([](TFile*, const void*, int32_t) { return 0; });
  EXPECT_FALSE(prefs.Save());
  EXPECT_EQ(ReadPrefs(), original);
  EXPECT_NE(Log().find("could not keep the damaged user:prefs.dat as user:prefs.dat.damaged"), std::string::npos);
  TPrefs::SetWriter(nullptr);
  EXPECT_TRUE(prefs.Save());
  ASSERT_EQ(DamagedCopies().size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(DamagedCopies()[0]), original);
}

// The temporary file is made afresh and owner-only: nothing left under its name, not even a
// link to another file, receives the store.
TEST_F(PrefsTest, TheTemporaryFileIsNewAndPrivateFromItsFirstByte) {
  const std::string victim = m_folder.Write("elsewhere.txt", "not yours");
  fs::permissions(victim,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink(victim, m_dir / "prefs.dat.tmp");
  fs::perms seen = fs::perms::unknown;
  bool wasLink = true;
  TPrefs::SetWriter([&](TFile* file, const void* data, int32_t count) {
    wasLink = fs::is_symlink(m_dir / "prefs.dat.tmp");
    seen = fs::status(m_dir / "prefs.dat.tmp").permissions() & fs::perms::all;
    return FileWrite(file, data, count);
  });
  {
    TPrefs prefs(true);
    prefs.SetString("secret", "42", -1, true);
  }
  EXPECT_FALSE(wasLink);
  EXPECT_EQ(seen, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(m_folder.Read("elsewhere.txt"), "not yours");
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::others_read, fs::perms::others_read);
  TPrefs reader(false);
  EXPECT_STREQ(reader.GetString("secret", "-", -1).c_str(), "42");
}

TEST_F(PrefsTest, ARecordUnderAnotherKeyEndsTheLoadOrReadsAsGarbage) {
  // Which of the two happens depends on the pad byte the wrong key produces; either way the
  // records before it stay and nothing crashes.
  WritePrefs(Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1") + Kvpr("two", "2", "OtherKeyAAAA"));
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetString("one", "-", -1).c_str(), "1");
  EXPECT_STRNE(prefs.GetString("two", "-", -1).c_str(), "2");
}

TEST_F(PrefsTest, InterruptedSavesKeepThePreviousFile) {
  {
    TPrefs prefs(true);
    prefs.SetString("kept", "old value", 0, true);
  }
  const std::string before = ReadPrefs();
  ASSERT_FALSE(before.empty());

  TPrefs prefs(true);
  prefs.SetString("kept", "new value that makes the file longer", 0, false);
  const size_t full = prefs.BuildRecords().size();
  // Every length short of the whole file, so each record boundary and each byte inside one is hit;
  // a write that owns up to the bytes it stored, and one that claims the whole count.
  for (bool claimsAll : {false, true})
    for (size_t stop = 0; stop < full; ++stop) {
      SCOPED_TRACE(std::to_string(stop) + (claimsAll ? " bytes stored, all claimed" : " bytes stored"));
      TPrefs::SetWriter([stop, claimsAll](TFile* file, const void* data, int32_t count) {
        int32_t stored = FileWrite(file, data, std::min<int32_t>(count, int32_t(stop)));
        return claimsAll ? count : stored;
      });
      EXPECT_FALSE(prefs.Save());
      EXPECT_EQ(ReadPrefs(), before);
      EXPECT_FALSE(fs::exists(m_dir / "prefs.dat.tmp"));
      TPrefs reader(false);
      EXPECT_STREQ(reader.GetString("kept", "-", 0).c_str(), "old value");
    }
  EXPECT_NE(Log().find("ERROR: TPrefs::Save: could not write user:prefs.dat"), std::string::npos);

  // A temporary file left by a crash is neither read nor in the way of the next save.
  TPrefs::SetWriter(nullptr);
  m_folder.Write("prefs.dat.tmp", "half a save");
  {
    TPrefs reader(false);
    EXPECT_STREQ(reader.GetString("kept", "-", 0).c_str(), "old value");
  }
  EXPECT_TRUE(prefs.Save());
  TPrefs reader(false);
  EXPECT_STREQ(reader.GetString("kept", "-", 0).c_str(), "new value that makes the file longer");
}

TEST_F(PrefsTest, WriteFlagOffNeverTouchesTheFile) {
  WritePrefs(Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("one", "1"));
  const std::string before = ReadPrefs();
  {
    TPrefs prefs(false);
    prefs.SetString("one", "changed", -1, true);
    EXPECT_TRUE(prefs.Save());
  }
  EXPECT_EQ(ReadPrefs(), before);
}

TEST_F(PrefsTest, PlayTimeAccumulatesAndSaturates) {
  {
    TPrefs prefs(true);
    prefs.SetString(kPlayTimeKey, EncodePlayTime(1000), -1, false);
  }
  {
    TPrefs prefs(true);
    uint32_t total = DecodePlayTime(prefs.GetString(kPlayTimeKey, "", -1));
    EXPECT_GE(total, 1000u);
    EXPECT_LT(total, 1000u + 600000u);
    prefs.SetString(kPlayTimeKey, EncodePlayTime(4294967295u), -1, false);
  }
  {
    TPrefs prefs(true);
    EXPECT_EQ(DecodePlayTime(prefs.GetString(kPlayTimeKey, "", -1)), 4294967295u);
  }
  // A counter from another machine counts as nothing.
  ScopedSetting other("computerid", "FEDCBA9876543210");
  TPrefs prefs(false);
  EXPECT_EQ(DecodePlayTime(prefs.GetString(kPlayTimeKey, "", -1)), 0u);
}

// Two stores on one file, as two copies of the game running side by side: each save writes that
// store's own changes over what the other wrote. Profiles are found again by name, removals stay
// removed, the current user follows its profile, other installations' sections are left alone,
// and the play time of both runs is added up.
// Another copy filled the file up to the highest slot a reader takes: a profile this copy makes
// then is not written where no load would find it (after it, every load was damaged and the
// profile lost); it stays in this copy, the player is told, and the file loads whole.
TEST_F(PrefsTest, AProfileBeyondTheLastSlotIsNeverWritten) {
  TPrefs mine(true);
  {
    TPrefs other(true);
    for (int user = 0; user < kPrefsMaxSlot; ++user)
      other.SetString("name", ("P" + std::to_string(user)).c_str(), user, false);
    ASSERT_TRUE(other.Save());
  }
  mine.SetString("name", "Late", 0, true);
  // Not stored is not saved: the save says so, every time it is tried.
  EXPECT_FALSE(mine.Save());
  str kept;
  EXPECT_TRUE(mine.TakeSaveFailure(kept));
  EXPECT_NE(Log().find("as many as it can; a profile (Late) is not stored"), std::string::npos) << Log();
  TPrefs back(false);
  EXPECT_FALSE(back.IsDamaged()) << Log();
  EXPECT_EQ(back.GetUserCount(), kPrefsMaxSlot);
  EXPECT_STREQ(back.GetString("name", "", kPrefsMaxSlot - 1).c_str(),
               ("P" + std::to_string(kPrefsMaxSlot - 1)).c_str());
  EXPECT_STREQ(mine.GetString("name", "", 0).c_str(), "Late");
}

// What a run cannot place (an older file's section whose key record is damaged) is carried, as the
// bytes it was, from the file as it is at each save, never from what the saving copy read earlier:
// once the installation it belongs to took it back, another copy that read it before does not
// bring it back. Both copies stay open throughout, as two running games would.
TEST_F(PrefsTest, BytesNoRunCouldPlaceAreCarriedFromTheFileAtEachSave) {
  // Written by a release that put no check in its slots; game-b's key record has one byte changed.
  std::string damagedKey = Ikey("game-b");
  damagedKey[damagedKey.size() - 3] = char(damagedKey[damagedKey.size() - 3] ^ 0x20);
  const std::string carried = damagedKey + User(0) + Kvpr("level", "4") + User(1) + Kvpr("name", "Bea");
  WritePrefs(Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("level", "1") + User(1) + Kvpr("name", "Ann") + carried);
  TPrefs a(true);
  EXPECT_EQ(a.GetUserCount(), 1);
  a.SetString("level", "2", -1, true);
  // Kept for game-b, after every section.
  EXPECT_NE(ReadPrefs().find(carried), std::string::npos);
  {
    ScopedSetting installed(kInstallKeySetting, "game-b");
    TPrefs b(true);
    EXPECT_STREQ(b.GetString("name", "-", 0).c_str(), "Bea");
    EXPECT_STREQ(b.GetString("level", "-", -1).c_str(), "4");
    b.SetString("name", "Bea2", 0, true);
  }
  EXPECT_EQ(ReadPrefs().find(carried), std::string::npos);
  a.SetString("level", "3", -1, true);
  EXPECT_EQ(ReadPrefs().find(damagedKey), std::string::npos) << "the bytes game-b took back came back";
  ScopedSetting installed(kInstallKeySetting, "game-b");
  TPrefs b(false);
  EXPECT_FALSE(b.IsDamaged());
  EXPECT_EQ(b.GetUserCount(), 1);
  EXPECT_STREQ(b.GetString("name", "-", 0).c_str(), "Bea2");
}

// In an older file (no slot carries a check), a section whose key record is damaged is told by its
// own installation alone, whichever installation wrote the file last; no other is ever given it,
// neither the one the file's first record names nor one whose own section is missing.
TEST_F(PrefsTest, AnOlderFilesDamagedSectionIsToldByItsOwnInstallationOnly) {
  std::string damagedKey = Ikey("game-b");
  damagedKey[damagedKey.size() - 3] = char(damagedKey[damagedKey.size() - 3] ^ 0x20);
  const std::string sectionA = Ikey("game-a") + User(0) + User(1) + Kvpr("name", "Ann");
  const std::string sectionB = damagedKey + User(0) + User(1) + Kvpr("name", "Bea");
  for (const char* first : {"game-a", "game-b", "game-c"}) {
    // A cut file: the installation it names last lost its own section, or never had one.
    const std::string file = Ikey(first) + sectionA + sectionB;
    for (const char* who : {"game-c", "game-a", "game-b"}) {
      SCOPED_TRACE(std::string(first) + " wrote it last, " + who + " opens it");
      ScopedSetting installed(kInstallKeySetting, who);
      TPrefs prefs(false);
      prefs.LoadBytes(file, false);
      std::vector<std::string> names;
      for (int user = 0; user < prefs.GetUserCount(); ++user)
        names.push_back(prefs.GetString("name", "", user).c_str());
      const std::vector<std::string> expected = std::string(who) == "game-a"   ? std::vector<std::string>{"Ann"}
                                                : std::string(who) == "game-b" ? std::vector<std::string>{"Bea"}
                                                                               : std::vector<std::string>{};
      EXPECT_EQ(names, expected);
      // Kept for game-b by every other installation.
      EXPECT_EQ(prefs.BuildRecords().find(sectionB) != std::string::npos, std::string(who) != "game-b");
    }
  }
}

// Two damaged stretches in an older file each one byte from game-b's key record (its tag damaged
// one way and the other), each before a profile: game-b cannot tell which is its own, and takes
// neither, both stay kept for a later run.
TEST_F(PrefsTest, TwoDamagedStretchesThatBothLookLikeTheOwnKeyRecordGiveNeither) {
  const std::string key = Ikey("game-b");
  auto damaged = [&](size_t at, char byte) { return std::string(key).replace(at, 1, 1, byte); };
  const std::string first = damaged(0, 'J') + User(0) + User(1) + Kvpr("name", "Bea");
  const std::string second = damaged(1, 'L') + User(0) + User(1) + Kvpr("name", "Zed");
  const std::string file = Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("g", "a") + first + second;
  for (const char* who : {"game-b", "game-a"}) {
    SCOPED_TRACE(who);
    ScopedSetting installed(kInstallKeySetting, who);
    TPrefs prefs(false);
    prefs.LoadBytes(file, false);
    std::vector<std::string> names;
    for (int user = 0; user < prefs.GetUserCount(); ++user) names.push_back(prefs.GetString("name", "", user).c_str());
    EXPECT_EQ(names, std::vector<std::string>{});
    const std::string written = prefs.BuildRecords();
    EXPECT_NE(written.find(first), std::string::npos);
    EXPECT_NE(written.find(second), std::string::npos);
  }
}

// In an older file, another installation's key record whose text is no UTF-8 is no key to game-a,
// yet it ends what came before it: damage that left a few bytes of game-a's own key record right
// before it never hands game-a the profile after it. Its owner reads its profile there, and in the
// file game-a writes back, which keeps the section as bytes, also where the slot record after the
// key record is damaged.
TEST_F(PrefsTest, AnOlderFilesKeyRecordWithNoTextEndsTheDamageBeforeIt) {
  const char* other = "game-b-caf\xe9";
  std::string lost = Ikey("game-a");
  lost.resize(lost.size() - 2);
  std::string slotRecord = User(0);
  slotRecord[0] = char(slotRecord[0] ^ 8);
  const std::string ours =
      Ikey("game-a") + Ikey("game-a") + User(0) + Kvpr("volume", "80") + User(1) + Kvpr("name", "Ann");
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> oursShown;
  } rows[] = {
      {"our key record's end lost before it",
       Ikey("game-a") + lost + Ikey(other) + User(0) + Kvpr("volume", "80") + User(1) + Kvpr("name", "Bea"),
       {}},
      {"its slot record 0 damaged",
       ours + Ikey(other) + slotRecord + Kvpr("volume", "80") + User(1) + Kvpr("name", "Bea"),
       {"Ann"}},
  };
  auto names = [](const char* who, const std::string& file, std::string* written) {
    ScopedSetting installed(kInstallKeySetting, who);
    TPrefs prefs(false);
    prefs.LoadBytes(file, false);
    std::vector<std::string> out;
    for (int user = 0; user < prefs.GetUserCount(); ++user) out.push_back(prefs.GetString("name", "", user).c_str());
    if (written) *written = prefs.BuildRecords();
    return out;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string written;
    EXPECT_EQ(names("game-a", row.file, &written), row.oursShown);
    EXPECT_EQ(names(other, row.file, nullptr), std::vector<std::string>{"Bea"});
    EXPECT_EQ(names(other, written, nullptr), std::vector<std::string>{"Bea"});
  }
}

// The last release kept what it could not place as values of a section of its own, in pieces:
// they are read as the bytes they hold, given back to the installation that tells its own damaged
// key record among them, and otherwise carried on, as bytes after every section.
TEST_F(PrefsTest, PiecesAnOlderReleaseKeptUnplacedAreHonoured) {
  std::string damagedKey = Ikey("game-b");
  damagedKey[damagedKey.size() - 3] = char(damagedKey[damagedKey.size() - 3] ^ 0x20);
  const std::string carried = damagedKey + User(0) + Kvpr("level", "4") + User(1) + Kvpr("name", "Bea");
  auto piece = [](const std::string& name, const std::string& bytes) {
    const std::string key = Text(name.c_str());
    return Record("KVPR", std::string{char(key.size()), 0} + key + bytes + '\0');
  };
  // Two pieces of one run, in the order their names give.
  const std::string file =
      Ikey("game-a") + Ikey("_zqunplaced") + User(0) + piece("0000abcd-99-0000", carried.substr(0, 20)) +
      piece("0000abcd-99-0001", carried.substr(20)) + Ikey("game-a") + User(0) + Kvpr("level", "1");
  WritePrefs(file);
  {
    TPrefs a(true);
    EXPECT_FALSE(a.IsDamaged());
    EXPECT_STREQ(a.GetString("level", "-", -1).c_str(), "1");
    a.SetString("level", "2", -1, true);
  }
  EXPECT_NE(ReadPrefs().find(carried), std::string::npos);
  EXPECT_EQ(ReadPrefs().find(Ikey("_zqunplaced")), std::string::npos);
  ScopedSetting installed(kInstallKeySetting, "game-b");
  TPrefs b(true);
  EXPECT_STREQ(b.GetString("name", "-", 0).c_str(), "Bea");
  EXPECT_STREQ(b.GetString("level", "-", -1).c_str(), "4");
}

TEST_F(PrefsTest, TwoStoresOnOneFileKeepWhatEachWrote) {
  platform::VirtualClock clock(0);
  platform::SetClock(&clock);
  {
    TPrefs start(true);
    start.SetString("name", "Ann", 0, false);
    start.SetString("name", "Bob", 1, false);
    start.SetString(kPlayTimeKey, EncodePlayTime(1000), -1, false);
    start.SetString("curuser", "1", -1, true);
  }
  {
    ScopedSetting other(kInstallKeySetting, "game-b");
    TPrefs start(true);
    start.SetString("name", "Other", 0, true);
  }
  {
    TPrefs a(true), b(true);
    clock.Advance(5000);
    a.SetString("name", "Cat", 2, true);  // each makes a profile with the same number
    b.SetString("name", "Dan", 2, true);
    b.SetString("level", "7", 0, true);  // both change Ann, each its own value
    a.SetString("music", "3", 0, true);
    a.SetString("shared", "a", 0, true);
    b.SetString("shared", "b", 0, true);  // the later save wins a value both changed
    a.DeleteUser(1);                      // A removes Bob; Cat is now A's user 1, and chosen
    a.SetString("curuser", "1", -1, true);
    b.SetString("level", "9", 1, true);  // B changes Bob, whom A removed
    b.SetString("name", "Dan", 2, true);
  }
  platform::SetClock(nullptr);

  TPrefs after(false);
  std::vector<std::string> names;
  for (int user = 0; user < after.GetUserCount(); ++user) names.push_back(after.GetString("name", "", user).c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Cat", "Dan"}));
  EXPECT_EQ(after.GetString("level", "", 0), "7");
  EXPECT_EQ(after.GetString("music", "", 0), "3");
  EXPECT_EQ(after.GetString("shared", "", 0), "b");
  for (int user = 1; user < after.GetUserCount(); ++user) EXPECT_EQ(after.GetString("level", "", user), "");
  EXPECT_EQ(after.GetString("curuser", "", -1), "1");
  EXPECT_EQ(DecodePlayTime(after.GetString(kPlayTimeKey, "", -1)), 1000u + 5000u + 5000u);
  EXPECT_NE(Log().find("TPrefs: a profile (Bob) was removed by another copy of the game"), std::string::npos) << Log();
  ScopedSetting other(kInstallKeySetting, "game-b");
  TPrefs otherSection(false);
  EXPECT_EQ(otherSection.GetUserCount(), 1);
  EXPECT_EQ(otherSection.GetString("name", "", 0), "Other");
}

// The current user another copy chose follows its profile when this copy removes one before it,
// and a profile this copy removes is not brought back by the other copy's save.
// Another copy holds the lock (a copy stopped in its save, as a stopped or swapped-out process
// is): a save in play neither waits for it nor writes without it; it is made once the lock is
// free. Held past the end of the run, the last save gives up after its wait and keeps what it
// could not write beside the file, and the file stays as the holder will find it.
// Measured before: each such save waited 2 s and then wrote without the lock, so the holder's
// own write, once it went on, took back the profiles made meanwhile.
TEST_F(PrefsTest, ASaveNeverWaitsForAnotherCopysLockNorGoesWithoutIt) {
  {
    TPrefs start(true);
    start.SetString("name", "Ann", 0, true);
  }
  const std::string before = ReadPrefs();
  const std::string lockPath = PrefsPath().string() + kPrefsLockSuffix;
  platform::FileLock holder;
  std::string error;
  ASSERT_TRUE(holder.Acquire(lockPath, 0, error)) << error;
  {
    TPrefs prefs(true);
    EXPECT_TRUE(prefs.Save());
    prefs.SetString("name", "Bob", 1, true);
    EXPECT_TRUE(prefs.IsSavePending());
    EXPECT_EQ(ReadPrefs(), before);
    holder.Release();
    EXPECT_TRUE(prefs.Save());
    EXPECT_FALSE(prefs.IsSavePending());
    ASSERT_TRUE(holder.Acquire(lockPath, 0, error)) << error;
    prefs.SetString("name", "Cy", 2, true);
    EXPECT_TRUE(prefs.IsSavePending());
  }
  EXPECT_EQ(Log().find("without one"), std::string::npos) << Log();
  EXPECT_NE(Log().find("this copy's last save is not made"), std::string::npos) << Log();
  // The file holds what the save before the lock was taken again wrote: Ann and Bob.
  const std::string saved = ReadPrefs();
  holder.Release();
  TPrefs back(false);
  back.LoadBytes(saved, false);
  EXPECT_EQ(back.GetUserCount(), 2);
  EXPECT_STREQ(back.GetString("name", "", 1).c_str(), "Bob");
  // Cy is kept beside it, in a store of the same form.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(m_dir))
    if (entry.path().filename().string().rfind("prefs.dat.unsaved-", 0) == 0) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u) << Log();
  TPrefs unsaved(false);
  unsaved.LoadBytes(testsupport::ReadFileBytes(kept[0]), false);
  EXPECT_FALSE(unsaved.IsDamaged());
  EXPECT_STREQ(unsaved.GetString("name", "", 2).c_str(), "Cy");
}

// The other copy of the next test, in a process of its own: it holds the store's lock (whose path
// is in kHolderLockVariable) and says so with a file "held" in the folder in kHolderCueVariable.
// Once a file "exiting" is made there, the next try at the lock is the exiting copy's last save:
// once that try has found the lock held (it closes the lock file again), it lets go, and ends.
constexpr const char* kHolderLockVariable = "MG_PREFS_HOLDER_LOCK";
constexpr const char* kHolderCueVariable = "MG_PREFS_HOLDER_CUES";
constexpr auto kHolderPatience = std::chrono::seconds(60);

TEST(PrefsLockHolderChild, LetsGoOnceTheExitTriesTheLock) {
  const char* lock = std::getenv(kHolderLockVariable);
  const char* cues = std::getenv(kHolderCueVariable);
  if (!lock || !cues) GTEST_SKIP() << "run by PrefsTest.TheLastSaveWaitsForALockLetGoDuringTheExit";
  platform::FileLock holder;
  std::string error;
  ASSERT_TRUE(holder.Acquire(lock, 0, error)) << error;
  // One queue for both folders: the cue and the tries at the lock come in the order they were made.
  const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(events, 0);
  const fs::path lockPath(lock);
  const int lockFolder = inotify_add_watch(events, lockPath.parent_path().c_str(), IN_CLOSE);
  const int cueFolder = inotify_add_watch(events, cues, IN_CREATE);
  ASSERT_GE(lockFolder, 0);
  ASSERT_GE(cueFolder, 0);
  testsupport::WriteFileBytes(fs::path(cues) / "held", "");
  bool exiting = false;
  const auto end = std::chrono::steady_clock::now() + kHolderPatience;
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{events, POLLIN, 0};
    poll(&ready, 1, 100);
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(events, buffer, sizeof buffer);
    for (ssize_t at = 0; got > 0 && at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len ? event->name : "";
      if (event->wd == cueFolder && name == "exiting") exiting = true;
      if (event->wd == lockFolder && exiting && name == lockPath.filename()) {
        holder.Release();
        close(events);
        return;
      }
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  close(events);
  FAIL() << (exiting ? "the exit never tried the lock" : "the exit never began");
}

// Another copy holds the lock as this one's run ends and lets go while its last save waits: the
// save is made (the file holds what this run changed), and nothing is kept beside the file. The
// other copy lets go only once the exit has begun and has found the lock held.
TEST_F(PrefsTest, TheLastSaveWaitsForALockLetGoDuringTheExit) {
  {
    TPrefs start(true);
    start.SetString("name", "Ann", 0, true);
  }
  testsupport::TempFolder cues("mg_prefs_cues_");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  testsupport::ScopedChild holder(
      testsupport::SpawnChild({self, "--gtest_filter=PrefsLockHolderChild.LetsGoOnceTheExitTriesTheLock"},
                              {std::string(kHolderLockVariable) + "=" + PrefsPath().string() + kPrefsLockSuffix,
                               std::string(kHolderCueVariable) + "=" + cues.Path()},
                              {}));
  const auto end = std::chrono::steady_clock::now() + kHolderPatience;
  while (!fs::exists(cues.Root() / "held") && holder.Running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(cues.Root() / "held"))
      << "the other copy never took the lock; it ended with " << holder.Wait(std::chrono::milliseconds(0));
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Bob", 1, true);
    EXPECT_TRUE(prefs.IsSavePending());
    testsupport::WriteFileBytes(cues.Root() / "exiting", "");
  }
  EXPECT_EQ(holder.Wait(kHolderPatience), 0) << "the other copy did not let go as the exit tried the lock";
  EXPECT_EQ(Log().find("last save is not made"), std::string::npos) << Log();
  TPrefs back(false);
  back.LoadBytes(ReadPrefs(), false);
  EXPECT_EQ(back.GetUserCount(), 2);
  EXPECT_STREQ(back.GetString("name", "", 1).c_str(), "Bob");
  for (const auto& entry : fs::directory_iterator(m_dir))
    EXPECT_NE(entry.path().filename().string().rfind("prefs.dat.unsaved-", 0), 0u) << entry.path() << "\n" << Log();
}

// Whether thread `thread` of this process sleeps in a futex: waiting for a mutex, or for a
// condition.
bool SleepsOnAFutex(pid_t thread) {
  const std::string call = testsupport::ReadFileBytes("/proc/self/task/" + std::to_string(thread) + "/syscall");
  return !call.empty() && std::atol(call.c_str()) == SYS_futex;
}

// The program is ended from another thread while a save is being written: the end waits for the
// save rather than give it up, so the file holds what the run changed, nothing is kept beside it,
// and no line says anything may be lost. The save goes on only once the end is waiting for it (or
// has given up on it).
TEST_F(PrefsTest, AnEndForcedDuringASaveWaitsForIt) {
  TPrefs prefs(true);
  prefs.SetString("name", "Ann", 0, false);
  std::atomic<pid_t> ender{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> kept{false};
  std::thread end;
  TPrefs::SetWriter([&](TFile* file, const void* data, int32_t count) {
    if (!end.joinable()) {
      end = std::thread([&] {
        ender = pid_t(syscall(SYS_gettid));
        kept = TPrefs::KeepUnsavedAtForcedExit();
        ended = true;
      });
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!ended && !(ender != 0 && SleepsOnAFutex(ender)) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return FileWrite(file, data, count);
  });
  EXPECT_TRUE(prefs.Save());
  ASSERT_TRUE(end.joinable());
  end.join();
  TPrefs::SetWriter(nullptr);
  EXPECT_TRUE(kept);
  EXPECT_EQ(Log().find("may be lost"), std::string::npos) << Log();
  TPrefs back(false);
  back.LoadBytes(ReadPrefs(), false);
  EXPECT_STREQ(back.GetString("name", "", 0).c_str(), "Ann");
  for (const auto& entry : fs::directory_iterator(m_dir))
    EXPECT_NE(entry.path().filename().string().rfind("prefs.dat.unsaved-", 0), 0u) << entry.path() << "\n" << Log();
}

// The program is ended from another thread while its save waits for another copy's lock, and the
// main thread still reaches the store's own end before the process is gone: what the run changed
// is kept aside once, by whichever end comes first, and said once. A change the main thread makes
// after the forced end kept the store is not in that file: the store's own end keeps it too.
TEST_F(PrefsTest, AForcedEndThenTheStoresOwnEndKeepWhatChangedOnce) {
  const struct {
    const char* name;
    bool changedBetween;
    std::vector<std::vector<std::string>> kept;  // the profiles of each kept file, as sorted by name
  } cases[] = {
      {"nothing changed between the ends", false, {{"Ann"}}},
      {"a profile made between the ends", true, {{"Ann"}, {"Ann", "Bob"}}},
  };
  const std::string lockPath = PrefsPath().string() + kPrefsLockSuffix;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind("prefs.dat", 0) == 0) fs::remove(entry.path());
    m_folder.ClearLog();
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire(lockPath, 0, error)) << error;
    {
      TPrefs prefs(true);
      prefs.SetString("name", "Ann", 0, true);
      ASSERT_TRUE(prefs.IsSavePending());
      EXPECT_TRUE(TPrefs::KeepUnsavedAtForcedExit());
      if (c.changedBetween) prefs.SetString("name", "Bob", 1, true);
    }
    holder.Release();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind("prefs.dat.unsaved-", 0) == 0) files.push_back(entry.path());
    // Names kept in one second sort as claimed: the stamp, then "-1", "-2" ...
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
    });
    std::vector<std::vector<std::string>> kept;
    for (const fs::path& file : files) {
      TPrefs read(false);
      read.LoadBytes(testsupport::ReadFileBytes(file), false);
      std::vector<std::string> names;
      for (int user = 0; user < read.GetUserCount(); ++user) names.push_back(read.GetString("name", "", user).c_str());
      kept.push_back(names);
    }
    EXPECT_EQ(kept, c.kept) << Log();
    size_t said = 0;
    for (size_t at = Log().find("is kept as user:prefs.dat.unsaved-"); at != std::string::npos;
         at = Log().find("is kept as user:prefs.dat.unsaved-", at + 1))
      ++said;
    EXPECT_EQ(said, c.kept.size()) << Log();
  }
}

// The program is ended from another thread while its save waits for another copy's lock. Once the
// end has kept the stores, the main thread's next change waits until the process is gone: made, it
// would be in no file while the end said everything was kept (the other copy may let go of the lock
// meanwhile, as here, and the change be saved, but the end cannot know that). The test goes on
// after the end, so it lets go, and the change is made then.
TEST_F(PrefsTest, AForcedEndLeavesTheStoresClosedToTheMainThread) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TPrefs>&)> change;
  } cases[] = {
      {"a profile made and saved", [](std::unique_ptr<TPrefs>& prefs) { prefs->SetString("name", "Bob", 1, true); }},
      {"a value changed, not saved", [](std::unique_ptr<TPrefs>& prefs) { prefs->SetInt("volume", 3, 0, false); }},
      {"a profile removed", [](std::unique_ptr<TPrefs>& prefs) { prefs->DeleteUser(0); }},
      {"the store's own end", [](std::unique_ptr<TPrefs>& prefs) { prefs.reset(); }},
      {"another store made and changed",
       [](std::unique_ptr<TPrefs>&) {
         TPrefs other(true);
         other.SetString("name", "Cat", 0, false);
       }},
  };
  const std::string lockPath = PrefsPath().string() + kPrefsLockSuffix;
  const pid_t mainThread = pid_t(syscall(SYS_gettid));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind("prefs.dat", 0) == 0) fs::remove(entry.path());
    m_folder.ClearLog();
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire(lockPath, 0, error)) << error;
    auto prefs = std::make_unique<TPrefs>(true);
    prefs->SetString("name", "Ann", 0, true);
    ASSERT_TRUE(prefs->IsSavePending());
    std::promise<void> keptPromise;
    std::future<void> keptDone = keptPromise.get_future();
    std::atomic<bool> trying{false}, done{false}, madeWhileClosed{true}, kept{false};
    std::vector<std::string> keptWhileClosed;
    std::thread end([&] {
      TPrefs::ForcedExitHold closed;
      kept = TPrefs::KeepUnsavedAtForcedExit(&closed);
      keptPromise.set_value();
      // Until the main thread waits for the store (twice seen, so a passing wait is not taken for
      // it) or has made its change.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done && !(trying && SleepsOnAFutex(mainThread) && SleepsOnAFutex(mainThread)) &&
             std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      madeWhileClosed = done.load();
      for (const auto& entry : fs::directory_iterator(m_dir))
        if (entry.path().filename().string().rfind("prefs.dat.unsaved-", 0) == 0)
          keptWhileClosed.push_back(testsupport::ReadFileBytes(entry.path()));
    });
    keptDone.get();
    // Let go, so that nothing but the store itself can hold up the change, or a save it makes.
    holder.Release();
    trying = true;
    c.change(prefs);
    done = true;
    end.join();
    EXPECT_TRUE(kept) << Log();
    EXPECT_FALSE(madeWhileClosed) << "the change was made while the forced end held the store\n" << Log();
    ASSERT_EQ(keptWhileClosed.size(), 1u) << Log();
    TPrefs read(false);
    read.LoadBytes(keptWhileClosed[0], false);
    ASSERT_EQ(read.GetUserCount(), 1);
    EXPECT_STREQ(read.GetString("name", "", 0).c_str(), "Ann");
    prefs.reset();
  }
}

// A start tells of the files earlier runs kept beside the store: the newest few by name, their
// stamps read as numbers (a counter of 10 is newer than one of 9), and how many older ones there
// are; a name's control characters, C1 ones as raw bytes or in UTF-8, become '?' and other UTF-8
// stays as it is.
TEST_F(PrefsTest, AStartNamesTheNewestKeptFilesAndCountsTheRest) {
  const std::string kept = "prefs.dat.unsaved-";
  const std::string stamp = "20261213-102400";
  const struct {
    const char* name;
    std::vector<std::string> files;  // beside the store, after the prefix
    std::vector<std::string> named;  // as told, newest first, after the prefix
    const char* more;                // what follows the names
  } cases[] = {
      {"one", {stamp}, {stamp}, ""},
      {"as many as are named",
       {stamp + "-1", stamp + "-2", stamp + "-3", stamp + "-9", stamp + "-10"},
       {stamp + "-10", stamp + "-9", stamp + "-3", stamp + "-2", stamp + "-1"},
       ""},
      {"one more than are named",
       {stamp, stamp + "-1", stamp + "-2", stamp + "-3", stamp + "-9", stamp + "-10"},
       {stamp + "-10", stamp + "-9", stamp + "-3", stamp + "-2", stamp + "-1"},
       " and 1 older"},
      {"a later second and a later day",
       {"20261213-102401", "20261214-000000", stamp + "-999", "20251231-235959", stamp, "20261213-102359",
        "20261213-095959"},
       {"20261214-000000", "20261213-102401", stamp + "-999", stamp, "20261213-102359"},
       " and 2 older"},
      {"control characters",
       {"a\x1b[31m",
        "b\x9b"
        "31m",
        "c\xc2\x9b"
        "31m",
        "d\xc2\x85", "e\r\n\x7f"},
       {"e???", "d?", "c?31m", "b?31m", "a?[31m"},
       ""},
      {"UTF-8 kept as it is",
       {"caf\xc3\xa9", "\xe5\x90\x8d", "\xf0\x9f\x8c\xbf"},
       {"\xf0\x9f\x8c\xbf", "\xe5\x90\x8d", "caf\xc3\xa9"},
       ""},
      {"UTF-8 cut short or overlong", {"x\xc3", "y\xe5\x90", "z\xc0\xaf"}, {"z??", "y??", "x?"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind(kept, 0) == 0) fs::remove(entry.path());
    for (const std::string& file : c.files) testsupport::WriteFileBytes(m_dir / (kept + file), "kept");
    m_folder.ClearLog();
    TPrefs prefs(true);
    std::string told = std::to_string(c.files.size()) + " file(s) beside " + PrefsPath().string() +
                       " hold what earlier runs could not save to it: ";
    for (size_t i = 0; i < c.named.size(); ++i) told += (i ? ", " : "") + (m_dir / (kept + c.named[i])).string();
    told += c.more;
    const std::string log = Log();
    EXPECT_NE(log.find("TPrefs: " + told + "\n"), std::string::npos) << told << "\n" << log;
    EXPECT_EQ(prefs.GetKeptEarlierCount(), c.files.size());
    EXPECT_EQ(prefs.GetKeptEarlier().size(), c.named.size());
  }
}

// A start names only what can be a store an earlier run kept: not a name claimed and still empty,
// nor a temporary file (another copy keeping its store right now, or a run ended in the middle of
// it), nor anything that is no plain file. Nothing is removed.
TEST_F(PrefsTest, AStartNamesOnlyKeptStoresBesideTheStore) {
  const std::string kept = "prefs.dat.unsaved-";
  const std::string stamp = "20261213-102400";
  enum class Kind { kStore, kEmpty, kFolder, kLink };
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Kind>> files;  // beside the store, after the prefix
    std::vector<std::string> named;                   // as told, newest first, after the prefix
  } cases[] = {
      {"a kept store", {{stamp, Kind::kStore}}, {stamp}},
      {"a name claimed, nothing written yet", {{stamp, Kind::kEmpty}}, {}},
      {"another copy's temporary file", {{stamp + ".tmp", Kind::kStore}}, {}},
      {"a run ended while it wrote", {{stamp, Kind::kEmpty}, {stamp + ".tmp", Kind::kStore}}, {}},
      {"a run ended as it began to write", {{stamp, Kind::kEmpty}, {stamp + ".tmp", Kind::kEmpty}}, {}},
      {"a folder", {{stamp, Kind::kFolder}}, {}},
      {"a link to a kept store", {{stamp + "-1", Kind::kStore}, {stamp, Kind::kLink}}, {stamp + "-1"}},
      {"kept stores among the rest",
       {{stamp, Kind::kStore},
        {stamp + "-1", Kind::kEmpty},
        {stamp + "-1.tmp", Kind::kStore},
        {stamp + "-2", Kind::kStore},
        {"20261213-102401", Kind::kFolder}},
       {stamp + "-2", stamp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind(kept, 0) == 0) fs::remove_all(entry.path());
    for (const auto& [file, kind] : c.files) {
      const fs::path path = m_dir / (kept + file);
      switch (kind) {
        case Kind::kStore: testsupport::WriteFileBytes(path, "kept"); break;
        case Kind::kEmpty: testsupport::WriteFileBytes(path, ""); break;
        case Kind::kFolder: fs::create_directory(path); break;
        case Kind::kLink: fs::create_symlink(m_dir / (kept + c.files.front().first), path); break;
      }
    }
    m_folder.ClearLog();
    {
      TPrefs prefs(true);
      std::vector<std::string> named;
      for (const std::string& path : prefs.GetKeptEarlier()) named.push_back(fs::path(path).filename().string());
      std::vector<std::string> expected;
      for (const std::string& file : c.named) expected.push_back(kept + file);
      EXPECT_EQ(named, expected) << Log();
      EXPECT_EQ(prefs.GetKeptEarlierCount(), c.named.size());
      EXPECT_EQ(Log().find("hold what earlier runs") != std::string::npos, !c.named.empty()) << Log();
    }
    for (const auto& [file, kind] : c.files) EXPECT_TRUE(fs::exists(fs::symlink_status(m_dir / (kept + file)))) << file;
  }
}

// The look at whether the store could be kept aside writes it as a kept store would be written, but
// never under a name a start takes for one: a run ended during the look leaves nothing a later
// start names. Every name that appears in the folder meanwhile is watched; none is left after it.
TEST_F(PrefsTest, TheLookAtKeepingNeverPutsAStoreUnderAKeptName) {
  const struct {
    const char* name;
    bool writes;
  } cases[] = {{"the store can be written", true}, {"the store's write fails", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPrefs prefs(true);
    prefs.SetString("name", "Ann", 0, false);
    const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, m_dir.c_str(), IN_MOVED_TO), 0);
    if (!c.writes) TPrefs::SetWriter([](TFile*, const void*, int32_t count) { return count / 2; });
    EXPECT_EQ(prefs.CanKeepUnsaved(), c.writes) << Log();
    TPrefs::SetWriter(nullptr);
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(events, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len && (event->mask & IN_MOVED_TO)) seen.push_back(event->name);
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    close(events);
    EXPECT_EQ(seen, std::vector<std::string>{}) << "renamed into the folder during the look";
    for (const auto& entry : fs::directory_iterator(m_dir))
      EXPECT_NE(entry.path().filename().string().rfind("prefs.dat.unsaved-", 0), 0u) << entry.path();
  }
}

TEST_F(PrefsTest, ARemovedProfileStaysRemovedAndTheChosenOneIsFollowed) {
  {
    TPrefs start(true);
    for (const char* name : {"Ann", "Bob", "Cat"}) start.SetString("name", name, start.GetUserCount(), false);
    start.SetString("curuser", "0", -1, true);
  }
  {
    TPrefs a(true), b(true);
    b.SetString("curuser", "2", -1, true);  // B chooses Cat
    a.DeleteUser(0);                        // A removes Ann, and saves nothing else
    a.Save();
    b.SetString("volume", "5", 1, true);  // B's save comes after and still holds Ann
  }
  TPrefs after(false);
  ASSERT_EQ(after.GetUserCount(), 2);
  EXPECT_EQ(after.GetString("name", "", 0), "Bob");
  EXPECT_EQ(after.GetString("volume", "", 0), "5");
  EXPECT_EQ(after.GetString("name", "", 1), "Cat");
  EXPECT_EQ(after.GetString("curuser", "", -1), "1");
}

TEST_F(PrefsTest, MissingEncryptionKeyIsLoggedAndTheStoreStillWorks) {
  ScopedSetting none(kEncryptionKeySetting, "");
  TPrefs prefs(true);
  prefs.SetString("k", "v", 0, true);
  EXPECT_NE(Log().find("ERROR: No encryption key set before TPrefs construction!"), std::string::npos);
  EXPECT_STREQ(prefs.GetString("k", "-", 0).c_str(), "v");
  // Nothing reaches the disk under the empty key.
  EXPECT_FALSE(fs::exists(PrefsPath()));
}

// The older XML form: content as a tree of "install" elements, enciphered and checksummed.
std::string LegacyContent() {
  TXmlNode content;
  TXmlNode* install = content.AddChild("install");
  install->SetAttribute("zqinstallkey", "Game-A");
  install->AddChild("global")->SetAttribute("volume", "70");
  TXmlNode* user = install->AddChild("user0");
  user->SetAttribute("name", "Ada & Co");
  user->SetAttribute("level", "4");
  TXmlNode* other = content.AddChild("install");
  other->SetAttribute("zqinstallkey", "game-b");
  other->AddChild("global")->SetAttribute("volume", "10");
  return content.ToStdString();
}

std::string LegacyFile(const std::string& content, int checksumDelta) {
  StringCipher cipher(kKey);
  int size = cipher.Encrypt(content.c_str(), int(content.size()) + 1, nullptr, 0, true);
  std::string armoured(size_t(size), '\0');
  cipher.Encrypt(content.c_str(), int(content.size()) + 1, armoured.data(), size, true);
  armoured.resize(armoured.size() - 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < content.size(); ++i)
    sum ^= uint32_t(int32_t(static_cast<signed char>(content[i]))) << (8 * (i % 4));
  TXmlNode root;
  root.AddChild("data1")->SetAttribute("data", armoured.c_str());
  root.AddChild("data2")->SetAttribute("data", str::Format("%d", int32_t(sum) + checksumDelta));
  return root.ToStdString();
}

TEST_F(PrefsTest, LegacyXmlIsMigratedToRecords) {
  WritePrefs(LegacyFile(LegacyContent(), 0));
  ASSERT_EQ(ReadPrefs().substr(0, 2), "<>");
  {
    TPrefs prefs(true);
    EXPECT_STREQ(prefs.GetString("volume", "-", -1).c_str(), "70");
    EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), "Ada & Co");
    EXPECT_EQ(prefs.GetInt("level", 0, 0), 4);
    EXPECT_EQ(prefs.GetUserCount(), 1);
  }
  EXPECT_EQ(ReadPrefs().substr(0, 4), "IKEY");
  SetInstallFile("game-b");
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetString("volume", "-", -1).c_str(), "10");
}

// The enciphered content may itself be a "ZXML" container, zero bytes in its header and all.
TEST_F(PrefsTest, LegacyXmlWhoseContentIsACompressedContainerLoads) {
  WritePrefs(LegacyFile(testsupport::Zxml(LegacyContent()), 0));
  TPrefs prefs(false);
  EXPECT_FALSE(prefs.IsDamaged());
  EXPECT_STREQ(prefs.GetString("volume", "-", -1).c_str(), "70");
  EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), "Ada & Co");
}

TEST_F(PrefsTest, LegacyXmlWithABadChecksumLoadsNothing) {
  WritePrefs(LegacyFile(LegacyContent(), 1));
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetString("volume", "-", -1).c_str(), "-");
  EXPECT_TRUE(prefs.IsDamaged());
}

TEST_F(PrefsTest, LegacyXmlWithoutKeyHoldsTheContentDirectly) {
  ScopedSetting none(kEncryptionKeySetting, "");
  WritePrefs(LegacyContent());
  SetInstallFile("");
  TPrefs prefs(false);
  EXPECT_STREQ(prefs.GetInstallKey().c_str(), "game-a");
  EXPECT_STREQ(prefs.GetString("name", "-", 0).c_str(), "Ada & Co");
}

// The fuzz target's seeds are made here, by our own writer: run with MG_WRITE_FUZZ_SEEDS=1 to
// write them into fuzz/corpus/prefs/ after a format change.
TEST_F(PrefsTest, CommittedFuzzSeedsAreWhatTheWriterProduces) {
  TPrefs prefs(false);
  prefs.SetString("volume", "80", -1, false);
  prefs.SetString("name", "Ada", 0, false);
  prefs.SetInt("level", 3, 0, false);
  prefs.SetString("name", "Bob", 1, false);
  prefs.SetString("empty", "", 1, false);
  const std::pair<const char*, std::string> seeds[] = {
      {"valid.dat", prefs.BuildRecords()},
      {"legacy.xml", LegacyFile(LegacyContent(), 0)},
  };
  const fs::path corpus = fs::path(MG_SOURCE_DIR) / "fuzz/corpus/prefs";
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    if (std::getenv("MG_WRITE_FUZZ_SEEDS")) {
      testsupport::WriteFileBytes(corpus / name, bytes);
    }
    std::string seed = testsupport::ReadFileBytes(corpus / name);
    if (std::string(name) == "valid.dat") {
      // The cipher has no chaining or salt, so the same store gives the same bytes.
      EXPECT_EQ(seed, bytes);
    }
    TPrefs reader(false);
    reader.LoadBytes(seed, false);
    EXPECT_EQ(reader.GetUserCount(), std::string(name) == "valid.dat" ? 2 : 1);
    EXPECT_STRNE(reader.GetString("name", "-", 0).c_str(), "-");
  }
}

}  // namespace prefstest
