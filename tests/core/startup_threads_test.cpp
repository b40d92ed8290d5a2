/*
 * Exercises the platform start-up path from RunPlatformMain through the game main to teardown.
 * Each test arranges files, permissions, environment variables or the scripted host, runs
 * start-up, then checks the trace of steps, what the game main saw, the log file and the host's
 * recorded state. TestGameMain copies what it finds into the single GameView that View() returns,
 * so tests reset it before every run. Before a run that should reach the game, tests push a Close
 * message, which the game loop answers with a quit so the run ends. Groups of tests cover settings
 * and options, the single-instance lock, plug-in and harness loading rules, the cursor thread,
 * setting hooks, URL opening, home-folder fallback and lost parent windows.
 */
#include "core/cursor.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefs.h"
#include "core/stringtable.h"
#include "hostfixture.h"
#include "platform/hostwindow.h"
#include "platform/instance.h"
#include "tests/support/markerlib.h"
#include "tests/support/stderrfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <thread>

namespace startupthreadstest {
using platform::MessageType;
using platform::ScriptedHost;

// What the game's main function found when it started.
struct GameView {
  // Stays false on runs that stop before the game, such as a second copy or a refused -wnd handle.
  bool called = false;
  std::string commandLine;
  std::map<std::string, std::string> settings;
  bool hasWindow = false;
  // Taken from the host object, not from the settings store.
  bool cursorThreadRunning = false;
  std::string currentFolder;
  std::string extraLabel;
  // Counts every event fetched, the final quit included.
  int events = 0;
};

// A function-local static shared by every run in the process; assigning a fresh GameView is how
// tests clear it.
GameView& View() {
  static GameView view;
  return view;
}

// A missing key reads as "<absent>", which tells it apart from a key set to an empty value such as
// "empty" in the settings file.
std::string Setting(const char* key) { return TPlatform::GetConfig(key, "<absent>").c_str(); }

// Looks around, then runs the main loop the way a game does: a close request is
// answered with a quit, the quit event ends the loop.
int TestGameMain(TPlatform* app, const char* commandLine) {
  GameView& view = View();
  view.called = true;
  view.commandLine = commandLine;
  // The first test expects this entry after the state messages and before the teardown entries.
  Trace().push_back("gamemain");
  // Every key any test inspects is copied now, while the game runs, because the store is cleared
  // at shutdown.
  for (const char* key : {"alpha",
                          "beta",
                          "empty",
                          "x",
                          "y",
                          "a",
                          "word",
                          "installkey",
                          "startupdir",
                          "cheatcode",
                          "cheatmode",
                          "activex",
                          "gamename",
                          "version",
                          "buildtag",
                          "memorymax",
                          "texturememorymax",
                          "utf8modeinit",
                          "hwnd",
                          "stringtest",
                          "harness",
                          "computerid"})
    view.settings[key] = Setting(key);
  view.hasWindow = platform::GetHost().HasMainWindow();
  view.currentFolder = platform::CurrentFolder();
  str text;
  // Without a string table, or without the "extra" entry, extraLabel stays empty; the hidden-names
  // cases rely on that.
  if (app->GetStringTable() && app->GetStringTable()->Lookup("extra", text)) view.extraLabel = text.c_str();
  view.cursorThreadRunning = app->GetHost()->IsCursorThreadRunning();
  TInputEvent event;
  // The guard caps the loop at 100 events, so a run without a scripted Close still returns.
  for (int guard = 0; guard < 100; ++guard) {
    app->GetEvent(event);
    ++view.events;
    if (event.type == kEventQuit) break;
    // The close request is answered with a quit, and the loop ends when that quit event is
    // fetched.
    if (event.type == kEventClose) app->PostQuit(0);
  }
  return 0;
}

// Runs start-up against the folder tree under root and the scripted host that HostFixture
// provides.
class StartupTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Drops whatever an earlier test recorded, since View() outlives each test.
    View() = GameView();
    // alpha and beta come from this file so option tests can see them overridden; empty exists
    // with no value.
    WriteFile(root / "app" / "assets" / "settings.xml",
              "<settings><alpha>file</alpha><beta>file</beta><empty/></settings>");
  }

  bool Run(const char* commandLine, int& exitCode) {
    // Returns false on runs that stop before the game, as the second-instance and -wnd tests
    // check, and leaves the code in exitCode.
    return RunPlatformMain(nullptr, nullptr, commandLine, 1, TestGameMain, 0, exitCode);
  }

  // Finds the first matching trace entry; a missing one records a failure and returns
  // trace.size(), which is past every real index.
  size_t IndexOf(const std::string& entry) {
    auto& trace = Trace();
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i] == entry) return i;
    ADD_FAILURE() << "missing from the trace: " << entry;
    return trace.size();
  }
};

TEST_F(StartupTest, RunsEveryStepInOrderAndTearsDown) {
  TGameState::AddHandler(new RecordingHandler());
  // One two-cell row maps a label name to its text; both the program's table and the user's extra
  // table use it.
  const char* row = "<Row><Cell><Data>%s</Data></Cell><Cell><Data>%s</Data></Cell></Row>";
  char rowText[200];
  // The 200-byte buffer holds either filled row with room to spare.
  std::snprintf(rowText, sizeof rowText, row, "title", "Quillmarsh");
  WriteFile(root / "app" / "assets" / "strings.xml", rowText);
  // The user data folder must exist before the extra table can be written into it.
  std::filesystem::create_directories(root / "data" / "Tallowick" / "Quillmarsh");
  std::snprintf(rowText, sizeof rowText, row, "extra", "from the user folder");
  WriteFile(root / "data" / "Tallowick" / "Quillmarsh" / "strings_extra.xml", rowText);
  host.Push(ScriptedHost::Make(MessageType::Close));
  int exitCode = 1;
  // "--cheat CODE" fills cheatcode and "options=x=1" feeds the settings store; the exit code must
  // come back as 0 after the scripted Close.
  ASSERT_TRUE(Run("-msn -zylom -pq=1 --cheat CODE options=x=1", exitCode));
  EXPECT_EQ(exitCode, 0);

  // One platform switch's entry appears twice, once before the window script and again after the
  // sound step; teardown removes the window manager before sound.
  std::vector<std::string> expected = {
      "windowmanager",
      "msn",
      "zylom",
      "windowscript",
      "labellookup",
      "ogg",
      "sound(window)",
      "msn",
      "state:cmdline=-msn -zylom -pq=1 --cheat CODE options=x=1",
      "state:commondatadir=" + (root / "common").string() + "/Tallowick/Quillmarsh",
      "state:userdatadir=" + (root / "data").string() + "/Tallowick/Quillmarsh",
      "gamemain",
      "windowmanager-delete",
      "sound-delete",
  };
  // Load-broadcast and session-ready entries are dropped, so the comparison does not depend on how
  // many of them a run sends.
  std::vector<std::string> seen;
  for (const std::string& entry : Trace())
    if (entry.rfind("state:loadbroadcast", 0) != 0 && entry.rfind("state:sessionready", 0) != 0) seen.push_back(entry);
  EXPECT_EQ(seen, expected);

  const GameView& view = View();
  ASSERT_TRUE(view.called);
  EXPECT_TRUE(view.hasWindow);
  EXPECT_TRUE(view.cursorThreadRunning);
  // installkey is the program's folder, while startupdir is the folder that was current at launch;
  // the two differ in this fixture.
  EXPECT_EQ(view.settings.at("installkey"), AppFolder());
  EXPECT_EQ(view.settings.at("startupdir"), (root / "elsewhere").string());
  EXPECT_EQ(view.settings.at("cheatcode"), "CODE");
  // The cheat code is stored even though cheatmode still reads "0".
  EXPECT_EQ(view.settings.at("cheatmode"), "0");
  EXPECT_EQ(view.settings.at("gamename"), "Quillmarsh");
  EXPECT_EQ(view.settings.at("buildtag"), "quillmarsh");
  EXPECT_EQ(view.settings.at("memorymax"), "100000000");
  EXPECT_EQ(view.settings.at("texturememorymax"), "100000000");
  EXPECT_EQ(view.settings.at("utf8modeinit"), "");
  EXPECT_EQ(view.settings.at("hwnd"), "1");
  // Only its own switch sets stringtest, as the options test shows.
  EXPECT_EQ(view.settings.at("stringtest"), "<absent>");
  // Only the identifier's length, 16 characters, is checked.
  EXPECT_EQ(view.settings.at("computerid").size(), 16u);
  EXPECT_EQ(view.extraLabel, "from the user folder");

  // Shutdown: window gone, store cleared, no application object, log written.
  EXPECT_FALSE(host.windowExists);
  // After teardown there is no current application object.
  EXPECT_EQ(TPlatform::Get(), nullptr);
  EXPECT_TRUE(Settings::Map().empty());
  // The log lands in the user data folder, and the program's name and version appear in it.
  std::string text = testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt");
  EXPECT_NE(text.find("Quillmarsh, version 1.0.0.1."), std::string::npos) << text;
}

// The list of hidden names covers the data folders' names as well: a string table a player
// dropped there stays out when the list names it with its "user:" root, in any case.
TEST_F(StartupTest, HiddenNamesKeepAUserStringTableOut) {
  const char* row = "<Row><Cell><Data>extra</Data></Cell><Cell><Data>from the user folder</Data></Cell></Row>";
  const std::filesystem::path userFolder = root / "data" / "Tallowick" / "Quillmarsh";
  std::filesystem::create_directories(userFolder);
  WriteFile(userFolder / "strings_extra.xml", row);
  // Each case writes final.txt with its text and states the label the game main must then read; an
  // empty label means the user's table was left out.
  const struct {
    const char* hidden;  // "final.txt"
    const char* label;
  } cases[] = {
      {"", "from the user folder"},
      {"strings_extra.xml", "from the user folder"},
      {"user:strings_extra.xml", ""},
      {"USER:Strings_Extra.XML", ""},
      {"user:strings_extra.xml -*", "from the user folder"},
  };
  // A bare file name leaves the user folder's table alone, the "user:" root hides it in any letter
  // case, and " -*" after that brings it back, as the expectations show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hidden);
    View() = GameView();
    // final.txt is rewritten on every pass, replacing the previous case's list.
    WriteFile(root / "app" / "final.txt", c.hidden);
    host.Push(ScriptedHost::Make(MessageType::Close));
    int exitCode = 1;
    ASSERT_TRUE(Run("", exitCode));
    EXPECT_EQ(View().extraLabel, c.label);
  }
}

TEST_F(StartupTest, OptionsOverrideTheSettingsFile) {
  struct Case {
    const char* commandLine;
    std::map<std::string, std::string> expected;
  };
  // From the expectations: "&" separates pairs, a space before "name=value" starts another pair, a
  // space before a bare word ends the options ("word" is absent), yet " later&" stays in a's
  // value; "options= x=1" sets nothing; keys left alone keep the file's values.
  const Case cases[] = {
      {"options=alpha=cmd", {{"alpha", "cmd"}, {"beta", "file"}, {"empty", ""}}},
      {"options=x=1&y=2 word", {{"x", "1"}, {"y", "2"}, {"word", "<absent>"}, {"alpha", "file"}}},
      {"options=x=1 a=b", {{"x", "1"}, {"a", "b"}}},
      {"options= x=1", {{"x", "<absent>"}}},
      {"options=a=1 later&x=2", {{"a", "1 later"}, {"x", "2"}}},
      {"--stringtest", {{"stringtest", "1"}}},
  };
  // Each case is a separate run; the store is cleared at shutdown, so options from one case do not
  // carry into the next.
  for (const Case& c : cases) {
    View() = GameView();
    host.Push(ScriptedHost::Make(MessageType::Close));
    int exitCode = 1;
    ASSERT_TRUE(Run(c.commandLine, exitCode)) << c.commandLine;
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(View().settings.at(key), value) << c.commandLine << " key " << key;
  }
}

TEST_F(StartupTest, SecondInstanceEndsWithZeroWithoutAWindow) {
  platform::InstanceLock first;
  // The lock path is built from the program's folder plus its name; holding it here makes the
  // following run the second copy.
  ASSERT_TRUE(first.Acquire(platform::InstanceLockPath(AppFolder() + "quillmarsh")));
  int exitCode = 1;
  // The second copy returns false with exit code 0 and never reaches the game or a window.
  EXPECT_FALSE(Run("", exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(View().called);
  EXPECT_FALSE(host.windowExists);
  EXPECT_EQ(TPlatform::Get(), nullptr);

  // "--multiple" skips the check and leaves the first copy's lock alone.
  host.Push(ScriptedHost::Make(MessageType::Close));
  // The "--multiple" run reaches the game even though the lock is still held here.
  EXPECT_TRUE(Run("--multiple", exitCode));
  EXPECT_TRUE(View().called);
  EXPECT_TRUE(first.Held());
}

// The lock's name comes from the program's path: an installation in a deep folder still keeps a
// second copy out. The old name (path plus "_MUTEX.lock") reached the longest a folder entry may
// be (255) at a path of 244 bytes; paths on both sides of that, and far past it.
TEST_F(StartupTest, ADeepInstallationStillKeepsASecondCopyOut) {
  namespace fs = std::filesystem;
  // 255 minus the 11 bytes of "_MUTEX.lock" gives 244; the lengths tried are 243 to 246, then 600.
  const size_t kOldLimit = 255 - std::strlen("_MUTEX.lock");
  for (size_t length : {kOldLimit - 1, kOldLimit, kOldLimit + 1, kOldLimit + 2, size_t(600)}) {
    SCOPED_TRACE(length);
    // Folders of at most 100 bytes each down to a program path of exactly `length` bytes.
    fs::path folder = root / "deep";
    // "/quillmarsh" costs 11 bytes of the target length.
    const std::string program = "/quillmarsh";
    // Each folder costs its name and a "/"; the last takes what is left, never less than one byte.
    for (size_t left = length - folder.string().size() - program.size(); left > 0;) {
      // Once more than 101 bytes are left, a folder takes 100 bytes plus its "/"; when exactly 102
      // are left it takes 97, because 100 would leave a single byte, which is an empty name.
      // Example: with 212 left the parts are 100, 100 and 9, using 101 + 101 + 10 bytes; with 102
      // left they are 97 and 3.
      size_t part = left <= 101 ? left - 1 : left - 101 >= 2 ? 100 : 97;
      folder /= std::string(part, 'd');
      left -= part + 1;
    }
    std::string executable = folder.string() + program;
    // Confirms the folder walk reached exactly the length asked for.
    ASSERT_EQ(executable.size(), length);
    fs::create_directories(folder);
    platform::OverrideExecutablePath(executable);
    // Whatever the program path's length, the lock file's own name fits in a 255-byte folder
    // entry.
    EXPECT_LE(fs::path(platform::InstanceLockPath(executable)).filename().string().size(), 255u);

    // A host created directly holds this path's lock and plays the running first copy.
    TPlatformHost* firstHost = TPlatformHost::Create(nullptr, nullptr, "", 1, false);
    ASSERT_FALSE(firstHost->IsSecondInstance());
    View() = GameView();
    int exitCode = 1;
    EXPECT_FALSE(Run("", exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(View().called);
    // Deleting the host frees the lock, as the next run shows.
    delete firstHost;
    // Once the first copy is gone the lock is free again.
    host.Push(ScriptedHost::Make(MessageType::Close));
    EXPECT_TRUE(Run("", exitCode));
    EXPECT_TRUE(View().called);
    std::string text = testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt");
    // No lock error appears in the log, so the lock was taken where it normally is at every
    // length.
    EXPECT_EQ(text.find("single-instance lock"), std::string::npos) << text;
    // Each length starts again from an empty root/deep.
    fs::remove_all(root / "deep");
  }
  // Later tests expect the fixture's own program path.
  platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
}

// Installations whose paths differ only where the lock's readable name cannot tell them apart
// each start; a second copy of either is still kept out.
TEST_F(StartupTest, InstallationsWhoseNamesLookAlikeEachRunOnce) {
  namespace fs = std::filesystem;
  // The first pair differs only by "_" against "/", the second only by letter case.
  const struct {
    fs::path first, second;
  } cases[] = {
      {root / "g" / "a_b" / "quillmarsh", root / "g" / "a" / "b" / "quillmarsh"},
      {root / "g" / "Q" / "quillmarsh", root / "g" / "q" / "quillmarsh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.string());
    for (const fs::path& program : {c.first, c.second}) fs::create_directories(program.parent_path());
    platform::OverrideExecutablePath(c.first.string());
    TPlatformHost* firstHost = TPlatformHost::Create(nullptr, nullptr, "", 1, false);
    ASSERT_FALSE(firstHost->IsSecondInstance());
    int exitCode = 1;
    View() = GameView();
    // A second copy of the same installation is still refused.
    EXPECT_FALSE(Run("", exitCode));
    EXPECT_FALSE(View().called);
    platform::OverrideExecutablePath(c.second.string());
    View() = GameView();
    host.Push(ScriptedHost::Make(MessageType::Close));
    // The look-alike installation starts while the first one's lock is held.
    EXPECT_TRUE(Run("", exitCode));
    EXPECT_TRUE(View().called);
    delete firstHost;
  }
  platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
}

// A runtime folder that cannot hold the lock (here a file in its place): the lock is taken in
// the data folder, with one line saying so, and a second copy is still kept out.
TEST_F(StartupTest, ALockThatTheRuntimeFolderCannotHoldIsTakenInTheDataFolder) {
  // A plain file where the runtime folder should be leaves the lock nowhere to go except the
  // fallback folder.
  WriteFile(root / "not-a-folder", "x");
  ::setenv("XDG_RUNTIME_DIR", (root / "not-a-folder").c_str(), 1);
  TPlatformHost* firstHost = TPlatformHost::Create(nullptr, nullptr, "", 1, false);
  ASSERT_FALSE(firstHost->IsSecondInstance());
  int exitCode = 1;
  // The fallback lock still keeps a second copy out.
  EXPECT_FALSE(Run("", exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(View().called);
  delete firstHost;
  host.Push(ScriptedHost::Make(MessageType::Close));
  EXPECT_TRUE(Run("", exitCode));
  EXPECT_TRUE(View().called);
  ::unsetenv("XDG_RUNTIME_DIR");
  std::string text = testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt");
  // The log names the unusable folder and the folder used instead.
  EXPECT_NE(text.find("ERROR: single-instance lock: " + (root / "not-a-folder").string()), std::string::npos) << text;
  EXPECT_NE(text.find("; it is taken in " + (root / "data").string() + " instead"), std::string::npos) << text;
}

TEST_F(StartupTest, SecondCopyBringsTheFirstForwardAndEndsWithZero) {
  TPlatformHost* firstHost = TPlatformHost::Create(nullptr, nullptr, "", 1, false);
  ASSERT_FALSE(firstHost->IsSecondInstance());
  // A second application object on the same scripted host plays the first copy, with its own main
  // window.
  TPlatform* first = new TPlatform(firstHost);
  first->CreateMainWindow();
  host.shown = false;  // minimised and behind other windows
  host.foreground = false;

  int exitCode = 1;
  EXPECT_FALSE(Run("", exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(View().called);
  // The request crosses the first copy's listener thread into its message queue.
  for (int waited = 0; waited < 30000 && host.Pending() == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(host.raiseCount, 0);  // only the main thread touches the window
  TInputEvent event;
  // Fetching an event on the main thread takes in the queued request, raising and showing the
  // window once.
  first->GetEvent(event);
  EXPECT_EQ(host.raiseCount, 1);
  EXPECT_TRUE(host.shown);
  DestroyPlatform(first);
}

TEST_F(StartupTest, FailuresTheMachineReportsReachTheLogAndStartUpCarriesOn) {
  // Each case breaks one thing before the run and names the log line that must then appear.
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  } cases[] = {
      {"no window", [&] { host.failCreateWindow = true; },
       "ERROR: cannot create the main window: window creation refused by the test"},
      {"harness that does not load", [&] { WriteFile(root / "app" / "zqHarness.so", "not a library"); },
       "ERROR: test harness: "},
      {"lock folder that cannot hold a lock",
       [&] {
         WriteFile(root / "not-a-folder", "x");
         ::setenv("XDG_RUNTIME_DIR", (root / "not-a-folder").c_str(), 1);
       },
       "ERROR: single-instance lock: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pass first undoes what earlier cases arranged: window failure off, harness file gone,
    // runtime variable unset.
    host.failCreateWindow = false;
    std::filesystem::remove(root / "app" / "zqHarness.so");
    ::unsetenv("XDG_RUNTIME_DIR");
    View() = GameView();
    c.arrange();
    host.Push(ScriptedHost::Make(MessageType::Close));
    int exitCode = 1;
    // Each failure is logged and start-up still reaches the game.
    EXPECT_TRUE(Run("", exitCode));
    EXPECT_TRUE(View().called);
    std::string text = testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt");
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  // Leaves the host able to create windows for later tests.
  host.failCreateWindow = false;
}

TEST_F(StartupTest, HostWindowHandleMustNameAnOpenSocket) {
  // An open regular file gives a descriptor that is valid but is not a socket.
  int file = ::open((root / "app" / "assets" / "settings.xml").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  const std::string notASocket = "-wnd=" + ([&] {
                                   char text[16];
                                   // "-wnd=" takes the handle in hexadecimal, as %x writes it.
                                   std::snprintf(text, sizeof text, "%x", file);
                                   return std::string(text);
                                 })();
  // Zero, text that is not hexadecimal, and a descriptor that is not a socket each end start-up
  // with -1 before the game or a window.
  for (const std::string& commandLine : {std::string("-wnd=0"), std::string("-wnd=zz"), notASocket}) {
    int exitCode = 0;
    EXPECT_FALSE(Run(commandLine.c_str(), exitCode)) << commandLine;
    EXPECT_EQ(exitCode, -1) << commandLine;
    EXPECT_FALSE(View().called);
    EXPECT_FALSE(host.windowExists);
    EXPECT_EQ(TPlatform::Get(), nullptr);
  }
  ::close(file);
}

TEST_F(StartupTest, HostedRunSkipsTheInstanceCheckAndKeepsFoldersAtTheProgram) {
  int gameEnd = -1, hostEnd = -1;
  // Two connected handles; the game end is handed over through "-wnd=".
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  platform::InstanceLock first;
  // The lock is held here, yet the hosted run still reaches the game.
  ASSERT_TRUE(first.Acquire(platform::InstanceLockPath(AppFolder() + "quillmarsh")));
  TGameState::AddHandler(new RecordingHandler());
  char commandLine[64];
  std::snprintf(commandLine, sizeof commandLine, "-wnd=%x", gameEnd);
  host.Push(ScriptedHost::Make(MessageType::Close));
  int exitCode = 1;
  ASSERT_TRUE(Run(commandLine, exitCode));
  // A hosted run sets activex to "1".
  EXPECT_EQ(View().settings.at("activex"), "1");
  // Hosted without "-pq=": the data folders stay the program's own folder.
  EXPECT_NE(std::find(Trace().begin(), Trace().end(), "state:userdatadir=" + (root / "app").string()), Trace().end());
  platform::CloseHandle(gameEnd);
  platform::CloseHandle(hostEnd);
}

TEST_F(StartupTest, WorkingFolderSwitchAndHostTestMode) {
  std::filesystem::create_directories(root / "work dir");
  // The folder name contains a space, so the -wd value is quoted.
  std::string commandLine = "--axtest -wd=\"" + (root / "work dir").string() + "\" -x";
  host.Push(ScriptedHost::Make(MessageType::Close));
  int exitCode = 1;
  ASSERT_TRUE(Run(commandLine.c_str(), exitCode));
  EXPECT_EQ(View().currentFolder, (root / "work dir").string());
  EXPECT_EQ(View().settings.at("activex"), "1");
  // The program's folder was current while the host was built; the start folder is kept.
  EXPECT_EQ(View().settings.at("startupdir"), (root / "elsewhere").string());
}

TEST_F(StartupTest, PluginsComeOnlyFromOwnerWritableFilesOfTheInstallation) {
  namespace fs = std::filesystem;
  // Of the four candidates only good.zqmod.so, mode 0644 inside the installation, is expected to
  // load; the others differ in name, mode or place.
  WriteFile(root / "app" / "assets" / "good.zqmod.so", "x");
  WriteFile(root / "app" / "assets" / "shared.zqmod", "x");
  WriteFile(root / "app" / "assets" / "plain.so", "x");
  fs::create_directories(root / "data" / "Tallowick" / "Quillmarsh");
  WriteFile(root / "data" / "Tallowick" / "Quillmarsh" / "user.zqmod", "x");
  ::chmod((root / "app" / "assets" / "good.zqmod.so").c_str(), 0644);
  ::chmod((root / "app" / "assets" / "shared.zqmod").c_str(), 0666);

  host.Push(ScriptedHost::Make(MessageType::Close));
  int exitCode = 1;
  ASSERT_TRUE(Run("", exitCode));
  std::vector<std::string> plugins;
  for (const std::string& entry : Trace())
    if (entry.rfind("plugin:", 0) == 0) plugins.push_back(entry);
  EXPECT_EQ(plugins, std::vector<std::string>{"plugin:good.zqmod.so"});
  // The plug-in's handler was installed before the start-up values were written.
  size_t plugin = IndexOf("plugin:good.zqmod.so");
  size_t cmdline = IndexOf("state:cmdline=");
  EXPECT_LT(plugin, cmdline);
}

// Whoever may write a file, a folder on its way or the place a link leads to could put any code
// into the program: start-up loads no plug-in that another user could have placed.
TEST_F(StartupTest, PluginsThatAnotherUserCouldHavePlacedAreNotLoaded) {
  namespace fs = std::filesystem;
  const fs::path assets = root / "app" / "assets";
  const fs::path outside = root / "outside";
  const struct {
    const char* what;
    std::function<bool()> arrange;
    const char* line;
  } cases[] = {
      {"owned by another user, mode 0644",
       [&] {
         // GiveToAnotherUser reports whether ownership could be changed; when it cannot, the case
         // is skipped.
         WriteFile(assets / "x.zqmod.so", "x");
         ::chmod((assets / "x.zqmod.so").c_str(), 0644);
         return testsupport::GiveToAnotherUser(assets / "x.zqmod.so");
       },
       "ERROR: plug-in x.zqmod.so belongs to another user, skipped"},
      {"a link to a file in a world-writable folder outside the installation",
       [&] {
         WriteFile(outside / "x.so", "x");
         ::chmod((outside / "x.so").c_str(), 0644);
         // perms::all makes the outside folder writable by every user.
         fs::permissions(outside, fs::perms::all);
         // The link sits inside assets, yet its target lies outside the installation.
         fs::create_symlink(outside / "x.so", assets / "x.zqmod.so");
         return true;
       },
       "ERROR: plug-in x.zqmod.so leads out of the program's folder, skipped"},
      {"mode 0644 in assets of mode 0777",
       [&] {
         WriteFile(assets / "x.zqmod.so", "x");
         ::chmod((assets / "x.zqmod.so").c_str(), 0644);
         fs::permissions(assets, fs::perms::all);
         return true;
       },
       "ERROR: plug-in x.zqmod.so is in a folder other users may change, skipped"},
      {"mode 0644 in an installation of mode 0777",
       [&] {
         WriteFile(assets / "x.zqmod.so", "x");
         ::chmod((assets / "x.zqmod.so").c_str(), 0644);
         fs::permissions(root / "app", fs::perms::all);
         return true;
       },
       "ERROR: plug-in x.zqmod.so is in a folder other users may change, skipped"},
      {"mode 0644, only its owner may change it",
       [&] {
         WriteFile(assets / "x.zqmod.so", "x");
         ::chmod((assets / "x.zqmod.so").c_str(), 0644);
         return true;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(assets / "x.zqmod.so");
    fs::remove_all(outside);
    fs::create_directories(outside);
    // Both folders are set back to 0755 before each case, undoing the 0777 an earlier case may
    // have left.
    fs::permissions(root / "app", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(assets, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // A case that could not be arranged is skipped rather than failed.
    if (!c.arrange()) continue;
    // The trace is cleared so the plug-in entry checked can only come from this run.
    Trace().clear();
    host.Push(ScriptedHost::Make(MessageType::Close));
    int exitCode = 1;
    ASSERT_TRUE(Run("", exitCode));
    bool loaded = std::find(Trace().begin(), Trace().end(), "plugin:x.zqmod.so") != Trace().end();
    // Only the last case, which names no error line, may load the plug-in.
    EXPECT_EQ(loaded, c.line == nullptr);
    std::string text = testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt");
    if (c.line) {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
  }
}

TEST_F(StartupTest, ShutdownJoinsTheCursorThread) {
  TPlatformHost* hostObject = TPlatformHost::Create(nullptr, nullptr, "", 1, true);
  ASSERT_NE(hostObject, nullptr);
  // The cursor thread is running as soon as this host exists.
  EXPECT_TRUE(hostObject->IsCursorThreadRunning());
  TPlatform* app = new TPlatform(hostObject);
  app->CreateMainWindow();
  // Destroying the application also removes the window and clears the current application object.
  DestroyPlatform(app);
  EXPECT_EQ(TPlatform::Get(), nullptr);
  EXPECT_FALSE(host.windowExists);
}

TEST_F(StartupTest, SettingHooksReachTheHostOnlyOnceTheApplicationExists) {
  // Set before any application exists, the value never reaches the host, so the scale below stays
  // 1.0.
  TPlatform::SetConfig("viewportscale", "2.5");
  TPlatformHost* hostObject = TPlatformHost::Create(nullptr, nullptr, "", 1, true);
  TPlatform* app = new TPlatform(hostObject);
  float x = 0, y = 0;
  hostObject->GetViewportScale(x, y);
  EXPECT_FLOAT_EQ(x, 1.0f);
  // The same value set once the application exists does reach the host.
  TPlatform::SetConfig("viewportscale", "2.5");
  hostObject->GetViewportScale(x, y);
  EXPECT_FLOAT_EQ(x, 2.5f);
  // The memory note leaves the log where it is.
  str before = GetLogFilePath();
  TPlatform::SetConfig("memorymax", "5");
  EXPECT_STREQ(GetLogFilePath().c_str(), before.c_str());
  DestroyPlatform(app);
}

TEST_F(StartupTest, AViewportScaleThatIsNoUsableScaleIsRefused) {
  TPlatformHost* hostObject = TPlatformHost::Create(nullptr, nullptr, "", 1, true);
  TPlatform* app = new TPlatform(hostObject);
  // A usable value is set first, so every refused value below must leave 2.5 in place.
  TPlatform::SetConfig("viewportscale", "2.5");
  // Every edge of the screen is multiplied by the scale and made a whole number again.
  for (const char* value : {"nan", "inf", "-inf", "1e30", "100.5", "0.0099", "0", "-2", "abc", ""}) {
    SCOPED_TRACE(value);
    // Text that is not a number, infinities, NaN, zero, negatives and values below 0.01 or above
    // 100 are all refused, so the previous scale stays.
    TPlatform::SetConfig("viewportscale", value);
    float x = 0, y = 0;
    hostObject->GetViewportScale(x, y);
    EXPECT_FLOAT_EQ(x, 2.5f);
  }
  // The range ends are accepted: 0.01 and 100 are taken, while 0.0099 and 100.5 above were
  // refused.
  for (const char* value : {"0.01", "0.5", "100"}) {
    SCOPED_TRACE(value);
    TPlatform::SetConfig("viewportscale", value);
    float x = 0, y = 0;
    hostObject->GetViewportScale(x, y);
    EXPECT_FLOAT_EQ(x, float(std::atof(value)));
  }
  DestroyPlatform(app);
}

TEST_F(StartupTest, OpenUrlTakesOnlyWebAddressesAndReadsTheHostProgramWithABound) {
  // A 600-byte host program name; OpenUrl must still work with it.
  std::string longName(600, 'p');
  std::string commandLine = "--axtest -host=" + longName;
  TPlatformHost* hostObject = TPlatformHost::Create(nullptr, nullptr, commandLine.c_str(), 1, true);
  hostObject->SetHosted(true);
  TPlatform* app = new TPlatform(hostObject);
  // Only the https address reaches the host; a file: address and a bare program name are refused.
  EXPECT_TRUE(app->OpenUrl("https://example.com/privacy"));
  EXPECT_FALSE(app->OpenUrl("file:///etc/passwd"));
  EXPECT_FALSE(app->OpenUrl("calc.exe"));
  EXPECT_EQ(host.openedUrls, std::vector<std::string>{"https://example.com/privacy"});
  DestroyPlatform(app);
}

// A game main that stores one value, as the game's own does before its menu.
int StoringGameMain(TPlatform*, const char*) {
  TPrefs prefs(true);
  // Storing one value makes the run write the preferences store, which the home-folder test looks
  // for.
  prefs.SetString("name", "Ada", -1, true);
  return 0;
}

// Every file under the folder, by path.
std::set<std::string> FilesUnder(const std::filesystem::path& folder) {
  std::set<std::string> files;
  // Only non-directories are collected, so newly made empty folders do not count as added files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.insert(entry.path().string());
  return files;
}

// Started with HOME and every XDG variable unset, the program takes the home folder the password
// database gives the user; when it gives none, the program says so on standard error and runs
// without saving. Neither the program's folder (the current one while it runs) nor any other
// outside the data folder receives the store or the log.
TEST_F(StartupTest, WithoutHomeVariablesTheHomeComesFromThePasswordDatabaseOrNothingIsSaved) {
  namespace fs = std::filesystem;
  // Here the folders come from the variables, not from the fixture's stand-ins.
  platform::OverrideAppDataFolder(false, "");
  // Clears the fixture's folder overrides so the folders are worked out from the environment.
  platform::OverrideAppDataFolder(true, "");
  platform::OverrideDesktopFolder("");
  std::map<std::string, std::string> unset;
  // Values that were set are saved and put back after the test.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) unset[name] = value;
    ::unsetenv(name);
  }
  WriteFile(root / "app" / "assets" / "settings.xml",
            "<settings><encryptionkey>UXVpbGxLZXk=</encryptionkey></settings>");
  testsupport::TempFolder errors("mg_stderr_");
  const fs::path account = root / "account";
  const struct {
    const char* what;
    std::string home;  // the password database's; empty: none
  } cases[] = {{"a home in the password database", account.string()}, {"no home anywhere", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::OverrideAccountHome(c.home);
    // Files present before the run, so that only files the run adds are compared.
    const std::set<std::string> before = FilesUnder(root);
    const fs::path errorFile = errors.Root() / "stderr.txt";
    int exitCode = 1;
    bool ran = false;
    {
      // Standard error goes to the file only inside this scope, for the length of the run.
      testsupport::StandardErrorToFile toFile(errorFile);
      ran = RunPlatformMain(nullptr, nullptr, "", 1, StoringGameMain, 0, exitCode);
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(exitCode, 0);
    const std::string said = testsupport::ReadFileBytes(errorFile);
    std::vector<std::string> added;
    for (const std::string& file : FilesUnder(root))
      if (!before.count(file)) added.push_back(file);
    // With no home anywhere, the run must say so and add no file anywhere under root, the
    // program's folder included.
    if (c.home.empty()) {
      EXPECT_NE(said.find("ERROR: no home folder"), std::string::npos) << said;
      EXPECT_NE(said.find("nothing is saved this run"), std::string::npos) << said;
      EXPECT_EQ(added, std::vector<std::string>{});
    } else {
      EXPECT_EQ(said.find("nothing is saved"), std::string::npos) << said;
      std::vector<std::string> stored;
      for (const std::string& file : added) {
        // Every added file lies under the account's .local/share folder.
        EXPECT_EQ(file.rfind((account / ".local" / "share").string() + "/", 0), 0u) << file;
        const fs::path name = fs::path(file).filename();
        if (name == "prefs.dat" || name == "logfile.txt") stored.push_back(fs::path(file).parent_path().string());
      }
      // Exactly one store and one log are expected, and in the same folder.
      ASSERT_EQ(stored.size(), 2u) << ::testing::PrintToString(added);
      EXPECT_EQ(stored[0], stored[1]);
      // The account folder is removed so the next case starts without it.
      fs::remove_all(account);
    }
  }
  // std::nullopt removes the override, so later tests read the real password database.
  platform::OverrideAccountHome(std::nullopt);
  for (const auto& [name, value] : unset) ::setenv(name.c_str(), value.c_str(), 1);
}

// The parent window named by "-wnd=" goes away while start-up builds the application object:
// creating the main window ends the process, and the log says why in the words support staff
// search for.
using StartupDeathTest = StartupTest;

TEST_F(StartupDeathTest, AParentWindowLostBeforeTheMainWindowEndsWithMinusOneAndSaysSo) {
  // The "threadsafe" style runs the dying statement in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying run is a fresh process with a folder of its own: it logs where this one reads.
  constexpr const char* kLogFolderVariable = "MG_TEST_LOST_PARENT_DATA";
  // The parent sets the variable before the death test; the child inherits it and logs into the
  // same folder the parent reads afterwards.
  if (!std::getenv(kLogFolderVariable)) setenv(kLogFolderVariable, (root / "kept").c_str(), 1);
  const std::filesystem::path kept = std::getenv(kLogFolderVariable);
  auto dying = [&] {
    platform::OverrideAppDataFolder(false, kept.string());
    int gameEnd = -1, hostEnd = -1;
    // Exit code 3 differs from the expected 255, so a failed setup cannot pass for the lost-window
    // exit.
    if (!platform::CreateHostWindowPair(gameEnd, hostEnd)) std::_Exit(3);
    // Static, so the capture-less window-script lambda can reach the handle.
    static int lostHandle = -1;
    lostHandle = gameEnd;
    // The window script is made between the handle's check and the main window: the handle
    // stops being a window there.
    TWindowServices windows = WindowServices();
    windows.CreateWindowScript = [](TWindowManager*) {
      int null = open("/dev/null", O_RDONLY);
      // dup2 puts /dev/null on the handle's number, so it no longer names a socket when the main
      // window is built.
      dup2(null, lostHandle);
      close(null);
    };
    RegisterWindowServices(windows);
    std::string commandLine = "-pq=1 -wnd=" + std::string(str::Format("%x", gameEnd).c_str());
    int exitCode = 1;
    Run(commandLine.c_str(), exitCode);
  };
  // An exit status of -1 is seen as 255, since only its low 8 bits reach the parent.
  EXPECT_EXIT(dying(), ::testing::ExitedWithCode(255), "");
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kept))
    if (entry.path().filename() == "logfile.txt") log = testsupport::ReadFileBytes(entry.path());
  // The log line must keep this exact wording.
  EXPECT_NE(log.find("Error: mExternalWindowParent is lost, exiting!"), std::string::npos) << log;
  unsetenv(kLogFolderVariable);
}

TEST(PlatformMainDeathTest, LostHostWindowEndsTheProcessWithMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child gets its own clock and scripted host; "-wnd=0" is refused and the process exits with
  // 255.
  EXPECT_EXIT(
      {
        platform::VirtualClock clock;
        platform::ScriptedHost host;
        platform::SetClock(&clock);
        platform::SetHost(&host);
        PlatformMain(nullptr, nullptr, "-wnd=0", 1, TestGameMain, 0);
      },
      ::testing::ExitedWithCode(255), "");
}
}  // namespace startupthreadstest

namespace startupthreadstest {
// What the cursor thread drew, and a way to wait for it.
struct CursorDraws {
  // Guards count; the cursor thread increments it and the test waits on changed.
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

CursorDraws& Draws() {
  static CursorDraws draws;
  return draws;
}

TEST_F(StartupTest, CursorThreadRedrawsWhileADisplayIsUsableAndStopsAtShutdown) {
  // Far beyond the few refresh periods the rounds need: only a thread that never draws waits it out.
  constexpr auto kPatience = std::chrono::seconds(60);
  TDisplayServices display;
  display.IsDisplayUsable = [] { return true; };
  display.MoveMouse = [](int x, int) {
    // A move to x == -1 is what the test counts as one draw.
    if (x == -1) {
      std::lock_guard<std::mutex> lock(Draws().mutex);
      ++Draws().count;
      Draws().changed.notify_all();
    }
    return 5;
  };
  RegisterDisplayServices(display);
  {
    std::lock_guard<std::mutex> lock(Draws().mutex);
    Draws().count = 0;
  }
  TPlatformHost* hostObject = TPlatformHost::Create(nullptr, nullptr, "", 1, true);
  TPlatform* app = new TPlatform(hostObject);
  {
    std::unique_lock<std::mutex> lock(Draws().mutex);
    // Waits for three draws, so redrawing is repeated rather than happening only once.
    EXPECT_TRUE(Draws().changed.wait_for(lock, kPatience, [] { return Draws().count >= 3; }));
  }
  DestroyPlatform(app);
  // Shutdown joins the thread: nothing draws during several of its refresh periods afterwards.
  std::unique_lock<std::mutex> lock(Draws().mutex);
  // The count right after teardown; any later draw would change it.
  int after = Draws().count;
  // Four refresh periods with no new draw show the thread stopped at teardown.
  EXPECT_FALSE(Draws().changed.wait_for(lock, std::chrono::milliseconds(4 * kCursorRefreshMs),
                                        [after] { return Draws().count != after; }));
}
}  // namespace startupthreadstest

namespace startupthreadstest {
TEST_F(StartupTest, HarnessBesideTheProgramMayReplaceTheCommandLineAndHearsTheEnd) {
  int gameEnd = -1, hostEnd = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  ::setenv("MG_TEST_HARNESS_WINDOW", std::to_string(hostEnd).c_str(), 1);
  // The harness sits beside the program, where start-up looks for it.
  std::filesystem::copy_file(MG_TEST_HARNESS_LIB, root / "app" / "zqHarness.so");

  host.Push(ScriptedHost::Make(MessageType::Close));
  int exitCode = 1;
  ASSERT_TRUE(Run("", exitCode));
  // The harness replaced the empty command line with its own.
  EXPECT_EQ(View().commandLine, "--multiple options=harness=1");
  EXPECT_EQ(View().settings.at("harness"), "1");

  platform::HostWindow window(gameEnd);
  platform::UserMessage record;
  // Exactly one record arrives on the game end at shutdown, with this message value and both
  // parameters zero.
  ASSERT_EQ(window.Receive(record), platform::ReceiveResult::Record);
  EXPECT_EQ(record.message, 0x0012u);
  EXPECT_EQ(record.wparam, 0u);
  EXPECT_EQ(record.lparam, 0u);
  ::unsetenv("MG_TEST_HARNESS_WINDOW");
  platform::CloseHandle(gameEnd);
  platform::CloseHandle(hostEnd);
}

// The harness runs inside the program before anything else: it passes the same check as every
// library the program loads.
TEST_F(StartupTest, TheHarnessRunsOnlyWhenNoOtherUserCouldHavePutItThere) {
  namespace fs = std::filesystem;
  // The marker library records its own name here whenever it is loaded.
  testsupport::MarkerRecord marker;
  const fs::path app = root / "app";
  const fs::path harness = app / "zqHarness.so";
  const fs::path outside = root / "outside";
  const struct {
    const char* what;
    std::function<bool()> arrange;
    const char* reason;  // null: loaded
  } cases[] = {
      {"anyone may write it",
       [&] {
         // Mode 0666 lets any user write the library.
         testsupport::CopyMarkerLibrary(harness, 0666);
         return true;
       },
       "is not a file only its owner may change"},
      {"owned by another user",
       [&] {
         testsupport::CopyMarkerLibrary(harness, 0644);
         return testsupport::GiveToAnotherUser(harness);
       },
       "belongs to another user"},
      {"in a program folder anyone may write",
       [&] {
         testsupport::CopyMarkerLibrary(harness, 0644);
         fs::permissions(app, fs::perms::all);
         return true;
       },
       "is in a folder other users may change"},
      {"a link to a file in a world-writable folder outside",
       [&] {
         testsupport::CopyMarkerLibrary(outside / "zqHarness.so", 0644);
         fs::permissions(outside, fs::perms::all);
         fs::create_symlink(outside / "zqHarness.so", harness);
         return true;
       },
       "leads out of the program's folder"},
      {"only its owner may change it",
       [&] {
         testsupport::CopyMarkerLibrary(harness, 0644);
         return true;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(harness);
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    marker.Clear();
    // A case that could not be arranged, such as a failed change of owner, is skipped.
    if (!c.arrange()) continue;
    host.Push(ScriptedHost::Make(MessageType::Close));
    int exitCode = 1;
    ASSERT_TRUE(Run("-x", exitCode));
    // The command line is unchanged whether or not the marker library loads.
    EXPECT_EQ(View().commandLine, "-x");
    // The marker appears only in the case with no reason, the one where the harness must load.
    EXPECT_EQ(marker.Text().find("zqHarness.so") != std::string::npos, c.reason == nullptr) << marker.Text();
    std::string text = testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt");
    if (c.reason) {
      EXPECT_NE(text.find("ERROR: test harness: " + harness.string() + " " + c.reason + ", skipped"), std::string::npos)
          << text;
    }
  }
}

TEST_F(StartupTest, HarnessOutsideTheProgramsFolderIsNeverLoaded) {
  // The current folder is not the program's folder: a library planted there stays unused.
  std::filesystem::copy_file(MG_TEST_HARNESS_LIB, root / "elsewhere" / "zqHarness.so");
  host.Push(ScriptedHost::Make(MessageType::Close));
  int exitCode = 1;
  ASSERT_TRUE(Run("-x", exitCode));
  // The unchanged command line shows that no harness ran.
  EXPECT_EQ(View().commandLine, "-x");
}
}  // namespace startupthreadstest
