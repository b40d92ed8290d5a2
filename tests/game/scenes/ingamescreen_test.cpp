// The in-game screen's 20 ms step and keys: the diary pulse, "bye" and "return", the bag windows
// with their arrows and strips, the item description, Escape and the developer keys; and the bag
// strips' one name ("<bag>_strip") shared by the slide, the item location and DoInvAdd.
#include "core/platform.h"
#include "core/settingkeys.h"
#include "game/screens/gamebutton.h"
#include "game/binding/gameglobals.h"
#include "game/scenes/hudfunctions.h"
#include "game/screens/iconstrip.h"
#include "game/state/inventory.h"
#include "tests/game/support/ingamescreenfixture.h"
#include "tests/support/corefolders.h"
#include "windows/image.h"
#include "windows/text.h"

#include "core/eventpump.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace ingamescreentest {

using gamescreentest::GameScreenTest;

constexpr const char* kPlainRoom = "scene_spec = {}";

TEST_F(GameScreenTest, TheScreenIsTheSingletonAndTakesItsDiaryChildren) {
  RunGame([&] {
    EXPECT_EQ(GetHudGameWindow(), nullptr);
    EXPECT_FALSE(IsGameRunning());
    TGame* game = OpenGame();
    ASSERT_NE(game, nullptr) << Log();
    EXPECT_EQ(GetHudGameWindow(), game);
    EXPECT_TRUE(IsGameRunning());
    EXPECT_TRUE(Logged("TGame::PostChildrenInit()\n"));
    ASSERT_NE(game->GetDiaryButton(), nullptr);
    EXPECT_EQ(game->GetDiaryButton()->GetButtonFlags(), 0u);
    ASSERT_NE(game->GetDiaryImage(), nullptr);
    EXPECT_TRUE(game->HasFlags(kWindowOpaque));
    EXPECT_EQ(Manager()->GetFocus(), game);
    EXPECT_EQ(Eval("type(SendGameMessage)"), "function");
    EXPECT_EQ(Eval("type(scene)"), "table");
    TPlatform* platform = TPlatform::Get();
    const TTask* restoreTask = nullptr;
    EXPECT_TRUE(platform->GetRestoreTaskList()->Contains(&game->GetRestoreTask()));
    // A restore after the display lost its textures cuts the room's tiles again; the task stays.
    platform->GetRestoreTaskList()->Run(0);
    EXPECT_TRUE(Logged("-------------> tTRLTask::DoTask()\n"));
    EXPECT_TRUE(platform->GetRestoreTaskList()->Contains(&game->GetRestoreTask()));
    restoreTask = &game->GetRestoreTask();
    Manager()->PopModal();
    Tick();
    EXPECT_EQ(TGame::Get(), nullptr);
    EXPECT_FALSE(IsGameRunning());
    EXPECT_FALSE(platform->GetRestoreTaskList()->Contains(restoreTask));
    // Quitting through the script function after the screen closed holds no dead window.
    Do("SendGameMessage('hello')");
  });
}

TEST_F(GameScreenTest, TheDiaryImagePulsesWithAPeriodOfAboutThirtyOneTicksWhileFlashDiaryIsSet) {
  RunGame([&] {
    TGame* game = OpenGame();
    ASSERT_NE(game, nullptr) << Log();
    TImage* image = game->GetDiaryImage();
    ASSERT_NE(image, nullptr);
    tGamestate::Get().Set(kFlashDiaryKey, 1);
    // Ten periods of sin(tick / 5), whole ticks divided first. The tick count is the program's own
    // and goes on from wherever the screens before this one left it, so the pulse may start in any
    // phase: its period is measured between the troughs of its steps, which every phase has.
    float lowest = 2, highest = -1;
    std::vector<std::pair<int, float>> steps;  // the first tick of each step of five, and its alpha
    for (int i = 0; i < 320; ++i) {
      Ticks(1, kGameTickMs);
      const int tick = GameTickCount();
      const float expected = (std::sin(float(tick / 5)) + 1.0f) * 0.5f;
      ASSERT_FLOAT_EQ(image->GetAlpha(), expected) << "tick " << tick;
      ASSERT_GE(image->GetAlpha(), 0.0f);
      ASSERT_LE(image->GetAlpha(), 1.0f);
      lowest = std::min(lowest, image->GetAlpha());
      highest = std::max(highest, image->GetAlpha());
      if (tick % 5 == 0) steps.emplace_back(tick, image->GetAlpha());
    }
    EXPECT_LT(lowest, 0.03f);
    EXPECT_GT(highest, 0.97f);
    // A trough: a step lower than the steps on both sides of it.
    std::vector<int> troughs;
    for (size_t k = 1; k + 1 < steps.size(); ++k)
      if (steps[k].second < steps[k - 1].second && steps[k].second < steps[k + 1].second)
        troughs.push_back(steps[k].first);
    ASSERT_GE(troughs.size(), 8u);
    // 2 pi x 5 ticks, each period measured on whole fifths, and their mean closer.
    for (size_t k = 1; k < troughs.size(); ++k)
      EXPECT_NEAR(troughs[k] - troughs[k - 1], 31.4, 5.0) << "after tick " << troughs[k - 1];
    EXPECT_NEAR(double(troughs.back() - troughs.front()) / double(troughs.size() - 1), 31.4, 1.5);
    tGamestate::Get().Set(kFlashDiaryKey, 0);
    Ticks(1, kGameTickMs);
    EXPECT_FLOAT_EQ(image->GetAlpha(), kDiaryRestingAlpha);
  });
}

TEST_F(GameScreenTest, ByeFollowsTheFrontScenesFlagAndReturnTheGameState) {
  const struct {
    bool bye;
    int canReturn;
    bool byeShown, returnShown;
  } cases[] = {{false, 0, false, false}, {true, 0, true, false}, {false, 1, false, true}, {true, 7, true, true}};
  RunGame([&] {
    ASSERT_NE(OpenGame(), nullptr) << Log();
    for (const auto& c : cases) {
      MainScene().SetByeFlag(c.bye);
      tGamestate::Get().Set(kCanReturnKey, c.canReturn);
      Ticks(1, kGameTickMs);
      EXPECT_EQ(Shown("bye"), c.byeShown) << c.bye << "/" << c.canReturn;
      EXPECT_EQ(Shown("return"), c.returnShown) << c.bye << "/" << c.canReturn;
    }
  });
}

// The page's script reaches the room through "scene" however often the room loads or changes.
TEST_F(GameScreenTest, ThePagesSceneGlobalCallsTheMainSceneAcrossRoomLoads) {
  const struct {
    const char* room;
    int mode;
  } cases[] = {{"room", 3}, {"other", 5}, {"room", 7}};
  RunGame([&] {
    Rooms({{"room", kPlainRoom}, {"other", kPlainRoom}});
    // The page's state knows the game's classes, as the game's start gives them.
    dfLua page;
    page.attach(L(), false);
    RegisterGameGlobals(page);
    ASSERT_NE(OpenGame(), nullptr) << Log();
    for (const auto& c : cases) {
      ASSERT_TRUE(MainScene().LoadSceneSpec(c.room)) << Log();
      Do("scene:SetMode(" + std::to_string(c.mode) + ")");
      EXPECT_EQ(MainScene().GetMode(), c.mode) << c.room;
    }
    EXPECT_EQ(Log().find("Missing base object"), std::string::npos) << Log();
    // The page's state closes after this test: nothing may keep a table in it.
    ReleaseStateObjects(L());
  });
}

TEST_F(GameScreenTest, BagWindowsShowOnceTheBagHeldAnItemAndArrowsWhereItCanScroll) {
  // The strip shows four slots.
  const struct {
    const char* what;
    int items;
    int first;
    bool window, left, right;
  } cases[] = {
      {"never held", 0, 0, false, false, false},
      {"one item", 1, 0, true, false, false},
      {"four fit", 4, 0, true, false, false},
      {"five: more to the right", 5, 0, true, false, true},
      {"six from the second", 6, 1, true, true, true},
      {"six from the third: the last shows", 6, 2, true, true, false},
      {"emptied again: the window stays", 0, 0, true, false, false},
  };
  RunGame([&] {
    ASSERT_NE(OpenGame(), nullptr) << Log();
    tInventory& bag = tGamestate::Get().GetBag(0);
    for (const auto& c : cases) {
      bag.GetItems().clear();
      for (int i = 0; i < c.items; ++i) bag.GetItems()[str::Format("item%d", i)] = tInvItem();
      bag.SetFirstVisible(uint32_t(c.first));
      Ticks(1, kGameTickMs);
      EXPECT_EQ(Shown("BAG_INV"), c.window) << c.what;
      EXPECT_EQ(Shown("BAG_INV_left"), c.left) << c.what;
      EXPECT_EQ(Shown("BAG_INV_right"), c.right) << c.what;
      // The other bag never held anything.
      EXPECT_FALSE(Shown("BAG_MAGIC")) << c.what;
    }
    // Each strip is bound to the bag it is named after, whatever its layout said.
    EXPECT_EQ(tIconStrip::Cast(Child("BAG_INV_strip"))->GetBag(), 0);
    EXPECT_EQ(tIconStrip::Cast(Child("BAG_MAGIC_strip"))->GetBag(), 1);
    // A new game's bags are new: their windows hide again.
    tGamestate::Get().Reset();
    Ticks(1, kGameTickMs);
    EXPECT_FALSE(Shown("BAG_INV"));
  });
}

TEST_F(GameScreenTest, TheDescriptionShowsTheItemInHandWhileSomeoneFollowsClicksElseTheDefaultText) {
  const struct {
    const char* defaultText;
    bool inHand;
    bool follows;
    const char* shown;
  } cases[] = {
      {"", false, true, ""},
      {"Pick a thing", false, true, "Pick a thing"},
      {"Pick a thing", true, true, "A brass key"},
      {"", true, true, "A brass key"},
      {"Pick a thing", true, false, "Pick a thing"},
      {"", true, false, ""},
  };
  RunGame([&] {
    Rooms({{"room", kPlainRoom}});
    ASSERT_TRUE(MainScene().LoadSceneSpec("room"));
    tGirl* hero = AddActor(MainScene(), "hero");
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(OpenGame(), nullptr) << Log();
    tInvItem key;
    key.text = "A brass key";
    tGamestate::Get().GetBag(0).GetItems()["key"] = key;
    for (const auto& c : cases) {
      hero->SetMode(MODE_FOLLOWCLICKS);
      tGamestate::Get().ClearInvUsage();
      if (c.inHand) tGamestate::Get().UseInventory(0, 0);
      if (!c.follows) hero->SetMode(MODE_CUTSCENE);
      SetDefaultInventoryWindowText(c.defaultText);
      Ticks(1, kGameTickMs);
      TText* text = TText::Cast(Child("inv_desc"));
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text->GetLabel().c_str(), c.shown) << c.defaultText << "/" << c.inHand << "/" << c.follows;
    }
  });
}

TEST_F(GameScreenTest, EscapeQueuesThePauseAlwaysAndTheDeveloperKeysOnlyInCheatMode) {
  struct Step {
    const char* cheat;
    int key;
    bool consumed;
    bool paused;  // the pause dialog was asked for
    tDebugDisplay after;
  };
  const Step steps[] = {
      {"0", kKeyEscape, true, true, {}},
      {"0", kKeyF4, false, false, {}},
      {"0", kKeyF7, false, false, {}},
      {"0", kKeyF8, false, false, {}},
      {"1", kKeyF4, true, false, {true, false, false, 0}},
      {"1", kKeyF5, true, false, {true, true, false, 0}},
      {"1", kKeyF6, true, false, {true, true, true, 0}},
      {"1", kKeyF4, true, false, {false, true, true, 0}},
      {"1", kKeyF7, true, false, {false, true, true, 1}},
      {"1", kKeyF7, true, false, {false, true, true, 2}},
      {"1", kKeyF7, true, false, {false, true, true, 0}},
      {"1", kKeyF8, true, false, {false, true, true, 0}},
      {"1", kKeyEscape, true, true, {false, true, true, 0}},
      {"1", 'A', false, false, {false, true, true, 0}},
      {"0", kKeyF5, false, false, {false, true, true, 0}},
  };
  RunGame([&] {
    ASSERT_NE(OpenGame(), nullptr) << Log();
    // The pause script's functions, recording instead of opening a page.
    Do("function EnterPause() gPaused = true end function ExitPause() end "
       "function DoModal(file) gModal = file end");
    int n = 0;
    for (const Step& s : steps) {
      testsupport::ScopedSetting cheat(kCheatModeSetting, s.cheat);
      Do("gModal = nil");
      EXPECT_EQ(Send(kEventKeyDown, 0, 0, s.key), s.consumed) << "step " << n;
      EXPECT_EQ(Global("gModal"), s.paused ? "scripts/pause.lua" : "nil") << "step " << n;
      const tDebugDisplay& d = DebugDisplay();
      EXPECT_EQ(d.actors, s.after.actors) << "step " << n;
      EXPECT_EQ(d.walkMesh, s.after.walkMesh) << "step " << n;
      EXPECT_EQ(d.plannedPath, s.after.plannedPath) << "step " << n;
      EXPECT_EQ(d.speechBoxMode, s.after.speechBoxMode) << "step " << n;
      ++n;
    }
  });
}

TEST_F(GameScreenTest, TheMainLoopPausesAnInactiveGameAndOpensTheDiaryOnANewEntry) {
  const struct {
    const char* what;
    bool active;
    bool paused;
    bool covered;      // another page over the game's
    int newEntryBook;  // -1: none
    const char* modal;
  } cases[] = {
      {"active, nothing new", true, false, false, -1, "nil"},
      {"inactive", false, false, false, -1, "scripts/pause.lua"},
      {"inactive but paused", false, true, false, -1, "nil"},
      {"inactive under a dialog", false, false, true, -1, "nil"},
      {"first book", true, false, false, 0, "diary/primary.lua"},
      {"second book", true, false, false, 1, "diary/primary.lua"},
      {"third book", true, false, false, 2, "nil"},
      {"second book under a dialog", true, false, true, 1, "nil"},
  };
  RunGame([&] {
    ASSERT_NE(OpenGame(), nullptr) << Log();
    Do("function EnterPause() end function ExitPause() end function dfSetStatus() end "
       "function DoModal(file) gModal = file end");
    for (const auto& c : cases) {
      tGamestate::Get().Reset();
      if (c.newEntryBook >= 0) {
        tDiaryEntry entry;
        entry.key = "met_heron";
        tGamestate::Get().GetBook(c.newEntryBook).AddOrReplaceEntry(entry);
      }
      if (c.paused) EnterPause();
      if (c.covered) PushPage(new TModalWindow);
      Do("gModal = nil");
      CheckGameScreenRequests(c.active);
      EXPECT_EQ(Global("gModal"), c.modal) << c.what;
      if (c.covered) {
        Manager()->PopModal();
        Script()->PopWindow();
      }
      if (c.paused) ExitPause();
    }
  });
}

TEST_F(GameScreenTest, TheBagStripIsNamedAfterTheBagForTheSlideTheLocationAndDoInvAdd) {
  // The strip stands at x = 100 (in its bag window) less 40 per slot scrolled; slots are 40 wide.
  const struct {
    const char* key;
    float scroll;
    int x, y;
  } cases[] = {{"a", 0, 120, 520}, {"b", 0, 160, 520}, {"c", 2, 120, 520}, {"nothing", 0, 400, 600}};
  RunGame([&] {
    Rooms({{"room", kPlainRoom}});
    ASSERT_TRUE(MainScene().LoadSceneSpec("room"));
    tInventory& bag = tGamestate::Get().GetBag(0);
    for (const char* key : {"a", "b", "c"}) bag.GetItems()[key] = tInvItem();
    // No in-game screen: nowhere to point at.
    EXPECT_EQ(bag.GetInventoryLocation("a"), TVec2(400, 600));
    ASSERT_NE(OpenGame(), nullptr) << Log();
    for (const auto& c : cases) {
      bag.ShownScroll() = bag.WantedScroll() = TVec2(c.scroll, 0);
      Ticks(1, kGameTickMs);
      EXPECT_EQ(bag.GetInventoryLocation(c.key), TVec2(float(c.x), float(c.y))) << c.key << " at " << c.scroll;
    }
    tIconStrip* strip = tIconStrip::Cast(Child("BAG_INV_strip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(SlideNewItem("BAG_INV_strip", "a"));  // the bag's name, not the strip's
    ASSERT_TRUE(SlideNewItem("BAG_INV", "a"));
    EXPECT_EQ(strip->GetSlidePhase(), kSlideBlinkStart);
    Ticks(200, kStripTimerMs);
    ASSERT_EQ(strip->GetSlidePhase(), kSlideIdle);
    // The scene's DoInvAdd starts the same slide in the same strip.
    EXPECT_EQ(SceneDo(MainScene(), "scene:DoInvAdd('b', BAG.BAG_INV)"), "");
    EXPECT_EQ(strip->GetSlidePhase(), kSlideBlinkStart);
    EXPECT_STREQ(strip->GetSlidItem().c_str(), "b");
    EXPECT_EQ(SceneDo(MainScene(), "scene:DoInvAdd('b', 7)"), "");
    EXPECT_TRUE(Logged("DoInvAdd(b): no bag 7\n"));
  });
}

// The loop asks the in-game screen before the window manager sees each event, never for a pointer
// move dropped while the program is inactive.
class ScreenAskingLoop : public tGameLoop {
 public:
  std::vector<std::string> calls;

 protected:
  bool RunScriptFile(const str&) override { return true; }
  void QuitUnchecked() override {}
  bool QueryRestart() override { return false; }
  bool QueryJump() override { return false; }
  void JumpToMenu() override {}
  void StoreFullscreen() override { calls.push_back("fullscreen"); }
  void CheckGameScreen(bool active) override { calls.push_back(active ? "screen active" : "screen inactive"); }
  void Deliver(const TInputEvent& event) override { calls.push_back("deliver " + std::to_string(event.type)); }
  void EmitProgress(uint32_t) override {}
};

TEST(GameScreenLoop, EachEventAsksTheScreenFirstWithTheActiveFlagAfterTheEvent) {
  const struct {
    int type;
    int parameter;
    std::vector<std::string> calls;
  } cases[] = {
      {kEventKeyDown, 0, {"screen active", "deliver 11"}},
      {kEventActivate, 0, {"screen inactive", "deliver 18"}},
      {kEventMouseMove, 0, {}},
      {kEventFullscreen, 0, {"screen inactive", "fullscreen", "deliver 19"}},
      {kEventActivate, 1, {"screen active", "deliver 18"}},
      {kEventMouseMove, 0, {"screen active", "deliver 8"}},
  };
  ScreenAskingLoop loop;
  loop.Start();
  for (const auto& c : cases) {
    loop.calls.clear();
    TInputEvent event;
    event.type = c.type;
    event.parameter = c.parameter;
    loop.Step(event);
    EXPECT_EQ(loop.calls, c.calls) << c.type << "/" << c.parameter;
  }
}

}  // namespace ingamescreentest
