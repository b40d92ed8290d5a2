/*
 * Tests the renderer's frame capture over a fake window manager whose root window is 800x600.
 * Window services built from lambdas create, delete and query that manager, and they are reset to
 * empty hooks on teardown. Inside one platform run, the test checks that only a render target
 * exactly the root's size is accepted. It also checks that ending a render-target pass leaves the
 * capture pending, and that EndDraw copies the finished frame into the target and then clears it.
 */
#include "render/renderer.h"
#include "render/texture.h"
#include "tests/render/platformfixture.h"

namespace capturetest {

// A window manager stand-in that only answers the root window's rectangle.
struct FakeManager {
  TRect root{0, 0, 800, 600};
};

class FrameCapture : public PlatformDisplayTest {
 protected:
  void SetUp() override {
    PlatformDisplayTest::SetUp();
    TWindowServices windows;
    // The fake is passed around as the opaque manager type, so Delete has to cast it back before
    // deleting it so that the right destructor runs.
    windows.Create = [] { return reinterpret_cast<TWindowManager*>(new FakeManager()); };
    windows.Delete = [](TWindowManager* manager) { delete reinterpret_cast<FakeManager*>(manager); };
    windows.GetRootRect = [](TWindowManager* manager, TRect& rect) {
      rect = reinterpret_cast<FakeManager*>(manager)->root;
      return true;
    };
    RegisterWindowServices(windows);
  }
  void TearDown() override {
    // Registering default services removes the hooks, so later tests cannot reach a deleted fake.
    RegisterWindowServices(TWindowServices());
    PlatformDisplayTest::TearDown();
  }
};

TEST_F(FrameCapture, OnlyATargetOfTheRootWindowsSizeReceivesTheFinishedFrame) {
  // Static, so the lambda can set it without capturing anything.
  static bool ran = false;
  Run([](TPlatform*, TPlatformData&) {
    TRenderer* renderer = TRenderer::Get();
    auto exact = TTexture::CreateRenderTarget(800, 600, false);
    ASSERT_NE(exact, nullptr);
    struct Case {
      uint32_t width, height;
      bool taken;
    } cases[] = {{799, 600, false}, {800, 599, false}, {801, 600, false}, {800, 600, true}};
    for (const Case& c : cases) {
      // Resetting to the exact target before each try makes a refusal show as the exact target
      // being kept.
      renderer->SetFrameCaptureTarget(exact);
      auto other = TTexture::CreateRenderTarget(c.width, c.height, false);
      ASSERT_NE(other, nullptr);
      renderer->SetFrameCaptureTarget(other);
      // A refused texture keeps the previous target.
      EXPECT_EQ(renderer->GetFrameCaptureTarget(), c.taken ? other : exact) << c.width << "x" << c.height;
    }
    renderer->SetFrameCaptureTarget(nullptr);
    EXPECT_EQ(renderer->GetFrameCaptureTarget(), nullptr);

    renderer->SetFrameCaptureTarget(exact);
    // A render-target pass ending is not the frame's end: its texture gets the pass, the
    // capture waits.
    auto pass = TTexture::CreateRenderTarget(64, 64, false);
    ASSERT_TRUE(renderer->BeginRenderTarget(pass, 0));
    renderer->FillRect(TRect(0, 0, 64, 64), TColor(1, 0, 0, 1));
    renderer->EndRenderTarget();
    EXPECT_EQ(renderer->GetFrameCaptureTarget(), exact);
    uint32_t* passPixels = nullptr;
    uint32_t passPitch = 0;
    ASSERT_TRUE(pass->Lock(passPixels, passPitch));
    // The pass's bottom-right texel holds the red fill (0xFFFF0000) as soon as the pass ends.
    EXPECT_EQ(passPixels[size_t(63) * passPitch + 63], 0xFFFF0000u);
    pass->Unlock();

    ASSERT_TRUE(renderer->BeginDraw(false));
    renderer->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 1, 1));
    renderer->FillRect(TRect(700, 500, 800, 600), TColor(1, 1, 0, 1));
    renderer->EndDraw(false);
    // The copy is taken once: the target is handed back empty.
    EXPECT_EQ(renderer->GetFrameCaptureTarget(), nullptr);
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(exact->Lock(pixels, pitch));
    // The captured frame's corners show the blue background at (0,0) and the yellow square at
    // (799,599).
    EXPECT_EQ(pixels[0], 0xFF0000FFu);
    EXPECT_EQ(pixels[size_t(599) * pitch + 799], 0xFFFFFF00u);
    exact->Unlock();
    ran = true;
  });
  // Guards against the body never having run, which would let every check inside it pass unseen.
  EXPECT_TRUE(ran);
}

}  // namespace capturetest
