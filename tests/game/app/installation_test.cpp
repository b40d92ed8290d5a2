// The shipped program on a damaged or hostile installation: every run is a private copy of the
// installation with its own data folder, headless on SDL's dummy drivers. A broken one must end
// soon with a status other than 0 and one line naming the file and what is wrong; hostile
// contents the program can do without (damaged packages, folder links that loop, pipes)
// are skipped with one line each, and the run goes on to its main loop.
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace installationtest {

namespace fs = std::filesystem;
using namespace shippedprogram;
using namespace std::chrono_literals;

// Generous: it catches a program that never ends, and measures nothing.
constexpr auto kGoneTimeout = 60s;
// How many programs run at once.
constexpr size_t kBatch = 6;

// A main loop that ends the run by itself once it has started.
constexpr const char* kQuittingLoop =
    "return function() WaitForMessage(10) PostMessage(CreateNamedMessage(kQuitNow, 'quit')) end\n";
// One that first makes a page with a button that clicks, as the menus do, so the click's sound
// is loaded from the game's files.
constexpr const char* kSoundingLoop =
    "return function()\n"
    "  PushModal('probe')\n"
    "  Button{ name = 'b', x = 0, y = 0, w = 10, h = 10, sound = 'audio/sfx/click.ogg' }()\n"
    "  WaitForMessage(10) PostMessage(CreateNamedMessage(kQuitNow, 'quit'))\n"
    "end\n";

struct Paths {
  fs::path app, assets, data;  // data: the per-user data folder
};

using Setup = std::function<void(const Paths&)>;

struct Case {
  const char* name;
  Setup setup;
  std::vector<std::string> arguments;
  int status;                         // 255: the program's -1
  std::vector<std::string> log;       // texts the log must hold ("@" stands for the installation's folder)
  std::vector<std::string> errors;    // texts standard error must hold
  std::vector<std::string> absent{};  // texts the log must not hold
};

void Write(const fs::path& file, const std::string& text) { testsupport::WriteFileBytes(file, text); }

void QuitAtOnce(const Paths& p) { Write(p.assets / "scripts" / "mainloop.lua", kQuittingLoop); }

// The least script memory ceiling the program accepts.
constexpr size_t kLeastScriptMemory = size_t(2) << 20;

void EveryFile(const fs::path& folder, const char* extension, const std::function<void(const fs::path&)>& change) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && (!extension || entry.path().extension() == extension)) change(entry.path());
}

std::string Repeat(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::vector<Case> Cases() {
  const std::string repro = std::string(MG_SOURCE_DIR) + "/fuzz/corpus/package_index/";
  return {
      {"no assets folder",
       [](const Paths& p) { fs::remove_all(p.assets); },
       {},
       255,
       {"ERROR: broken installation: @/assets is missing"},
       {"broken installation: @/assets is missing"}},
      {"empty assets folder",
       [](const Paths& p) {
         fs::remove_all(p.assets);
         fs::create_directory(p.assets);
       },
       {},
       255,
       {"ERROR: broken installation: @/assets/scripts/mainloop.lua is missing"},
       {}},
      {"assets is a plain file",
       [](const Paths& p) {
         fs::remove_all(p.assets);
         Write(p.assets, "not a folder");
       },
       {},
       255,
       {"ERROR: broken installation: @/assets is not a folder"},
       {}},
      {"working folder without the game",
       nullptr,
       {"-wd=/"},
       255,
       {"ERROR: broken installation: /assets is missing"},
       {}},
      {"main loop missing",
       [](const Paths& p) { fs::remove(p.assets / "scripts" / "mainloop.lua"); },
       {},
       255,
       {"ERROR: broken installation: @/assets/scripts/mainloop.lua is missing"},
       {}},
      {"main loop is a pipe",
       [](const Paths& p) {
         fs::remove(p.assets / "scripts" / "mainloop.lua");
         ASSERT_EQ(mkfifo((p.assets / "scripts" / "mainloop.lua").c_str(), 0600), 0);
       },
       {},
       255,
       {"assets/scripts/mainloop.lua is not a regular file",
        "ERROR: broken installation: @/assets/scripts/mainloop.lua is not a regular file"},
       {}},
      {"every script garbage",
       [](const Paths& p) { EveryFile(p.assets, ".lua", [](const fs::path& f) { Write(f, "\x01\x02 (( &&\n"); }); },
       {},
       255,
       {"ERROR: broken installation: @/assets/scripts/mainloop.lua is damaged: scripts/mainloop.lua:1:"},
       {"mainloop.lua is damaged: scripts/mainloop.lua:1: invalid control char near `char(1)'"}},
      {"every script empty",
       [](const Paths& p) { EveryFile(p.assets, ".lua", [](const fs::path& f) { Write(f, ""); }); },
       {},
       255,
       {"@/assets/scripts/mainloop.lua is damaged: it hands back no main loop function"},
       {}},
      {"every asset cut to half",
       [](const Paths& p) {
         EveryFile(p.assets, nullptr, [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); });
       },
       {},
       255,
       // Where the cut falls decides how the main loop is damaged: a broken line, or a file that
       // ends before its main loop function.
       {"ERROR: broken installation: @/assets/scripts/mainloop.lua is damaged: "},
       {}},
      {"main loop fails at its start",
       [](const Paths& p) { Write(p.assets / "scripts" / "mainloop.lua", "return function() error('boom') end\n"); },
       {},
       255,
       {"mainloop.lua is damaged: its main loop failed at its start: scripts/mainloop.lua:1: boom"},
       {}},
      // Packagers link asset folders into a shared data folder: the game plays from them.
      {"audio folder linked from a folder outside the tree",
       [](const Paths& p) {
         fs::create_directories(p.app / "shared");
         fs::rename(p.assets / "audio", p.app / "shared" / "audio");
         fs::create_directory_symlink(p.app / "shared" / "audio", p.assets / "audio");
         Write(p.assets / "scripts" / "mainloop.lua", kSoundingLoop);
       },
       {},
       0,
       {"GameMain: quit"},
       {},
       {"skipped", "No valid sound file found"}},
      {"scripts folder linked from inside the tree",
       [](const Paths& p) {
         fs::rename(p.assets / "scripts", p.assets / "real");
         fs::create_directory_symlink("real", p.assets / "scripts");
         QuitAtOnce(p);
       },
       {},
       0,
       {"GameMain: quit"},
       {}},
      // A link to the root or to the tree itself is a loop: named, and the scan still ends at once.
      {"links to the root and to the tree in the assets and the data folder",
       [](const Paths& p) {
         QuitAtOnce(p);
         fs::create_directory_symlink("/", p.assets / "root");
         fs::create_directory_symlink(".", p.assets / "self");
         fs::create_directories(p.data);
         fs::create_directory_symlink("/", p.data / "root");
         fs::create_directory_symlink(p.data, p.data / "self");
       },
       {},
       0,
       {"assets/root links to /, which holds it: a loop, skipped",
        "assets/self links to @/assets, which holds it: a loop, skipped", "/quillmarsh/root links to /, which holds it",
        "/quillmarsh/self links to ", "GameMain: quit"},
       {}},
      {"package with an empty name",
       [repro](const Paths& p) {
         QuitAtOnce(p);
         fs::copy_file(repro + "emptyname.zqp", p.assets / "emptyname.zqp");
       },
       {},
       0,
       {"ReadPackageIndex(::assets/emptyname.zqp): damaged package index, package skipped", "GameMain: quit"},
       {}},
      {"package with a NUL in a name",
       [repro](const Paths& p) {
         QuitAtOnce(p);
         fs::copy_file(repro + "nulname.zqp", p.assets / "nulname.zqp");
       },
       {},
       0,
       {"ReadPackageIndex(::assets/nulname.zqp): damaged package index, package skipped", "GameMain: quit"},
       {}},
      {"string table, font and scene list are pipes",
       [](const Paths& p) {
         QuitAtOnce(p);
         for (const char* name : {"strings.xml", "fonts/default.mvec", "quest/scenelist.lua"}) {
           fs::remove(p.assets / name);
           ASSERT_EQ(mkfifo((p.assets / name).c_str(), 0600), 0);
         }
       },
       {},
       0,
       {"assets/strings.xml is not a regular file", "assets/fonts/default.mvec is not a regular file",
        "assets/quest/scenelist.lua is not a regular file", "ERROR: LoadSceneLists: quest/scenelist.lua is missing",
        "GameMain: quit"},
       {}},
      // A script memory ceiling too small to start with is refused with one line, as one that is no number
      // is; measured before: "broken installation ... install the game again".
      {"script memory ceiling of one byte",
       QuitAtOnce,
       {"options=scriptmemorymax=1"},
       0,
       {"ERROR: setting scriptmemorymax=1 is too small for the game to start", "GameMain: quit"},
       {}},
      {"script memory ceiling of 100000 bytes",
       QuitAtOnce,
       {"options=scriptmemorymax=100000"},
       0,
       {"ERROR: setting scriptmemorymax=100000 is too small for the game to start", "GameMain: quit"},
       {}},
      {"script memory ceiling a byte under the least the game starts with",
       QuitAtOnce,
       {"options=scriptmemorymax=" + std::to_string(kLeastScriptMemory - 1)},
       0,
       {"ERROR: setting scriptmemorymax=" + std::to_string(kLeastScriptMemory - 1) + " is too small", "GameMain: quit"},
       {}},
      {"script memory ceiling the least the game starts with",
       QuitAtOnce,
       {"options=scriptmemorymax=" + std::to_string(kLeastScriptMemory)},
       0,
       {"GameMain: quit"},
       {}},
      {"host window not a number",
       nullptr,
       {"-wnd=zz"},
       255,
       {},
       {"ERROR: -wnd=zz is not a window handle (a hexadecimal number)"}},
      {"host window zero", nullptr, {"-wnd=0"}, 255, {}, {"ERROR: -wnd=0 names no window (0)"}},
      // Longer than standard error takes in one line: cut, its start and end kept, never dropped.
      {"host window text of 70000 letters",
       nullptr,
       {"-wnd=" + std::string(70000, 'z')},
       255,
       {},
       {"ERROR: -wnd=zzz",
        "z [... " +
            std::to_string(std::string("ERROR: -wnd=").size() + 70000 +
                           std::string(" is not a window handle (a hexadecimal number); the program ends").size()) +
            " bytes, cut ...] z",
        "zzz is not a window handle (a hexadecimal number); the program ends\n"}},
      // Cut between characters: no byte of a letter is left on either side of the cut.
      {"host window text of 23000 three-byte letters",
       nullptr,
       {"-wnd=" + Repeat("\u20ac", 23000)},
       255,
       {},
       {"ERROR: -wnd=\u20ac\u20ac",
        "\u20ac [... " +
            std::to_string(std::string("ERROR: -wnd=").size() + 3 * 23000 +
                           std::string(" is not a window handle (a hexadecimal number); the program ends").size()) +
            " bytes, cut ...] \u20ac",
        "\u20ac\u20ac is not a window handle (a hexadecimal number); the program ends\n"}},
  };
}

std::string Expand(std::string text, const fs::path& app) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + app.string().size()))
    text.replace(at, 1, app.string());
  return text;
}

struct ProgramRun {
  const Case* c;
  Paths paths;
  fs::path home, errors;
  pid_t child = 0;
  int status = testsupport::kChildStillRunning;
};

TEST(BrokenInstallation, EndsWithALineNamingTheFileOrSkipsWhatItCanDoWithout) {
  ASSERT_TRUE(IsBuilt());
  testsupport::TempFolder folder("mg_install_");
  const std::vector<Case> cases = Cases();
  std::vector<ProgramRun> runs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ProgramRun& r = runs[i];
    r.c = &cases[i];
    fs::path root = folder.Root() / std::to_string(i);
    r.paths.app = Install(root / "app");
    r.paths.assets = r.paths.app / "assets";
    r.home = root / "home";
    r.paths.data = DataFolder(r.home);
    r.errors = root / "stderr.txt";
    fs::create_directories(r.home);
    if (r.c->setup) r.c->setup(r.paths);
    ASSERT_FALSE(HasFatalFailure()) << r.c->name;
  }

  for (size_t first = 0; first < runs.size(); first += kBatch) {
    size_t end = std::min(runs.size(), first + kBatch);
    for (size_t i = first; i < end; ++i) {
      ProgramRun& r = runs[i];
      std::vector<std::string> arguments = {"--multiple"};
      arguments.insert(arguments.end(), r.c->arguments.begin(), r.c->arguments.end());
      r.child = Start(r.paths.app, r.home, {.arguments = arguments, .errorFile = r.errors});
      ASSERT_GT(r.child, 0);
    }
    for (size_t i = first; i < end; ++i) runs[i].status = EndWithin(runs[i].child, kGoneTimeout);
  }

  for (const ProgramRun& r : runs) {
    SCOPED_TRACE(r.c->name);
    const std::string log = testsupport::ReadFileBytes(r.paths.data / "logfile.txt");
    const std::string errors = testsupport::ReadFileBytes(r.errors);
    EXPECT_EQ(r.status, r.c->status) << log << "\n" << errors;
    for (const std::string& text : r.c->log)
      EXPECT_NE(log.find(Expand(text, r.paths.app)), std::string::npos) << Expand(text, r.paths.app) << "\n" << log;
    for (const std::string& text : r.c->absent)
      EXPECT_EQ(log.find(Expand(text, r.paths.app)), std::string::npos) << Expand(text, r.paths.app) << "\n" << log;
    for (const std::string& text : r.c->errors)
      EXPECT_NE(errors.find(Expand(text, r.paths.app)), std::string::npos) << Expand(text, r.paths.app) << "\n"
                                                                           << errors;
    // One line for the broken installation, not one per later failure.
    size_t reports = 0;
    for (size_t at = log.find("broken installation"); at != std::string::npos;
         at = log.find("broken installation", at + 1))
      ++reports;
    EXPECT_EQ(reports, r.c->status == 255 && !r.c->log.empty() ? 1u : 0u) << log;
  }
}

}  // namespace installationtest
