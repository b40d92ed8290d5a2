// Sub-scenes on the in-game screen: leaving one (or, outside one, returning to the room the game
// state names), opening a second over the first, its window's place and size, and where clicks go.
#include "game/scenes/subscenewindow.h"
#include "tests/game/support/ingamescreenfixture.h"

#include <sstream>
#include <string>

namespace {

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
    EXPECT_STREQ(tGamestate::Get().GetLastScene().c_str(), "cellar");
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

}  // namespace
