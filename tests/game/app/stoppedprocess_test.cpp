// The shipped program stopped (SIGSTOP) and continued while its scripts run, as a loaded machine, a
// debugger or a laptop's suspend does to it: the time it stands still is no script's, so none is stopped by
// its budget, however long the stop. A private copy of the installation with its own data folder, headless.
#include "script/budget.h"
#include "tests/support/childprocess.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous limits: they catch a program that never gets there, and measure nothing.
constexpr auto kReadyTimeout = 90s;
constexpr auto kGoneTimeout = 20s;
// Longer than a run's whole time limit.
constexpr auto kStop = std::chrono::milliseconds(kScriptTimeLimitMs + 500);

// Work well inside the instruction budget that takes long enough (about half a second) to be stopped in the
// middle of.
#define BUSY "for i = 1, 30000000 do end"

// The start of a new game, stopped twice in the main loop's own work.
constexpr const char* kMainLoop = R"(
return function()
  Pause(100)
  dfSetStatus("first work")
  )" BUSY R"(
  Pause(10)
  dfSetStatus("second work")
  )" BUSY R"(
  dfSetStatus("work done")
  Pause(10)
  CreateNewUser("Tess")
  SetCurrentUser(0)
  if SetStartMode(STARTMODE.NEW) then DoModal("scripts/game.lua") end
  while true do WaitForMessage() end
end
)";

// False also as soon as a script was stopped by its budget.
bool WaitForText(const fs::path& file, const std::string& text, pid_t child) {
  auto end = std::chrono::steady_clock::now() + kReadyTimeout;
  while (std::chrono::steady_clock::now() < end) {
    const std::string written = testsupport::ReadFileBytes(file);
    if (written.find(text) != std::string::npos) return true;
    if (written.find(kScriptBudgetMessage) != std::string::npos) return false;
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(StoppedProgram, ScriptsStoppedAndContinuedPastTheTimeLimitRunOn) {
  const fs::path built = fs::path(MG_BINARY_DIR) / "game";
  ASSERT_TRUE(fs::exists(built / "quillmarsh"));
  testsupport::TempFolder folder("mg_stopped_");
  const fs::path app = folder.Root() / "app";
  const fs::path home = folder.Root() / "home";
  fs::create_directories(app);
  fs::create_directories(home);
  std::error_code linkError;
  fs::create_hard_link(built / "quillmarsh", app / "quillmarsh", linkError);
  if (linkError) fs::copy_file(built / "quillmarsh", app / "quillmarsh");
  fs::copy(built / "assets", app / "assets", fs::copy_options::recursive);
  testsupport::WriteFileBytes(app / "assets" / "scripts" / "mainloop.lua", kMainLoop);

  pid_t child =
      testsupport::SpawnChild({(app / "quillmarsh").string(), "--multiple"},
                              {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + home.string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_RUNTIME_DIR=" + home.string()},
                              app);
  ASSERT_GT(child, 0);
  const fs::path log = home / "data" / "Tallowick" / "quillmarsh" / "logfile.txt";
  // Each sign is followed by the work the program is stopped in.
  for (const char* sign : {"MET_RELAY(first work)", "MET_RELAY(second work)"}) {
    SCOPED_TRACE(sign);
    if (!WaitForText(log, sign, child)) {
      kill(child, SIGKILL);
      testsupport::WaitForChild(child, 5s);
      FAIL() << "never got there\n" << testsupport::ReadFileBytes(log);
    }
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(kStop);
    kill(child, SIGCONT);
  }
  // The first room as a new game starts it.
  const bool done = WaitForText(log, "audio/music/meadow", child);
  kill(child, SIGTERM);
  const int status = testsupport::WaitForChild(child, kGoneTimeout);
  if (status == testsupport::kChildStillRunning) {
    kill(child, SIGKILL);
    testsupport::WaitForChild(child, 5s);
  }
  const std::string written = testsupport::ReadFileBytes(log);
  EXPECT_TRUE(done) << written;
  EXPECT_EQ(status, 0) << written;
  EXPECT_EQ(written.find(kScriptBudgetMessage), std::string::npos) << written;
  EXPECT_NE(written.find("MET_RELAY(work done)"), std::string::npos) << written;
}

}  // namespace
