// The shipped program with stored data in its data folder and a run that cannot simply write: a
// file-size limit smaller than any save, a folder where the score file should be, the temporary
// file of a score write that never finished. Each run is a private copy of the installation with
// its own data folder, headless on SDL's dummy drivers; a profile is made and an award earned,
// then the program quits by itself. It must end with status 0, lose nothing that was stored
// before and write nothing outside its data folder.
#include "core/entry.h"
#include "core/prefs.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/shippedprogram.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace datafoldertest {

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
    // Under the limit even the file that keeps what the run could not save cannot be written: the
    // status says that it is lost.
    EXPECT_EQ(r.status, r.c->fileSizeLimit >= 0 ? kUnsavedLostExitCode : 0) << log;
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

// The data folder cannot keep anything, through the variables a player's session sets: HOME a file
// or /dev/null, XDG_DATA_HOME a file, a link to nothing, a read-only disk (where this process may
// mount one). The program says so once on standard error, naming the folder and why, and plays on
// to its own end. A folder that can keep things is not mentioned, and no run makes a folder the
// player did not ask for (a desktop). A folder another user owns is refused the same way, but only
// to a program not run by the superuser, as these tests are: it is not made here.
TEST(UnusableDataFolder, IsNamedOnStandardErrorAndTheGamePlaysOn) {
  ASSERT_TRUE(IsBuilt());
  testsupport::TempFolder folder("mg_unusable_");
  struct Run {
    const char* name;
    std::vector<std::string> environment;
    std::function<bool()> make;  // false: the case cannot be made here
    std::string user, why;       // the data folder and why it cannot be used; empty: it can
    fs::path root{};
    pid_t child = 0;
    int status = testsupport::kChildStillRunning;
  };
  auto at = [&](size_t i, const char* name) { return folder.Root() / std::to_string(i) / name; };
  auto file = [](const fs::path& path) {
    return [path] {
      testsupport::WriteFileBytes(path, "not a folder");
      return true;
    };
  };
  const std::string kPlace = "/Tallowick/quillmarsh";
  std::vector<Run> runs = {
      {"a data folder that can keep things", {}, [] { return true; }, "", ""},
      {"HOME a file",
       {"HOME=" + at(1, "homefile").string(), "XDG_DATA_HOME="},
       file(at(1, "homefile")),
       at(1, "homefile").string() + "/.local/share" + kPlace,
       at(1, "homefile").string() + " is not a folder"},
      {"HOME /dev/null",
       {"HOME=/dev/null", "XDG_DATA_HOME="},
       [] { return true; },
       "/dev/null/.local/share" + kPlace,
       "/dev/null is not a folder"},
      {"XDG_DATA_HOME a file",
       {"XDG_DATA_HOME=" + at(3, "datafile").string()},
       file(at(3, "datafile")),
       at(3, "datafile").string() + kPlace,
       at(3, "datafile").string() + " is not a folder"},
      {"XDG_DATA_HOME a link to nothing",
       {"XDG_DATA_HOME=" + at(4, "link").string()},
       [&] {
         fs::create_symlink(at(4, "gone") / "away", at(4, "link"));
         return true;
       },
       at(4, "link").string() + kPlace,
       at(4, "link").string() + " is a link to nothing"},
      {"XDG_DATA_HOME on a read-only disk",
       {"XDG_DATA_HOME=" + at(5, "readonly").string()},
       [&] {
         fs::create_directories(at(5, "readonly"));
         return ::mount("tmpfs", at(5, "readonly").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
       },
       at(5, "readonly").string() + kPlace,
       at(5, "readonly").string() + "/Tallowick cannot be made (Read-only file system)"},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    r.root = folder.Root() / std::to_string(i);
    fs::create_directories(r.root / "home");
    if (!r.make()) {
      std::printf("[ SKIPPED  ] %s: this process may not mount a file system\n", r.name);
      r.root.clear();
      continue;
    }
    const fs::path app = Install(r.root / "app", kAwardLoop);
    r.child = Start(app, r.root / "home", {.environment = r.environment, .errorFile = r.root / "stderr.txt"});
    ASSERT_GT(r.child, 0);
  }
  for (Run& r : runs)
    if (!r.root.empty()) r.status = EndWithin(r.child, kGoneTimeout);
  for (const Run& r : runs) {
    if (r.root.empty()) continue;
    SCOPED_TRACE(r.name);
    ::umount2((r.root / "readonly").c_str(), MNT_DETACH);
    const std::string said = testsupport::ReadFileBytes(r.root / "stderr.txt");
    EXPECT_EQ(r.status, 0) << said;
    // The home holds the data folder when that is where the variables put it, and nothing else.
    EXPECT_EQ(NamesIn(r.root / "home"), r.why.empty() ? std::vector<std::string>{"data"} : std::vector<std::string>{});
    const std::string kSaid = "nothing you do will be saved";
    if (r.why.empty()) {
      EXPECT_EQ(said.find(kSaid), std::string::npos) << said;
      EXPECT_TRUE(fs::is_regular_file(DataFolder(r.root / "home") / "prefs.dat"));
      continue;
    }
    const std::string line = "ERROR: " + kSaid + ": the data folder " + r.user + " cannot be used: " + r.why + "\n";
    const size_t first = said.find(line);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(kSaid, first + line.size()), std::string::npos) << "said twice:\n" << said;
  }
}

}  // namespace datafoldertest
