// The shipped program ended from outside: SIGTERM at the main menu, in a room, after a script of any kind (the
// main loop, a page, a page's call, a page's finalizer, a room, an animation file) ran into a loop and was stopped by
// its budget with the error dialog, while a script (the main loop, a room, a room's library call) runs away on a core
// shared with a busy loop, in a program its parent started with the termination signals blocked, while its host holds
// it suspended, and after an award was earned; after an honest script's slow step at the main menu, and after a room
// that builds 100 MB, fails with an error of that size or loops, each on a busy core, the main loop going on; its
// window destroyed by another X client (in a room, on a screen where nothing is drawn, while its host holds it
// suspended), and closed as a window manager closes it (the question answered "yes"); the quit from the menu is the
// next start's own end. Each run is a private copy of the installation with its own data folder, headless on SDL's
// dummy drivers (or on a private X server); the program must be gone soon after, with status 0, by its own main loop,
// its preference and score files must read back whole, and nothing may be written outside its data folder.
#include "core/entry.h"
#include "core/prefs.h"
#include "core/settings.h"
#include "core/settingkeys.h"
#include "script/budget.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include "tests/support/xserverfixture.h"

#include <X11/keysym.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace terminationtest {

namespace fs = std::filesystem;
using namespace shippedprogram;
using namespace std::chrono_literals;

// Generous limits: they catch a program that never starts or never ends, and measure nothing.
constexpr auto kReadyTimeout = 90s;
constexpr auto kGoneTimeout = 20s;
// The sound every page makes as it opens.
constexpr const char* kPageSound = "PlaySFX(audio/sfx/window_in)";

// The main loop as shipped, but straight into a new game in the first room.
const std::string kRoomLoop = MainLoop(std::string(kMakeTess) + kNewGame + kQuit);

// A profile is made and stored, then nothing is ever shown: no page, no room, nothing drawn.
const std::string kIdleLoop = MainLoop(std::string(kMakeTess) + "  dfSetStatus(\"idle\")\n" + kWaitForever);

// A profile is made and stored, then the main loop itself never gives control back.
const std::string kStuckLoop = MainLoop(std::string(kMakeTess) + "  dfSetStatus(\"looping\")\n  while true do end\n");

// A profile is made and an award earned, then the menu as shipped.
const std::string kAwardLoop =
    MainLoop(std::string(kMakeTess) + kEarnGateAward + "  DoModal(\"scripts/mainmenu.lua\")\n");

// The next start says which awards it finds earned, and quits.
constexpr const char* kAwardCheckLoop = R"(
return function()
  Pause(100)
  SetCurrentUser(0)
  local names = ""
  for i = 0, NumEarnedMedals() - 1 do names = names .. " " .. GetMedalName(i) end
  dfSetStatus("earned:" .. names)
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end
)";

// A new game whose page is built as the shipped main loop builds it, in a run of the main loop's own with the
// page's file a run inside it, the room loading inside that; it says so once the page is built, in that same run:
// a main loop the room's cost stopped never gets there.
const std::string kRoomPageLoop = MainLoop(std::string(kMakeTess) +
                                           "  if SetStartMode(STARTMODE.NEW) then\n"
                                           "    local id = PushModal(\"scripts/game.lua\")\n"
                                           "    ReadFile(\"scripts/game.lua\")\n"
                                           "    DoFitToChildren()\n"
                                           "    dfSetStatus(\"page built\")\n"
                                           "    WaitForCloseMessage(id)\n"
                                           "  end\n" +
                                           kQuit);

// How the program is ended.
enum class Route {
  kSignal,           // SIGTERM
  kWindowDestroyed,  // another X client destroys its window
  kCloseButton,      // the window manager's close request, the question answered "yes" with Return
};

struct Case {
  const char* name;
  std::string mainLoop;  // empty: the shipped one
  const char* ready;     // a log text that shows the program got there
  int users;             // profiles the stored preferences hold afterwards
  bool answered;         // the main loop takes the quit itself
  bool blocked = false;  // started with SIGTERM, SIGINT and SIGHUP blocked, as some launchers leave them
  Edit edit = {};
  Route route = Route::kSignal;
  bool suspended = false;        // a host plug-in holds the game suspended when the end comes
  bool award = false;            // the award earned must be there at the next start
  int status = 0;                // the status the program ends with
  bool sharedCore = false;       // the program shares one core with a busy loop
  const char* logged = nullptr;  // a log text that must be there by the end
  const char* never = nullptr;   // one that must not
  bool once = false;             // the ready text stands there once
};

// The error dialog's log line for a script stopped by its budget, under the dialog's title.
#define STOPPED(title) "GLOBAL LUA ERROR:" title ":script ran past its budget of instructions or time"

// The log line of a main loop that died of what its scripts spent.
constexpr const char* kMainLoopDied = "ERROR: the game's main loop was stopped";
// Logged as a room starts to load, before its script runs.
constexpr const char* kRoomLoads = "MET_BeginScene(meadow)";

const Case kCases[] = {
    {"at the main menu", "", "audio/music/mainmenumusic", 0, true},
    {"in a room", kRoomLoop, "audio/music/meadow", 1, true},
    // The main loop itself stopped: the run ends with a status of its own, however it ends.
    {"in a script that loops",
     kStuckLoop,
     STOPPED("script execute"),
     1,
     true,
     false,
     {},
     Route::kSignal,
     false,
     false,
     kMainLoopStoppedExitCode},
    {"started with the signals blocked", "", "audio/music/mainmenumusic", 0, true, true},
    {"a page that loops at its top",
     "",
     STOPPED("script load"),
     0,
     true,
     false,
     {"scripts/mainmenu.lua", "ReadFile(", "while true do end ReadFile("}},
    {"a page's call that loops",
     "",
     STOPPED("TChoosePlayer"),
     0,
     true,
     false,
     {"scripts/chooseplayer.lua", "function UpdatePlayerChoices(current, count, names)",
      "function UpdatePlayerChoices(current, count, names) while true do end"}},
    // The game page is built inside the main loop's own run: every stopped generator spends half of what
    // that run has left, and the loop dies of it while the page is built. The signal comes once it has died.
    {"the icon strip's generator loops",
     kRoomLoop,
     kMainLoopDied,
     1,
     true,
     false,
     {"scripts/game.lua", "local function IconCommand(bag, i)", "local function IconCommand(bag, i) while true do end"},
     Route::kSignal,
     false,
     false,
     kMainLoopStoppedExitCode},
    {"an animation file loops at its top",
     kRoomLoop,
     STOPPED("script execute"),
     1,
     true,
     false,
     {"quest/vesna/vesna.xml", "<script>", "<script>while true do end\n"}},
    {"an animation file's function loops",
     kRoomLoop,
     STOPPED("script execute"),
     1,
     true,
     false,
     {"quest/vesna/vesna.xml", "function DoStandS() frames{1} end", "function DoStandS() while true do end end"}},
    // Few instructions, each costly: the time bound stops it.
    {"a room loops on a costly call",
     kRoomLoop,
     STOPPED("script execute"),
     1,
     true,
     false,
     {"quest/meadow.lua", "local kGateImage", "while true do local s = string.rep('x', 1000000) end local kGateImage"}},
    // The signal comes while a script runs away, sharing its core with a busy loop: the script would run on
    // for seconds of its budget, far past the signal's time on a busy core, and is stopped at once instead.
    // A main loop stopped that way ends the run as any quit does.
    {"signalled while the main loop loops, on a busy core",
     kStuckLoop,
     "MET_RELAY(looping)",
     1,
     true,
     false,
     {},
     Route::kSignal,
     false,
     false,
     0,
     true},
    {"signalled while a room loops, on a busy core",
     kRoomLoop,
     kRoomLoads,
     1,
     true,
     false,
     {"quest/meadow.lua", "local kGateImage", "while true do end local kGateImage"},
     Route::kSignal,
     false,
     false,
     0,
     true},
    // One library call that tries a pattern at every position of a text: no instruction runs meanwhile. The text
    // is small, so what comes before the call (the room runs twice) takes no time on a loaded machine.
    {"signalled while a room's library call works, on a busy core",
     kRoomLoop,
     kRoomLoads,
     1,
     true,
     false,
     {"quest/meadow.lua", "local kGateImage", "string.find(string.rep('x', 4000000), '.-y') local kGateImage"},
     Route::kSignal,
     false,
     false,
     0,
     true},
    // An honest script whose first step is slow, or whose room is costly: the budget stops none of them, and a
    // room's failure, whatever it costs, costs that room only: the main loop goes on.
    {"a slow step at the top of the main menu",
     "",
     "audio/music/mainmenumusic",
     0,
     true,
     false,
     {"scripts/mainmenu.lua", "ReadFile(",
      "local s = string.rep('x', 5e7) local n = 0 for i = 1, 5e6 do n = n + i end ReadFile("},
     Route::kSignal,
     false,
     false,
     0,
     false,
     nullptr,
     kScriptBudgetMessage},
    // A finalizer that loops, run by the collection the page asks for: its budget stops it, the page goes on and
    // the menu comes up, the stop told once.
    {"a page's finalizer loops",
     "",
     STOPPED("script finalizer"),
     0,
     true,
     false,
     {"scripts/mainmenu.lua", "ReadFile(",
      "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end p = nil collectgarbage() "
      "ReadFile("},
     Route::kSignal,
     false,
     false,
     0,
     false,
     "audio/music/mainmenumusic",
     kMainLoopDied,
     true},
    // Finalizers that each make more of their kind before their budget stops them: the page goes on, and the end
    // runs them within the time the signal leaves, so the program takes its signal and ends itself.
    {"a page's finalizers multiply",
     "",
     STOPPED("script finalizer"),
     0,
     true,
     false,
     {"scripts/mainmenu.lua", "ReadFile(",
      "local function F() while true do local p = newproxy(true) getmetatable(p).__gc = F end end "
      "local p = newproxy(true) getmetatable(p).__gc = F p = nil collectgarbage() ReadFile("},
     Route::kSignal,
     false,
     false,
     0,
     false,
     "audio/music/mainmenumusic",
     "did not end within"},
    {"a room building 100 MB, on a busy core",
     kRoomPageLoop,
     "MET_RELAY(page built)",
     1,
     true,
     false,
     {"quest/meadow.lua", "local kGateImage", "local s = string.rep('a', 1e8) local kGateImage"},
     Route::kSignal,
     false,
     false,
     0,
     true,
     "audio/music/meadow",
     kScriptBudgetMessage},
    {"a room failing with an error of 100 MB, on a busy core",
     kRoomPageLoop,
     "MET_RELAY(page built)",
     1,
     true,
     false,
     {"quest/meadow.lua", "local kGateImage", "error(string.rep('E', 1e8)) local kGateImage"},
     Route::kSignal,
     false,
     false,
     0,
     true,
     // Its reason: the message, or the memory its position added to it took past the ceiling.
     "FILENAME quest/meadow.lua failed: ",
     kMainLoopDied},
    {"a room that loops, on a busy core",
     kRoomPageLoop,
     "MET_RELAY(page built)",
     1,
     true,
     false,
     {"quest/meadow.lua", "local kGateImage", "while true do end local kGateImage"},
     Route::kSignal,
     false,
     false,
     0,
     true,
     "FILENAME quest/meadow.lua failed: script ran past its budget",
     kMainLoopDied},
    {"while its host holds it suspended", kRoomLoop, "audio/music/meadow", 1, true, false, {}, Route::kSignal, true},
    {"after an award was earned",
     kAwardLoop,
     "audio/music/mainmenumusic",
     1,
     true,
     false,
     {},
     Route::kSignal,
     false,
     true},
    {"at the main menu, its window destroyed",
     "",
     "audio/music/mainmenumusic",
     0,
     true,
     false,
     {},
     Route::kWindowDestroyed},
    {"in a room, its window destroyed", kRoomLoop, "audio/music/meadow", 1, true, false, {}, Route::kWindowDestroyed},
    {"nothing drawn, its window destroyed", kIdleLoop, "MET_RELAY(idle)", 1, true, false, {}, Route::kWindowDestroyed},
    {"while its host holds it suspended, its window destroyed",
     kRoomLoop,
     "audio/music/meadow",
     1,
     true,
     false,
     {},
     Route::kWindowDestroyed,
     true},
    {"after an award was earned, its window destroyed",
     kAwardLoop,
     "audio/music/mainmenumusic",
     1,
     true,
     false,
     {},
     Route::kWindowDestroyed,
     false,
     true},
    {"after an award was earned, closed",
     kAwardLoop,
     "audio/music/mainmenumusic",
     1,
     true,
     false,
     {},
     Route::kCloseButton,
     false,
     true},
};

// Counts the times the text stands in the file.
size_t Occurrences(const fs::path& file, const std::string& text) {
  std::string bytes = testsupport::ReadFileBytes(file);
  size_t count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
  return count;
}

// What a window manager sends when its close button is pressed.
void SendCloseRequest(Display* display, Window window) {
  XEvent close = {};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
}

class TerminationTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    if (m_child > 0) {
      kill(m_child, SIGKILL);
      testsupport::WaitForChild(m_child, 5s);
    }
    if (m_busy > 0) {
      kill(m_busy, SIGKILL);
      testsupport::WaitForChild(m_busy, 5s);
    }
    m_x.Stop();
    Settings::Clear();
  }

  // Starts the program in `app` with the data folders under `home` and `work` as its current
  // folder; on the private X server when `x` is set.
  void Start(const fs::path& app, const fs::path& home, const fs::path& work, bool x, bool blocked,
             std::vector<std::string> more, bool sharedCore = false) {
    if (x) {
      // SDL's X backend leaves D-Bus's connection behind at exit; nothing else is excused.
      fs::path suppressions = home / "lsan.supp";
      testsupport::WriteFileBytes(suppressions, "leak:libdbus-1.so\n");
      more.insert(more.begin(),
                  {"DISPLAY=" + m_x.GetName(), "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
                   "SDL_FRAMEBUFFER_ACCELERATION=0", "LSAN_OPTIONS=suppressions=" + suppressions.string()});
    }
    // Children inherit the affinity of the thread that forks them: the program and a busy loop on the
    // first core this test may use.
    cpu_set_t before;
    if (sharedCore) {
      ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
          CPU_SET(cpu, &one);
          break;
        }
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
      m_busy = testsupport::SpawnChild({"/bin/sh", "-c", "while :; do :; done"}, {}, work);
    }
    m_child = shippedprogram::Start(app, home, {.environment = more, .work = work, .blocked = blocked});
    if (sharedCore) {
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof before, &before), 0);
    }
  }

  // Waits for the child's end; its status.
  int WaitForEnd() {
    int status = testsupport::WaitForChild(m_child, kGoneTimeout);
    if (status != testsupport::kChildStillRunning) m_child = 0;
    return status;
  }

  pid_t m_child = 0;
  pid_t m_busy = 0;     // the busy loop that shares the program's core
  int m_endedWith = 0;  // the status of a child reaped while keys were sent to it
  testsupport::PrivateXServer m_x;
};

TEST_P(TerminationTest, EndsWithItsFilesWholeAndNothingWrittenOutsideItsDataFolder) {
  const Case& c = GetParam();
  ASSERT_TRUE(IsBuilt());
  const bool x = c.route != Route::kSignal;
  if (x && !fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  if (x) {
    ASSERT_TRUE(m_x.Start("1024x768x24")) << "no X server came up";
  }
  testsupport::TempFolder folder("mg_sigterm_");
  fs::path app = Install(folder.Root() / "app", c.mainLoop, c.edit);
  fs::path home = folder.Root() / "home";
  fs::create_directories(home);
  // Started from a folder of its own: the program must write nothing into its current folder.
  fs::path work = folder.Root() / "work";
  fs::create_directories(work);
  std::vector<std::string> more;
  const fs::path record = folder.Root() / "plugin.txt";
  const fs::path hold = folder.Root() / "suspend";
  if (c.suspended) {
    // Plug-ins are found at the top of the installation's "assets" folder.
    fs::path plugin = app / "assets" / "sample.zqmod.so";
    fs::copy_file(fs::path(MG_TEST_PLUGIN_DIR) / "sample.zqmod.so", plugin);
    fs::permissions(plugin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    more = {"MG_PLUGIN_RECORD=" + record.string(), "MG_PLUGIN_SUSPEND=" + hold.string()};
  }
  // The data folder is named after the publisher and the title; the log is found by name.
  fs::path data = DataFolder(home);
  const std::map<std::string, uintmax_t> outside = FilesUnder(folder.Root(), data);
  Start(app, home, work, x, c.blocked, more, c.sharedCore);
  ASSERT_GT(m_child, 0);

  fs::path log = data / "logfile.txt";
  ASSERT_TRUE(WaitForText(log, c.ready, m_child, kReadyTimeout)) << c.name << ": never got there\n"
                                                                 << testsupport::ReadFileBytes(log);
  if (c.suspended) {
    // The host holds the game; the end comes while the pump waits for it to let go.
    testsupport::WriteFileBytes(hold, "");
    ASSERT_TRUE(WaitForText(record, "\nHolding\n", m_child, kReadyTimeout)) << c.name;
  }
  if (c.route == Route::kSignal) {
    ASSERT_EQ(kill(m_child, SIGTERM), 0);
  } else {
    Display* display = m_x.GetDisplay();
    Window window = testsupport::FindNamedWindow(display, DefaultRootWindow(display), "Quillmarsh");
    ASSERT_NE(window, 0u) << c.name;
    if (c.route == Route::kWindowDestroyed) {
      XDestroyWindow(display, window);
      XSync(display, False);
    } else {
      // The question opens as every page does, with its sound; Return answers its default, "yes".
      const size_t pages = Occurrences(log, kPageSound);
      SendCloseRequest(display, window);
      auto end = std::chrono::steady_clock::now() + kReadyTimeout;
      while (Occurrences(log, kPageSound) == pages && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
      ASSERT_GT(Occurrences(log, kPageSound), pages) << c.name << ": no question\n" << testsupport::ReadFileBytes(log);
      // Keys sent after the program has gone fail at the server: not this process's end.
      XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      for (int tries = 0; tries < 100 && m_child > 0; ++tries) {
        testsupport::SendKey(display, window, XK_Return);
        std::this_thread::sleep_for(200ms);
        int childStatus = 0;
        if (waitpid(m_child, &childStatus, WNOHANG) == m_child) {
          m_child = 0;
          m_endedWith = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -WTERMSIG(childStatus);
        }
      }
      XSync(display, False);
      XSetErrorHandler(before);
    }
  }
  int status = m_child > 0 ? WaitForEnd() : m_endedWith;
  std::string text = testsupport::ReadFileBytes(log);
  EXPECT_EQ(status, c.status) << c.name << "\n" << text;
  if (c.route == Route::kSignal) {
    EXPECT_NE(text.find("Signal 15: quitting"), std::string::npos) << c.name;
  } else if (c.route == Route::kWindowDestroyed) {
    EXPECT_NE(text.find("Quitting: the main window was destroyed from outside"), std::string::npos) << c.name << text;
  }
  if (c.logged) {
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.name << "\n" << text;
  }
  if (c.never) {
    EXPECT_EQ(text.find(c.never), std::string::npos) << c.name << "\n" << text;
  }
  if (c.once) {
    EXPECT_EQ(Occurrences(log, c.ready), 1u) << c.name << "\n" << text;
  }
  // Only a main loop that never came back is left behind, with one line to say so.
  EXPECT_EQ(text.find("GameMain: quit") != std::string::npos, c.answered) << c.name << "\n" << text;
  EXPECT_EQ(text.find("did not take signal 15") != std::string::npos, !c.answered) << c.name << "\n" << text;
  if (c.route != Route::kCloseButton) {
    EXPECT_EQ(text.find("quitverify"), std::string::npos) << c.name;
  }
  EXPECT_EQ(text.find("TPrefs::Save"), std::string::npos) << c.name << "\n" << text;

  // Nothing outside the data folder was written: not into the program's folder, not into the
  // folder it was started from, nowhere else under the scratch folder.
  std::map<std::string, uintmax_t> after = FilesUnder(folder.Root(), data);
  if (c.suspended) after.erase(record.string()), after.erase(hold.string());
  if (x) after.erase((home / "lsan.supp").string());
  EXPECT_EQ(after, outside) << c.name;

  // The stored preferences read back whole, under the key the program filed them with.
  std::string bytes = testsupport::ReadFileBytes(data / "prefs.dat");
  ASSERT_FALSE(bytes.empty()) << c.name;
  EXPECT_FALSE(fs::exists(data / "prefs.dat.tmp")) << c.name;
  const std::string key = entrytest::InstalledEncryptionKey(app);
  ReadAsInstalledIn(app);
  {
    TPrefs prefs(false);
    prefs.LoadBytes(bytes, false);
    EXPECT_FALSE(prefs.IsDamaged()) << c.name;
    EXPECT_EQ(prefs.GetUserCount(), c.users) << c.name;
    if (c.users > 0) {
      EXPECT_EQ(prefs.GetString("name", "", 0), "Tess") << c.name;
    }
    // The play time is stored by the save at the very end only: a program ended before its
    // shutdown (the time limit's exit) has none.
    EXPECT_EQ(!prefs.GetString(kPlayTimeKey, "", -1).empty(), c.answered) << c.name;
  }
  if (!c.award) return;

  // The award earned and the score it gave are in the score file and read back at the next start.
  std::string scores = entrytest::ScoreDocument(key.c_str(), testsupport::ReadFileBytes(data / "hiscore.dat"));
  EXPECT_NE(scores.find("medalname=\"award_gate\""), std::string::npos) << scores;
  const std::string score = entrytest::RowAttribute(scores, "name=\"Tess\"", "score");
  ASSERT_FALSE(score.empty()) << scores;
  EXPECT_GT(std::stoi(score), 0) << scores;
  testsupport::WriteFileBytes(app / "assets" / "scripts" / "mainloop.lua", kAwardCheckLoop);
  Start(app, home, work, false, false, {});
  ASSERT_GT(m_child, 0);
  EXPECT_EQ(WaitForEnd(), 0);
  text = testsupport::ReadFileBytes(log);
  EXPECT_NE(text.find("MET_RELAY(earned: award_gate)"), std::string::npos) << text;
  std::map<std::string, uintmax_t> afterQuit = FilesUnder(folder.Root(), data);
  afterQuit.erase((app / "assets" / "scripts" / "mainloop.lua").string());
  if (x) afterQuit.erase((home / "lsan.supp").string());
  if (c.suspended) afterQuit.erase(record.string()), afterQuit.erase(hold.string());
  after.erase((app / "assets" / "scripts" / "mainloop.lua").string());
  EXPECT_EQ(afterQuit, after) << c.name;
  EXPECT_EQ(entrytest::ScoreDocument(key.c_str(), testsupport::ReadFileBytes(data / "hiscore.dat")), scores);
}

// The processes whose parent is `pid` (its main thread's children).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::string list =
      testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) children.push_back(pid_t(std::stoi(list.substr(at, end - at))));
    at = end + 1;
  }
  return children;
}

// A process that still runs: one that has ended but waits to be reaped by whoever adopted it
// does not count.
bool IsRunning(pid_t pid) {
  std::string stat = testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

// The box a broken installation shows waits for a click; a request to end the program closes it and the run
// ends with the box's status, and nothing the program started stays behind, not even after SIGKILL.
TEST_F(TerminationTest, TheBrokenInstallationBoxEndsWithTheProgram) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(IsBuilt());
  ASSERT_TRUE(m_x.Start("1024x768x24")) << "no X server came up";
  struct Row {
    const char* name;
    int signal;
    bool blocked;
    int status;
  };
  const Row rows[] = {
      {"SIGTERM", SIGTERM, false, kBrokenInstallationExitCode & 0xFF},
      {"SIGINT", SIGINT, false, kBrokenInstallationExitCode & 0xFF},
      {"SIGTERM, started with the signals blocked", SIGTERM, true, kBrokenInstallationExitCode & 0xFF},
      {"SIGKILL", SIGKILL, false, -SIGKILL},
  };
  Display* display = m_x.GetDisplay();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempFolder folder("mg_boxend_");
    fs::path app = Install(folder.Root() / "app", "this is ((( not a script\n");
    fs::path home = folder.Root() / "home";
    fs::create_directories(home);
    Start(app, home, home, true, row.blocked, {});
    ASSERT_GT(m_child, 0);
    Window box = 0;
    auto end = std::chrono::steady_clock::now() + kReadyTimeout;
    while (!box && std::chrono::steady_clock::now() < end && waitpid(m_child, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(50ms);
      box = testsupport::FindNamedWindow(display, DefaultRootWindow(display), "Error");
    }
    ASSERT_NE(box, 0u) << "no box came up (the X server needs core fonts for it)";
    const std::vector<pid_t> children = ChildrenOf(m_child);
    ASSERT_EQ(kill(m_child, row.signal), 0);
    EXPECT_EQ(WaitForEnd(), row.status);
    // Whoever adopts the box's process may be slow to reap it; its end is what counts.
    for (pid_t child : children) {
      auto gone = std::chrono::steady_clock::now() + kGoneTimeout;
      while (IsRunning(child) && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(IsRunning(child)) << "process " << child << " outlived the program";
      if (IsRunning(child)) kill(child, SIGKILL);
    }
    if (row.signal != SIGKILL) {
      std::string text = testsupport::ReadFileBytes(LogFile(home));
      EXPECT_NE(text.find("ERROR: broken installation"), std::string::npos) << text;
      EXPECT_EQ(text.find("within 2000 ms; exiting"), std::string::npos) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Program, TerminationTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace terminationtest
