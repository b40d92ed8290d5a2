// The game's scene slots: the scene in front, the metrics' scene name and the click test.
#include "game/actors/actor.h"
#include "game/scenes/sceneslots.h"
#include "game/binding/gameglobals.h"
#include "game/app/gamehooks.h"
#include "game/scenes/scene.h"
#include "script/lauxlib.h"
#include "tests/game/support/walkfixture.h"

#include <gtest/gtest.h>

namespace sceneslotstest {

// Each test runs between InstallSceneServices and ShutdownSceneServices, so the main and sub-scene
// slots it uses are set up for it and torn down after it.
class SceneSlots : public walktest::WalkTest {
 protected:
  void SetUp() override { InstallSceneServices(); }
  void TearDown() override { ShutdownSceneServices(); }
};

// FrontScene() and MainScene().FrontScene() must agree at every step: the main scene while the
// sub-scene slot is empty, the sub-scene while it is open, and the main scene again once
// CloseSubScene leaves GetSubScene() null.
TEST_F(SceneSlots, TheSubSceneIsInFrontWhileItIsOpen) {
  MainScene().SetName("yard");
  EXPECT_EQ(&FrontScene(), &MainScene());
  EXPECT_EQ(&MainScene().FrontScene(), &MainScene());
  tScene& sub = OpenSubScene();
  sub.SetName("cellar");
  EXPECT_EQ(&OpenSubScene(), &sub);  // one at a time
  EXPECT_EQ(&FrontScene(), &sub);
  EXPECT_EQ(&MainScene().FrontScene(), &sub);
  CloseSubScene();
  EXPECT_EQ(GetSubScene(), nullptr);
  EXPECT_EQ(&FrontScene(), &MainScene());
}

TEST_F(SceneSlots, MetricsNameTheSceneInFront) {
  EXPECT_STREQ(FrontSceneName().c_str(), "");
  // The cases close, open, then close again; the first closes with no sub-scene open, so closing
  // an empty slot must leave the front name at "yard".
  const struct {
    bool sub;
    const char* expected;
  } cases[] = {{false, "yard"}, {true, "cellar"}, {false, "yard"}};
  MainScene().SetName("yard");
  for (const auto& c : cases) {
    if (c.sub)
      OpenSubScene().SetName("cellar");
    else
      CloseSubScene();
    EXPECT_STREQ(FrontSceneName().c_str(), c.expected);
  }
}

TEST_F(SceneSlots, WindowScriptsSeeTheSceneOnceOneIsLoaded) {
  // A fresh Lua state per case: the scene global reads as nil while the main scene's name is
  // empty, and as a table once it has one.
  const struct {
    const char* name;
    const char* type;
  } cases[] = {{"", "nil"}, {"yard", "table"}};
  for (const auto& c : cases) {
    MainScene().SetName(c.name);
    dfLua main;
    main.open();
    main.openlibs();
    RegisterGameGlobals(main);
    lua_State* L = main.state();
    // 18 is the byte length of the chunk "return type(scene)".
    luaL_loadbuffer(L, "return type(scene)", 18, "=q");
    lua_pcall(L, 0, 1, 0);
    EXPECT_STREQ(lua_tostring(L, -1), c.type) << c.name;
    lua_settop(L, 0);
    main.close();
  }
}

TEST_F(SceneSlots, TheClickTestAsksTheSceneInFront) {
  ASSERT_TRUE(GameHooks().FrontSceneFollowsClicks);
  EXPECT_FALSE(GameHooks().FrontSceneFollowsClicks());
  MainScene().OpenScriptState();
  lua_State* L = MainScene().GetLuaState();
  // SpawnActor is called with a table holding name = "hero" on top of the main scene's Lua stack,
  // and the stack is emptied afterwards.
  lua_newtable(L);
  lua_pushstring(L, "name");
  lua_pushstring(L, "hero");
  lua_settable(L, -3);
  tGirl* hero = MainScene().SpawnActor(TVec2(0, 0));
  lua_settop(L, 0);
  hero->SetMode(MODE_FOLLOWCLICKS);
  EXPECT_TRUE(GameHooks().FrontSceneFollowsClicks());
  OpenSubScene();
  EXPECT_FALSE(GameHooks().FrontSceneFollowsClicks());
  CloseSubScene();
  EXPECT_TRUE(GameHooks().FrontSceneFollowsClicks());
}

}  // namespace sceneslotstest
