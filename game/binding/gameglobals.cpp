/*
 * Fills one Lua state with what the game's scripts expect: script classes, enumerations, the game
 * state's binding, the sound manager and, when asked, the current scene as globals, then a handful
 * of C functions. The scene comes through a hook that the scenes install.
 */
#include "game/binding/gameglobals.h"

#include "core/platform.h"
#include "core/settingkeys.h"
#include "game/binding/binding.h"
#include "game/binding/enums.h"
#include "game/scenes/hudfunctions.h"
#include "game/state/gamestate.h"
#include "game/actors/sounddirector.h"
#include "script/lua.h"

namespace {
// Null until a hook is installed, and RegisterGameGlobals then leaves the scene global unset.
CurrentSceneFn g_currentScene = nullptr;

// Strings and numbers count as text, and any other type, a missing argument included, gives an
// empty text. For a number, lua_tostring also turns that stack slot into a string.
const char* TextArg(lua_State* L, int index) {
  int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, index) : "";
}

int lf_GlobalLuaError(lua_State* L) {
  GlobalLuaError(TextArg(L, 1), TextArg(L, 2));
  return 0;
}

int PushBool(lua_State* L, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  return 1;
}

int lf_IsCheatMode(lua_State* L) { return PushBool(L, IsCheatMode()); }
int lf_IsDiaryEnabled(lua_State* L) { return PushBool(L, IsDiaryEnabled()); }
int lf_IsHUDEnabled(lua_State* L) { return PushBool(L, IsHUDEnabled()); }

// lua_toboolean treats nil and false as off and every other value as on, so a call with no
// argument turns the diary off.
int lf_SetDiaryEnable(lua_State* L) {
  SetDiaryEnable(lua_toboolean(L, 1) != 0);
  return 0;
}

int lf_SetHUDEnable(lua_State* L) {
  SetHUDEnable(lua_toboolean(L, 1) != 0);
  return 0;
}

int lf_SetDefaultInventoryWindowText(lua_State* L) {
  SetDefaultInventoryWindowText(TextArg(L, 1));
  return 0;
}

void Publish(dfLua& lua, baseObj& object, const char* name) {
  // A state that has no script object for this native object yet gets one first.
  if (!object.GetLuaObj(lua.state())) object.CreateLuaObj(lua);
  object.GetLuaObj(lua.state())->Push(lua);
  lua.setfield(LUA_GLOBALSINDEX, name);
}

void SetFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushstring(L, name);
  lua_pushcfunction(L, function);
  lua_settable(L, LUA_GLOBALSINDEX);
}
}  // namespace

void SetCurrentSceneHook(CurrentSceneFn fn) { g_currentScene = fn; }

bool IsCheatMode() { return IsEnabled(kCheatModeSetting); }

void RegisterGameGlobals(dfLua& lua, bool withScene) {
  lua_State* L = lua.state();
  RegisterScriptClasses(lua);
  BuildScriptEnums(lua);
  tGamestate::Get().BindToLua(lua);
  Publish(lua, tSFXManager::Get(), kSfxGlobal);
  if (withScene && g_currentScene)
    if (baseObj* scene = g_currentScene()) Publish(lua, *scene, kSceneGlobal);
  SetFunction(L, "GlobalLuaError", lf_GlobalLuaError);
  SetFunction(L, "IsCheatMode", lf_IsCheatMode);
  SetFunction(L, "IsDiaryEnabled", lf_IsDiaryEnabled);
  SetFunction(L, "IsHUDEnabled", lf_IsHUDEnabled);
  SetFunction(L, "SetDiaryEnable", lf_SetDiaryEnable);
  SetFunction(L, "SetHUDEnable", lf_SetHUDEnable);
  SetFunction(L, "SetDefaultInventoryWindowText", lf_SetDefaultInventoryWindowText);
}
