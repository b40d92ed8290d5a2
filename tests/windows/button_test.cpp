// Buttons and images: layers by kind and state, sounds, masks, the pointer sequence, what a
// press posts, actions, radio groups; image sizes, opacity and drawn pixels.
#include "render/soundhooks.h"
#include "render/texture.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/windows/treeengine.h"
#include "windows/button.h"
#include "windows/image.h"
#include "windows/luaobject.h"
#include "windows/style.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace buttontest {

using treetest::Event;
using treetest::Journal;
using treetest::TProbe;
using treetest::TProbePage;

// Holds just a name so the recorder can report which sound played.
class TFakeSound : public TAsset {
 public:
  explicit TFakeSound(const char* name) : m_name(name) {}
  std::string m_name;
};

// Records what plays.
class TSoundRecorder : public ISoundHooks {
 public:
  // Makes a fresh fake for any name and ignores the other arguments.
  TAssetPtr GetSound(const str& name, bool, int) override { return std::make_shared<TFakeSound>(name.c_str()); }
  // Assumes the asset came from GetSound above; it records the name and returns no playback
  // handle.
  std::shared_ptr<void> PlaySound(const TAssetPtr& sound, bool) override {
    played.push_back(static_cast<TFakeSound*>(sound.get())->m_name);
    return nullptr;
  }
  TClassToken SoundClassId() override { return nullptr; }
  std::vector<std::string> played;
};

class Buttons : public treetest::Engine {
 protected:
  // Four 40×20 solid pictures b0..b3 in different colours give the buttons their size. The
  // recorder replaces the current sound hooks, and the old ones are kept.
  void SetUp() override {
    treetest::Engine::SetUp();
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    for (int i = 0; i < 4; ++i)
      treetest::WriteSolidPng(Assets() / ("b" + std::to_string(i) + ".png"), 40, 20, colours[i], false);
    previousHooks = GetSoundHooks();
    SetSoundHooks(&sounds);
  }
  void TearDown() override {
    // The hooks are restored before the engine is torn down, the reverse of SetUp.
    SetSoundHooks(previousHooks);
    treetest::Engine::TearDown();
  }
  // A page "page" holding a button of the kind with four pictures b0..b3.
  static TButton* Make(TWindowManager* manager, int32_t kind,
                       std::vector<str> names = {"b0.png", "b1.png", "b2.png", "b3.png"}) {
    // The button goes on a new modal page at (100, 100) in the up state. With 40×20 pictures at
    // scale 1 its rect is (100, 100, 140, 120).
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    auto* button = new TButton();
    button->SetName("btn");
    button->SetKind(kind);
    button->SetGraphics(names, 1.0f, 0, false);
    button->SelectLayer(kAllLayers);
    page->AddChild(button, true);
    button->SetPosition(100, 100);
    button->SetPressState(kButtonUp);
    return button;
  }
  // The name of the one picture shown, or "" / "many".
  static std::string Shown(TButton* button) {
    // Counts the visible children: more than one gives "many", none gives "".
    std::string shown;
    int count = 0;
    for (TWindow* child : button->GetChildren())
      if (child->IsVisible()) {
        shown = child->GetName().c_str();
        ++count;
      }
    return count > 1 ? "many" : shown;
  }

  TSoundRecorder sounds;
  ISoundHooks* previousHooks = nullptr;
};

TEST_F(Buttons, EachKindShowsTheLayerOfItsState) {
  struct Case {
    int32_t kind;
    bool on;
    int32_t state;
    const char* shown;
  } const cases[] = {
      {kButtonPush, false, kButtonUp, "image0"},       {kButtonPush, false, kButtonPressed, "image1"},
      {kButtonPush, false, kButtonOver, "image2"},     {kButtonToggle, false, kButtonOver, "image2"},
      {kButtonToggle, true, kButtonUp, "image1"},      {kButtonToggle, true, kButtonPressed, "image0"},
      {kButtonToggle, true, kButtonOver, "image3"},    {kButtonRadio, true, kButtonOver, "image3"},
      {kButtonRadio, false, kButtonPressed, "image1"},
  };
  // A push button keeps three pictures and the others four. When on, a toggle swaps up and pressed
  // (image1 and image0) and uses image3 for over.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.on) + " " + std::to_string(c.state));
    Run([&c](TWindowManager* manager) {
      TButton* button = Make(manager, c.kind);
      EXPECT_EQ(button->GetChildren().size(), c.kind == kButtonPush ? 3u : 4u);
      EXPECT_EQ(button->GetRect(), TRect(100, 100, 140, 120));
      // The toggle state is set before the press state, so the picture chosen reflects both.
      if (c.on) button->SetToggleState(true);
      button->SetPressState(c.state);
      EXPECT_EQ(Shown(button), c.shown);
      // A click leaves the picture as it was.
      button->SetVisualState(kButtonClicked, c.state);
      EXPECT_EQ(Shown(button), c.shown);
    });
  }
}

TEST_F(Buttons, EmptyGraphicsEntriesReuseThePreviousPicture) {
  Run([](TWindowManager* manager) {
    // The empty second entry makes no child of its own, so pressing shows image0.
    TButton* button = Make(manager, kButtonPush, {"b0.png", "", "b2.png"});
    EXPECT_EQ(button->GetChildren().size(), 2u);
    button->SetPressState(kButtonPressed);
    EXPECT_EQ(Shown(button), "image0");
  });
  Run([](TWindowManager* manager) {
    // An empty first entry leaves layer 0 empty, and nothing is shown in the up state.
    TButton* button = Make(manager, kButtonPush, {"", "b1.png", "b2.png"});
    EXPECT_EQ(button->GetChildren().size(), 2u);
    EXPECT_TRUE(button->GetLayer(0).empty());
    EXPECT_EQ(Shown(button), "");
  });
}

TEST_F(Buttons, RolloverAndClickSoundsPlayOnlyWhenShown) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    sounds.played.clear();
    Run([this, hidden](TWindowManager* manager) {
      TButton* button = Make(manager, kButtonPush);
      // Slot 1 holds the click sound and slot 2 the rollover, so a shown button plays "roll" on
      // hover and then "click".
      button->SetSound(1, sounds.GetSound("click", true, -1));
      button->SetSound(2, sounds.GetSound("roll", true, -1));
      // Clearing the visible flag must silence both sounds.
      if (hidden) button->SetFlags(button->GetFlags() & ~kWindowVisible);
      button->SetPressState(kButtonOver);
      button->SetPressState(kButtonPressed);
      button->Click();
      button->SetPressState(kButtonUp);
    });
    std::vector<std::string> expected;
    if (!hidden) expected = {"roll", "click"};
    EXPECT_EQ(sounds.played, expected);
  }
}

// Dark means 0xFF131313 or darker: column 5 misses and column 6 (0xFF131314) hits. With fixed
// scaling a 10-wide mask on a 40-wide button divides by 4: x 20 → column 5 (miss), x 24 → column 6
// (hit).
TEST_F(Buttons, MasksLetClicksThroughDarkPixels) {
  struct Case {
    const char* fix;
    int32_t maskSide;
    int32_t x, y;
    bool hit;
  } const cases[] = {
      // A mask of the button's size: pixel for pixel.
      {"0", 40, 5, 5, false},
      {"0", 40, 6, 5, true},
      {"0", 40, 7, 5, true},
      // A mask a quarter the size: fixed scaling divides, the old one multiplies.
      {"1", 10, 20, 20, false},
      {"1", 10, 24, 5, true},
      {"0", 10, 1, 1, false},
      {"0", 10, 2, 1, true},
      // Outside the mask counts as a hit.
      {"0", 10, 30, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fix) + " " + std::to_string(c.maskSide) + " " + std::to_string(c.x));
    // Sets the mask-scaling setting only for this case.
    testsupport::ScopedSetting fix(kFixButtonMaskSetting, c.fix);
    Run([&c](TWindowManager* manager) {
      TButton* button = Make(manager, kButtonPush);
      // Forty square, so a side-40 mask matches the button pixel for pixel.
      button->SetSize(40, 40);
      // Column 5 at 19 (dark), column 6 at 20, others bright; 0x13 = 19 in every byte.
      std::vector<uint32_t> mask(size_t(c.maskSide) * c.maskSide, 0xFF808080);
      for (int32_t row = 0; row < c.maskSide; ++row) {
        mask[size_t(row) * c.maskSide + 5] = 0xFF131313;
        mask[size_t(row) * c.maskSide + 6] = 0xFF131314;
        if (c.maskSide == 10) {
          mask[size_t(row) * c.maskSide + 2] = 0xFF131313;
          mask[size_t(row) * c.maskSide + 4] = 0xFF131313;
        }
      }
      button->SetMask(mask, c.maskSide, c.maskSide);
      // From pressed, a miss makes LeaveIfMissed return true and drops the button to up; a hit
      // keeps it pressed.
      button->SetPressState(kButtonPressed);
      EXPECT_EQ(button->LeaveIfMissed(c.x, c.y), !c.hit);
      EXPECT_EQ(button->GetPressState(), c.hit ? kButtonPressed : kButtonUp);
    });
  }
}

TEST_F(Buttons, AStyleMaskIsCopiedFromItsPicture) {
  // Left half black, right half white, at the button's size.
  testsupport::PngImage png;
  // Blank leaves the pixels black; the memset paints columns 20..39 white, matching the button's
  // 40×20 size.
  png.width = 40;
  png.height = 20;
  png.colorType = testsupport::kPngRgb;
  png.Blank();
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 20; x < 40; ++x) std::memset(png.Row(y) + x * 3, 255, 3);
  testsupport::WriteFileBytes(Assets() / "mask.png", testsupport::WritePng(png));
  testsupport::ScopedSetting fix(kFixButtonMaskSetting, "1");
  Run([](TWindowManager* manager) {
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    // Runs the script that defines the style table S, pushes S, and wraps the top of the stack as
    // the style.
    lua_State* L = manager->GetWindowScript()->GetState();
    const char* text = "S = { name = 'masked', mask = 'mask.png', graphics = { 'b0.png', 'b1.png', 'b2.png' } }";
    ASSERT_EQ(luaL_loadbuffer(L, text, strlen(text), "s"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_pushstring(L, "S");
    lua_gettable(L, LUA_GLOBALSINDEX);
    TLuaTable table(L);
    TWindowStyle style(&table);
    auto* button = new TButton();
    // Init reads the style before the button joins the page, and PostInit runs after, where the
    // mask is copied from its picture.
    button->Init(style);
    page->AddChild(button, true);
    button->PostInit(style);
    EXPECT_EQ(button->GetRect(), TRect(0, 0, 40, 20));
    struct Case {
      int32_t x, y;
      bool missed;
    } const cases[] = {{5, 5, true}, {19, 19, true}, {20, 0, false}, {39, 19, false}};
    for (const Case& c : cases) {
      button->SetPressState(kButtonPressed);
      EXPECT_EQ(button->LeaveIfMissed(c.x, c.y), c.missed) << c.x << "," << c.y;
    }
  });
}

TEST_F(Buttons, DownMoveOffAndUpDoesNotClick) {
  Run([](TWindowManager* manager) {
    TButton* button = Make(manager, kButtonPush);
    // A press inside captures the pointer. Moving off drops the capture and the press, so the
    // release at (300, 300) posts no message 3.
    manager->HandleEvent(Event(kEventLeftDown, 110, 110));
    EXPECT_EQ(button->GetPressState(), kButtonPressed);
    EXPECT_TRUE(manager->HasCapture(button));
    manager->HandleEvent(Event(kEventMouseMove, 300, 300));
    EXPECT_FALSE(manager->HasCapture(button));
    EXPECT_EQ(button->GetPressState(), kButtonUp);
    Journal().clear();
    manager->HandleEvent(Event(kEventLeftUp, 300, 300));
    EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "page:message 3 btn"), 0);
    // Down and up inside clicks.
    manager->HandleEvent(Event(kEventLeftDown, 110, 110));
    Journal().clear();
    manager->HandleEvent(Event(kEventLeftUp, 111, 111));
    EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "page:message 3 btn"), 1);
    // After a click inside, the pointer is still over the button, so it shows over, not up.
    EXPECT_EQ(button->GetPressState(), kButtonOver);
  });
}

TEST_F(Buttons, ACloseButtonQueuesTheCloseFirstAndSetsTheReturnValue) {
  // A page that notes messages without acting on them, so both arrive where they were sent.
  struct Noting : TProbePage {
    using TProbePage::TProbePage;
    // Returns true without acting, so the close message does not pop the page and both messages
    // reach the journal.
    bool OnMessage(TMessage* message) override {
      Journal().push_back("page:message " + std::to_string(message->GetType()) + " " + message->GetName().c_str());
      return true;
    }
  };
  Run([](TWindowManager* manager) {
    auto* page = new Noting("page", 800, 600);
    manager->PushModal(page);
    auto* button = new TButton();
    page->AddChild(button, true);
    // The name mixes bracket and quote characters; the return-value global must still equal it
    // byte for byte.
    const char* tricky = "a]]b\"c'd";
    button->SetName(tricky);
    button->SetButtonFlags(kButtonClose);
    EXPECT_FALSE(button->Press());
    Journal().clear();
    manager->FlushMessages();
    // The close message (type 1, carrying the page's id) must be queued ahead of the press message
    // (type 3, carrying the button name).
    std::vector<std::string> expected = {"page:message 1 " + std::string(page->GetIdString().c_str()),
                                         "page:message 3 " + std::string(tricky)};
    EXPECT_EQ(Journal(), expected);
    lua_State* L = manager->GetWindowScript()->GetState();
    lua_pushstring(L, kReturnValueGlobal);
    lua_gettable(L, LUA_GLOBALSINDEX);
    EXPECT_STREQ(lua_tostring(L, -1), tricky);
    lua_pop(L, 1);
  });
}

TEST_F(Buttons, AnActionThatPopsItsPageKeepsItsMessageOnlyForThePageBelow) {
  struct Leave : TButton::Action {
    Leave(bool* gone, bool* successorGone) : m_gone(gone), m_successorGone(successorGone) {}
    ~Leave() override { *m_gone = true; }
    // Replaces itself with a successor that shares the same flag pointer, then checks that it
    // still exists while its own Run goes on.
    void Run(TButton* button) override {
      // Replaced while running: it must live until the run ends.
      button->SetAction(new Leave(m_successorGone, m_successorGone));
      EXPECT_FALSE(*m_gone);
      TWindowManager::Get()->DoPopModal("page");
    }
    bool* m_gone;
    bool* m_successorGone;
  };
  for (bool toParent : {false, true}) {
    SCOPED_TRACE(toParent);
    // Outlive the engine: the successor goes with the button at shutdown.
    bool gone = false, successorGone = false;
    Run([toParent, &gone, &successorGone](TWindowManager* manager) {
      auto* below = new TProbePage("below", 800, 600);
      manager->PushModal(below);
      TButton* button = Make(manager, kButtonPush);
      button->SetButtonFlags(toParent ? kButtonSendToParent : 0);
      button->SetAction(new Leave(&gone, &successorGone));
      // Press returns true, and by then the first action has been destroyed, once its Run has
      // ended.
      EXPECT_TRUE(button->Press());
      EXPECT_TRUE(gone);
      Journal().clear();
      manager->FlushMessages();
      // The page is popped, so message 3 reaches "below" only when the button sends to its parent.
      EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "below:message 3 btn"), toParent ? 1 : 0);
    });
  }
}

TEST_F(Buttons, ScriptActionsSeeTheNameAsAValue) {
  Run([](TWindowManager* manager) {
    TButton* button = Make(manager, kButtonPush);
    // The name contains characters that would end a long string and start code if spliced into
    // script text; gHacked must stay nil.
    const char* tricky = "x]]; gHacked = 1; --[[\"'";
    const char* kFn = "return function() gSeen = GetButtonName() end";
    button->SetName(tricky);
    lua_State* L = manager->GetWindowScript()->GetState();
    ASSERT_EQ(luaL_loadbuffer(L, kFn, strlen(kFn), "t"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    // The function returned by the pcall is on top of the stack and is wrapped as the button's
    // action.
    button->SetAction(new TButton::LuaAction(new TLuaFunction(L)));
    button->Press();
    manager->GetWindowScript()->DoLuaString("gSeen = GetButtonName()");
    lua_pushstring(L, "gSeen");
    lua_gettable(L, LUA_GLOBALSINDEX);
    EXPECT_STREQ(lua_tostring(L, -1), tricky);
    lua_pop(L, 1);
    lua_pushstring(L, "gHacked");
    lua_gettable(L, LUA_GLOBALSINDEX);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
  });
}

TEST_F(Buttons, RadioButtonsSwitchOffTheRestOfTheirGroup) {
  Run([](TWindowManager* manager) {
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    // Added in order: r0 (no group), r1 (group start), r2, r3, r4 (group start), r5.
    std::vector<TButton*> radios;
    for (int i = 0; i < 6; ++i) {
      auto* radio = new TButton();
      radio->SetKind(kButtonRadio);
      if (i == 1 || i == 4) radio->AddFlags(kWindowGroupStart);
      page->AddChild(radio, true);
      radios.push_back(radio);
    }
    auto states = [&] {
      std::string out;
      for (TButton* r : radios) out += r->IsOn() ? '1' : '0';
      return out;
    };
    // All six start on through the flag. Turning r2 on clears r1 and r3 (group 1..3), giving
    // "101011"; turning r5 on clears r4, giving "101001".
    for (TButton* r : radios) r->SetButtonFlags(kButtonOn);
    radios[2]->SetToggleState(true);
    EXPECT_EQ(states(), "101011");
    radios[5]->SetToggleState(true);
    EXPECT_EQ(states(), "101001");
    // No group start before it: nothing else changes.
    radios[0]->SetToggleState(true);
    EXPECT_EQ(states(), "101001");
  });
}

class Images : public treetest::Engine {
 protected:
  void SetUp() override {
    treetest::Engine::SetUp();
    // solid is opaque 100×50, clear has half alpha with an alpha channel, and odd is 101×51 to
    // test rounding.
    treetest::WriteSolidPng(Assets() / "solid.png", 100, 50, 0xFF808080, false);
    treetest::WriteSolidPng(Assets() / "clear.png", 100, 50, 0x80808080, true);
    treetest::WriteSolidPng(Assets() / "odd.png", 101, 51, 0xFF808080, false);
  }
};

TEST_F(Images, SizeFollowsScaleAndTurn) {
  Run([](TWindowManager*) {
    struct Case {
      const char* name;
      float scale;
      bool rotated;
      int32_t w, h;
    } const cases[] = {{"solid.png", 1.5f, false, 150, 75},
                       {"solid.png", 1.5f, true, 75, 150},
                       {"odd.png", 0.5f, false, 51, 26},
                       {"solid.png", 1.0f, false, 100, 50}};
    // Scale multiplies and a turn swaps the sides. The cases expect halves to round up: 101 × 0.5
    // = 50.5 → 51, and 51 × 0.5 = 25.5 → 26.
    for (const Case& c : cases) {
      TImage image;
      image.SetRotated(c.rotated);
      image.SetTexture(TTexture::Get(c.name, 0), c.scale);
      EXPECT_EQ(image.GetWidth(), c.w) << c.name << c.scale << c.rotated;
      EXPECT_EQ(image.GetHeight(), c.h) << c.name << c.scale << c.rotated;
    }
    TImage turning;
    turning.SetTexture(TTexture::Get("solid.png", 0), 1.0f);
    // Turning after the texture is set must swap the rect too.
    turning.SetRotated(true);
    EXPECT_EQ(turning.GetRect(), TRect(0, 0, 50, 100));
  });
}

TEST_F(Images, OnlyFullAlphaWithoutAnAlphaChannelIsOpaque) {
  Run([](TWindowManager*) {
    struct Case {
      const char* name;
      float alpha;
      bool opaque;
    } const cases[] = {
        {"solid.png", 0.99f, false}, {"solid.png", 1.0f, true}, {"clear.png", 1.0f, false}, {nullptr, 1.0f, false}};
    for (const Case& c : cases) {
      TImage image;
      // Only clear.png asks for an alpha channel; no texture at all leaves the image not opaque.
      if (c.name) image.SetTexture(TTexture::Get(c.name, c.name[0] == 'c' ? kTextureRequestAlpha : 0), 1.0f);
      image.SetAlpha(c.alpha);
      EXPECT_EQ(image.HasFlags(kWindowOpaque), c.opaque) << (c.name ? c.name : "none") << " " << c.alpha;
    }
  });
}

TEST_F(Images, StyleSizesApplyOnlyWithoutATexture) {
  Run([](TWindowManager* manager) {
    lua_State* L = manager->GetWindowScript()->GetState();
    struct Case {
      const char* style;
      int32_t w, h;
    } const cases[] = {{"S = { image = 'solid.png', w = 10, h = 10 }", 100, 50},
                       {"S = { image = 'missing.png', w = 10, h = 12 }", 10, 12},
                       {"S = { image = 'solid.png', scale = 2, rotate = true }", 100, 200}};
    for (const Case& c : cases) {
      ASSERT_EQ(luaL_loadbuffer(L, c.style, strlen(c.style), "s"), 0);
      ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
      lua_pushstring(L, "S");
      lua_gettable(L, LUA_GLOBALSINDEX);
      TLuaTable table(L);
      TWindowStyle style(&table);
      TImage image;
      image.Init(style);
      EXPECT_EQ(image.GetWidth(), c.w) << c.style;
      EXPECT_EQ(image.GetHeight(), c.h) << c.style;
    }
  });
}

TEST_F(Images, MirroredAndTurnedPicturesLandInTheirRectangle) {
  // Left half red, right half blue; top rows green.
  testsupport::PngImage png;
  png.width = 40;
  png.height = 20;
  png.colorType = testsupport::kPngRgb;
  png.Blank();
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      uint8_t* p = png.Row(y) + x * 3;
      // The top four rows are green and below them the left half is red and the right half blue,
      // so mirror and turn cases each hit a different colour.
      if (y < 4) {
        p[1] = 255;
      } else if (x < 20) {
        p[0] = 255;
      } else {
        p[2] = 255;
      }
    }
  testsupport::WriteFileBytes(Assets() / "halves.png", testsupport::WritePng(png));
  Run([this](TWindowManager* manager) {
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    struct Case {
      int32_t mirror;
      bool rotated;
      int32_t x, y;     // a point inside the drawn rectangle, relative to it
      uint32_t colour;  // what it shows
    } const cases[] = {
        {0, false, 5, 10, 0xFF0000},
        {0, false, 35, 10, 0x0000FF},
        {0, false, 20, 1, 0x00FF00},
        {kImageMirrorX, false, 5, 10, 0x0000FF},
        {kImageMirrorY, false, 20, 18, 0x00FF00},
        // A quarter turn: 20 wide, 40 tall.
        {0, true, 10, 5, 0xFF0000},
        {0, true, 10, 35, 0x0000FF},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.mirror) + " " + std::to_string(c.rotated) + " " + std::to_string(c.x) + "," +
                   std::to_string(c.y));
      // Each case draws a fresh image at (200, 100) on an empty page.
      page->DeleteChildren();
      auto* image = new TImage();
      image->SetTexture(TTexture::Get("halves.png", 0), 1.0f);
      image->SetMirror(c.mirror);
      image->SetRotated(c.rotated);
      image->SetPosition(200, 100);
      page->AddChild(image, true);
      EXPECT_EQ(image->GetWidth(), c.rotated ? 20 : 40);
      DrawFrame(manager);
      auto frame = host.LastFrame();
      // The pixel is read at the image's offset in the frame, and the top byte is masked off so
      // only RGB is compared.
      uint32_t pixel = frame.pixels[size_t(100 + c.y) * frame.width + 200 + c.x] & 0xFFFFFFu;
      EXPECT_EQ(pixel, c.colour) << std::hex << pixel;
      manager->HandleEvent(Event(kEventMouseMove, 799, 599));
    }
  });
}

}  // namespace buttontest
