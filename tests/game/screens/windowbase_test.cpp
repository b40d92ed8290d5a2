// The game's window bases: the hover reference handed between windows and dropped with them,
// dialogs closed through their panel or without one, the scrolled window's snapping and content
// placement, and the two image-name resolvers.
#include "game/screens/transition.h"
#include "game/screens/windowbase.h"
#include "tests/game/support/windowfixture.h"
#include "windows/slider.h"
#include "windows/text.h"

#include <memory>

namespace windowbasetest {

using gamewintest::GameWindowTest;

// The hover reference is one global value. Every step below must leave it as shown, with each move
// and leave reporting that it was not handled.
TEST(GameWindowHover, HandsOverBetweenWindowsAndOnlyItsOwnerClearsIt) {
  auto first = std::make_unique<dfWindow>();
  auto second = std::make_unique<dfWindow>();
  // Clears any hover left by an earlier test, since the reference outlives the windows.
  SetHoverWindow(nullptr);
  struct Step {
    dfWindow* window;
    bool leave;
    dfWindow* expected;
  } steps[] = {
      {first.get(), false, first.get()},
      {second.get(), false, second.get()},
      {second.get(), true, nullptr},
      {second.get(), false, second.get()},
      // Leaving the first after the second took over leaves the second in place.
      {first.get(), true, second.get()},
  };
  int index = 0;
  for (const Step& step : steps) {
    bool handled = step.leave ? step.window->OnMouseLeave() : step.window->OnMouseMove(1, 1);
    EXPECT_FALSE(handled) << "step " << index;
    EXPECT_EQ(GetHoverWindow(), step.expected) << "step " << index;
    ++index;
  }
  // Destroying the hovered window clears the reference; destroying another does not.
  first.reset();
  // The first window's destructor leaves the hover reference alone because the second window still
  // holds it.
  EXPECT_EQ(GetHoverWindow(), second.get());
  second.reset();
  EXPECT_EQ(GetHoverWindow(), nullptr);
}

TEST(GameWindowHover, AWindowGoneWithoutClearingReadsAsNone) {
  // A plain window set as hover by a class that forgot to clear it.
  auto window = std::make_unique<TWindow>();
  // Even with no class clearing it on destruction, reading the reference after the window is gone
  // gives null, never a dangling pointer.
  SetHoverWindow(window.get());
  EXPECT_EQ(GetHoverWindow(), window.get());
  window.reset();
  EXPECT_EQ(GetHoverWindow(), nullptr);
}

TEST(GameWindowHelpers, VisibilityPointsAndTypeTests) {
  TWindow window;
  window.SetPosition(10, 20);
  window.SetSize(30, 5);
  Hide(&window);
  EXPECT_FALSE(window.IsVisible());
  Show(&window);
  EXPECT_TRUE(window.IsVisible());
  SetVisible(&window, false);
  EXPECT_FALSE(window.IsVisible());
  // A null window is accepted without effect.
  Hide(nullptr);
  EXPECT_EQ(Width(&window), 30);
  EXPECT_EQ(Height(&window), 5);
  struct Case {
    float x, y;
    int32_t ix, iy;
  } cases[] = {{1.9f, -1.9f, 1, -1}, {-0.5f, 0.5f, 0, 0}, {400.0f, 300.99f, 400, 300}};
  for (const Case& c : cases) {
    TIntPoint p = ToIntPoint(MakeVec2(c.x, c.y));
    EXPECT_EQ(p.x, c.ix) << c.x;
    EXPECT_EQ(p.y, c.iy) << c.y;
    EXPECT_FLOAT_EQ(ToVec2(p).x, float(c.ix));
  }
  TSlider slider;
  // AsSlider returns its argument only for a slider; a plain window and null both give null.
  EXPECT_EQ(AsSlider(&slider), &slider);
  EXPECT_EQ(AsSlider(&window), nullptr);
  EXPECT_EQ(AsSlider(nullptr), nullptr);
}

// ---- Dialogs closing ---------------------------------------------------------------------

constexpr const char* kPanel = "tTransitionWindow{ name = 'panel', x = 0, y = 0, w = 400, h = 300 }";

TEST_F(GameWindowTest, DialogsCloseThroughTheirPanelOrAtOnce) {
  struct Case {
    const char* message;
    bool panel;
    bool slideFirst;   // the panel is in place before the message
    int ticksToClose;  // timer ticks until the page is gone (out: 53 ... 71 pass 400 on the 7th)
    bool closes;
  } cases[] = {
      {"startclose", true, true, 7, true},
      {"quickclose", true, true, 1, true},
      // Set while still sliding in: that tick still moves it, and the close follows.
      {"quickclose", true, false, 1, true},
      {"startclose", false, false, 0, true},
      // Without a panel a quick close is an ordinary message of the page: nothing happens.
      {"quickclose", false, false, 0, false},
  };
  Run([&] {
    RegisterGameTypes();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.message) + (c.panel ? " with panel" : " without panel"));
      // The page below the one pushed in each case; a close must bring it back to the top.
      TWindow* root = Manager()->GetTopModal();
      dfModalWindow* page = new dfModalWindow;
      PushPage(page);
      // The serial number lets the test check through FindBySerial that the page was destroyed,
      // without touching a freed pointer.
      int32_t serial = page->GetSerial();
      if (c.panel) Build(kPanel);
      // The panel is looked up as "transition" even though the layout names it 'panel'.
      tTransitionWindow* panel = tTransitionWindow::Cast(page->FindChildWindow("transition", -1));
      ASSERT_EQ(panel != nullptr, c.panel) << Log();
      if (panel) {
        // The panel starts one width (400) to the left of its place and slides in from there.
        EXPECT_EQ(panel->GetRect().left, -400);
        // Twelve ticks are more than the seven steps the slide takes, so the panel is in place
        // before the message arrives.
        if (c.slideFirst) Ticks(12, kTransitionTimerMs);
        EXPECT_EQ(panel->GetState(), c.slideFirst ? kTransitionInPlace : kTransitionIn);
      }
      int32_t xBefore = panel ? panel->GetRect().left : 0;
      page->SendMessage(new TMessage(kMessageScriptAction, c.message, nullptr));
      if (panel) {
        // The page outlives the message itself; with a panel, the close waits for the slide out.
        EXPECT_EQ(TWindow::FindBySerial(serial), page);
        // The page must survive ticksToClose - 1 ticks and go on the last one; with a ticksToClose
        // of 1 the first call does nothing.
        Ticks(c.ticksToClose - 1, kTransitionTimerMs);
        EXPECT_EQ(Manager()->GetTopModal(), page) << "closed early";
        Ticks(1, kTransitionTimerMs);
        if (!c.slideFirst) {
          // A panel still sliding in moves right on that tick before it closes.
          EXPECT_GT(panel->GetRect().left, xBefore);
        }
      }
      // Two plain ticks give the close time to take effect before the top page is checked.
      Tick();
      Tick();
      if (c.closes) {
        EXPECT_EQ(Manager()->GetTopModal(), root);
        EXPECT_EQ(TWindow::FindBySerial(serial), nullptr);
      } else {
        EXPECT_EQ(Manager()->GetTopModal(), page);
        // A page that did not close is popped by hand so the next case starts from the same root.
        Manager()->PopModal();
        Tick();
      }
      Script()->PopWindow();
    }
    // Logged by the page without a panel that gets a start-close message.
    EXPECT_TRUE(Logged("No transition window! Just closing!\n"));
    // The panel's sounds go through the sound director's effects.
    EXPECT_TRUE(Logged("tSFXManager::Play(audio/sfx/window_in, 0, 1000)"));
    EXPECT_TRUE(Logged("tSFXManager::Play(audio/sfx/window_out.ogg, 0, 1000)"));
  });
}

TEST_F(GameWindowTest, PanelSlidesInAtGrowingSpeedsAndStaysInPlace) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new dfModalWindow);
    Build("tTransitionWindow{ name = 'whatever', x = 0, y = 0, w = 400, h = 300 }");
    auto* panel = tTransitionWindow::Cast(Manager()->GetTopModal()->FindChildWindow("transition", -1));
    ASSERT_NE(panel, nullptr) << Log();
    // 53, 56, 59, 62, 65, 68 make 363; the seventh step of 71 would pass 0 and lands on it.
    const int32_t expected[] = {-347, -291, -232, -170, -105, -37, 0, 0, 0};
    for (int32_t x : expected) {
      Ticks(1, kTransitionTimerMs);
      EXPECT_EQ(panel->GetRect().left, x);
    }
    EXPECT_EQ(panel->GetState(), kTransitionInPlace);
    // No message is left queued once the panel is in place.
    EXPECT_EQ(Manager()->GetQueuedMessageCount(), 0u);
  });
}

// ---- Scrolled window ---------------------------------------------------------------------

TEST_F(GameWindowTest, ScrolledWindowSnapsNearTheEnds) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(
        "TScrolledWindow{ name = 'view', x = 0, y = 0, w = 300, h = 200, hslider = false,"
        " Window{ name = 'content', x = 0, y = 0, w = 280, h = 600 } }");
    auto* view = static_cast<TScrolledWindow*>(Manager()->GetTopModal()->FindChildWindow("view", -1));
    ASSERT_NE(view, nullptr) << Log();
    // The slider is as tall as the 200-pixel view, which gives the 0.02 snap margin below.
    ASSERT_NE(view->GetSlider(), nullptr);
    ASSERT_EQ(Height(view->GetSlider()), 200);
    ASSERT_EQ(view->GetSnap(), 4);
    // The margin is 4 / 200 = 0.02 of the way at each end.
    struct Case {
      float value, expected;
    } cases[] = {{0.0f, 0.0f},     {0.01f, 0.0f},  {0.019f, 0.0f}, {0.021f, 0.021f}, {0.5f, 0.5f},
                 {0.979f, 0.979f}, {0.981f, 1.0f}, {0.99f, 1.0f},  {1.0f, 1.0f}};
    for (const Case& c : cases) {
      view->SetScroll(c.value, 0.0f);
      EXPECT_FLOAT_EQ(view->GetSlider()->GetValue(), c.expected) << c.value;
      // The content scrolls over 600 - 200 = 400 pixels, so a value of 0.5 puts its top at -200.
      EXPECT_EQ(view->GetContent()->GetRect().top, -int32_t(400.0f * c.expected)) << c.value;
    }
  });
}

TEST_F(GameWindowTest, ScrolledContentTallerMovesShorterStays) {
  struct Case {
    int32_t contentHeight;
    float position;
    int32_t expectedY;
  } cases[] = {
      {300, 0.5f, -100}, {300, 0.0f, 0}, {300, 1.0f, -200}, {100, 0.5f, 0},
      {50, 0.5f, 0},     {50, 1.0f, 0},  {101, 1.0f, -1},
  };
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    int index = 0;
    for (const Case& c : cases) {
      // Every view is built on the same page, so each gets its own name.
      std::string name = "view" + std::to_string(index++);
      Build("TScrolledWindow{ name = '" + name + "', x = 0, y = 0, w = 200, h = 100, snap = 0," +
            " Window{ x = 0, y = 0, w = 180, h = " + std::to_string(c.contentHeight) + " } }");
      auto* view = static_cast<TScrolledWindow*>(Manager()->GetTopModal()->FindChildWindow(name.c_str(), -1));
      ASSERT_NE(view, nullptr) << Log();
      ASSERT_NE(view->GetContent(), nullptr);
      view->SetScroll(c.position, 0.0f);
      EXPECT_EQ(view->GetContent()->GetRect().top, c.expectedY) << c.contentHeight << " at " << c.position;
      EXPECT_EQ(view->GetContent()->GetRect().left, 0);
    }
  });
}

// A view with no child content has nothing to scroll and reports a slider-moved message as not
// handled.
TEST_F(GameWindowTest, ScrolledWindowWithoutContentIgnoresMessages) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build("TScrolledWindow{ name = 'empty', x = 0, y = 0, w = 200, h = 100 }");
    auto* view = static_cast<TScrolledWindow*>(Manager()->GetTopModal()->FindChildWindow("empty", -1));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetContent(), nullptr);
    TMessage moved(kMessageSliderMoved, str(), nullptr);
    EXPECT_FALSE(view->OnMessage(&moved));
  });
}

// ---- Image names -------------------------------------------------------------------------

std::string Frames(std::initializer_list<const char*> names) {
  // Lays out the given frames 8 pixels apart on a 64 x 8 sheet, so a frame's index is its position
  // in the list and at most eight fit.
  std::string xml = "<sequence name=\"s\"><img w=\"64\" h=\"8\" name=\"sheet.png\"/><framelist>";
  int x = 0;
  for (const char* name : names) {
    xml += "<frame name=\"" + std::string(name) + "\" x=\"" + std::to_string(x) + "\" y=\"0\" w=\"8\" h=\"8\"/>";
    x += 8;
  }
  return xml + "</framelist></sequence>";
}

TEST_F(GameWindowTest, FindImageFramePrefersPngThenJpgThenJp2ThenTheBareName) {
  struct Case {
    std::initializer_list<const char*> frames;
    const char* name;
    int32_t expected;
  } cases[] = {
      {{"door", "door.jpg"}, "door", 1},   {{"door.jp2", "door.jpg", "door.png"}, "door", 2},
      {{"door.jp2", "door"}, "door", 0},   {{"door"}, "door", 0},
      {{"door.gif", "doors"}, "door", -1},
  };
  Run([&] {
    PublishImage("sheet.png", 64, 8, 0xFF808080);
    int index = 0;
    for (const Case& c : cases) {
      // Each case publishes its own atlas file name.
      std::string file = "atlas" + std::to_string(index++) + ".xml";
      Publish(file, Frames(c.frames));
      TAnimatedTexture::Ptr atlas = TAnimatedTexture::Get(file.c_str(), "", "");
      ASSERT_NE(atlas, nullptr) << file;
      EXPECT_EQ(FindImageFrame(atlas.get(), c.name), c.expected) << file;
    }
    // A null atlas finds nothing.
    EXPECT_EQ(FindImageFrame(nullptr, "door"), -1);
  });
}

TEST_F(GameWindowTest, LoadImageWithMaskDropsXmlAndFallsBackToNoMask) {
  Run([&] {
    PublishImage("sheet.png", 64, 8, 0xFF808080);
    PublishImage("girl.mask", 64, 8, 0xFFFFFFFF);
    Publish("girl.xml", Frames({"a"}));
    Publish("boy.xml", Frames({"a"}));
    // The mask is named by replacing .xml with .mask, so "girl.xml" is paired with "girl.mask".
    // "boy.xml" loads without a mask, and a missing file gives null.
    TAnimatedTexture::Ptr girl = LoadImageWithMask("girl.xml");
    ASSERT_NE(girl, nullptr) << Log();
    EXPECT_STREQ(girl->GetInfo().mask.c_str(), "girl.mask");
    TAnimatedTexture::Ptr boy = LoadImageWithMask("boy.xml");
    ASSERT_NE(boy, nullptr) << Log();
    EXPECT_TRUE(LoadImageWithMask("nobody.xml") == nullptr);
  });
}

}  // namespace windowbasetest

namespace windowbasetest {

TEST_F(GameWindowTest, LineStepsMoveOneTextLineBothWaysWithinTheEnds) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(
        "TScrolledWindow{ name = 'view', x = 0, y = 0, w = 200, h = 100, snap = 0, hslider = false,"
        " Text{ name = 'words', x = 0, y = 0, w = 180, h = 400, label = 'one two three four five six seven"
        " eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty',"
        " font = { 'Arial', 24 } } }");
    auto* view = static_cast<TScrolledWindow*>(Manager()->GetTopModal()->FindChildWindow("view", -1));
    ASSERT_NE(view, nullptr) << Log();
    auto* text = TText::Cast(view->GetContent());
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->GetLineCount(), 1);
    // One line step is the height of one line divided by the 300-pixel scroll range (400 - 100).
    const float step = float(text->GetTextRect().Height()) / float(text->GetLineCount()) / 300.0f;
    ASSERT_GT(step, 0.0f);
    struct Case {
      float from;
      int32_t type;
      float expected;
    } cases[] = {
        {0.5f, kMessagePageForward, 0.5f + step}, {0.5f, kMessagePageBack, 0.5f - step},
        {0.0f, kMessagePageBack, 0.0f},           {1.0f, kMessagePageForward, 1.0f},
        {step / 2, kMessagePageBack, 0.0f},       {1.0f - step / 2, kMessagePageForward, 1.0f},
    };
    for (const Case& c : cases) {
      view->SetScroll(c.from, 0.0f);
      TMessage message(c.type, str(), nullptr);
      EXPECT_TRUE(view->OnMessage(&message));
      EXPECT_NEAR(view->GetSlider()->GetValue(), c.expected, 1e-5f) << c.from << " type " << c.type;
      // The content's top follows the slider, at -300 times its value.
      EXPECT_EQ(view->GetContent()->GetRect().top, -int32_t(300.0f * view->GetSlider()->GetValue()));
    }
    // Other content hears the line messages itself.
    Build(
        "TScrolledWindow{ name = 'plain', x = 0, y = 0, w = 200, h = 100, hslider = false,"
        " Window{ x = 0, y = 0, w = 180, h = 400 } }");
    auto* plain = static_cast<TScrolledWindow*>(Manager()->GetTopModal()->FindChildWindow("plain", -1));
    ASSERT_NE(plain, nullptr);
    TMessage message(kMessagePageForward, str(), nullptr);
    // With plain content the view does not handle the message, and the slider stays where it was.
    EXPECT_FALSE(plain->OnMessage(&message));
    EXPECT_FLOAT_EQ(plain->GetSlider()->GetValue(), 0.0f);
  });
}

}  // namespace windowbasetest

namespace windowbasetest {

TEST_F(GameWindowTest, EveryGameWindowTypeIsCreatedByItsLayoutName) {
  struct Case {
    const char* type;
    const char* className;
  } cases[] = {
      {"dfWindow", "dfWindow"},
      {"dfModalWindow", "dfModalWindow"},
      {"TScrolledWindow", "TScrolledWindow"},
      {"tTransitionWindow", "tTransitionWindow"},
      {"Text", "OutlineText"},
      {"dfText", "dfText"},
      {"dfTextX", "dfTextX"},
      {"tDFButton", "tDFButton"},
      {"tRegButton", "tRegButton"},
      {"tIntercept", "tIntercept"},
      {"tMenuSprite", "tMenuSprite"},
      {"tInvAddWindow", "tInvAddWindow"},
      {"TOverhud", "TOverhud"},
      {"tAtlasImage", "tAtlasImage"},
      {"tIcon", "tIcon"},
      {"tIconStrip", "tIconStrip"},
  };
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    for (const Case& c : cases) {
      // Each window gets a name built from its type so it can be found again.
      std::string name = std::string("w_") + c.type;
      Build(std::string(c.type) + "{ name = '" + name + "', x = 0, y = 0, w = 40, h = 40, label = 'x' }");
      TWindow* window = Manager()->GetTopModal()->FindChildWindow(name.c_str(), -1);
      // The panel always calls itself "transition".
      if (!window) window = Manager()->GetTopModal()->FindChildWindow("transition", -1);
      ASSERT_NE(window, nullptr) << c.type << "\n" << Log();
      EXPECT_STREQ(window->GetClassName(), c.className) << c.type;
      EXPECT_TRUE(window->IsKindOf(TWindow::ClassToken())) << c.type;
      // Each window is deleted before the next one is built, so only one test window is on the
      // page at a time.
      delete window;
    }
  });
}

}  // namespace windowbasetest
