// Atlas images, which take their frame from the main scene; icons and the icon strip: gliding one
// pixel a tick, clicks the game waits for, commands and their errors, strips built by "icongen", a
// bag index that names no bag, the refresh of a bag with the item in hand, and the slide of a new
// item through its phases on the virtual clock.
#include "game/binding/binding.h"
#include "game/app/gamehooks.h"
#include "game/screens/iconstrip.h"
#include "game/scenes/imagecache.h"
#include "game/state/inventory.h"
#include "game/state/gamestate.h"
#include "render/texture.h"
#include "game/scenes/sceneslots.h"
#include "tests/game/support/scenefixture.h"
#include "tests/game/support/windowfixture.h"

namespace iconstriptest {

using gamewintest::GameWindowTest;

// Read through Waiting, which the click test installs as the click-wait query; setting it true
// makes icons refuse mouse-downs, and TearDown puts it back to false.
bool g_waiting = false;
bool Waiting() { return g_waiting; }
// Installed as the FrontSceneFollowsClicks hook in the refresh test, so the front scene always
// reports that it follows clicks.
bool Following() { return true; }
// RecordError keeps only the title of the last error passed to the global Lua error hook and drops
// the message; tests compare it to the name of the method that caught a script error.
std::string g_errorTitle;
void RecordError(const char* title, const char*) { g_errorTitle = title; }

// Each test starts from a reset game and two published 40x40 images, apple and key, in different
// colours; TearDown removes every hook a test may install so that no pointer to this file's
// functions reaches the next test.
class StripTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    tGamestate::Get().Reset();
    // A reset game keeps its strips' scroll; each test starts from the left end.
    for (int bag = 0; bag < kBagCount; ++bag) {
      // Both scrolls are zeroed; a leftover wanted scroll would make Refresh move the shown scroll
      // toward it and change the strip's left edge.
      tGamestate::Get().GetBag(bag).ShownScroll() = TVec2();
      tGamestate::Get().GetBag(bag).WantedScroll() = TVec2();
    }
    PublishImage("apple.png", 40, 40, 0xFFE02020);
    PublishImage("key.png", 40, 40, 0xFFE0E020);
  }
  void TearDown() override {
    SetClickWaitQuery(nullptr);
    SetGlobalLuaErrorHook(nullptr);
    SetGameHooks(tGameHooks());
    g_waiting = false;
    tGamestate::Get().Reset();
    ClearImageCache();
    GameWindowTest::TearDown();
  }
  // Looks the name up anywhere under the top page, at any depth; callers assert the result before
  // use.
  static tIcon* Icon(const char* name) { return tIcon::Cast(Manager()->GetTopModal()->FindChildWindow(name, -1)); }
  static tIconStrip* Strip(const char* name) {
    return tIconStrip::Cast(Manager()->GetTopModal()->FindChildWindow(name, -1));
  }
  // Writes the item straight into the bag's map under its key and does not go through the script's
  // AddInventory; a second call with the same key replaces the item, and shown = false stores 0.
  static void AddItem(int bag, const char* key, const char* anim, const char* text, bool shown = true) {
    tInvItem item;
    item.anim = anim;
    item.text = text;
    item.shown = shown ? 1 : 0;
    tGamestate::Get().GetBag(bag).GetItems()[key] = item;
  }
};

// Atlas images on a page take their frame from the main scene's atlases.
class AtlasImageTest : public scenetest::SceneLoadTest {
 protected:
  // The scene services are shut down because LoadRoom creates the main scene.
  void TearDown() override {
    ShutdownSceneServices();
    SceneLoadTest::TearDown();
  }
  // A plain static_cast with no type check: callers must only name windows built as tAtlasImage.
  static tAtlasImage* Image(const char* name) {
    return static_cast<tAtlasImage*>(Manager()->GetTopModal()->FindChildWindow(name, -1));
  }
  // Counts every match of the line in the whole log, searching again from one past each match.
  int Count(const std::string& line) const {
    int n = 0;
    const std::string log = Log();
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
};

TEST_F(AtlasImageTest, AtlasImagesTakeTheirFrameFromTheMainScene) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    // Before the game has a main scene there is no atlas to ask.
    Build("tAtlasImage{ name = 'early', x = 0, y = 0, w = 10, h = 10, frame = 'door' }");
    // Building the early image logs the failure exactly once.
    EXPECT_EQ(Count("AssignAtlasTexture(door) failed\n"), 1);
    ASSERT_NE(Image("early"), nullptr);
    EXPECT_EQ(Image("early")->GetSprite()->GetTexture(), nullptr);
    // Asking for a frame must not create a main scene as a side effect.
    EXPECT_EQ(GetMainScene(), nullptr) << "a scene was made for the image";

    PublishImage("quest/doors.png", 60, 20, 0xFF2020E0);
    Publish("quest/doors.xml",
            "<sequence name=\"doors\"><img name=\"doors.png\"/><framelist>"
            "<frame name=\"wall\" x=\"0\" y=\"0\" w=\"30\" h=\"20\"/>"
            "<frame name=\"door\" x=\"30\" y=\"0\" w=\"30\" h=\"20\"/></framelist></sequence>");
    ASSERT_TRUE(LoadRoom(MainScene(), "scene_spec = { atlas = 'doors.xml' }"));
    // Over the room, in the room's atlas: the second frame.
    Build(
        "tAtlasImage{ name = 'door', x = 0, y = 0, w = 10, h = 10, frame = 'door' },"
        "tAtlasImage{ name = 'gate', x = 0, y = 0, w = 10, h = 10, frame = 'gate' }");
    tAtlasImage* door = Image("door");
    ASSERT_NE(door, nullptr);
    ASSERT_NE(door->GetSprite(), nullptr);
    EXPECT_NE(door->GetSprite()->GetTexture(), nullptr);
    // The frame list holds wall then door, so door is frame index 1.
    EXPECT_EQ(door->GetSprite()->GetCurrentFrame(), 1);
    // Still one: only the early image failed, and the new image called door found its frame.
    EXPECT_EQ(Count("AssignAtlasTexture(door) failed\n"), 1);
    // A frame no atlas of the room has is told once, and the image stays empty.
    EXPECT_EQ(Count("AssignAtlasTexture(gate) failed\n"), 1);
    EXPECT_EQ(Image("gate")->GetSprite()->GetTexture(), nullptr);

    // Moves the sprite to screen position (500, 400); the point (505, 405) lies inside its 30x20
    // frame, and the frame buffer is read with a stride of 800 pixels per row.
    door->GetSprite()->m_spec = TDrawSpec(TVec2(500.0f, 400.0f), 1.0f, 1.0f, 0);
    std::vector<uint32_t> frame = Frame();
    // Drawn in screen coordinates whatever the window's place.
    uint32_t p = frame[size_t(405) * 800 + 505];
    // The published doors.png has E0 in its low byte, so that channel must be strong at the
    // sprite's pixel.
    EXPECT_GT(p & 0xFF, 0xA0u) << std::hex << p;
    EXPECT_TRUE(door->OnTimer());
  });
}

// The icon moves one pixel a tick along the straight line to its target and stops on it: from
// (100, 0) toward (103, 4), a 3-4-5 line, 4 ticks give (102.4, 3.2), shown as (102, 3), and 6
// ticks reach (103, 4); 11 ticks toward 110 do not overshoot.
TEST_F(StripTest, IconsGlideOnePixelATick) {
  struct Case {
    int32_t toX, toY;
    int ticks;
    int32_t x, y;
  } cases[] = {
      {110, 0, 9, 109, 0}, {110, 0, 10, 110, 0}, {110, 0, 11, 110, 0},
      {90, 0, 10, 90, 0},  {103, 4, 4, 102, 3},  {103, 4, 6, 103, 4},
  };
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    int index = 0;
    for (const Case& c : cases) {
      std::string name = "icon" + std::to_string(index++);
      // Every case builds a fresh icon at x = 100, and it is deleted after the check so that names
      // never clash.
      Build("tIcon{ name = '" + name + "', x = 100, y = 0, w = 10, h = 10 }");
      tIcon* icon = Icon(name.c_str());
      ASSERT_NE(icon, nullptr) << Log();
      EXPECT_EQ(icon->GetCurrent().x, 100.0f);
      icon->SetTarget(TVec2(float(c.toX), float(c.toY)));
      Ticks(c.ticks, kIconTimerMs);
      EXPECT_EQ(icon->GetRect().left, c.x) << name << " after " << c.ticks;
      EXPECT_EQ(icon->GetRect().top, c.y) << name << " after " << c.ticks;
      delete icon;
    }
  });
}

TEST_F(StripTest, IconClicksCommandsAndErrors) {
  Run([&] {
    RegisterGameTypes();
    SetClickWaitQuery(&Waiting);
    SetGlobalLuaErrorHook(&RecordError);
    PushPage(new TModalWindow);
    Build(
        "tIcon{ name = 'ok', x = 0, y = 0, w = 10, h = 10, command = function() used = (used or 0) + 1 end },"
        "tIcon{ name = 'bad', x = 20, y = 0, w = 10, h = 10, command = function() error('boom') end },"
        "tIcon{ name = 'none', x = 40, y = 0, w = 10, h = 10 }");
    tIcon* ok = Icon("ok");
    tIcon* bad = Icon("bad");
    tIcon* none = Icon("none");
    ASSERT_TRUE(ok && bad && none) << Log();
    g_waiting = true;
    // While the game waits for a click the icon refuses the mouse-down and logs it.
    EXPECT_FALSE(ok->OnMouseDown(1, 1));
    EXPECT_TRUE(Logged("Game grabs clicks from icon\n"));
    g_waiting = false;
    EXPECT_TRUE(ok->OnMouseDown(1, 1));
    // A mouse-up counts only while the pointer is over the icon.
    EXPECT_FALSE(ok->OnMouseUp(1, 1));
    EXPECT_EQ(Global("used"), "nil");
    EXPECT_TRUE(ok->OnMouseMove(1, 1));
    EXPECT_EQ(GetHoverWindow(), ok);
    EXPECT_TRUE(ok->OnMouseUp(1, 1));
    EXPECT_EQ(Global("used"), "1");
    EXPECT_TRUE(ok->OnMouseLeave());
    EXPECT_EQ(GetHoverWindow(), nullptr);
    // After the pointer leaves, a mouse-up is refused again and the count stays at 1.
    EXPECT_FALSE(ok->OnMouseUp(1, 1));
    EXPECT_EQ(Global("used"), "1");
    bad->OnMouseMove(1, 1);
    // A command that raises an error still handles the mouse-up; the error reaches the hook titled
    // with the method.
    EXPECT_TRUE(bad->OnMouseUp(1, 1));
    EXPECT_EQ(g_errorTitle, "tIcon::OnMouseUp");
    bad->OnMouseLeave();
    none->OnMouseMove(1, 1);
    // An icon without a command handles the mouse-up and only logs.
    EXPECT_TRUE(none->OnMouseUp(1, 1));
    EXPECT_TRUE(Logged("tIcon with NO FUNCTION!\n"));
    none->OnMouseLeave();
  });
}

TEST_F(StripTest, StripsAreBuiltByTheirGenerator) {
  struct Case {
    int maxIcons;
    int32_t width;
  } cases[] = {{0, 30}, {1, 80}, {3, 180}};
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    // gen records each call as bag:index and returns a closure that sets used to bag/index, so the
    // test can tell which icon's command ran.
    Do("calls = ''; function gen(bag, i) calls = calls .. bag .. ':' .. i .. ' '; "
       "return function() used = bag .. '/' .. i end end");
    for (const Case& c : cases) {
      std::string name = "strip" + std::to_string(c.maxIcons);
      Do("calls = ''");
      Build("tIconStrip{ name = '" + name +
            "', x = 0, y = 500, h = 50, ibase_x = 30, igap_x = 50, bag = 1,"
            " iconbase = '" +
            name + "', maxicons = " + std::to_string(c.maxIcons) + ", icongen = gen }");
      tIconStrip* strip = Strip(name.c_str());
      ASSERT_NE(strip, nullptr) << Log();
      EXPECT_EQ(strip->GetWidth(), c.width) << name;
      EXPECT_EQ(int(strip->GetChildren().size()), c.maxIcons) << name;
      std::string expected;
      for (int i = 0; i < c.maxIcons; ++i) expected += "1:" + std::to_string(i) + " ";
      EXPECT_EQ(Global("calls"), expected) << name;
      if (c.maxIcons == 3) {
        tIcon* last = tIcon::Cast(strip->FindChildWindow((name + "_2").c_str(), 2));
        ASSERT_NE(last, nullptr);
        // The third icon sits at ibase_x + 2 x igap_x = 30 + 100 = 130 in the strip.
        EXPECT_EQ(last->GetRect().left, 130);
        last->SetTarget(TVec2(120.0f, 0.0f));
        Ticks(10, kIconTimerMs);
        EXPECT_EQ(last->GetRect().left, 120);
        last->OnMouseMove(1, 1);
        last->OnMouseUp(1, 1);
        last->OnMouseLeave();
        // The closure gen made for bag 1, index 2 ran.
        EXPECT_EQ(Global("used"), "1/2");
      }
    }
    SetGlobalLuaErrorHook(&RecordError);
    // A generator that raises an error is reported under tIconStrip::init.
    Build("tIconStrip{ name = 'broken', maxicons = 1, igap_x = 10, icongen = function() error('no') end }");
    EXPECT_EQ(g_errorTitle, "tIconStrip::init");
  });
}

TEST_F(StripTest, ABagIndexThatNamesNoBagShowsNothing) {
  Run([&] {
    RegisterGameTypes();
    AddItem(0, "apple", "apple.png", "An apple");
    PushPage(new TModalWindow);
    // Neither -1 nor 2 names a bag; the strips are named s0 and s3.
    for (int bag : {-1, 2}) {
      std::string name = "s" + std::to_string(bag + 1);
      Build("tIconStrip{ name = '" + name +
            "', h = 50, igap_x = 50, maxicons = 2, iconbase = 'BAG_INV_obj', bag = " + std::to_string(bag) + " }");
      tIconStrip* strip = Strip(name.c_str());
      ASSERT_NE(strip, nullptr);
      str text;
      strip->Refresh(text);
      // Refreshing twice must still log the missing bag only once per strip.
      strip->Refresh(text);
      for (TWindow* icon : strip->GetChildren()) EXPECT_FALSE(icon->IsVisible()) << name;
      std::string line = "tIconStrip[" + name + "]: no bag " + std::to_string(bag) + "\n";
      std::string log = Log();
      size_t first = log.find(line);
      EXPECT_NE(first, std::string::npos) << line;
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged twice: " << line;
    }
  });
}

TEST_F(StripTest, RefreshShowsTheBagAndCopiesTheTextOfTheItemInHand) {
  Run([&] {
    RegisterGameTypes();
    tGameHooks hooks;
    hooks.FrontSceneFollowsClicks = &Following;
    SetGameHooks(hooks);
    // The format signs must come through unchanged, since the item text is copied into the
    // caller's string as it stands.
    AddItem(0, "apple", "apple.png", "An apple %s%n%d");
    AddItem(0, "bread", "missing.png", "Bread");
    AddItem(0, "coin", "key.png", "A coin", false);
    AddItem(0, "key", "key.png", "A key");
    // Puts the item in slot 0 of bag 0 in hand; the assertion checks that this is the apple.
    tGamestate::Get().UseInventory(0, 0);
    ASSERT_STREQ(tGamestate::Get().GetInvUsage().c_str(), "apple");
    PushPage(new TModalWindow);
    Build(
        "tIconStrip{ name = 'strip', x = 0, y = 500, h = 50, igap_x = 50, maxicons = 6, visibleicons = 4,"
        " iconbase = 'BAG_INV_obj', bag = 0 }");
    tIconStrip* strip = Strip("strip");
    ASSERT_NE(strip, nullptr) << Log();
    str text = "before";
    strip->Refresh(text);
    EXPECT_STREQ(text.c_str(), "An apple %s%n%d");
    // visibleicons = 4 sets the bag's visible slot count.
    EXPECT_EQ(tGamestate::Get().GetBag(0).GetVisibleSlots(), 4u);
    EXPECT_TRUE(Logged("Couldn't find Inventory Anim missing.png\n"));
    struct Expect {
      const char* icon;
      bool visible;
      bool picture;
    } expects[] = {
        {"BAG_INV_obj_0", true, false},  // in hand
        {"BAG_INV_obj_1", true, false},  // its picture is missing: left as it was
        {"BAG_INV_obj_2", true, false},  // hidden item
        {"BAG_INV_obj_3", true, true},  {"BAG_INV_obj_4", false, false}, {"BAG_INV_obj_5", false, false},
    };
    // Four items fill slots 0 to 3, which are shown, and slots 4 and 5 are hidden; only the key
    // gets a picture, as wide as igap_x.
    for (const Expect& e : expects) {
      tIcon* icon = tIcon::Cast(strip->FindChildWindow(e.icon, 2));
      ASSERT_NE(icon, nullptr) << e.icon;
      EXPECT_EQ(icon->IsVisible(), e.visible) << e.icon;
      EXPECT_EQ(icon->GetTexture() != nullptr, e.picture) << e.icon;
      if (e.picture) {
        EXPECT_EQ(icon->GetWidth(), 50) << e.icon;
      }
    }
    // The shown scroll moves toward the wanted one by at most a tenth of a slot.
    tGamestate::Get().GetBag(0).WantedScroll().x = 1.0f;
    strip->Refresh(text);
    EXPECT_FLOAT_EQ(tGamestate::Get().GetBag(0).ShownScroll().x, 0.1f);
    EXPECT_EQ(strip->GetRect().left, -5);
  });
}

TEST_F(StripTest, ANewItemBlinksSlidesAndBlinksOnTheClock) {
  Run([&] {
    RegisterGameTypes();
    AddItem(0, "apple", "apple.png", "An apple");
    AddItem(0, "key", "key.png", "A key");
    PushPage(new TModalWindow);
    Build(
        "tIconStrip{ name = 'strip', x = 100, y = 500, h = 50, igap_x = 50, maxicons = 4, visibleicons = 4,"
        " iconbase = 'BAG_INV_obj', bag = 0 }");
    tIconStrip* strip = Strip("strip");
    ASSERT_NE(strip, nullptr) << Log();
    // An item the bag does not hold leaves the strip idle.
    strip->StartSlide("nothing");
    EXPECT_EQ(strip->GetSlidePhase(), kSlideIdle);
    strip->StartSlide("key");
    ASSERT_EQ(strip->GetSlidePhase(), kSlideBlinkStart);
    ASSERT_NE(strip->GetItemSprite(), nullptr);
    struct Step {
      int ticks;  // total ticks so far
      int phase;
      bool shown;
    } steps[] = {
        {9, kSlideBlinkStart, true},   {10, kSlideBlinkStart, false}, {20, kSlideBlinkStart, true},
        {59, kSlideBlinkStart, false}, {60, kSlideMoving, true},      {99, kSlideMoving, true},
        {100, kSlideBlinkEnd, true},   {110, kSlideBlinkEnd, false},  {159, kSlideBlinkEnd, false},
        {160, kSlideIdle, false},
    };
    // Steps give running totals, so only the difference is ticked each time.
    int done = 0;
    for (const Step& step : steps) {
      Ticks(step.ticks - done, kStripTimerMs);
      done = step.ticks;
      EXPECT_EQ(strip->GetSlidePhase(), step.phase) << "tick " << step.ticks;
      // The item sprite blinks every 10 ticks for 60 ticks, shows while moving for 40, blinks 60
      // more, and is dropped at tick 160.
      if (step.phase != kSlideIdle) {
        ASSERT_NE(strip->GetItemSprite(), nullptr) << "tick " << step.ticks;
        EXPECT_EQ(strip->GetItemSprite()->IsVisible(), step.shown) << "tick " << step.ticks;
      }
    }
    EXPECT_EQ(strip->GetItemSprite(), nullptr);
    EXPECT_TRUE(strip->GetSlidItem().empty());
    EXPECT_TRUE(Logged("COMPLETED ZOOM SLIDE\n"));
  });
}

TEST_F(StripTest, AnAddedItemSlidesInTheStripNamedAfterItsBag) {
  Run([&] {
    RegisterGameTypes();
    AddItem(1, "wand", "key.png", "A wand");
    PushPage(new TModalWindow);
    Build(
        "tIconStrip{ name = 'BAG_MAGIC_strip', h = 50, igap_x = 50, maxicons = 2, iconbase = 'BAG_MAGIC_obj', bag = 1 "
        "}");
    // A dialog over the game screen does not hide the strip beneath it.
    PushPage(new TModalWindow);
    // SlideNewItem takes a bag's name: an unknown name and the strip's own name are both refused.
    EXPECT_FALSE(SlideNewItem("BAG_NONE", "wand"));
    EXPECT_FALSE(SlideNewItem("BAG_MAGIC_strip", "wand"));
    ASSERT_TRUE(SlideNewItem(tGamestate::Get().GetBag(1).GetName(), "wand"));
    // The strip is on the game page beneath the dialog, not on the top page.
    tIconStrip* strip = tIconStrip::Cast(Manager()->GetModalStack()[1]->FindChildWindow("BAG_MAGIC_strip", -1));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetSlidePhase(), kSlideBlinkStart);
    EXPECT_STREQ(strip->GetSlidItem().c_str(), "wand");
  });
}

TEST_F(StripTest, TheSlideEndsAtTheItemsSlotAtThirtyTwoPixels) {
  Run([&] {
    RegisterGameTypes();
    AddItem(0, "apple", "apple.png", "An apple");
    AddItem(0, "key", "key.png", "A key");
    PushPage(new TModalWindow);
    Build(
        "tIconStrip{ name = 'strip', x = 100, y = 500, h = 50, igap_x = 50, maxicons = 4, visibleicons = 4,"
        " iconbase = 'BAG_INV_obj', bag = 0 }");
    tIconStrip* strip = Strip("strip");
    ASSERT_NE(strip, nullptr) << Log();
    strip->StartSlide("key");
    // The slide starts at the middle of the 800x600 frame; At(2, 0) and At(2, 1) are the x and y
    // of the translation.
    EXPECT_FLOAT_EQ(strip->GetItemSprite()->m_spec.transform.At(2, 0), 400.0f);
    EXPECT_FLOAT_EQ(strip->GetItemSprite()->m_spec.transform.At(2, 1), 300.0f);
    Ticks(60, kStripTimerMs);
    ASSERT_EQ(strip->GetSlidePhase(), kSlideMoving);
    struct Step {
      int ticks;
      float x, y, scale;
    } steps[] = {
        {20, 400.0f + (175.0f - 400.0f) * 0.5f, 300.0f + (525.0f - 300.0f) * 0.5f, 36.0f / 40.0f},
        {39, 400.0f + (175.0f - 400.0f) * 39.0f / 40.0f, 300.0f + (525.0f - 300.0f) * 39.0f / 40.0f,
         (40.0f - 8.0f * 39.0f / 40.0f) / 40.0f},
    };
    int done = 0;
    for (const Step& step : steps) {
      Ticks(step.ticks - done, kStripTimerMs);
      done = step.ticks;
      const TMat3& m = strip->GetItemSprite()->m_spec.transform;
      // The item's slot 1 ends at 1 x 50 + 25 across and 25 down the strip at (100, 500).
      EXPECT_NEAR(m.At(2, 0), step.x, 0.01f) << step.ticks;
      EXPECT_NEAR(m.At(2, 1), step.y, 0.01f) << step.ticks;
      // At(0, 0) holds the scale, since the transform has no rotation.
      EXPECT_NEAR(m.At(0, 0), step.scale, 0.001f) << step.ticks;
    }
    std::vector<uint32_t> frame = Frame();
    // Saves the last frame as an image file for a person to look at; nothing checks it.
    SaveFrame("gamewin_strip.png", frame);
  });
}

}  // namespace iconstriptest
