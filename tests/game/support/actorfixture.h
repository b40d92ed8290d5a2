// Actors in a scene of their own: a fresh scene state, a ground mesh built in the test, a game
// clock on the virtual clock, the player's walking speed, and the reports shown to the player
// collected instead of shown.
#pragma once

#include "core/clock.h"
#include "game/actors/actor.h"
#include "game/binding/binding.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "platform/clock.h"
#include "script/lauxlib.h"
#include "tests/game/support/luachunk.h"
#include "tests/game/support/walkfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace actortest {

class ActorTest : public walktest::WalkTest {
 protected:
  void SetUp() override {
    platform::SetClock(&m_clock);
    Self() = this;
    m_gameClock.Start();
    tSceneHooks hooks;
    hooks.GameClock = [] { return &Self()->m_gameClock; };
    hooks.WalkSpeedValue = [] { return Self()->m_walkSpeedValue; };
    SetSceneHooks(hooks);
    SetGlobalLuaErrorHook(
        [](const char* title, const char* text) { Self()->m_reports.push_back(std::string(title) + ": " + text); });
    tGamestate::Get().ClearInvUsage();
    m_scene.OpenScriptState();
  }
  void TearDown() override {
    m_scene.Unload();
    tGamestate::Get().ClearInvUsage();
    SetGlobalLuaErrorHook(nullptr);
    SetSceneHooks(tSceneHooks());
    platform::SetClock(nullptr);
    Self() = nullptr;
  }
  static ActorTest*& Self() {
    static ActorTest* self = nullptr;
    return self;
  }

  lua_State* L() { return m_scene.GetLuaState(); }
  // Runs a chunk in the scene's state; the error message, or "" when it ran.
  std::string Run(const std::string& code) { return luachunk::Run(L(), code); }
  // tostring of a global expression.
  std::string Eval(const std::string& expression) { return luachunk::Eval(L(), expression); }
  // Spawns the actor that the table constructor (script text) describes, at the point.
  tGirl* Spawn(const std::string& spec, TVec2 at = TVec2()) {
    const int top = lua_gettop(L());
    const std::string code = "return " + spec;
    if (luaL_loadbuffer(L(), code.data(), code.size(), "=spec") != 0 || lua_pcall(L(), 0, 1, 0) != 0) {
      ADD_FAILURE() << lua_tostring(L(), -1);
      lua_settop(L(), top);
      return nullptr;
    }
    tGirl* actor = m_scene.SpawnActor(at);
    lua_settop(L(), top);
    return actor;
  }
  // Publishes the actor's table as a global.
  void Global(tGirl& actor, const char* name) {
    actor.GetLuaObj(L())->Push();
    lua_pushstring(L(), name);
    lua_insert(L(), -2);
    lua_settable(L(), LUA_GLOBALSINDEX);
  }
  // One scene tick 20 ms of game time after the last.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      m_clock.Advance(20);
      m_scene.UpdateActors();
    }
  }

  platform::VirtualClock m_clock{1000};
  TClock m_gameClock;
  int m_walkSpeedValue = 0;
  std::vector<std::string> m_reports;
  tScene m_scene;
};

}  // namespace actortest
