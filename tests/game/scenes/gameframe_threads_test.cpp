/*
 * Runs the whole program on a scripted headless host and checks that the first frame it shows is a
 * blank black screen. The entry function adds two tasks before handing over to GameMain: one
 * closes the program after a frame and one records whether the window manager had drawn that
 * frame. Once the run exits, the test checks the exit code, the last frame's size and pixels, the
 * windowed display settings, and that no display device unit wrote to the log.
 */
#include "tests/game/support/gamefixture.h"

#include "windows/window.h"
#include "windows/windowmanager.h"

namespace gameframethreadstest {
// Whether the window manager's frame step drew the frame that was shown.
bool gFrameStepDrew = false;

// Returns true while the host has shown no frame yet. After the first frame it records whether the
// manager had a root window and nothing left to redraw.
class WatchFrameStep : public TTask {
 public:
  explicit WatchFrameStep(platform::ScriptedHost& host) : m_host(host) {}
  bool DoTask() override {
    TWindowManager* manager = TWindowManager::Get();
    if (!manager || m_host.PresentCount() == 0) return true;
    gFrameStepDrew = !manager->NeedsRedraw() && manager->GetRootWindow() != nullptr;
    return false;
  }

 private:
  platform::ScriptedHost& m_host;
};

class GameFrameTest : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    IdleMainLoop();
  }
  void TearDown() override { GameFixture::TearDown(); }
};

TEST_F(GameFrameTest, TheGameSetsTheDisplayAndPresentsABlackFrame) {
  // The entry lambda captures nothing, so it reaches the host through this static.
  static platform::ScriptedHost* scripted = nullptr;
  scripted = &host;
  gFrameStepDrew = false;
  ConfigureEngine();
  int exitCode = 1;
  ASSERT_TRUE(RunPlatformMain(
      nullptr, nullptr, "--multiple", 1,
      [](TPlatform* app, const char* line) {
        app->AddTask(new CloseAfterFrames(*scripted, 1));
        app->AddTask(new WatchFrameStep(*scripted));
        return GameMain(app, line);
      },
      0, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(gFrameStepDrew);
  ASSERT_GE(host.PresentCount(), 1u);
  platform::ScriptedHost::Image frame = host.LastFrame();
  // The frame is written out before the size checks, so a failing run still leaves the image to
  // look at.
  testsupport::WriteFileBytes(HeadlessFramePath(), FramePng(frame));
  ASSERT_EQ(frame.width, kScreenWidth);
  ASSERT_EQ(frame.height, kScreenHeight);
  size_t notBlack = 0;
  // Any pixel other than opaque black is counted.
  for (uint32_t pixel : frame.pixels)
    if (pixel != 0xFF000000) ++notBlack;
  EXPECT_EQ(notBlack, 0u) << "see " << HeadlessFramePath();
  EXPECT_EQ(host.logicalWidth, kScreenWidth);
  EXPECT_FALSE(host.fullScreen);
  std::string log = Log();
  // The display's own device calls all went through.
  for (const char* unit : {"File directx", "File ddutil", "File dxdisplayhandler"})
    EXPECT_EQ(log.find(unit), std::string::npos) << log;
}
}  // namespace gameframethreadstest
