// Frames on a display made by the real set-up: what skips a frame, what marks the display
// broken, and what a lost surface at the end of a frame starts.
#include "core/log.h"
#include "render/renderer.h"
#include "tests/render/platformfixture.h"

namespace frametest {

using platform::dx::Call;
using platform::dx::Result;

using Frames = PlatformDisplayTest;

// Each fault makes BeginDraw fail without counting a frame, and only lost surfaces mark the
// display broken. With faults cleared a frame must start again: the count goes on from where it
// was, or starts at 1 after the display is set anew.
TEST_F(Frames, BeginDrawSkipsOrBreaksByWhatTheSurfacesAnswer) {
  // The body lambda captures nothing, so the flag is static; checking it after Run shows the body
  // actually ran.
  static bool ran = false;
  Run([](TPlatform*, TPlatformData& display) {
    TRenderer* renderer = TRenderer::Get();
    struct Case {
      const char* name;
      std::function<void()> fault;
      bool broken;
    } cases[] = {
        {"a flip still running", [] { platform::dx::InjectFault(Call::GetFlipStatus, Result::WasStillDrawing); },
         false},
        {"a refused scene", [] { platform::dx::InjectFault(Call::BeginScene, Result::Fail); }, false},
        {"lost surfaces in the foreground", [] { platform::dx::LoseAllSurfaces(); }, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(display.IsDisplayUsable());
      int32_t frames = display.State().workingFrameCount;
      c.fault();
      EXPECT_FALSE(renderer->BeginDraw(false));
      EXPECT_FALSE(renderer->IsDrawing());
      EXPECT_EQ(display.State().workingFrameCount, frames);
      EXPECT_EQ(display.State().directXBroken.load(), c.broken);
      platform::dx::ClearFaults();
      // A broken display is made again, which starts the count afresh.
      int32_t expected = c.broken ? 1 : frames + 1;
      if (c.broken) display.SetDisplay(800, 600, false, true, false, false);
      ASSERT_TRUE(renderer->BeginDraw(false));
      EXPECT_EQ(display.State().workingFrameCount, expected);
      renderer->EndDraw(false);
    }
    ran = true;
  });
  EXPECT_TRUE(ran);
}

// A failed scene end breaks the display and stores dxbroken = 1 in the config. After a fresh
// SetDisplay, lost surfaces at the end of an early frame make the restore create the display
// again, seen in the DirectDrawCreate call count.
TEST_F(Frames, AFailedSceneEndMarksTheDisplayBrokenAndALostPresentRestores) {
  static bool ran = false;
  static std::string log;
  Run([](TPlatform*, TPlatformData& display) {
    TRenderer* renderer = TRenderer::Get();
    ASSERT_TRUE(renderer->BeginDraw(false));
    platform::dx::InjectFault(Call::EndScene, Result::SceneEndFailed);
    EXPECT_FALSE(renderer->EndDraw(true));
    EXPECT_FALSE(renderer->IsDrawing());
    EXPECT_TRUE(display.State().directXBroken.load());
    EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "1");

    display.SetDisplay(800, 600, false, true, false, false);
    ASSERT_TRUE(display.IsDisplayUsable());
    ASSERT_TRUE(renderer->BeginDraw(false));
    uint32_t created = platform::dx::CallCount(Call::DirectDrawCreate);
    platform::dx::LoseAllSurfaces();
    renderer->EndDraw(true);
    // Lost within its first frames: the restore re-creates the display.
    EXPECT_GT(platform::dx::CallCount(Call::DirectDrawCreate), created);
    EXPECT_TRUE(display.IsDisplayUsable());
    // The log is read inside the run and checked after it.
    log = testsupport::ReadFileBytes(GetLogFilePath().c_str());
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_NE(log.find("TPlatform::EndDraw: DDERR_SURFACELOST on UpdateFrame or EndScene"), std::string::npos) << log;
}

}  // namespace frametest
