// The shipped program stopped (SIGSTOP) and continued while its scripts run, as a loaded machine, a
// debugger or a laptop's suspend does to it: the time it stands still is no script's, so none is stopped by
// its budget, however long the stop. A private copy of the installation with its own data folder, headless.
#include "script/budget.h"
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace stoppedprocesstest {

namespace fs = std::filesystem;
using namespace shippedprogram;
using namespace std::chrono_literals;

// Generous: it catches a program that never ends, and measures nothing.
constexpr auto kGoneTimeout = 20s;
// Longer than a run's whole time limit.
constexpr auto kStop = std::chrono::milliseconds(kScriptTimeLimitMs + 500);

// Work that lasts two and a half seconds of the wall clock, so it is stopped in its middle, and ends as soon as
// the process continues after the stop. Bounded by the wall clock it takes no more processor time than that
// on any machine, however busy: a machine that takes processor time from the game while it waits (a
// virtual machine's host) makes it no longer.
// Each round builds a string, so the rounds are few and their instructions far inside the budget.
#define BUSY "local t = GetTimer() while GetTimer() - t < 2500 do local s = string.rep('x', 100000) end"

// The start of a new game, stopped twice in the main loop's own work.
const std::string kMainLoop = MainLoop("  dfSetStatus(\"first work\")\n  " BUSY
                                       "\n  Pause(10)\n"
                                       "  dfSetStatus(\"second work\")\n  " BUSY
                                       "\n"
                                       "  dfSetStatus(\"work done\")\n  Pause(10)\n" +
                                       std::string(kMakeTess) + kNewGame + kWaitForever);

// False also as soon as a script was stopped by its budget.
bool WaitForLog(const fs::path& file, const std::string& text, pid_t child) {
  return WaitForText(file, text, child, kLogTimeout, kScriptBudgetMessage, 5ms);
}

TEST(StoppedProgram, ScriptsStoppedAndContinuedPastTheTimeLimitRunOn) {
  ASSERT_TRUE(IsBuilt());
  testsupport::TempFolder folder("mg_stopped_");
  const fs::path app = Install(folder.Root() / "app", kMainLoop);
  const fs::path home = folder.Root() / "home";
  pid_t child = Start(app, home);
  ASSERT_GT(child, 0);
  const fs::path log = LogFile(home);
  // Each sign is followed by the work the program is stopped in.
  for (const char* sign : {"MET_RELAY(first work)", "MET_RELAY(second work)"}) {
    SCOPED_TRACE(sign);
    if (!WaitForLog(log, sign, child)) {
      EndWithin(child, 0s);
      FAIL() << "never got there\n" << testsupport::ReadFileBytes(log);
    }
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(kStop);
    kill(child, SIGCONT);
  }
  // The first room as a new game starts it.
  const bool done = WaitForLog(log, "audio/music/meadow", child);
  kill(child, SIGTERM);
  const int status = EndWithin(child, kGoneTimeout);
  const std::string written = testsupport::ReadFileBytes(log);
  EXPECT_TRUE(done) << written;
  EXPECT_EQ(status, 0) << written;
  EXPECT_EQ(written.find(kScriptBudgetMessage), std::string::npos) << written;
  EXPECT_NE(written.find("MET_RELAY(work done)"), std::string::npos) << written;
}

}  // namespace stoppedprocesstest
