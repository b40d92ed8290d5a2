// The shipped program and its player profiles on one data folder: copies of the program that run
// side by side (two installations, or two "--multiple" copies of one) each keep the profiles the
// other made, in whatever order they start, make profiles and end; a stored user number at the
// limit of a number starts the program with nobody chosen. Each run is a private copy of the
// installation, headless on SDL's dummy drivers, driven by a main loop that runs the step files
// the test drops into the data folder.
#include "core/cipher.h"
#include "core/prefs.h"
#include "core/settings.h"
#include "core/vfs.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <zlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace profilestoretest {

namespace fs = std::filesystem;
using namespace shippedprogram;
using namespace std::chrono_literals;

// A step is done once the store shows it: as long as any wait for the program may take.
constexpr auto kStepTimeout = kLogTimeout;
// Generous: it catches a program that never ends, and measures nothing.
constexpr auto kGoneTimeout = 30s;

// Runs "user:step_<me><n>.lua" for n = 1, 2, ... as each appears; "me" comes from the command line.
constexpr const char* kStepLoop = R"(
return function()
  local me = GetConfig("me")
  local n = 1
  while true do
    if pcall(ReadFile, "user:step_" .. me .. n .. ".lua") then n = n + 1 end
    Pause(20)
  end
end
)";

// One folder for everything: the installations under it, one home with one data folder.
class ProfileStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t child : m_children) {
      kill(child, SIGKILL);
      testsupport::WaitForChild(child, 5s);
    }
    Settings::Clear();
  }

  fs::path Home() const { return m_folder.Root() / "home"; }
  fs::path Data() const { return DataFolder(Home()); }

  pid_t Start(const fs::path& app, const std::vector<std::string>& arguments,
              const std::vector<std::string>& more = {}) {
    pid_t child =
        shippedprogram::Start(app, Home(), {.arguments = arguments, .environment = more, .work = m_folder.Root()});
    if (child > 0) m_children.push_back(child);
    return child;
  }

  int WaitForEnd(pid_t child) {
    int status = testsupport::WaitForChild(child, kGoneTimeout);
    if (status != testsupport::kChildStillRunning)
      m_children.erase(std::find(m_children.begin(), m_children.end(), child));
    return status;
  }

  // The profile names the store holds for an installation, in order.
  std::vector<std::string> Names(const fs::path& app) const {
    ReadAsInstalledIn(app);
    TPrefs prefs(false);
    prefs.LoadBytes(testsupport::ReadFileBytes(Data() / "prefs.dat"), false);
    std::vector<std::string> names;
    for (int user = 0; user < prefs.GetUserCount(); ++user) names.push_back(prefs.GetString("name", "", user).c_str());
    return names;
  }

  // Drops copy `me`'s next step whole: a copy that looks in the middle of a write must not run
  // an empty step.
  void Drop(const std::string& me, const std::string& lua) {
    const fs::path step = Data() / ("step_" + me + std::to_string(++m_steps[me]) + ".lua");
    testsupport::WriteFileBytes(step.string() + ".part", lua);
    fs::rename(step.string() + ".part", step);
  }

  // Drops copy `me`'s next step and waits until the store shows `done`.
  void Step(const std::string& me, const std::string& lua, const std::function<bool()>& done) {
    Drop(me, lua);
    auto end = std::chrono::steady_clock::now() + kStepTimeout;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(done()) << me << " step " << m_steps[me] << ": " << lua << "\n"
                        << testsupport::ReadFileBytes(Data() / "logfile.txt");
  }

  testsupport::TempFolder m_folder{"mg_profiles_"};
  std::vector<pid_t> m_children;
  std::map<std::string, int> m_steps;
};

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Copy A makes a profile; B starts and makes one; A makes another; then both end, in either
// order. Two installations keep their profiles apart (one section each); two copies of one
// installation share theirs.
TEST_F(ProfileStoreTest, CopiesSideBySideKeepEveryProfileEachMade) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    bool twoInstallations;
    bool firstEndsFirst;
  } cases[] = {
      {"two installations, A ends first", true, true},
      {"two installations, B ends first", true, false},
      {"two copies of one installation, A ends first", false, true},
      {"two copies of one installation, B ends first", false, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    m_steps.clear();
    const fs::path apps = m_folder.Root() / std::to_string(++run);
    const fs::path appA = Install(apps / "a", kStepLoop);
    const fs::path appB = c.twoInstallations ? Install(apps / "b", kStepLoop) : appA;
    // Each installation's profiles are looked for in its own section.
    auto names = [&](const std::string& who) { return Names(who == "B_only" ? appB : appA); };
    auto made = [&](const std::string& who) { return [&, who] { return Has(names(who), who); }; };

    pid_t a = Start(appA, {"--multiple", "options=me=a"});
    ASSERT_GT(a, 0);
    Step("a", "CreateNewUser('A_first')", made("A_first"));
    pid_t b = Start(appB, {"--multiple", "options=me=b"});
    ASSERT_GT(b, 0);
    Step("b", "CreateNewUser('B_only')", made("B_only"));
    Step("a", "CreateNewUser('A_second')", made("A_second"));
    EXPECT_TRUE(Has(names("B_only"), "B_only"));
    const pid_t first = c.firstEndsFirst ? a : b, second = c.firstEndsFirst ? b : a;
    for (pid_t child : {first, second}) {
      Drop(child == a ? "a" : "b", kQuit);
      EXPECT_EQ(WaitForEnd(child), 0);
    }
    const std::vector<std::string> expectedA = c.twoInstallations
                                                   ? std::vector<std::string>{"A_first", "A_second"}
                                                   : std::vector<std::string>{"A_first", "B_only", "A_second"};
    EXPECT_EQ(Names(appA), expectedA);
    if (c.twoInstallations) {
      EXPECT_EQ(Names(appB), std::vector<std::string>{"B_only"});
    }
  }
}

// A sealed store whose user number is past an int: the program starts, the number reads as the
// int's limit with one line however often it is read, and names nobody, so nobody is chosen.
TEST_F(ProfileStoreTest, AUserNumberPastTheProfilesNamesNobody) {
  const fs::path app = Install(m_folder.Root() / "app");
  fs::create_directories(Data());
  {
    ClearFileMap();
    SetUserFolder(Data().c_str());
    ReadAsInstalledIn(app);
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, false);
    prefs.SetString("curuser", "4294967296", -1, true);
  }
  SetUserFolder("");
  ClearFileMap();
  pid_t child = Start(app, {});
  ASSERT_GT(child, 0);
  const fs::path log = LogFile(Home());
  auto end = std::chrono::steady_clock::now() + kStepTimeout;
  int status = testsupport::kChildStillRunning;
  while (testsupport::ReadFileBytes(log).find("audio/music/mainmenumusic") == std::string::npos &&
         std::chrono::steady_clock::now() < end && status == testsupport::kChildStillRunning)
    status = testsupport::WaitForChild(child, 20ms);
  if (status == testsupport::kChildStillRunning) {
    kill(child, SIGTERM);
    status = WaitForEnd(child);
  } else {
    m_children.clear();
  }
  EXPECT_EQ(status, 0) << testsupport::ReadFileBytes(log);
  const std::string text = testsupport::ReadFileBytes(log);
  size_t lines = 0;
  for (size_t at = text.find("the stored number 4294967296"); at != std::string::npos;
       at = text.find("the stored number 4294967296", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
  TPrefs prefs(false);
  prefs.LoadBytes(testsupport::ReadFileBytes(Data() / "prefs.dat"), false);
  EXPECT_EQ(prefs.GetString("name", "", 0), "Ada");
  EXPECT_EQ(prefs.GetString("curuser", "", -1), "-1");
}

// Where each record of a store begins, and its tag.
std::vector<std::pair<size_t, std::string>> Records(const std::string& bytes) {
  std::vector<std::pair<size_t, std::string>> records;
  for (size_t pos = 0; pos + 8 <= bytes.size();) {
    records.push_back({pos, bytes.substr(pos, 4)});
    pos += 8 + (uint8_t(bytes[pos + 4]) | uint8_t(bytes[pos + 5]) << 8 | uint8_t(bytes[pos + 6]) << 16);
  }
  return records;
}

// The issue's three ways to lose whole profiles after a later write, through the shipped program:
// three installations with 12 profiles each (or one), one damage, then the installations start in
// turn, each ending and so writing the store. Every profile the damage missed is still there for
// its own installation at the end, and never shows in another's. A section key record damaged
// together with the slot record after it cannot be told by anyone: its bytes stay in the store.
// Measured before: B lost its 12 profiles once A had started first; a slot record put inside the
// fifth profile's values left only the first five.
TEST_F(ProfileStoreTest, DamageThatNoRunCanPlaceIsKeptForTheInstallationItBelongsTo) {
  ASSERT_TRUE(IsBuilt());
  auto slotRecord = [](int number) {
    return std::string("USER\x02\x00\x00\x00", 8) + char(number & 0xff) + char(number >> 8);
  };
  const struct {
    const char* what;
    int installations;
    // The damage, given the store and where its records begin.
    std::function<void(std::string&, const std::vector<std::pair<size_t, std::string>>&)> damage;
    std::vector<int> order;
    bool keptAsItWas;  // B never runs: its damaged section as the file held it
  } cases[] = {
      {"bit 2 of byte 50 of B's key record flipped",
       3,
       [](std::string& b, const auto& records) {
         size_t keys = 0;
         for (const auto& [at, tag] : records)
           if (tag == "IKEY" && ++keys == 3) b[at + 50] = char(b[at + 50] ^ 4);
       },
       {0, 1, 2, 1},
       false},
      {"a slot record numbered 13 inside the fifth profile's values",
       1,
       [&](std::string& b, const auto& records) {
         int slots = -1;
         for (size_t i = 0; i < records.size(); ++i)
           if (records[i].second == "USER" && ++slots == 5) {
             b.insert(records[i + 1].first + 16, slotRecord(13));
             return;
           }
       },
       {0},
       false},
      {"a slot record numbered 499 inside the fifth profile's values",
       1,
       [&](std::string& b, const auto& records) {
         int slots = -1;
         for (size_t i = 0; i < records.size(); ++i)
           if (records[i].second == "USER" && ++slots == 5) {
             b.insert(records[i + 1].first + 16, slotRecord(499));
             return;
           }
       },
       {0},
       false},
      {"B's key record and the slot record after it damaged",
       3,
       [](std::string& b, const auto& records) {
         size_t keys = 0;
         for (size_t i = 0; i < records.size(); ++i)
           if (records[i].second == "IKEY" && ++keys == 3) {
             b[records[i].first + 20] = char(b[records[i].first + 20] ^ 1);
             b[records[i + 1].first + 4] = char(b[records[i + 1].first + 4] ^ 0x10);
           }
       },
       {0, 2, 0},
       true},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Home());
    const fs::path apps = m_folder.Root() / std::to_string(++run);
    std::vector<fs::path> installed;
    std::vector<std::vector<std::string>> names(size_t(c.installations));
    fs::create_directories(Data());
    ClearFileMap();
    SetUserFolder(Data().c_str());
    for (int i = 0; i < c.installations; ++i) {
      installed.push_back(Install(apps / std::string(1, char('a' + i)), MainLoop(kQuit)));
      ReadAsInstalledIn(installed.back());
      TPrefs prefs(true);
      for (int user = 0; user < 12; ++user) {
        names[size_t(i)].push_back(std::string(1, char('A' + i)) + "_" + std::to_string(user));
        prefs.SetString("name", names[size_t(i)].back().c_str(), user, false);
        prefs.SetString("soundlevel", "300", user, false);
        prefs.SetString("S0:SCENE", ("room_" + names[size_t(i)].back()).c_str(), user, false);
      }
      ASSERT_TRUE(prefs.Save());
    }
    SetUserFolder("");
    ClearFileMap();
    std::string bytes = testsupport::ReadFileBytes(Data() / "prefs.dat");
    const auto records = Records(bytes);
    const std::string whole = bytes;
    c.damage(bytes, records);
    ASSERT_NE(bytes, whole);
    testsupport::WriteFileBytes(Data() / "prefs.dat", bytes);
    // B's damaged key record and section, as the damaged file holds them (flips move no record).
    std::string kept;
    if (c.keptAsItWas) {
      size_t keys = 0, from = 0, to = 0;
      for (const auto& [at, tag] : records)
        if (tag == "IKEY" && ++keys == 3)
          from = at;
        else if (tag == "IKEY" && keys == 4)
          to = at, ++keys;
      ASSERT_LT(from, to);
      kept = bytes.substr(from, to - from);
    }
    for (int who : c.order) {
      SCOPED_TRACE("run of installation " + std::to_string(who));
      pid_t child = Start(installed[size_t(who)], {});
      ASSERT_GT(child, 0);
      EXPECT_EQ(WaitForEnd(child), 0) << testsupport::ReadFileBytes(LogFile(Home()));
    }
    for (int i = 0; i < c.installations; ++i) {
      const std::vector<std::string> found = Names(installed[size_t(i)]);
      for (const std::string& name : found)
        EXPECT_TRUE(name.empty() || name[0] == char('A' + i)) << name << " shows in installation " << i;
      for (int user = 0; user < 12; ++user) {
        // The fifth profile held the record put in: its values after it are lost to it.
        if (c.installations == 1 && user == 4) continue;
        EXPECT_TRUE(Has(found, names[size_t(i)][size_t(user)])) << names[size_t(i)][size_t(user)] << " lost";
      }
    }
    if (c.keptAsItWas) {
      // Every slot carries its own check, so the runs that could not read B's key record placed
      // B's profiles under B all the same (found above): nothing is left in a carrier value.
      char name[48];
      std::snprintf(name, sizeof name, "%08x-%zu-0000",
                    unsigned(crc32(0, reinterpret_cast<const unsigned char*>(kept.data()), uInt(kept.size()))),
                    kept.size());
      TPlatform::SetConfig(kEncryptionKeySetting, entrytest::InstalledEncryptionKey(installed[0]).c_str());
      TPlatform::SetConfig(kInstallKeySetting, kPrefsUnplacedSection);
      TPrefs prefs(false);
      prefs.LoadBytes(testsupport::ReadFileBytes(Data() / "prefs.dat"), false);
      EXPECT_EQ(prefs.GetString(name, "<none>", -1), "<none>") << name;
      EXPECT_EQ(testsupport::ReadFileBytes(Data() / "prefs.dat").find(kept), std::string::npos);
    }
  }
}

// Stores of several installations made for the program, damaged, and run: the installations are
// put under long folder names, so that each section's key record is longer than 50 bytes.
class DamagedStoreTest : public ProfileStoreTest {
 protected:
  // Installs `count` installations under fresh folders and writes `profiles` profiles into the
  // store for each, in order (the last is the file's last writer); gives the installations.
  std::vector<fs::path> MakeStore(int count, int profiles,
                                  const std::string& folder = "quillmarsh-installed-for-player-") {
    fs::remove_all(Home());
    const fs::path apps = m_folder.Root() / std::to_string(++m_run);
    std::vector<fs::path> installed;
    fs::create_directories(Data());
    ClearFileMap();
    SetUserFolder(Data().c_str());
    for (int i = 0; i < count; ++i) {
      installed.push_back(Install(apps / (folder + std::string(1, char('a' + i))), MainLoop(kQuit)));
      ReadAsInstalledIn(installed.back());
      TPrefs prefs(true);
      for (int user = 0; user < profiles; ++user) {
        const std::string name = NameOf(i, user);
        prefs.SetString("name", name.c_str(), user, false);
        prefs.SetString("soundlevel", "300", user, false);
        prefs.SetString("S0:SCENE", ("room_" + name).c_str(), user, false);
      }
      EXPECT_TRUE(prefs.Save());
    }
    SetUserFolder("");
    ClearFileMap();
    return installed;
  }

  static std::string NameOf(int installation, int user) {
    return std::string(1, char('A' + installation)) + "_" + std::to_string(user);
  }

  std::string Store() const { return testsupport::ReadFileBytes(Data() / "prefs.dat"); }
  void PutStore(const std::string& bytes) const { testsupport::WriteFileBytes(Data() / "prefs.dat", bytes); }

  // Runs the installation to its end, which writes the store.
  void Run(const fs::path& app) {
    pid_t child = Start(app, {});
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForEnd(child), 0) << testsupport::ReadFileBytes(LogFile(Home()));
  }

  // Each installation shows only its own profiles, and every one of them but those in `mayLose`.
  void ExpectOwn(const std::vector<fs::path>& installed, int profiles, const std::set<std::string>& mayLose) {
    for (size_t i = 0; i < installed.size(); ++i) {
      const std::vector<std::string> found = Names(installed[i]);
      std::vector<std::string> foreign, lost;
      for (const std::string& name : found)
        if (!name.empty() && name[0] != char('A' + i)) foreign.push_back(name);
      for (int user = 0; user < profiles; ++user)
        if (!mayLose.count(NameOf(int(i), user)) && !Has(found, NameOf(int(i), user)))
          lost.push_back(NameOf(int(i), user));
      EXPECT_TRUE(foreign.empty()) << "installation " << char('A' + i) << " shows "
                                   << ::testing::PrintToString(foreign);
      EXPECT_TRUE(lost.empty()) << "installation " << char('A' + i) << " lost " << ::testing::PrintToString(lost);
    }
  }

  int m_run = 0;
};

// Where the records of the `n`th slot record (numbered `slot`) begin and end: from its slot record
// to the next slot or key record.
std::pair<size_t, size_t> SlotRecords(const std::vector<std::pair<size_t, std::string>>& records, size_t end,
                                      int slot) {
  int seen = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].second != "USER" || ++seen != slot) continue;
    for (size_t j = i + 1; j < records.size(); ++j)
      if (records[j].second != "KVPR") return {records[i].first, records[j].first};
    return {records[i].first, end};
  }
  return {0, 0};
}

// A run of slot records numbered 13, 14, ... put at an even place inside the sixth of twelve
// profiles: the program reads and writes the store, and reads it again, and every other profile
// is still there. Runs of 2 and of 421 records.
// Measured before: the profiles after the sixth were lost at 91 of 101 places.
TEST_F(DamagedStoreTest, ARunOfSlotRecordsInsideAProfileCostsOnlyThatProfile) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    int records;
    bool middle;  // else inside the profile's first value
    int runs;
  } cases[] = {{2, false, 2}, {421, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " slot records");
    const std::vector<fs::path> installed = MakeStore(1, 12);
    std::string bytes = Store();
    const auto [from, to] = SlotRecords(Records(bytes), bytes.size(), 6);
    ASSERT_LT(from + 30, to);
    const size_t at = c.middle ? from + (to - from) / 2 / 2 * 2 : from + 10 + 16;
    std::string run;
    for (int i = 0; i < c.records; ++i) run += std::string("USER\x02\x00\x00\x00", 8) + char(13 + i) + char(0);
    bytes.insert(at, run);
    PutStore(bytes);
    for (int i = 0; i < c.runs; ++i) {
      Run(installed[0]);
      ExpectOwn(installed, 12, {"A_5"});
    }
  }
}

// Three installations of 4 profiles, C the last writer; bit 2 of byte 50 of A's section key record
// flipped and the file cut at C's key record or 100 bytes after it. C starts first, then A: C is
// given none of A's profiles, and A and B find all of theirs.
// Measured before: C was given A's profiles, and A then found none.
TEST_F(DamagedStoreTest, ACutFileAndAFlippedKeyRecordGiveNobodyAnothersProfiles) {
  ASSERT_TRUE(IsBuilt());
  for (size_t into : {0, 100}) {
    SCOPED_TRACE("cut " + std::to_string(into) + " bytes into C's section");
    const std::vector<fs::path> installed = MakeStore(3, 4);
    std::string bytes = Store();
    std::vector<size_t> keys;
    for (const auto& [at, tag] : Records(bytes))
      if (tag == "IKEY") keys.push_back(at);
    ASSERT_EQ(keys.size(), 4u);  // the writer's, then A's, B's and C's sections
    ASSERT_GT(keys[2] - keys[1], 50u);
    bytes[keys[1] + 50] = char(bytes[keys[1] + 50] ^ 4);
    bytes.resize(keys[3] + into);
    PutStore(bytes);
    Run(installed[2]);
    Run(installed[0]);
    std::set<std::string> cPast;
    for (int user = 0; user < 4; ++user) cPast.insert(NameOf(2, user));
    ExpectOwn(installed, 4, cPast);
  }
}

// B's key record damaged, and A run, which cannot place B's section and keeps it in what it writes;
// then one bit flipped in what keeps B's records there (in the key record of a section the store
// keeps for itself, and in the middle of the rest), C run, and B run: B loses at most the one
// profile the flip fell on (none for the key record), and nobody is shown another's.
// Measured before: B lost all 12 of its profiles for good, with status 0 and no word.
TEST_F(DamagedStoreTest, AFlippedBitInACarriedSectionCostsAtMostOneProfile) {
  ASSERT_TRUE(IsBuilt());
  const std::vector<fs::path> installed = MakeStore(3, 12);
  std::string bytes = Store();
  std::vector<size_t> keys;
  for (const auto& [at, tag] : Records(bytes))
    if (tag == "IKEY") keys.push_back(at);
  ASSERT_EQ(keys.size(), 4u);
  bytes[keys[2] + 20] = char(bytes[keys[2] + 20] ^ 4);
  PutStore(bytes);
  Run(installed[0]);
  const std::string written = Store();
  // The records A wrote that are neither the writer's, nor A's or C's sections, nor the last
  // (the seal): what keeps B's.
  StringCipher cipher(entrytest::InstalledEncryptionKey(installed[0]).c_str());
  auto keyOf = [&](size_t at) {
    const uint32_t length = uint8_t(written[at + 4]) | uint8_t(written[at + 5]) << 8 | uint8_t(written[at + 6]) << 16;
    std::vector<uint8_t> plain;
    if (!cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(written.data()) + at + 8, length, plain))
      return std::string();
    return std::string(reinterpret_cast<const char*>(plain.data()),
                       strnlen(reinterpret_cast<const char*>(plain.data()), plain.size()));
  };
  auto lowered = [](std::string text) {
    for (char& c : text) c = char(std::tolower(uint8_t(c)));
    return text;
  };
  const std::set<std::string> placed = {lowered(installed[0].string() + "/"), lowered(installed[2].string() + "/")};
  const auto records = Records(written);
  std::vector<std::pair<size_t, size_t>> carried;
  bool inPlaced = false;
  for (size_t i = 1; i + 1 < records.size(); ++i) {
    if (records[i].second == "IKEY") inPlaced = placed.count(keyOf(records[i].first)) > 0;
    if (!inPlaced) carried.push_back({records[i].first, records[i + 1].first});
  }
  ASSERT_FALSE(carried.empty());
  struct Flip {
    const char* what;
    size_t at;
    bool mayLoseOne;
  };
  std::vector<Flip> flips;
  if (records.size() > 1 && written.compare(carried.front().first, 4, "IKEY") == 0 &&
      keyOf(carried.front().first).rfind("_zq", 0) == 0)
    flips.push_back({"the key record of the store's own section", carried.front().first + 12, false});
  const size_t middle = carried.front().first + (carried.back().second - carried.front().first) / 2;
  flips.push_back({"the middle of what keeps B's records", middle, true});
  for (const Flip& flip : flips) {
    SCOPED_TRACE(flip.what);
    std::string damaged = written;
    damaged[flip.at] = char(damaged[flip.at] ^ 8);
    PutStore(damaged);
    Run(installed[2]);
    Run(installed[1]);
    const std::vector<std::string> found = Names(installed[1]);
    int lost = 0;
    for (int user = 0; user < 12; ++user) lost += !Has(found, NameOf(1, user));
    EXPECT_LE(lost, flip.mayLoseOne ? 1 : 0) << ::testing::PrintToString(found);
    std::set<std::string> bMay;
    for (int user = 0; user < 12; ++user) bMay.insert(NameOf(1, user));
    ExpectOwn(installed, 12, bMay);
  }
}

// A store the build before the slot checks wrote (no slot carries a check): installation
// "game-a" with twelve profiles P0..P11, and "zza-other"'s two profiles, O0P0 and O0P1, kept as
// that build kept a section whose key record it could not read; one flipped byte in the value
// record of P5's scene. game-a runs and rewrites the store, then zza-other does: each finds every
// profile of its own but P5 (whose scene alone is lost), also after its own rewrite and after the
// other's, and never one of the other's.
// Measured before: game-a found P0..P4 and lost P6..P11 for good at its rewrite; zza-other then
// found neither of its two.
TEST_F(ProfileStoreTest, AnOlderStoreWithAFlippedByteLosesOnlyWhatTheByteTouched) {
  ASSERT_TRUE(IsBuilt());
  const fs::path gameA = Install(m_folder.Root() / "a", MainLoop(kQuit));
  const fs::path other = Install(m_folder.Root() / "other", MainLoop(kQuit));
  testsupport::WriteFileBytes(gameA / "assets" / "install.txt", "game-a");
  testsupport::WriteFileBytes(other / "assets" / "install.txt", "zza-other");
  fs::create_directories(Data());
  fs::copy_file(fs::path(MG_TEST_DATA_DIR) / "older-store-one-flipped-byte.dat", Data() / "prefs.dat");
  auto names = [&](const char* key) {
    TPlatform::SetConfig(kEncryptionKeySetting, entrytest::InstalledEncryptionKey(gameA).c_str());
    TPlatform::SetConfig(kInstallKeySetting, key);
    TPrefs prefs(false);
    prefs.LoadBytes(testsupport::ReadFileBytes(Data() / "prefs.dat"), false);
    std::set<std::string> found;
    for (int user = 0; user < prefs.GetUserCount(); ++user) found.insert(prefs.GetString("name", "", user).c_str());
    found.erase("");
    return found;
  };
  std::set<std::string> ownA, ownOther = {"O0P0", "O0P1"};
  for (int user = 0; user < 12; ++user)
    if (user != 5) ownA.insert("P" + std::to_string(user));
  auto expectOwn = [&](const char* when) {
    SCOPED_TRACE(when);
    std::set<std::string> a = names("game-a"), o = names("zza-other");
    a.erase("P5");
    EXPECT_EQ(a, ownA);
    EXPECT_EQ(o, ownOther);
  };
  expectOwn("as the store is");
  for (const fs::path& app : {gameA, other, gameA}) {
    pid_t child = Start(app, {});
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForEnd(child), 0) << testsupport::ReadFileBytes(LogFile(Home()));
    expectOwn(app == gameA ? "after game-a's run" : "after zza-other's run");
  }
}

// Two installations of 12 profiles in folders whose names are no UTF-8 (byte 0xe9, "café" in
// Latin-1): the install key is the folder's path, any bytes but zero. Run twice, each keeps all
// of its profiles, and no start logs damage or its section taken back. Then one bit of the first
// installation's global slot's check flipped: it still finds its 12, after its own rewrite too.
// Measured before: both installations' 12 profiles were missing from the store as read, from the
// first run on, and a start logged its section taken back, with status 0.
TEST_F(DamagedStoreTest, AnInstallationInAFolderNamedInLatin1KeepsItsProfiles) {
  ASSERT_TRUE(IsBuilt());
  const std::vector<fs::path> installed = MakeStore(2, 12, "caf\xe9-");
  ASSERT_NE(installed[0].string().find('\xe9'), std::string::npos);
  auto runClean = [&](const fs::path& app) {
    Run(app);
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_EQ(log.find("taken back"), std::string::npos) << log;
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    runClean(installed[0]);
    runClean(installed[1]);
    ExpectOwn(installed, 12, {});
  }
  // The check of the first installation's global slot: the value record, after its section's
  // key record and slot record 0, whose key is the check's.
  std::string bytes = Store();
  StringCipher cipher(entrytest::InstalledEncryptionKey(installed[0]).c_str());
  auto plainOf = [&](size_t at) {
    const uint32_t length = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 | uint8_t(bytes[at + 6]) << 16;
    std::vector<uint8_t> plain;
    cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 8, length, plain);
    return std::string(plain.begin(), plain.end());
  };
  std::string ours = installed[0].string() + "/" + '\0';
  for (char& c : ours) c = char(std::tolower(uint8_t(c)));
  const std::string checkKey = std::string(kPrefsSlotCheckKey) + '\0';
  const auto records = Records(bytes);
  size_t check = 0;
  for (size_t i = 1; i + 1 < records.size() && !check; ++i) {
    if (records[i].second != "IKEY" || plainOf(records[i].first) != ours || records[i + 1].second != "USER") continue;
    for (size_t j = i + 2; j < records.size() && records[j].second == "KVPR" && !check; ++j)
      if (plainOf(records[j].first).compare(2, checkKey.size(), checkKey) == 0) check = records[j].first;
  }
  ASSERT_NE(check, 0u);
  bytes[check + 9] = char(bytes[check + 9] ^ 4);
  PutStore(bytes);
  Run(installed[0]);
  const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
  EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
  ExpectOwn(installed, 12, {});
  runClean(installed[0]);
  runClean(installed[1]);
  ExpectOwn(installed, 12, {});
}

}  // namespace profilestoretest
