// The game's buttons: clicks through clear mask pixels, the cursor activated once as the pointer
// comes over, the hover reference, masks that follow the picture's pitch, and the registered
// button placed by its animation.
#include "game/screens/cursortable.h"
#include "game/screens/gamebutton.h"
#include "game/scenes/imagecache.h"
#include "game/screens/windowbase.h"
#include "tests/game/support/windowfixture.h"
#include "windows/image.h"

namespace gamebuttontest {

using gamewintest::GameWindowTest;

// Builds a mask straight from a 3 by 3 picture stored five pixels a row, then checks every pixel
// and one point past each edge; a point outside the mask reads as clear, never as a neighbouring
// row or the padding.
TEST(GameButtonMask, RowsFollowThePitchAndOutsideIsClear) {
  // Three pixels a row shown, five stored; the padding is solid so a mask that ignored the pitch
  // would read it.
  const uint32_t P = 0xFFFFFFFF, C = 0xFF000000, R = 0xFFFF0000;
  // Each row holds three real pixels then two solid padding pixels P, so the row starting at index
  // 5 is the second picture row only when the mask steps by the pitch.
  const uint32_t pixels[] = {P, C, P,    P, P,  //
                             C, P, C,    P, P,  //
                             R, C, 0x01, P, P};
  tHitMask mask;
  // The arguments are pitch 5, then width and height 3, then the flag that changes which colour
  // byte is read.
  mask.Build(pixels, 5, 3, 3, false);
  ASSERT_EQ(mask.width, 3);
  ASSERT_EQ(mask.height, 3);
  struct Case {
    int32_t x, y;
    bool set;
  } cases[] = {
      {0, 0, true},
      {1, 0, false},
      {2, 0, true},
      {0, 1, false},
      {1, 1, true},
      {2, 1, false},
      // Red alone has a clear first byte; a bare blue of 1 is set.
      {0, 2, false},
      {1, 2, false},
      {2, 2, true},
      {-1, 0, false},
      {3, 0, false},
      {0, 3, false},
      {0, -1, false},
  };
  // Streaming the coordinates makes a failing case name its point.
  for (const Case& c : cases) EXPECT_EQ(mask.IsSet(c.x, c.y), c.set) << c.x << "," << c.y;
  tHitMask red;
  // With the flag set, the readings on the last row swap: pure red at (0,2) becomes set and the
  // pixel of value 1 at (2,2) becomes clear.
  red.Build(pixels, 5, 3, 3, true);
  EXPECT_TRUE(red.IsSet(0, 2));
  EXPECT_FALSE(red.IsSet(2, 2));
  tHitMask none;
  // A pitch of 2 is shorter than the 3-pixel width, so Build keeps nothing and the mask reports
  // itself empty.
  none.Build(pixels, 2, 3, 3, false);
  EXPECT_TRUE(none.Empty());
}

// Three picture entries, all the same file, appended to each button definition so the buttons get
// graphics of a known 100 by 40 size.
constexpr const char* kButtonImages = "graphics = { 'btn.png', 'btn.png', 'btn.png' }";

// Publishes the pictures the button tests load, and clears the cursor table and image cache
// afterwards.
class GameButtonTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    // btn.png has the same 100 by 40 size as half.png, so mask coordinates equal offsets inside
    // the button.
    PublishImage("btn.png", 100, 40, 0xFF4040C0);
    // Left half clear, right half solid by the first colour byte; pure red reads as clear too,
    // which the engine button's own threshold would call solid.
    Publish("half.png", testsupport::WritePng(testsupport::RgbaPng(
                            100, 40, [](uint32_t x, uint32_t) { return x < 50 ? 0xFFFF0000u : 0xFFFFFFFFu; })));
    // One small picture serves as both frames of each cursor the cursor test registers.
    PublishImage("hand.png", 16, 16, 0xFFFFFFFF);
  }
  void TearDown() override {
    // Cursors and cached pictures are cleared before the base teardown so that none carries into
    // the next test.
    tCursorTable::Get().Clear();
    ClearImageCache();
    GameWindowTest::TearDown();
  }
};

// 'under' and 'over' cover the same 100 by 40 area at (100,100), and 'over' is built later; a
// click lands on 'over' only where its mask is solid. At y 120 the mask row is 20; x 110 and 149
// give mask columns 10 and 49, inside the clear left half, so 'under' is pressed; x 150 and 190
// give columns 50 and 90, on the solid half.
TEST_F(GameButtonTest, ClicksOnClearMaskPixelsReachTheWindowBeneath) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(std::string("Button{ name = 'under', x = 100, y = 100, ") + kButtonImages +
          " }, tDFButton{ name = 'over', x = 100, y = 100, mask = 'half.png', " + kButtonImages + " }");
    auto* under = TButton::Cast(Manager()->GetTopModal()->FindChildWindow("under", -1));
    auto* over = TButton::Cast(Manager()->GetTopModal()->FindChildWindow("over", -1));
    ASSERT_TRUE(under && over) << Log();
    struct Case {
      int32_t x;
      bool overPressed;
    } cases[] = {{110, false}, {149, false}, {150, true}, {190, true}};
    for (const Case& c : cases) {
      // The pointer is moved to the point before the press, as real input would.
      Send(kEventMouseMove, c.x, 120);
      Send(kEventLeftDown, c.x, 120);
      EXPECT_EQ(over->GetPressState() == kButtonPressed, c.overPressed) << "x " << c.x;
      EXPECT_EQ(under->GetPressState() == kButtonPressed, !c.overPressed) << "x " << c.x;
      Send(kEventLeftUp, c.x, 120);
      // After each release the pointer goes well away from both buttons before the next case
      // starts.
      Send(kEventMouseMove, 10, 10);
      Send(kEventMouseMove, 10, 10);
    }
  });
}

// A mask file that cannot be loaded is reported in the log, and the button then treats its whole
// area as solid: (105,105) lies in what would be the clear left half of half.png, yet the press
// lands.
TEST_F(GameButtonTest, AMissingMaskIsLoggedAndTakesEveryClick) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(std::string("tDFButton{ name = 'b', x = 100, y = 100, mask = 'nomask.png', ") + kButtonImages + " }");
    EXPECT_TRUE(Logged("Failed to load intercept mask nomask.png\n"));
    auto* button = TButton::Cast(Manager()->GetTopModal()->FindChildWindow("b", -1));
    ASSERT_NE(button, nullptr);
    Send(kEventMouseMove, 105, 105);
    Send(kEventLeftDown, 105, 105);
    EXPECT_EQ(button->GetPressState(), kButtonPressed);
  });
}

// 'h' names the 'hand' cursor and 'd' names none, which is checked to mean 'cursor'; 'h' spans x
// 100 to 200 and 'd' starts at 300, so x 250 is over neither.
TEST_F(GameButtonTest, TheCursorIsActivatedOnceWhenThePointerComesOver) {
  Run([&] {
    RegisterGameTypes();
    tCursorTable::Get().AddCursor("hand", "hand.png", "hand.png", 0, 0);
    tCursorTable::Get().AddCursor("cursor", "hand.png", "hand.png", 0, 0);
    PushPage(new TModalWindow);
    Build(std::string("tDFButton{ name = 'h', x = 100, y = 100, cursor = 'hand', ") + kButtonImages +
          " }, tDFButton{ name = 'd', x = 300, y = 100, " + kButtonImages + " }");
    auto* hand = static_cast<tDFButton*>(Manager()->GetTopModal()->FindChildWindow("h", -1));
    auto* plain = static_cast<tDFButton*>(Manager()->GetTopModal()->FindChildWindow("d", -1));
    ASSERT_TRUE(hand && plain) << Log();
    EXPECT_STREQ(plain->GetCursorName().c_str(), "cursor");
    struct Step {
      int32_t x, y;
      const char* cursorAfter;  // "-" stands for the name set between steps
      TWindow* hover;
    } steps[] = {
        {10, 10, "-", nullptr},
        {110, 110, "hand", hand},
        // Moving along the button keeps its state: nothing is activated again.
        {120, 115, "-", hand},
        {190, 130, "-", hand},
        {10, 10, "-", nullptr},
        {150, 120, "hand", hand},
        {250, 120, "-", nullptr},
        {310, 110, "cursor", plain},
    };
    int index = 0;
    for (const Step& step : steps) {
      // The current cursor is set to "-" before every move. A step that expects "-" therefore
      // shows the move activated no cursor, and a step that expects a name shows which cursor was
      // activated on entering.
      tCursorTable::Get().ActivateCursor("-");
      Send(kEventMouseMove, step.x, step.y);
      EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), step.cursorAfter) << "step " << index;
      EXPECT_EQ(GetHoverWindow(), step.hover) << "step " << index;
      ++index;
    }
  });
}

// The frame's registration point is (10,15), so the button placed at (200,150) is shifted to
// (190,135). 'none' loads a file that was never published and 'empty' has no reggraphics, so both
// stay at their given x and get no children.
TEST_F(GameButtonTest, RegisteredButtonSitsByItsAnimationsRegistrationPoint) {
  Run([&] {
    RegisterGameTypes();
    PublishImage("sheet.png", 40, 20, 0xFF40C040);
    Publish("door.xml",
            "<sequence name=\"door\"><img w=\"40\" h=\"20\" name=\"sheet.png\"/><framelist>"
            "<frame name=\"a\" x=\"0\" y=\"0\" w=\"40\" h=\"20\" regx=\"10\" regy=\"15\"/></framelist></sequence>");
    PushPage(new TModalWindow);
    Build(
        "tRegButton{ name = 'r', x = 200, y = 150, reggraphics = { 'door.xml' } },"
        "tRegButton{ name = 'none', x = 200, y = 150, reggraphics = { 'missing.xml' } },"
        "tRegButton{ name = 'empty', x = 200, y = 150 }");
    auto* button = static_cast<tRegButton*>(Manager()->GetTopModal()->FindChildWindow("r", -1));
    ASSERT_NE(button, nullptr) << Log();
    EXPECT_EQ(button->GetRect().left, 190);
    EXPECT_EQ(button->GetRect().top, 135);
    // The button has four layers, and the first three each hold one image at its left edge; layer
    // 0 is drawn at alpha 0.7 and the others at full alpha.
    ASSERT_EQ(button->GetLayerCount(), 4u);
    for (uint32_t layer = 0; layer < 3; ++layer) {
      ASSERT_EQ(button->GetLayer(layer).size(), 1u) << layer;
      auto* image = static_cast<TImage*>(button->GetLayer(layer)[0]);
      EXPECT_FLOAT_EQ(image->GetAlpha(), layer == 0 ? 0.7f : 1.0f) << layer;
      EXPECT_EQ(image->GetRect().left, 0);
    }
    for (const char* name : {"none", "empty"}) {
      TWindow* other = Manager()->GetTopModal()->FindChildWindow(name, -1);
      ASSERT_NE(other, nullptr) << name;
      EXPECT_EQ(other->GetRect().left, 200) << name;
      EXPECT_TRUE(other->GetChildren().empty()) << name;
    }
  });
}

// Runs without the window fixture. SetVisualState takes the new state, then the old one: becoming
// over or pressed makes the button the hover window, going back to up clears it, and deleting the
// hovered button clears the reference too.
TEST(GameButtonHover, DestroyingTheHoveredButtonClearsTheReference) {
  auto* button = new tDFButton;
  button->SetVisualState(kButtonOver, kButtonUp);
  EXPECT_EQ(GetHoverWindow(), button);
  button->SetVisualState(kButtonUp, kButtonOver);
  EXPECT_EQ(GetHoverWindow(), nullptr);
  button->SetVisualState(kButtonPressed, kButtonUp);
  EXPECT_EQ(GetHoverWindow(), button);
  delete button;
  EXPECT_EQ(GetHoverWindow(), nullptr);
}

}  // namespace gamebuttontest
