// The shipped program ended from outside: SIGTERM at the main menu, in a room, after a script of any kind (the
// main loop, a page, a page's call, a room, an animation file) ran into a loop and was stopped by its budget with
// the error dialog, and in a program its parent started with the termination signals blocked. Each run is a private
// copy of the installation with its own data folder, headless on SDL's dummy drivers; the program must be gone soon
// after, with status 0, by its own main loop, and its preference file must read back whole.
#include "core/platform.h"
#include "core/prefs.h"
#include "core/settings.h"
#include "core/settingkeys.h"
#include "tests/support/childprocess.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous limits: they catch a program that never starts or never ends, and measure nothing.
constexpr auto kReadyTimeout = 90s;
constexpr auto kGoneTimeout = 20s;

// The main loop as shipped, but straight into a new game in the first room.
constexpr const char* kRoomLoop = R"(
return function()
  Pause(100)
  CreateNewUser("Tess")
  SetCurrentUser(0)
  if SetStartMode(STARTMODE.NEW) then DoModal("scripts/game.lua") end
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end
)";

// A new game in the first room, and the main loop waits on whatever becomes of it: the program ends only by
// the signal.
constexpr const char* kRoomWait = R"(
return function()
  Pause(100)
  CreateNewUser("Tess")
  SetCurrentUser(0)
  if SetStartMode(STARTMODE.NEW) then DoModal("scripts/game.lua") end
  while true do WaitForMessage() end
end
)";

// A profile is made and stored, then the main loop itself never gives control back.
constexpr const char* kStuckLoop = R"(
return function()
  Pause(100)
  CreateNewUser("Tess")
  SetCurrentUser(0)
  dfSetStatus("looping")
  while true do end
end
)";

// A change to one file of the installed assets: the first `find` becomes `replace`.
struct Edit {
  const char* file = nullptr;
  const char* find = nullptr;
  const char* replace = nullptr;
};

struct Case {
  const char* name;
  const char* mainLoop;  // null: the shipped one
  const char* ready;     // a log text that shows the program got there
  int users;             // profiles the stored preferences hold afterwards
  bool answered;         // the main loop takes the quit itself
  bool blocked = false;  // started with SIGTERM, SIGINT and SIGHUP blocked, as some launchers leave them
  Edit edit = {};
};

// The error dialog's log line for a script stopped by its budget, under the dialog's title.
#define STOPPED(title) "GLOBAL LUA ERROR:" title ":script ran past its budget of instructions or time"

const Case kCases[] = {
    {"at the main menu", nullptr, "audio/music/mainmenumusic", 0, true},
    {"in a room", kRoomLoop, "audio/music/meadow", 1, true},
    {"in a script that loops", kStuckLoop, STOPPED("script execute"), 1, true},
    {"started with the signals blocked", nullptr, "audio/music/mainmenumusic", 0, true, true},
    {"a page that loops at its top",
     nullptr,
     STOPPED("script load"),
     0,
     true,
     false,
     {"scripts/mainmenu.lua", "ReadFile(", "while true do end ReadFile("}},
    {"a page's call that loops",
     nullptr,
     STOPPED("TChoosePlayer"),
     0,
     true,
     false,
     {"scripts/chooseplayer.lua", "function UpdatePlayerChoices(current, count, names)",
      "function UpdatePlayerChoices(current, count, names) while true do end"}},
    {"the icon strip's generator loops",
     kRoomLoop,
     STOPPED("tIconStrip::init"),
     1,
     true,
     false,
     {"scripts/game.lua", "local function IconCommand(bag, i)",
      "local function IconCommand(bag, i) while true do end"}},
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
};

// The program's folder: the binary linked (or copied) beside a copy of its assets.
fs::path Install(const fs::path& root, const char* mainLoop, const Edit& edit) {
  fs::path built = fs::path(MG_BINARY_DIR) / "game";
  fs::path app = root / "app";
  fs::create_directories(app);
  std::error_code linkError;
  fs::create_hard_link(built / "quillmarsh", app / "quillmarsh", linkError);
  if (linkError) fs::copy_file(built / "quillmarsh", app / "quillmarsh");
  fs::copy(built / "assets", app / "assets", fs::copy_options::recursive);
  if (mainLoop) testsupport::WriteFileBytes(app / "assets" / "scripts" / "mainloop.lua", mainLoop);
  if (edit.file) {
    fs::path file = app / "assets" / edit.file;
    std::string text = testsupport::ReadFileBytes(file);
    size_t at = text.find(edit.find);
    EXPECT_NE(at, std::string::npos) << edit.file << " has no " << edit.find;
    if (at != std::string::npos) text.replace(at, std::strlen(edit.find), edit.replace);
    testsupport::WriteFileBytes(file, text);
  }
  return app;
}

std::string EncryptionKey(const fs::path& app) {
  std::string settings = testsupport::ReadFileBytes(app / "assets" / "settings.xml");
  std::smatch match;
  return std::regex_search(settings, match, std::regex("<encryptionkey>([^<]*)</encryptionkey>")) ? match[1].str()
                                                                                                  : std::string();
}

bool WaitForText(const fs::path& file, const std::string& text, pid_t child) {
  auto end = std::chrono::steady_clock::now() + kReadyTimeout;
  while (std::chrono::steady_clock::now() < end) {
    if (testsupport::ReadFileBytes(file).find(text) != std::string::npos) return true;
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class TerminationTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    if (m_child > 0) {
      kill(m_child, SIGKILL);
      testsupport::WaitForChild(m_child, 5s);
    }
    Settings::Clear();
  }

  pid_t m_child = 0;
};

TEST_P(TerminationTest, SigtermEndsTheProgramWithItsFilesWhole) {
  const Case& c = GetParam();
  ASSERT_TRUE(fs::exists(fs::path(MG_BINARY_DIR) / "game" / "quillmarsh"));
  testsupport::TempFolder folder("mg_sigterm_");
  fs::path app = Install(folder.Root(), c.mainLoop, c.edit);
  fs::path home = folder.Root() / "home";
  fs::create_directories(home);
  std::vector<std::string> environment = {
      "SDL_VIDEODRIVER=dummy",
      "SDL_AUDIODRIVER=dummy",
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + home.string(),
  };
  // The child inherits the mask of the thread that forks it, and keeps it through exec.
  sigset_t terminating, before;
  sigemptyset(&terminating);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&terminating, signal);
  if (c.blocked) pthread_sigmask(SIG_BLOCK, &terminating, &before);
  m_child = testsupport::SpawnChild({(app / "quillmarsh").string(), "--multiple"}, environment, app);
  if (c.blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_GT(m_child, 0);

  // The data folder is named after the publisher and the title; the log is found by name.
  fs::path data = home / "data" / "Tallowick" / "quillmarsh";
  fs::path log = data / "logfile.txt";
  ASSERT_TRUE(WaitForText(log, c.ready, m_child)) << c.name << ": never got there\n" << testsupport::ReadFileBytes(log);
  ASSERT_EQ(kill(m_child, SIGTERM), 0);
  int status = testsupport::WaitForChild(m_child, kGoneTimeout);
  if (status != testsupport::kChildStillRunning) m_child = 0;
  std::string text = testsupport::ReadFileBytes(log);
  EXPECT_EQ(status, 0) << c.name << "\n" << text;
  EXPECT_NE(text.find("Signal 15: quitting"), std::string::npos) << c.name;
  // Only a main loop that never came back is left behind, with one line to say so.
  EXPECT_EQ(text.find("GameMain: quit") != std::string::npos, c.answered) << c.name << "\n" << text;
  EXPECT_EQ(text.find("did not take signal 15") != std::string::npos, !c.answered) << c.name << "\n" << text;
  EXPECT_EQ(text.find("quitverify"), std::string::npos) << c.name;

  // The stored preferences read back whole, under the key the program filed them with.
  std::string bytes = testsupport::ReadFileBytes(data / "prefs.dat");
  ASSERT_FALSE(bytes.empty()) << c.name;
  EXPECT_FALSE(fs::exists(data / "prefs.dat.tmp")) << c.name;
  TPlatform::SetConfig(kEncryptionKeySetting, EncryptionKey(app).c_str());
  TPlatform::SetConfig(kInstallKeySetting, (app.string() + "/").c_str());
  TPrefs prefs(false);
  prefs.LoadBytes(bytes, false);
  EXPECT_FALSE(prefs.IsDamaged()) << c.name;
  EXPECT_EQ(prefs.GetUserCount(), c.users) << c.name;
  if (c.users > 0) {
    EXPECT_EQ(prefs.GetString("name", "", 0), "Tess") << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Program, TerminationTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
