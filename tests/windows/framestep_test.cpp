#include "tests/windows/windowenv.h"
#include "core/entry.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "tests/support/tempfolder.h"
#include "windows/screen.h"
#include "windows/services.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

// The frame step inside a running engine on a scripted desktop and a virtual clock.
class FrameStepTest : public ::testing::Test {
 protected:
  void SetUp() override { environment.Install(folder.Root(), clock, host); }
  void TearDown() override { environment.Remove(); }

  void Run(std::function<void(TPlatform*, TWindowManager*)> body) {
    Body() = std::move(body);
    int exitCode = 1;
    ASSERT_TRUE(RunPlatformMain(
        nullptr, nullptr, "--multiple", 1,
        [](TPlatform* app, const char*) {
          app->SetDisplayMode(800, 600, false);
          Body()(app, app->GetWindowManager());
          return 0;
        },
        0, exitCode));
    Body() = nullptr;
  }
  static std::function<void(TPlatform*, TWindowManager*)>& Body() {
    static std::function<void(TPlatform*, TWindowManager*)> body;
    return body;
  }

  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_windows_app_"};
  wintest::TWindowTestEnvironment environment;
};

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
      manager->Invalidate();
      manager->UpdateAndDraw();
      uint32_t last = manager->GetLastFrameTime();
      host.foreground = c.foreground;
      manager->Invalidate();
      clock.Advance(c.wait);
      uint32_t presents = host.PresentCount();
      manager->UpdateAndDraw();
      EXPECT_EQ(manager->GetLastFrameTime() != last, c.drawn);
      EXPECT_EQ(host.PresentCount() > presents, c.drawn);
      EXPECT_EQ(manager->NeedsRedraw(), !c.drawn);
    }
  });
}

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

TEST_F(FrameStepTest, AnAttachedDrawableDrawsAfterTheFill) {
  struct Recorder : TAttachedDrawable {
    void Draw(int x, int y, int flags, const std::shared_ptr<TTexture>& target) override {
      ++calls;
      zeros = x == 0 && y == 0 && flags == 0 && !target;
    }
    int calls = 0;
    bool zeros = false;
  };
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
}
