// The portal handler inside the real event pump, with the hosting program in a process of its
// own on the other end of the host-window socket.
#include "core/host.h"
#include "core/platform.h"
#include "online/portal.h"
#include "platform/hostwindow.h"
#include "tests/core/hostfixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace portalhosttest {

enum HostExit { kSawBoth = 0, kNoSessionReady = 1, kWrongOrder = 2 };

// The hosting program: reads command pieces until "SessionReady" is complete, answers with
// the session-start code and reads on until the game closes its end. Without a SessionReady
// it still sends the code after a while, so the game side never waits for ever.
[[noreturn]] void RunHostProgram(int handle) {
  platform::HostWindow window(handle);
  std::string text, seen;
  bool answered = false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    platform::UserMessage record;
    platform::ReceiveResult result = window.Receive(record);
    if (result == platform::ReceiveResult::Gone) break;
    if (result == platform::ReceiveResult::Record) {
      for (int i = 0; i < 8; ++i) {
        char c = char((i < 4 ? record.wparam >> (8 * i) : record.lparam >> (8 * (i - 4))) & 0xff);
        if (c == 0) {
          seen += text + "\n";
          text.clear();
          break;
        }
        text += c;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool ready = seen.find("SessionReady(\"<data></data>\")\n") != std::string::npos;
    bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(10);
    if (!answered && (ready || late)) {
      window.Send(platform::UserMessage{kPortalMessage, 7, 0});
      answered = true;
    }
  }
  size_t load = seen.find("LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")\n");
  size_t ready = seen.find("SessionReady(\"<data></data>\")\n");
  _exit(ready == std::string::npos ? kNoSessionReady : load < ready ? kSawBoth : kWrongOrder);
}

class PortalHostTest : public HostFixture {};

TEST_F(PortalHostTest, TheHostAnswersSessionReadyAndTheGameGoesOn) {
  int gameEnd = -1, hostEnd = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  // Forked before the program starts any thread of its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::CloseHandle(gameEnd);
    RunHostProgram(hostEnd);
  }
  platform::CloseHandle(hostEnd);

  THostIntegrationServices services;
  services.GetPortalPauseTime = &GetPortalPauseTime;
  RegisterHostIntegrationServices(services);
  ResetPortalState();
  TPlatformHost* hostObject = TPlatformHost::Create(nullptr, nullptr, "-msn", 1, true);
  hostObject->SetHosted(true);
  auto* app = new TPlatform(hostObject);
  app->CreateMainWindow();
  hostObject->SetExternalParent(gameEnd);
  EnableMsnHandler();

  // The first call broadcasts the loading, reports the session ready and stays suspended
  // until the host's code 7 arrives through the same socket.
  TInputEvent event;
  app->GetEvent(event);
  TGameState* state = TGameState::Get();
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->IsSuspended());
  EXPECT_STREQ(state->GetState("windowmessage").c_str(), "7");
  EXPECT_FALSE(state->QueryRestartMode());  // the first session start is the game's own
  app->GetEvent(event);
  EXPECT_NE(event.type, 4);  // not quit: the game goes on

  // Time the host holds the game leaves the application clock.
  uint32_t before = TPlatform::GetTimer();
  SuspendForPortal();
  clock.Advance(1000);
  ResumeFromPortal();
  EXPECT_EQ(TPlatform::GetTimer() - before, 0u);
  clock.Advance(5);
  EXPECT_EQ(TPlatform::GetTimer() - before, 5u);

  delete app;
  platform::CloseHandle(gameEnd);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kSawBoth);
  ResetPortalState();
}

}  // namespace portalhosttest
