// Sub-scenes on the in-game screen: leaving one (or, outside one, returning to the room the game
// state names), opening a second over the first, its window's place and size, and where clicks go.
#include "game/scenes/subscenewindow.h"
#include "core/prefs.h"
#include "game/actors/choicebox.h"
#include "game/app/gamestart.h"
#include "tests/game/support/ingamescreenfixture.h"

#include <sstream>
#include <string>

namespace subscenetest {

using gamescreentest::GameScreenTest;

constexpr const char* kPlainRoom = "scene_spec = {}";
constexpr const char* kSubGameLayout = "tSubGame{ name = 'sub', x = 0, y = 0, w = 10, h = 10 }";

int CountLines(const std::string& log, const std::string& text) {
  std::istringstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

class SubGameTest : public GameScreenTest {
 protected:
  // The yard in the main scene with the game state saying so, and the in-game screen open.
  void Start(const std::string& extra = std::string()) {
    if (!TGame::Get()) {
      Rooms({{"yard", kPlainRoom}, {"cellar", kPlainRoom}, {"chest", kPlainRoom}, {"meadow", kPlainRoom}});
      ASSERT_NE(OpenGame(extra), nullptr) << Log();
    }
    ASSERT_TRUE(MainScene().LoadSceneSpec("yard"));
    tGamestate::Get().SetScene("yard", false);
  }
  // Asks the scene in front for the sub-scene and lets the game step once.
  void OpenSub(const char* name) {
    ASSERT_EQ(SceneDo(FrontScene(), std::string("scene:ChainToSubScene('") + name + "')"), "");
    Ticks(1, kGameTickMs);
    ASSERT_NE(GetSubScene(), nullptr) << Log();
  }
};

TEST_F(SubGameTest, ReturnFromSceneClosesTheSubSceneAtTheNextStepElseChainsToTheReturnRoom) {
  const struct {
    const char* what;
    bool inSub;
    const char* mainRoom;  // the main scene's room afterwards
    const char* current;   // the game state's current scene afterwards
    const char* line;      // logged by the step that acts
  } cases[] = {
      {"inside a sub-scene", true, "yard", "yard", "RESTORING LASTSCENE(yard) as SCENE(replace cellar)\n"},
      {"outside one", false, "meadow", "meadow", "tGamestate::SetScene(meadow, pushes yard)\n"},
  };
  RunGame([&] {
    for (const auto& c : cases) {
      Start();
      tGamestate::Get().SetReturnFromScene("meadow");
      if (c.inSub) {
        OpenSub("cellar");
        EXPECT_STREQ(tGamestate::Get().GetCurrentScene().c_str(), "cellar");
        EXPECT_STREQ(tGamestate::Get().GetLastScene().c_str(), "yard");
      }
      ASSERT_EQ(SceneDo(FrontScene(), "scene:ReturnFromScene()"), "") << c.what;
      // Nothing happens inside the call.
      EXPECT_EQ(GetSubScene() != nullptr, c.inSub) << c.what;
      EXPECT_STREQ(MainScene().GetName().c_str(), "yard") << c.what;
      EXPECT_FALSE(Logged(c.line)) << c.what;
      Ticks(1, kGameTickMs);
      EXPECT_EQ(GetSubScene(), nullptr) << c.what;
      EXPECT_STREQ(MainScene().GetName().c_str(), c.mainRoom) << c.what;
      EXPECT_STREQ(tGamestate::Get().GetCurrentScene().c_str(), c.current) << c.what;
      EXPECT_TRUE(Logged(c.line)) << c.what << "\n" << Log();
    }
  });
}

TEST_F(SubGameTest, ReturnFromSceneWithNoReturnRoomStaysAndSaysSo) {
  RunGame([&] {
    Start();
    ASSERT_EQ(SceneDo(MainScene(), "scene:ReturnFromScene()"), "");
    Ticks(1, kGameTickMs);
    EXPECT_STREQ(MainScene().GetName().c_str(), "yard");
    EXPECT_TRUE(Logged("ReturnFromScene: no scene to return to\n"));
  });
}

TEST_F(SubGameTest, ASecondSubSceneReloadsTheSameObject) {
  RunGame([&] {
    Start();
    OpenSub("cellar");
    tScene* first = GetSubScene();
    EXPECT_STREQ(first->GetName().c_str(), "cellar");
    OpenSub("chest");
    EXPECT_EQ(GetSubScene(), first);
    EXPECT_STREQ(first->GetName().c_str(), "chest");
    EXPECT_STREQ(tGamestate::Get().GetCurrentScene().c_str(), "chest");
    // The last scene stays the main room's, so that leaving the second returns there.
    EXPECT_STREQ(tGamestate::Get().GetLastScene().c_str(), "yard");
    // The main scene keeps its room all along.
    EXPECT_STREQ(MainScene().GetName().c_str(), "yard");
  });
}

TEST_F(SubGameTest, TheSubSceneWindowTakesTheSubScenesScreenPlaceAndSize) {
  const struct {
    const char* place;
    TRect rect;
  } cases[] = {
      {"{x = 200, y = 100}, {x = 300, y = 200}", TRect(200, 100, 500, 300)},
      {"{x = 10.9, y = 20.2}, {x = 100.7, y = 50.5}", TRect(10, 20, 110, 70)},
      {"{x = 0, y = 0}, {x = 800, y = 600}", TRect(0, 0, 800, 600)},
  };
  RunGame([&] {
    Start(kSubGameLayout);
    TWindow* window = Child("sub");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsKindOf(tSubGame::ClassToken()));
    EXPECT_TRUE(window->IsKindOf(dfWindow::ClassToken()));
    // Without a sub-scene it stays where the layout put it.
    Frame();
    EXPECT_EQ(window->GetRect(), TRect(0, 0, 10, 10));
    OpenSub("cellar");
    for (const auto& c : cases) {
      std::string place = c.place;
      const size_t split = place.find("}, ") + 1;
      ASSERT_EQ(SceneDo(*GetSubScene(), "scene:SetScreenPosition(" + place.substr(0, split) + ") scene:SetScreenSize(" +
                                            place.substr(split + 2) + ")"),
                "");
      Frame();
      EXPECT_EQ(window->GetRect(), c.rect) << c.place;
    }
  });
}

TEST_F(SubGameTest, ClicksReachOnlyTheSubSceneWhileItIsOpen) {
  const char* kClicks = "MET_COUNT(TotalClicks)";
  RunGame([&] {
    Start(kSubGameLayout);
    OpenSub("cellar");
    tScene* sub = GetSubScene();
    ASSERT_EQ(SceneDo(*sub, "scene:SetScreenPosition({x = 200, y = 100}) scene:SetScreenSize({x = 300, y = 200})"), "");
    Frame();
    const struct {
      const char* what;
      int32_t x, y;
      int counted;     // clicks a scene acted on
      TVec2 subClick;  // where the sub-scene saw its last click
    } cases[] = {
        {"inside the sub-scene's window", 250, 150, 1, TVec2(50, 50)},
        {"on the main scene around it", 600, 500, 0, TVec2(50, 50)},
        {"the sub-scene's far corner", 499, 299, 1, TVec2(299, 199)},
    };
    for (const auto& c : cases) {
      const int before = CountLines(Log(), kClicks);
      Click(c.x, c.y);
      EXPECT_EQ(CountLines(Log(), kClicks) - before, c.counted) << c.what;
      EXPECT_EQ(sub->GetClickedAtScreen(), c.subClick) << c.what;
    }
    // Closed, the main scene takes its clicks again.
    ASSERT_EQ(SceneDo(*sub, "scene:ReturnFromScene()"), "");
    Ticks(1, kGameTickMs);
    ASSERT_EQ(GetSubScene(), nullptr);
    const int before = CountLines(Log(), kClicks);
    Click(600, 500);
    EXPECT_EQ(CountLines(Log(), kClicks) - before, 1);
    EXPECT_EQ(MainScene().GetClickedAtScreen(), TVec2(600, 500));
  });
}

// A double click whose first press makes the room in front go (its close-up closes, or the room
// changes): the second press, as near in time and place as a desktop counts a double click, was
// meant for what the first was on and reaches no room; a later or further one is the new room's.
// A press swallowed so is forgotten: when the room changes again on its own (not through a press),
// a third press at once, in the same place, is the next room's.
TEST_F(SubGameTest, TheSecondPressOfADoubleClickThatChangedTheRoomReachesNoRoom) {
  const char* kClicks = "MET_COUNT(TotalClicks)";
  constexpr int32_t kX = 250, kY = 150;
  const struct {
    const char* change;  // what the first press's room does: "close", "chain" or "stay"
    uint32_t afterMs;    // from the first press to the second
    int32_t dx, dy;      // from the first press's place
    int counted;         // of the second press
    int third = -1;      // of a third press right after the room changes on its own; -1: none
  } cases[] = {
      {"close", kDoubleClickMs - 1, 0, 0, 0, 1},
      {"close", kDoubleClickMs, 0, 0, 1},
      {"close", kDoubleClickMs + 1, 0, 0, 1},
      {"close", 100, kDoubleClickSlopPx, -kDoubleClickSlopPx, 0},
      {"close", 100, kDoubleClickSlopPx + 1, 0, 1},
      {"close", 100, 0, -kDoubleClickSlopPx - 1, 1},
      {"chain", kDoubleClickMs - 1, 0, 0, 0, 1},
      {"chain", kDoubleClickMs, 0, 0, 1},
      {"stay", 100, 0, 0, 1},
  };
  RunGame([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.change) + " " + std::to_string(c.afterMs) + " " + std::to_string(c.dx) + "," +
                   std::to_string(c.dy) + (c.third >= 0 ? " then a third press" : ""));
      Start(kSubGameLayout);
      const bool sub = std::string(c.change) == "close";
      if (sub) {
        OpenSub("cellar");
        ASSERT_EQ(SceneDo(*GetSubScene(),
                          "scene:SetScreenPosition({x = 200, y = 100}) scene:SetScreenSize({x = 300, y = 200})"),
                  "");
        Frame();
      }
      int before = CountLines(Log(), kClicks);
      Click(kX, kY);
      ASSERT_EQ(CountLines(Log(), kClicks) - before, 1);
      if (sub) {
        ASSERT_EQ(SceneDo(*GetSubScene(), "scene:ReturnFromScene()"), "");
      }
      if (std::string(c.change) == "chain") {
        ASSERT_EQ(SceneDo(MainScene(), "scene:ChainTo('meadow')"), "");
      }
      Ticks(1, kGameTickMs);
      ASSERT_EQ(GetSubScene(), nullptr);
      clock.Advance(c.afterMs - kGameTickMs);
      before = CountLines(Log(), kClicks);
      Click(kX + c.dx, kY + c.dy);
      EXPECT_EQ(CountLines(Log(), kClicks) - before, c.counted);
      if (c.third >= 0) {
        ASSERT_EQ(SceneDo(MainScene(), "scene:ChainTo('chest')"), "");
        Ticks(1, kGameTickMs);
        ASSERT_STREQ(MainScene().GetName().c_str(), "chest");
        before = CountLines(Log(), kClicks);
        Click(kX + c.dx, kY + c.dy);
        EXPECT_EQ(CountLines(Log(), kClicks) - before, c.third) << "the third press";
      }
      // Well after, the room takes every press again.
      Ticks(1, kDoubleClickMs);
    }
  });
}

TEST_F(SubGameTest, ClosingTheGameScreenDropsTheSubSceneAndEmptiesTheMainScene) {
  RunGame([&] {
    Start(kSubGameLayout);
    OpenSub("cellar");
    Manager()->PopModal();
    Tick();
    EXPECT_EQ(TGame::Get(), nullptr);
    EXPECT_EQ(GetSubScene(), nullptr);
    EXPECT_STREQ(MainScene().GetName().c_str(), "");
  });
}

// What a room asked for and had not yet got goes with the room: a new game or a loaded one
// started before the next step neither chains, opens, returns nor ends.
TEST_F(SubGameTest, ARoomsPendingRequestsGoWhenAnotherRoomLoads) {
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"chain, then game over", "scene:ChainTo('cellar') scene:GameOver()"},
      {"game over", "scene:GameOver()"},
      {"sub-scene", "scene:ChainToSubScene('chest')"},
      {"return", "game:SetReturnFromScene('cellar') scene:ReturnFromScene()"},
  };
  RunGame([&] {
    for (const auto& c : cases) {
      Start();
      ASSERT_EQ(SceneDo(MainScene(), c.code), "") << c.what;
      // A new game from the menu: the list's fourth room loads into the main scene.
      tGamestate::Get().Reset();
      ASSERT_TRUE(StartScene(3)) << c.what;
      const size_t mark = Log().size();
      Ticks(2, kGameTickMs);
      const std::string after = Log().substr(mark);
      EXPECT_STREQ(MainScene().GetName().c_str(), "meadow") << c.what;
      EXPECT_EQ(GetSubScene(), nullptr) << c.what;
      EXPECT_STREQ(tGamestate::Get().GetCurrentScene().c_str(), "meadow") << c.what;
      EXPECT_EQ(after.find("GAME WAS OVER"), std::string::npos) << c.what;
      EXPECT_EQ(after.find("tGamestate::SetScene("), std::string::npos) << c.what << "\n" << after;
    }
  });
}

// A save inside a sub-scene records the main room; neither a second sub-scene nor a chain inside
// one leaves the game state naming a sub-scene's room once it closes; and a load closes the
// sub-scene before the saved room loads.
TEST_F(SubGameTest, ASaveInsideASubSceneIsTheMainRoomsAndALoadClosesTheSubScene) {
  RunGame([&] {
    Start(kSubGameLayout);
    tGamestate& state = tGamestate::Get();
    state.SetScene("meadow", false);
    state.SetScene("yard", true);
    OpenSub("chest");
    OpenSub("cellar");
    TPrefs prefs(false);
    ASSERT_TRUE(state.SaveGame(prefs, 0, kGlobalPrefsUser));
    EXPECT_STREQ(prefs.GetString("S0:SCENE", "-", kGlobalPrefsUser).c_str(), "yard");
    EXPECT_STREQ(prefs.GetString("S0:LASTSCENE", "-", kGlobalPrefsUser).c_str(), "meadow");
    EXPECT_TRUE(Logged("SAVED GAME IN SCENE ( yard ) LASTSCENE ( meadow )"));

    // A chain inside the sub-scene loads there and keeps the main room as the way back.
    ASSERT_EQ(SceneDo(*GetSubScene(), "scene:ChainTo('chest')"), "");
    Ticks(1, kGameTickMs);
    ASSERT_NE(GetSubScene(), nullptr);
    EXPECT_STREQ(GetSubScene()->GetName().c_str(), "chest");
    EXPECT_STREQ(state.GetLastScene().c_str(), "yard");
    ASSERT_EQ(SceneDo(*GetSubScene(), "scene:ReturnFromScene()"), "");
    Ticks(1, kGameTickMs);
    EXPECT_EQ(GetSubScene(), nullptr);
    EXPECT_STREQ(state.GetCurrentScene().c_str(), "yard");

    // Loading from inside the sub-scene: the sub-scene closes and the saved room loads.
    OpenSub("chest");
    ASSERT_TRUE(LoadSavedGame(prefs, 0));
    EXPECT_EQ(GetSubScene(), nullptr);
    EXPECT_STREQ(MainScene().GetName().c_str(), "yard");
    EXPECT_STREQ(state.GetCurrentScene().c_str(), "yard");
    EXPECT_STREQ(state.GetLastScene().c_str(), "meadow");
    EXPECT_FALSE(state.InSubScene());
  });
}

// The game screen closed over a sub-scene; a room then started from the scene list is a main
// room: a save names it, and it is the way back from the next room.
TEST_F(SubGameTest, ARoomStartedAfterTheGameClosedOverASubSceneIsAMainRoom) {
  RunGame([&] {
    Start(kSubGameLayout);
    OpenSub("chest");
    Manager()->PopModal();
    Tick();
    ASSERT_EQ(TGame::Get(), nullptr);
    ASSERT_NE(OpenGame(kSubGameLayout), nullptr) << Log();
    ASSERT_TRUE(StartScene(3));
    Ticks(2, kGameTickMs);
    ASSERT_STREQ(MainScene().GetName().c_str(), "meadow");
    tGamestate& state = tGamestate::Get();
    EXPECT_FALSE(state.InSubScene());
    TPrefs prefs(false);
    ASSERT_TRUE(state.SaveGame(prefs, 0, kGlobalPrefsUser));
    EXPECT_STREQ(prefs.GetString("S0:SCENE", "-", kGlobalPrefsUser).c_str(), "meadow");
    ASSERT_EQ(SceneDo(MainScene(), "scene:ChainTo('cellar')"), "");
    Ticks(1, kGameTickMs);
    EXPECT_STREQ(state.GetCurrentScene().c_str(), "cellar");
    EXPECT_STREQ(state.GetLastScene().c_str(), "meadow");
  });
}

// The answer box a room filled goes with the room: reloading it during the question leaves no
// box or button on screen.
TEST_F(SubGameTest, TheAnswerBoxGoesWithItsRoom) {
  RunGame([&] {
    Start(
        "Window{ name = 'CHOICEBOX', x = 100, y = 400, w = 600, h = 100, "
        "Button{ name = 'button0', w = 500, h = 28, Text{ name = 'label', w = 500, h = 28, label = '#' } }, "
        "Button{ name = 'button1', y = 30, w = 500, h = 28, Text{ name = 'label', w = 500, h = 28, label = '#' } } }");
    tChoiceHandler* handler = tChoiceHandler::Of(&MainScene());
    ASSERT_NE(handler, nullptr);
    handler->CreateChoiceText({str("yes|Yes"), str("no|No")});
    ASSERT_TRUE(Shown("CHOICEBOX"));
    ASSERT_TRUE(Shown("button1"));
    ASSERT_TRUE(StartScene(0));
    EXPECT_TRUE(handler->IsEmpty());
    EXPECT_FALSE(Shown("CHOICEBOX"));
    EXPECT_FALSE(Shown("button0"));
    EXPECT_FALSE(Shown("button1"));
  });
}

}  // namespace subscenetest
