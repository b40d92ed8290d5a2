// While no display can be made the pump only retries the display; closing the window (or a quit)
// must still end the program, the way a quit from the game does.
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/platform.h"
#include "hostfixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace displaywaitthreadstest {
using platform::MessageType;
using platform::ScriptedHost;

// Far more pumps than any case needs: only a loop that never hears the request reaches it.
constexpr int kPumpGuard = 300;
constexpr const char* kLine = "Quitting: the display could not be made";

struct DisplayState {
  bool usable = false;
  int restores = 0;
  // The restore that pushes the request: the user closing the window while the game retries.
  int requestAtRestore = -1;
  ScriptedHost* host = nullptr;
  platform::Message request;
};

DisplayState& Display() {
  static DisplayState state;
  return state;
}

struct LoopView {
  std::vector<int> types;
  bool quit = false;
};

LoopView& View() {
  static LoopView view;
  return view;
}

// The game's main loop: a close request is answered with a quit (the game's "really quit?"
// said yes), the quit event ends the loop.
int LoopingGameMain(TPlatform* app, const char*) {
  TInputEvent event;
  for (int i = 0; i < kPumpGuard; ++i) {
    app->GetEvent(event);
    View().types.push_back(event.type);
    if (event.type == kEventQuit) {
      View().quit = true;
      break;
    }
    if (event.type == kEventClose) app->PostQuit(0);
  }
  return 0;
}

size_t Count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class DisplayWaitTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    TDisplayServices display;
    display.CheckDevice = [] { return Display().usable; };
    display.Restore = [] {
      DisplayState& d = Display();
      if (++d.restores == d.requestAtRestore) {
        if (d.request.type == MessageType::Quit)
          d.host->PostQuit(0);
        else
          d.host->Push(d.request);
      }
      return false;
    };
    RegisterDisplayServices(display);
  }

  std::string Log() { return testsupport::ReadFileBytes(root / "data" / "Tallowick" / "Quillmarsh" / "logfile.txt"); }
};

TEST_F(DisplayWaitTest, ACloseOrQuitEndsTheProgramWhileNoDisplayCanBeMade) {
  struct Case {
    const char* name;
    bool usable;
    MessageType request;
    // 0: waiting before the first pump; n: pushed by the n-th retry of the display.
    int atRestore;
    int restores;
    bool logged;
  } cases[] = {
      {"close waiting from the start", false, MessageType::Close, 0, 0, true},
      {"close while the display is retried", false, MessageType::Close, 5, 5, true},
      {"quit while the display is retried", false, MessageType::Quit, 5, 5, true},
      // With a display the game hears the close and answers it itself.
      {"close with a display", true, MessageType::Close, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View() = LoopView();
    Display() = DisplayState();
    Display().usable = c.usable;
    Display().host = &host;
    Display().request = ScriptedHost::Make(c.request);
    Display().requestAtRestore = c.atRestore;
    if (c.atRestore == 0) host.Push(ScriptedHost::Make(c.request));

    int exitCode = 1;
    EXPECT_TRUE(RunPlatformMain(nullptr, nullptr, "", 1, LoopingGameMain, 0, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(View().quit) << View().types.size() << " events without a quit";
    EXPECT_EQ(Display().restores, c.restores);
    // The game never saw a close it could not have answered without a display.
    EXPECT_EQ(std::count(View().types.begin(), View().types.end(), int(kEventClose)), c.usable ? 1 : 0);
    // Each run starts its log afresh.
    EXPECT_EQ(Count(Log(), kLine), c.logged ? 1u : 0u);
  }
}

}  // namespace displaywaitthreadstest
