// Click intercepts and menu sprites: clicks on set and clear mask pixels, clicks the game waits
// for, mouse-ups never taken, a missing mask; the menu sprite covering the screen and drawn at
// its layout's point.
#include "game/screens/intercept.h"
#include "game/scenes/imagecache.h"
#include "game/screens/menusprite.h"
#include "tests/game/support/windowfixture.h"
#include "windows/button.h"

namespace intercepttest {

using gamewintest::GameWindowTest;

// Shared flag read by Waiting, which the first test installs as the click-wait query; each case
// sets it before its clicks, and TearDown puts it back to false so no later test starts out
// waiting.
bool g_waiting = false;
bool Waiting() { return g_waiting; }

// Publishes two 100 x 40 images before each test: a solid picture for the button's three graphics,
// and a mask whose left half (x 0 to 49) has a set pixel and whose right half (x 50 to 99) is
// clear.
class InterceptTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    PublishImage("btn.png", 100, 40, 0xFF4040C0);
    // Set where red is not 0: the left half; green alone is clear.
    Publish("shape.png", testsupport::WritePng(testsupport::RgbaPng(
                             100, 40, [](uint32_t x, uint32_t) { return x < 50 ? 0xFF010000u : 0xFF00FFFFu; })));
  }
  void TearDown() override {
    // The query points at a function in this file, so it is cleared before the base fixture tears
    // down; the image cache is emptied so the next test does not see the images published here.
    SetClickWaitQuery(nullptr);
    g_waiting = false;
    ClearImageCache();
    GameWindowTest::TearDown();
  }
};

TEST_F(InterceptTest, TakesClicksOnSetPixelsUnlessTheGameWaitsForOne) {
  Run([&] {
    RegisterGameTypes();
    SetClickWaitQuery(&Waiting);
    PushPage(new TModalWindow);
    Build(
        "Button{ name = 'under', x = 100, y = 100, graphics = { 'btn.png', 'btn.png', 'btn.png' } },"
        "tIntercept{ name = 'door', x = 100, y = 100, w = 100, h = 40, mask = 'shape.png' }");
    // The button and the intercept share the origin (100, 100), so the intercept covers the
    // button. A click the intercept does not take reaches the button and leaves it pressed.
    auto* under = TButton::Cast(Manager()->GetTopModal()->FindChildWindow("under", -1));
    TWindow* door = Manager()->GetTopModal()->FindChildWindow("door", -1);
    ASSERT_TRUE(under && door) << Log();
    // x is a screen coordinate at y 120; the mask pixel is x - 100. For example, 149 gives mask x
    // 49, which is set, so the click is taken; 150 gives 50, which is clear, so the click falls
    // through. While waiting, a click on a set pixel also falls through.
    struct Case {
      int32_t x;
      bool waiting;
      bool taken;
    } cases[] = {{110, false, true},  {149, false, true}, {150, false, false},
                 {199, false, false}, {110, true, false}, {150, true, false}};
    for (const Case& c : cases) {
      g_waiting = c.waiting;
      Send(kEventMouseMove, c.x, 120);
      // Hover follows the mask alone: a set pixel makes the intercept the hover window whether or
      // not the game is waiting.
      EXPECT_EQ(GetHoverWindow() == door, c.x < 150) << "x " << c.x;
      Send(kEventLeftDown, c.x, 120);
      EXPECT_EQ(under->GetPressState() == kButtonPressed, !c.taken) << "x " << c.x << " waiting " << c.waiting;
      Send(kEventLeftUp, c.x, 120);
      // Moving to (10, 10) takes the pointer off both windows before the next case starts.
      Send(kEventMouseMove, 10, 10);
      Send(kEventMouseMove, 10, 10);
    }
    // The log uses window-local coordinates: screen (110, 120) minus the origin (100, 100) gives
    // (10, 20). The clear pixel at local x 50 is never logged.
    EXPECT_TRUE(Logged("tIntercept[door]::OnMouseDown(10, 20)\n"));
    EXPECT_TRUE(Logged("tIntercept[door]::OnMouseDown(49, 20)\n"));
    EXPECT_FALSE(Logged("tIntercept[door]::OnMouseDown(50, 20)\n"));
    // A mouse-up is logged on a set pixel but never taken.
    EXPECT_FALSE(door->OnMouseUp(5, 5));
    EXPECT_TRUE(Logged("tIntercept[door]::OnMouseUp(5, 5)\n"));
    // On a clear pixel a mouse-up is neither taken nor logged.
    EXPECT_FALSE(door->OnMouseUp(60, 5));
    EXPECT_FALSE(Logged("tIntercept[door]::OnMouseUp(60, 5)\n"));
    // When the intercept is the hover window, leaving it clears the hover, logs the leave, and
    // still reports the event as not handled.
    SetHoverWindow(door);
    EXPECT_FALSE(door->OnMouseLeave());
    EXPECT_EQ(GetHoverWindow(), nullptr);
    EXPECT_TRUE(Logged("tIntercept[door]::OnMouseLeave()\n"));
  });
}

TEST_F(InterceptTest, WithoutAMaskNothingIsTaken) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    // Window 'a' names a mask file that was never published, and 'b' names no mask. Neither takes
    // a press or a move at (5, 5), even though that point lies inside both rectangles.
    Build(
        "tIntercept{ name = 'a', x = 0, y = 0, w = 100, h = 40, mask = 'nothing.png' },"
        "tIntercept{ name = 'b', x = 0, y = 0, w = 100, h = 40 }");
    EXPECT_TRUE(Logged("Failed to load intercept mask nothing.png\n"));
    for (const char* name : {"a", "b"}) {
      TWindow* window = Manager()->GetTopModal()->FindChildWindow(name, -1);
      ASSERT_NE(window, nullptr) << name;
      EXPECT_FALSE(window->OnMouseDown(5, 5)) << name;
      EXPECT_FALSE(window->OnMouseMove(5, 5)) << name;
    }
  });
}

TEST_F(GameWindowTest, MenuSpriteCoversTheScreenAndDrawsAtItsLayoutPoint) {
  Run([&] {
    RegisterGameTypes();
    PublishImage("glow.png", 40, 20, 0xFF20E020);
    Publish("glow.xml",
            "<sequence name=\"glow\"><img w=\"40\" h=\"20\" name=\"glow.png\"/><framelist>"
            "<frame name=\"a\" x=\"0\" y=\"0\" w=\"40\" h=\"20\"/></framelist></sequence>");
    PushPage(new TModalWindow);
    Build(
        "tMenuSprite{ name = 'm', x = 300, y = 200, w = 10, h = 10, file = 'glow.xml', scale = 2 },"
        "tMenuSprite{ name = 'n', x = 30, y = 40, w = 10, h = 10 }");
    // The sprite with a file grows to the whole 800 x 600 screen, whatever its layout size. The
    // one without a file keeps its layout box: (30, 40) plus 10 x 10 gives the rectangle (30, 40,
    // 40, 50).
    auto* sprite = static_cast<tMenuSprite*>(Manager()->GetTopModal()->FindChildWindow("m", -1));
    auto* empty = static_cast<tMenuSprite*>(Manager()->GetTopModal()->FindChildWindow("n", -1));
    ASSERT_TRUE(sprite && empty) << Log();
    EXPECT_EQ(sprite->GetRect(), TRect(0, 0, 800, 600));
    EXPECT_EQ(empty->GetRect(), TRect(30, 40, 40, 50));
    // The transform keeps the layout point as the translation in row 2, (300, 200), and the scale
    // of 2 on the diagonal.
    const TMat3& m = sprite->GetSprite()->m_spec.transform;
    EXPECT_FLOAT_EQ(m.At(2, 0), 300.0f);
    EXPECT_FLOAT_EQ(m.At(2, 1), 200.0f);
    EXPECT_FLOAT_EQ(m.At(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(m.At(1, 1), 2.0f);
    std::vector<uint32_t> frame = Frame();
    SaveFrame("gamewin_menusprite.png", frame);
    // Drawn from the layout point at twice its size: 80 x 40 from (300, 200).
    auto green = [&](int x, int y) {
      // The frame is row-major and 800 pixels wide. The test wants bits 8 to 15 above 160 and bits
      // 16 to 23 below 80; the published colour 0xFF20E020 has 224 and 32 there.
      uint32_t p = frame[size_t(y) * 800 + size_t(x)];
      return ((p >> 8) & 0xFF) > 160 && ((p >> 16) & 0xFF) < 80;
    };
    // The 80 x 40 picture covers x 300 to 379 and y 200 to 239. The points at x 385, y 245 and x
    // 295 lie just past the right edge, below the bottom edge and left of the left edge.
    EXPECT_TRUE(green(305, 205));
    EXPECT_TRUE(green(375, 235));
    EXPECT_FALSE(green(385, 205));
    EXPECT_FALSE(green(305, 245));
    EXPECT_FALSE(green(295, 205));
  });
}

}  // namespace intercepttest
