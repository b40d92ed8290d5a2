// The shipped program with stored data in its data folder and a run that cannot simply write: a
// file-size limit smaller than any save, a folder where the score file should be, the temporary
// file of a score write that never finished. Each run is a private copy of the installation with
// its own data folder, headless on SDL's dummy drivers; a profile is made and an award earned,
// then the program quits by itself. It must end with status 0, lose nothing that was stored
// before and write nothing outside its data folder.
#include "core/prefs.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/shippedprogram.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace shippedprogram;
using namespace std::chrono_literals;

// Generous: it catches a program that never ends, and measures nothing.
constexpr auto kGoneTimeout = 60s;

const std::string kAwardLoop = MainLoop(std::string(kMakeTess) + kEarnGateAward + kQuit);

// The score file of an earlier run: one award of the player Ada.
constexpr const char* kStoredScores =
    "<?xml version=\"1.0\"?>\n<medals user=\"Ada\"><medal medalname=\"award_old\" type=\"game\" mode=\"\" "
    "gameData=\"\" submit=\"0\"/></medals>";

struct Paths {
  fs::path app, data;  // data: the per-user data folder
};

struct Case {
  const char* name;
  std::function<void(const Paths&)> setup;
  long long fileSizeLimit;  // -1: none
  bool movesScoresAside;    // the score file is not one and goes aside whole
  std::function<void(const Paths&, const std::string& log)> check;
};

// A preference file of an earlier run, holding the profile Ada.
std::string StoredPrefs(const std::string& key) {
  testsupport::ScopedSetting setting("encryptionkey", key.c_str());
  testsupport::ScratchUserFolder scratch("mg_seed_");
  {
    TPrefs prefs(true);
    prefs.SetString("name", "Ada", 0, true);
  }
  return scratch.Read("prefs.dat");
}

// The name of the profile the seed stored, read back from a preference file's bytes.
std::string StoredName(const std::string& key, const std::string& bytes) {
  testsupport::ScopedSetting setting("encryptionkey", key.c_str());
  testsupport::ScratchUserFolder scratch("mg_read_");
  TPrefs prefs(false);
  prefs.LoadBytes(bytes, false);
  return prefs.GetString("name", "<none>", 0).c_str();
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct ProgramRun {
  const Case* c;
  Paths paths;
  fs::path root, home;
  std::string key, prefs, scores;  // what was stored before the run
  std::map<std::string, uintmax_t> outside;
  pid_t child = 0;
  int status = testsupport::kChildStillRunning;
};

TEST(StoredData, SurvivesARunThatCannotSimplyWriteAndNothingLandsOutsideTheDataFolder) {
  ASSERT_TRUE(IsBuilt());
  const Case cases[] = {
      {"under a file-size limit smaller than any save", nullptr, 64, false,
       [](const Paths& p, const std::string&) {
         // Every save failed: the files stay as they were, no temporary file is left.
         EXPECT_EQ(NamesIn(p.data), (std::vector<std::string>{"hiscore.dat", "logfile.txt", "prefs.dat"}));
       }},
      {"a folder where the score file should be",
       [](const Paths& p) {
         fs::remove(p.data / "hiscore.dat");
         testsupport::WriteFileBytes(p.data / "hiscore.dat" / "inside", "the player's");
       },
       -1, true,
       [](const Paths& p, const std::string& log) {
         std::vector<fs::path> kept;
         for (const auto& entry : fs::directory_iterator(p.data))
           if (entry.path().filename().string().rfind("hiscore.dat.damaged-", 0) == 0) kept.push_back(entry.path());
         ASSERT_EQ(kept.size(), 1u) << log;
         EXPECT_EQ(testsupport::ReadFileBytes(kept[0] / "inside"), "the player's");
         EXPECT_NE(log.find("the unreadable user:hiscore.dat is kept as " + kept[0].string()), std::string::npos)
             << log;
       }},
      {"the temporary file of a score write that never finished",
       [](const Paths& p) {
         testsupport::WriteFileBytes(p.data / "hiscore.dat.new-Ab3dE9", "half a wri");
         fs::last_write_time(p.data / "hiscore.dat.new-Ab3dE9", fs::file_time_type::clock::now() - 1h);
       },
       -1, false,
       [](const Paths& p, const std::string& log) {
         EXPECT_FALSE(fs::exists(p.data / "hiscore.dat.new-Ab3dE9")) << log;
         EXPECT_NE(log.find("TZqHiscores: removed " + (p.data / "hiscore.dat.new-Ab3dE9").string()), std::string::npos)
             << log;
         EXPECT_EQ(NamesIn(p.data), (std::vector<std::string>{"hiscore.dat", "logfile.txt", "prefs.dat"}));
       }},
  };
  testsupport::TempFolder folder("mg_datafolder_");
  std::vector<ProgramRun> runs(std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    ProgramRun& r = runs[i];
    r.c = &cases[i];
    r.root = folder.Root() / std::to_string(i);
    r.paths.app = Install(r.root / "app", kAwardLoop);
    r.home = r.root / "home";
    r.paths.data = DataFolder(r.home);
    fs::create_directories(r.paths.data);
    r.key = entrytest::InstalledEncryptionKey(r.paths.app);
    ASSERT_FALSE(r.key.empty());
    r.prefs = StoredPrefs(r.key);
    ASSERT_FALSE(r.prefs.empty());
    testsupport::WriteFileBytes(r.paths.data / "prefs.dat", r.prefs);
    r.scores = entrytest::ScoreFileBytes(r.key.c_str(), kStoredScores);
    testsupport::WriteFileBytes(r.paths.data / "hiscore.dat", r.scores);
    if (r.c->setup) r.c->setup(r.paths);
    r.outside = FilesUnder(r.root, r.paths.data);
  }
  for (ProgramRun& r : runs) {
    r.child = Start(r.paths.app, r.home, {.work = r.root, .fileSizeLimit = r.c->fileSizeLimit});
    ASSERT_GT(r.child, 0);
  }
  for (ProgramRun& r : runs) r.status = EndWithin(r.child, kGoneTimeout);

  for (const ProgramRun& r : runs) {
    SCOPED_TRACE(r.c->name);
    const std::string log = testsupport::ReadFileBytes(r.paths.data / "logfile.txt");
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_EQ(FilesUnder(r.root, r.paths.data), r.outside);
    r.c->check(r.paths, log);
    if (r.c->fileSizeLimit >= 0) {
      EXPECT_EQ(testsupport::ReadFileBytes(r.paths.data / "prefs.dat"), r.prefs);
      EXPECT_EQ(testsupport::ReadFileBytes(r.paths.data / "hiscore.dat"), r.scores);
      continue;
    }
    // Ada's profile is there beside the new one, and the award is written.
    EXPECT_EQ(StoredName(r.key, testsupport::ReadFileBytes(r.paths.data / "prefs.dat")), "Ada");
    const bool written = fs::is_regular_file(r.paths.data / "hiscore.dat");
    EXPECT_TRUE(written);
    const std::string scores =
        written ? entrytest::ScoreDocument(r.key.c_str(), testsupport::ReadFileBytes(r.paths.data / "hiscore.dat"))
                : std::string();
    EXPECT_NE(scores.find("award_gate"), std::string::npos) << scores;
    // Unless the score file was the folder, the earlier award is kept in it too.
    if (!r.c->movesScoresAside) {
      EXPECT_NE(scores.find("award_old"), std::string::npos) << scores;
    }
  }
}

}  // namespace
