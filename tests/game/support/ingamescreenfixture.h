// The in-game screen on a page of its own, over a room loaded into the game's main scene: a
// layout with the HUD children the screen looks after (diary button, "bye", "return", both bags
// with their arrows and strips, "inv_desc") and, on request, a sub-scene window.
#pragma once

#include "game/actors/actor.h"
#include "game/scenes/debugviews.h"
#include "game/scenes/sceneslots.h"
#include "game/app/gamemain.h"
#include "game/scenes/ingamescreen.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "tests/game/support/luachunk.h"
#include "tests/game/support/scenefixture.h"

#include <string>

namespace gamescreentest {

// Both bags as the HUD shows them: a window named after the bag holding its strip, and arrows.
inline std::string BagLayout(const char* bag, int y) {
  const std::string name = bag;
  const std::string at = std::to_string(y);
  return "Window{ name = '" + name + "', x = 100, y = " + at + ", w = 200, h = 40, tIconStrip{ name = '" + name +
         "_strip', h = 40, igap_x = 40, maxicons = 6, visibleicons = 4, iconbase = '" + name +
         "_obj', bag = 1 } }, Window{ name = '" + name + "_left', x = 80, y = " + at +
         ", w = 16, h = 40 }, Window{ name = '" + name + "_right', x = 300, y = " + at + ", w = 16, h = 40 }, ";
}

inline std::string GameLayout(const std::string& extra = std::string()) {
  return "TGame{ name = 'game', x = 0, y = 0, w = 800, h = 600, "
         "tDFButton{ name = 'DiaryButton', x = 700, y = 10, graphics = { 'btn.png', 'btn.png', 'btn.png' }, "
         "Bitmap{ name = 'image0', x = 0, y = 0, w = 20, h = 20 } }, "
         "Window{ name = 'bye', x = 10, y = 10, w = 20, h = 20 }, "
         "Window{ name = 'return', x = 40, y = 10, w = 20, h = 20 }, " +
         BagLayout("BAG_INV", 500) + BagLayout("BAG_MAGIC", 550) +
         "Text{ name = 'inv_desc', x = 400, y = 500, w = 300, h = 20, label = '#' }, " + extra + " }";
}

class GameScreenTest : public scenetest::SceneLoadTest {
 protected:
  void SetUp() override {
    SceneLoadTest::SetUp();
    PublishImage("btn.png", 40, 20, 0xFF4040C0);
    tGamestate::Get().Reset();
    DebugDisplay() = tDebugDisplay();
    GameScreenFlags() = tGameScreenFlags();
  }
  void TearDown() override {
    tGamestate::Get().Reset();
    DebugDisplay() = tDebugDisplay();
    GameScreenFlags() = tGameScreenFlags();
    DestroyGameClock();
    SceneLoadTest::TearDown();
  }
  // Runs the body with the scene services on; they go (and both scenes with them) while the
  // program still stands, before its window script closes.
  void RunGame(std::function<void()> body) {
    Run([&] {
      InstallSceneServices();
      body();
      ShutdownSceneServices();
    });
  }
  // The scene list names the rooms; each room's script is published under quest/.
  void Rooms(std::initializer_list<std::pair<const char*, const char*>> rooms) {
    std::string list;
    for (const auto& [name, script] : rooms) {
      list += std::string("'") + name + "', ";
      Publish(std::string("quest/") + name + ".lua", script);
    }
    SceneList(list);
  }
  // The game's page with the in-game screen built on it.
  TGame* OpenGame(const std::string& extra = std::string()) {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(GameLayout(extra));
    return TGame::Get();
  }
  static TWindow* Child(const char* name) { return Manager()->GetTopModal()->FindChildWindow(name, -1); }
  static bool Shown(const char* name) {
    TWindow* window = Child(name);
    return window && window->IsVisible();
  }
  // An actor made from a spec table with only a name.
  static tGirl* AddActor(tScene& scene, const char* name) {
    lua_State* L = scene.GetLuaState();
    const int top = lua_gettop(L);
    lua_newtable(L);
    lua_pushstring(L, "name");
    lua_pushstring(L, name);
    lua_settable(L, -3);
    tGirl* actor = scene.SpawnActor(TVec2(0, 0));
    lua_settop(L, top);
    return actor;
  }
  // Runs text in the scene's own script state; "" when it ran.
  static std::string SceneDo(tScene& scene, const std::string& text) {
    return luachunk::Run(scene.GetLuaState(), text);
  }
};

}  // namespace gamescreentest
