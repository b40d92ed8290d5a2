// The game's text windows: the outline markup and its colour bytes, boxes placed by their
// parent's edges, and the passive text that ignores the pointer; a frame of each drawn.
#include "game/screens/gametext.h"
#include "tests/game/support/windowfixture.h"
#include "windows/button.h"

#include <cmath>
#include <limits>

namespace gametexttest {

using gamewintest::GameWindowTest;

// ColourByte scales a 0 to 1 component to a byte by truncation: 0.5 gives 127.5 and so 127. Values
// below 0, NaN and minus infinity give 0; values above 1 and plus infinity give 255.
TEST(GameTextColour, BytesClampToTheMarkupRange) {
  struct Case {
    float component;
    int expected;
  } cases[] = {{0.0f, 0},
               {1.0f, 255},
               {0.5f, 127},
               {-0.1f, 0},
               {1.01f, 255},
               {2.0f, 255},
               {1000.0f, 255},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {-std::numeric_limits<float>::infinity(), 0},
               {std::numeric_limits<float>::infinity(), 255}};
  for (const Case& c : cases) EXPECT_EQ(int(ColourByte(c.component)), c.expected) << c.component;
}

// The outline colour becomes six hex digits from its red, green and blue bytes, so { 0, 0.5, 1 }
// gives 00, 7f, ff, and alpha is not written. A size of 0 or less, or no outline at all, gives an
// empty prefix.
TEST_F(GameWindowTest, OutlineTextPrefixesTheOutlineTag) {
  struct Case {
    const char* font;
    const char* prefix;
  } cases[] = {
      {"{ 'Arial', 16, outline_size = 2, outline_color = { 1, 0, 0, 1 } }", "<outline color=\"ff0000\" size=2\\>"},
      {"{ 'Arial', 16, outline_size = 1, outline_color = { 0, 0.5, 1, 1 } }", "<outline color=\"007fff\" size=1\\>"},
      // Out-of-range components clamp instead of spilling into neighbouring digits.
      {"{ 'Arial', 16, outline_size = 3, outline_color = { 2, -1, 300, 1 } }", "<outline color=\"ff00ff\" size=3\\>"},
      {"{ 'Arial', 16, outline_size = 0, outline_color = { 1, 1, 1, 1 } }", ""},
      {"{ 'Arial', 16, outline_size = -2, outline_color = { 1, 1, 1, 1 } }", ""},
      {"{ 'Arial', 16 }", ""},
  };
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    int index = 0;
    for (const Case& c : cases) {
      std::string name = "caption" + std::to_string(index++);
      // Each case builds a window with its own name on the same page, so FindChildWindow returns
      // this case's window and not an earlier one.
      Build("Text{ name = '" + name + "', x = 10, y = 10, w = 200, h = 40, label = 'Hello', font = " + c.font + " }");
      TWindow* window = Manager()->GetTopModal()->FindChildWindow(name.c_str(), -1);
      ASSERT_NE(window, nullptr) << Log();
      // Every Text built with a font here is created as OutlineText, even in the case without
      // outline settings.
      ASSERT_TRUE(window->IsKindOf(OutlineText::ClassToken())) << window->GetClassName();
      auto* text = static_cast<OutlineText*>(window);
      EXPECT_STREQ(text->GetOutlinePrefix().c_str(), c.prefix) << c.font;
      EXPECT_EQ(std::string(text->GetLabel().c_str()), std::string(c.prefix) + "Hello") << c.font;
      // A new label keeps the prefix in front of it, so the prefix is applied on each SetLabel and
      // not only at build time.
      text->SetLabel("again");
      EXPECT_EQ(std::string(text->GetLabel().c_str()), std::string(c.prefix) + "again") << c.font;
    }
  });
}

// The parent is 400 by 300 and the box 100 by 50, and the given x 33 and y 44 never show up. Flag
// 1 centres across, (400 - 100) / 2 = 150; flag 2 puts the box at the right edge, 400 - 100 = 300;
// flag 4 centres down, (300 - 50) / 2 = 125; flag 8 puts it at the bottom, 250. Setting both flags
// of one axis, as 3, 12 or 15 do, leaves that axis at 0.
TEST_F(GameWindowTest, BoxFlagsPlaceTheTextByItsParentsEdges) {
  struct Case {
    int flags;
    int32_t x, y;
  } cases[] = {
      {0, 0, 0},     {1, 150, 0}, {2, 300, 0},    {3, 0, 0},  {4, 0, 125},
      {5, 150, 125}, {8, 0, 250}, {10, 300, 250}, {12, 0, 0}, {15, 0, 0},
  };
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    int index = 0;
    for (const Case& c : cases) {
      std::string name = "box" + std::to_string(index++);
      // Each case wraps its box in a parent named after it with a trailing 'p', so the box's
      // rectangle is read relative to a fresh 400 by 300 parent.
      Build("Window{ name = '" + name + "p', x = 0, y = 0, w = 400, h = 300, dfText{ name = '" + name +
            "', x = 33, y = 44, w = 100, h = 50, label = '#box', box_flags = " + std::to_string(c.flags) + " } }");
      TWindow* box = Manager()->GetTopModal()->FindChildWindow(name.c_str(), -1);
      ASSERT_NE(box, nullptr) << Log();
      EXPECT_EQ(box->GetRect().left, c.x) << "box_flags " << c.flags;
      EXPECT_EQ(box->GetRect().top, c.y) << "box_flags " << c.flags;
      EXPECT_EQ(box->GetWidth(), 100);
    }
  });
}

// Both text windows lie over the whole button. OnMouseDown and OnMouseMove return false, even for
// the link markup, and a real press at (20,20) passes through them to the button.
TEST_F(GameWindowTest, PassiveTextNeverTakesThePointer) {
  PublishImage("btn.png", 300, 100, 0xFF4040C0);
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(
        "Button{ name = 'under', x = 0, y = 0, w = 300, h = 100, graphics = { 'btn.png', 'btn.png', 'btn.png' } },"
        "dfTextX{ name = 'link', x = 0, y = 0, w = 300, h = 100, label = '#<a href=\"under\">press</a>' },"
        "dfText{ name = 'plain', x = 0, y = 0, w = 300, h = 100, label = '#plain', box_flags = 0 }");
    auto* link = Manager()->GetTopModal()->FindChildWindow("link", -1);
    auto* plain = Manager()->GetTopModal()->FindChildWindow("plain", -1);
    ASSERT_TRUE(link && plain) << Log();
    EXPECT_FALSE(link->OnMouseDown(5, 5));
    EXPECT_FALSE(link->OnMouseMove(5, 5));
    EXPECT_FALSE(plain->OnMouseDown(5, 5));
    link->SetScroll(0.25f, 0.5f);
    // SetScroll on the passive text shows up only as a log line carrying its arguments.
    EXPECT_TRUE(Logged("dfTextX::SetScroll(0.25")) << Log();
    Send(kEventMouseMove, 20, 20);
    Send(kEventLeftDown, 20, 20);
    auto* under = TButton::Cast(Manager()->GetTopModal()->FindChildWindow("under", -1));
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->GetPressState(), kButtonPressed);
  });
}

// Draws one 800 by 600 frame holding an outlined caption, a turned caption and two long captions
// inside 40 by 12 parents, then checks colours channel by channel: red is bits 16 to 23, green 8
// to 15, blue 0 to 7.
TEST_F(GameWindowTest, OutlinedTurnedAndClippedTextsDraw) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(
        "Text{ name = 'a', x = 40, y = 40, w = 300, h = 60, label = 'Outlined',"
        " font = { 'Arial', 32, { 1, 1, 1, 1 }, outline_size = 3, outline_color = { 1, 0, 0, 1 } } },"
        "Text{ name = 'b', x = 40, y = 200, w = 300, h = 60, label = 'Turned', textangle = 20,"
        " font = { 'Arial', 32, { 0, 1, 0, 1 } } },"
        "Window{ x = 400, y = 400, w = 40, h = 12, dfText{ name = 'c', w = 200, h = 40, clipped = true,"
        " label = 'Clipped', font = { 'Arial', 24, { 1, 1, 0, 1 } } } },"
        "Window{ x = 400, y = 500, w = 40, h = 12, dfText{ name = 'd', w = 200, h = 40,"
        " label = 'Clipped', font = { 'Arial', 24, { 1, 1, 0, 1 } } } }");
    std::vector<uint32_t> frame = Frame();
    // The frame is also written out as a picture, so a failing run can be looked at.
    SaveFrame("gamewin_text.png", frame);
    ASSERT_EQ(frame.size(), size_t(800 * 600));
    // Red outline pixels around the white caption.
    int red = 0;
    // The scan covers the outlined caption's 300 by 60 box at (40,40), with 10 pixels of margin on
    // each side where the outline may spread.
    for (int y = 30; y < 110; ++y)
      for (int x = 30; x < 350; ++x) {
        uint32_t p = frame[size_t(y) * 800 + size_t(x)];
        if (((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) < 80) ++red;
      }
    EXPECT_GT(red, 50);
    // Both boxes sit in a 40 x 12 parent: only the clipped one shows past it.
    auto yellowBeyond = [&](int top) {
      int count = 0;
      for (int y = top; y < top + 40; ++y)
        for (int x = 400; x < 600; ++x) {
          if (x < 440 && y < top + 12) continue;
          uint32_t p = frame[size_t(y) * 800 + size_t(x)];
          if (((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) > 160 && (p & 0xFF) < 80) ++count;
        }
      return count;
    };
    // 'c', with clipped = true, draws past its parent at y 400; 'd', at y 500, draws nothing
    // outside it.
    EXPECT_GT(yellowBeyond(400), 20);
    EXPECT_EQ(yellowBeyond(500), 0);
  });
}

}  // namespace gametexttest
