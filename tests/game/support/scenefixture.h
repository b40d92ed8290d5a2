// Rooms loaded from scene scripts in a running program: the scene list, the shared script and the
// room's script published as memory files, and the reports shown to the player collected.
#pragma once

#include "game/binding/binding.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "script/lauxlib.h"
#include "tests/game/support/windowfixture.h"

#include <string>
#include <vector>

namespace scenetest {

class SceneLoadTest : public gamewintest::GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    Self() = this;
    SetGlobalLuaErrorHook(
        [](const char* title, const char* text) { Self()->reports.push_back(std::string(title) + ": " + text); });
    Publish("quest/shared.lua", "shared_ran = true\n");
  }
  void TearDown() override {
    SetGlobalLuaErrorHook(nullptr);
    ClearSceneLists();
    Self() = nullptr;
    GameWindowTest::TearDown();
  }
  static SceneLoadTest*& Self() {
    static SceneLoadTest* self = nullptr;
    return self;
  }
  // The scene list as a list script leaves it: plain names live in "quest/".
  static void SceneList(const std::string& entries) {
    lua_State* L = lua_open();
    const std::string code = "scenelist = {" + entries + "}";
    luaL_loadbuffer(L, code.data(), code.size(), "=list");
    lua_pcall(L, 0, 0, 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
  }
  // A scene "room" in quest/ whose script is the text.
  bool LoadRoom(tScene& scene, const std::string& script) {
    SceneList("'room'");
    Publish("quest/room.lua", script);
    return scene.LoadSceneSpec("room");
  }
  std::vector<std::string> reports;
};

}  // namespace scenetest
