// Values never move between script states: a page's script reaching the room's scene or one of its
// actors cannot hand the room a table or a function that the page's own collector frees.
#include "game/actors/actor.h"
#include "game/binding/gameglobals.h"
#include "tests/game/support/ingamescreenfixture.h"

#include <string>

namespace scenecrossstatetest {

using gamescreentest::GameScreenTest;

// The room's actor "heron" is waiting; the page reaches it through a table of its own state.
constexpr const char* kRoom =
    "scene_spec = { actorlist = { { name = 'heron', command = function(self) "
    "  while true do coroutine.yield(RESUME.ON_DELAY, 1) end end } } }";

TEST_F(GameScreenTest, APageCannotSpawnOrStartScriptsInTheRoomsState) {
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"_r = scene:Spawn{ name = 'ghost', anim = {'a', 'b'} }",
       "ERROR: tScene::Spawn called from another script state"},
      {"_r = heron:Spawn{ name = 'ghost', anim = {'a', 'b'} }",
       "ERROR: tGirl[heron]::Spawn called from another script state"},
      {"_r = heron:StartProc(function(self) ran = true end)",
       "ERROR: tGirl[heron]::StartProc called from another script state"},
  };
  RunGame([&] {
    Rooms({{"room", kRoom}});
    dfLua page;
    page.attach(L(), false);
    RegisterGameGlobals(page);
    ASSERT_NE(OpenGame(), nullptr) << Log();
    ASSERT_TRUE(MainScene().LoadSceneSpec("room")) << Log();
    tGirl* heron = MainScene().FindActor(str("heron"));
    ASSERT_NE(heron, nullptr);
    heron->CreateLuaObj(page);
    lua_pushstring(L(), "heron");
    heron->GetLuaObj(L())->Push(page);
    lua_settable(L(), LUA_GLOBALSINDEX);
    for (const auto& c : cases) {
      Do(c.call);
      EXPECT_EQ(Global("_r"), "nil") << c.call;
      EXPECT_TRUE(Logged(c.error)) << c.call << "\n" << Log();
      // Whatever the page made is garbage now; the room must hold nothing of it.
      Do("collectgarbage() collectgarbage()");
      EXPECT_EQ(SceneDo(MainScene(), "collectgarbage() collectgarbage()"), "");
      for (int i = 0; i < 3; ++i) MainScene().Update();
    }
    EXPECT_EQ(MainScene().FindActor(str("ghost")), nullptr);
    EXPECT_EQ(Global("ran"), "nil");
    EXPECT_FALSE(heron->IsExpired());
    heron->ReleaseLuaObj(L());
    ReleaseStateObjects(L());
  });
}

}  // namespace scenecrossstatetest
