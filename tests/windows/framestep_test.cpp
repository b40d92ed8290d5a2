/*
 * Checks the window manager's frame step inside a running engine driven by a virtual clock and a
 * scripted host. Each test hands a body to Run, which starts the program through RunPlatformMain
 * with an 800 x 600 windowed display and then calls the body with the platform and its window
 * manager. Bodies move time only through clock.Advance and judge drawing by the host's present
 * count and last presented frame. SetUp installs the test environment over a temporary folder, the
 * clock and the host before each test, and TearDown removes it afterwards.
 */
#include "tests/windows/windowenv.h"
#include "core/entry.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/services.h"
#include "render/texture.h"
#include "tests/support/tempfolder.h"
#include "windows/modalwindow.h"
#include "windows/screen.h"
#include "windows/services.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace framesteptest {

// The frame step inside a running engine on a scripted desktop and a virtual clock.
class FrameStepTest : public ::testing::Test {
 protected:
  // Runs before the test body calls Run, so the program started there uses this folder, clock and
  // host.
  void SetUp() override { environment.Install(folder.Root(), clock, host); }
  void TearDown() override { environment.Remove(); }

  // The entry lambda captures nothing, so it reaches the body through the static Body() slot; the
  // slot is cleared afterwards so a later test never runs a stale body.
  void Run(std::function<void(TPlatform*, TWindowManager*)> body) {
    Body() = std::move(body);
    int exitCode = 1;
    ASSERT_TRUE(RunPlatformMain(
        nullptr, nullptr, "--multiple", 1,
        [](TPlatform* app, const char*) {
          // Setting the display mode before the body runs is what creates the root screen that the
          // first test inspects.
          app->SetDisplayMode(800, 600, false);
          Body()(app, app->GetWindowManager());
          return 0;
        },
        0, exitCode));
    Body() = nullptr;
  }
  // A function-local static shared by every fixture instance, so only one Run can be in progress
  // at a time.
  static std::function<void(TPlatform*, TWindowManager*)>& Body() {
    static std::function<void(TPlatform*, TWindowManager*)> body;
    return body;
  }

  // Time stands still unless a test advances it, which makes frame pacing exact and repeatable.
  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_windows_app_"};
  wintest::TWindowTestEnvironment environment;
};

// The root's rectangle matches the 800 x 600 mode set in Run, and the root is also the top modal.
TEST_F(FrameStepTest, TheFirstDisplayMakesTheRootScreen) {
  Run([](TPlatform*, TWindowManager* manager) {
    TWindow* root = manager->GetRootWindow();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(manager->GetTopModal(), root);
    EXPECT_STREQ(root->GetClassName(), "TScreen");
    EXPECT_STREQ(root->GetName().c_str(), "_screen_");
    EXPECT_TRUE(root->HasFlags(kWindowOpaque | kWindowRenderTargetMember | kWindowModal));
    EXPECT_EQ(root->GetRect(), TRect(0, 0, 800, 600));
  });
}

// Each case measures from a freshly drawn frame, then waits one millisecond short of, exactly, or
// one past the interval for its mode. For example, in the foreground a wait of kForegroundFrameMs
// - 1 draws nothing and leaves the redraw pending, while kForegroundFrameMs draws.
TEST_F(FrameStepTest, FramesArePacedByForegroundAndBackground) {
  Run([this](TPlatform*, TWindowManager* manager) {
    struct Case {
      bool foreground;
      uint32_t wait;
      bool drawn;
    } const cases[] = {
        {true, kForegroundFrameMs - 1, false}, {true, kForegroundFrameMs, true},
        {true, kForegroundFrameMs + 1, true},  {false, kBackgroundFrameMs - 1, false},
        {false, kBackgroundFrameMs, true},     {false, kBackgroundFrameMs + 1, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (c.foreground ? "foreground " : "background ") << c.wait);
      // A drawn frame to measure from.
      clock.Advance(kBackgroundFrameMs);
      // Invalidating first makes sure this reference frame is really drawn, so GetLastFrameTime
      // holds a fresh time.
      manager->Invalidate();
      manager->UpdateAndDraw();
      uint32_t last = manager->GetLastFrameTime();
      // The foreground flag changes only after the reference frame, so just the measured step is
      // paced by the case's mode.
      host.foreground = c.foreground;
      manager->Invalidate();
      clock.Advance(c.wait);
      uint32_t presents = host.PresentCount();
      manager->UpdateAndDraw();
      // Three signals must agree: the frame time moved, a present happened, and the redraw request
      // was used up; a skipped step keeps the request pending.
      EXPECT_EQ(manager->GetLastFrameTime() != last, c.drawn);
      EXPECT_EQ(host.PresentCount() > presents, c.drawn);
      EXPECT_EQ(manager->NeedsRedraw(), !c.drawn);
    }
  });
}

// The first step draws anything pending from start-up, so the count taken after it is a clean
// baseline; a second full interval with no Invalidate must present nothing.
TEST_F(FrameStepTest, NothingIsDrawnUntilARedrawIsAsked) {
  Run([this](TPlatform*, TWindowManager* manager) {
    clock.Advance(kBackgroundFrameMs);
    manager->UpdateAndDraw();
    uint32_t presents = host.PresentCount();
    clock.Advance(kBackgroundFrameMs);
    manager->UpdateAndDraw();
    EXPECT_EQ(host.PresentCount(), presents);
  });
}

// Every placement asks for a frame, a move of one pixel either way and a window put where it
// already stands alike.
TEST_F(FrameStepTest, EveryPlacementAsksForAFrameEvenWhereTheWindowStands) {
  // The panel ends up at (40, 30, 140, 80). Repeating (41, 30) shows that an unchanged placement
  // still asks for a frame, and (41, 29) gives (41, 29, 141, 79).
  Run([this](TPlatform*, TWindowManager* manager) {
    TWindow* panel = new TWindow();
    ASSERT_TRUE(manager->GetRootWindow()->AddChild(panel, true));
    panel->SetSize(100, 50);
    panel->SetPosition(40, 30);
    struct Case {
      int32_t x, y;
      bool drawn;
    } const cases[] = {{40, 30, true}, {41, 30, true}, {41, 30, true}, {41, 29, true}, {40, 30, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
      // Drawing first uses up any pending request, so NeedsRedraw afterwards reflects only this
      // SetPosition call.
      clock.Advance(kBackgroundFrameMs);
      manager->UpdateAndDraw();
      uint32_t presents = host.PresentCount();
      panel->SetPosition(c.x, c.y);
      EXPECT_EQ(manager->NeedsRedraw(), c.drawn);
      clock.Advance(kBackgroundFrameMs);
      manager->UpdateAndDraw();
      EXPECT_EQ(host.PresentCount() > presents, c.drawn);
      EXPECT_EQ(panel->GetRect(), TRect(c.x, c.y, c.x + 100, c.y + 50));
    }
  });
}

// With presents suppressed, the step still uses up the redraw request but the host's present count
// stays the same.
TEST_F(FrameStepTest, ASuppressedPresentDrawsWithoutShowing) {
  Run([this](TPlatform*, TWindowManager* manager) {
    clock.Advance(kBackgroundFrameMs);
    manager->UpdateAndDraw();
    uint32_t presents = host.PresentCount();
    manager->SetPresentSuppressed(true);
    manager->Invalidate();
    clock.Advance(kBackgroundFrameMs);
    manager->UpdateAndDraw();
    EXPECT_FALSE(manager->NeedsRedraw());
    EXPECT_EQ(host.PresentCount(), presents);
    manager->SetPresentSuppressed(false);
  });
}

// The recorder counts its calls and notes whether the manager passed zero offsets, zero flags and
// no target texture.
TEST_F(FrameStepTest, AnAttachedDrawableDrawsAfterTheFill) {
  struct Recorder : TAttachedDrawable {
    void Draw(int x, int y, int flags, const std::shared_ptr<TTexture>& target) override {
      ++calls;
      zeros = x == 0 && y == 0 && flags == 0 && !target;
    }
    int calls = 0;
    bool zeros = false;
  };
  // One invalidated step must call the drawable exactly once; it is detached again before the body
  // returns.
  Run([this](TPlatform*, TWindowManager* manager) {
    auto recorder = std::make_shared<Recorder>();
    manager->SetAttachedDrawable(recorder);
    manager->Invalidate();
    clock.Advance(kBackgroundFrameMs);
    manager->UpdateAndDraw();
    EXPECT_EQ(recorder->calls, 1);
    EXPECT_TRUE(recorder->zeros);
    manager->SetAttachedDrawable(nullptr);
  });
}

// In full screen the two flipped buffers take turns: a frame that redraws only part of the
// screen must start from the picture shown, not from the one two frames back.
TEST_F(FrameStepTest, AFullScreenFrameStartsFromThePictureShown) {
  // A full fill paints the whole screen in its colour, while a partial frame paints only a 10 x 10
  // blue square in the top-left corner.
  struct Painter : TModalWindow {
    void Draw() override {
      if (fill)
        TRenderer::Get()->FillRect(TRect(0, 0, 800, 600), colour);
      else
        TRenderer::Get()->FillRect(TRect(0, 0, 10, 10), TColor(0, 0, 1, 1));
    }
    bool fill = true;
    TColor colour{1, 0, 0, 1};
  };
  Run([this](TPlatform* app, TWindowManager* manager) {
    // Switching from Run's windowed mode to full screen; the assert confirms the platform data
    // agrees.
    app->SetDisplayMode(800, 600, true);
    ASSERT_TRUE(TPlatformData::Get()->IsFullScreen());
    auto* page = new Painter;
    page->SetSize(800, 600);
    // Pushing the painter as a modal puts its Draw into every frame until it is popped at the end.
    manager->PushModal(page);
    // Each call sets the fill mode, advances a background interval, invalidates, draws, requires a
    // present and returns the shown picture.
    auto frame = [&](bool fill) {
      page->fill = fill;
      uint32_t presents = host.PresentCount();
      clock.Advance(kBackgroundFrameMs);
      manager->Invalidate();
      manager->UpdateAndDraw();
      EXPECT_GT(host.PresentCount(), presents);
      return host.LastFrame();
    };
    // After one red fill, three partial frames cover both buffers in turn. Each must still show
    // red at (400, 300) and at (15, 5), just right of the square, and blue at (5, 5) inside it.
    frame(true);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      platform::ScriptedHost::Image shown = frame(false);
      ASSERT_EQ(shown.width, 800);
      ASSERT_EQ(shown.height, 600);
      EXPECT_EQ(shown.pixels[size_t(300) * 800 + 400], 0xFFFF0000u);
      EXPECT_EQ(shown.pixels[size_t(5) * 800 + 5], 0xFF0000FFu);
      EXPECT_EQ(shown.pixels[size_t(5) * 800 + 15], 0xFFFF0000u);
    }
    // A copy of the finished frame holds that frame, not the picture shown before it.
    TTexture::Ptr capture = TTexture::CreateRenderTarget(800, 600, false);
    ASSERT_NE(capture, nullptr);
    TRenderer::Get()->SetFrameCaptureTarget(capture);
    page->colour = TColor(0, 1, 0, 1);
    // After a green full fill, the captured centre pixel with alpha masked off must be green, not
    // the red shown before it.
    frame(true);
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(capture->Lock(pixels, pitch));
    EXPECT_EQ(pixels[size_t(300) * pitch + 400] & 0xFFFFFF, 0x00FF00u);
    capture->Unlock();
    manager->PopModal();
  });
}
}  // namespace framesteptest
