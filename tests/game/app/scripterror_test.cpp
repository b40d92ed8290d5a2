// A room script that fails with an error of ten megabytes in the shipped program:
// one error line, of a readable length, naming the reason; the error dialog's own script runs to its end (it
// says so); no error follows; and the game goes on until it is ended, with the profile stored.
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

namespace scripterrortest {

using namespace shippedprogram;
using namespace std::chrono_literals;

// Generous limits: they catch a program that never gets there or never ends, and measure nothing.
constexpr auto kReadyTimeout = 90s;
constexpr auto kGoneTimeout = 20s;

constexpr const char* kErrorLine = "GLOBAL LUA ERROR:script execute:";
// What the error dialog's script says once it has run to its end.
constexpr const char* kDialogMade = "MET_RELAY(dialog made)";

TEST(ScriptErrorInTheProgram, OneReadableErrorAndADialogThatWorks) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* what;
    const char* roomTop;  // put at the top of the first room's script
    const char* reason;   // the error line names it
  } cases[] = {
      // Ten megabytes under a ceiling of forty: the same way as a hundred under the default ceiling, quicker.
      {"an error of ten megabytes", "error(string.rep('E', 1e7))", "EEEE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder("mg_scripterror_");
    const std::string roomTop = std::string(c.roomTop) + " local kGateImage";
    const fs::path app = Install(folder.Root() / "app", MainLoop(std::string(kMakeTess) + kNewGame + kQuit),
                                 {"quest/meadow.lua", "local kGateImage", roomTop.c_str()});
    const fs::path dialog = app / "assets" / "scripts" / "ok.lua";
    testsupport::WriteFileBytes(dialog, testsupport::ReadFileBytes(dialog) + "\ndfSetStatus(\"dialog made\")\n");
    const fs::path home = folder.Root() / "home";
    const pid_t child = Start(app, home, {.arguments = {"--multiple", "options=scriptmemorymax=40000000"}});
    ASSERT_GT(child, 0);
    const fs::path log = LogFile(home);
    // A dialog whose scripts fail never says it was made; their errors come instead.
    const bool made = WaitForText(log, kDialogMade, child, kReadyTimeout, "Lua error:");
    kill(child, SIGTERM);
    const int status = EndWithin(child, kGoneTimeout);
    const std::string text = testsupport::ReadFileBytes(log);
    EXPECT_TRUE(made) << text.substr(0, 20000);
    EXPECT_EQ(status, 0);
    // One error, its line of a readable length, with the reason.
    const size_t at = text.find(kErrorLine);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 20000);
    EXPECT_EQ(text.find(kErrorLine, at + 1), std::string::npos) << text.substr(0, 20000);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_LE(line.size(), 1200u);
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(text.find("Failed to run script"), std::string::npos);
    EXPECT_EQ(text.find("the game's main loop was stopped"), std::string::npos);
    EXPECT_NE(text.find("GameMain: quit"), std::string::npos);
  }
}

}  // namespace scripterrortest
