// The game-state channel as seen by scripts: five globals bound to one
// TGameState.
#include "core/gamestate.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// Each function below carries the TGameState pointer as its one upvalue, set by luaopen_gamestate.
TGameState* Channel(lua_State* L) { return static_cast<TGameState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// A missing or non-text argument reads as the empty text.
const char* TextArg(lua_State* L, int arg) {
  // Wide strings count as non-text here; a number is converted to text by lua_tostring.
  const char* s = lua_type(L, arg) == LUA_TWSTRING ? nullptr : lua_tostring(L, arg);
  return s != nullptr ? s : "";
}

int gs_GetState(lua_State* L) {
  str value = Channel(L)->GetState(TextArg(L, 1));
  // Passing the length keeps any zero bytes inside the value.
  lua_pushlstring(L, value.c_str(), static_cast<size_t>(value.length()));
  return 1;
}

int gs_SetState(lua_State* L) {
  Channel(L)->SetState(TextArg(L, 1), TextArg(L, 2));
  return 0;
}

int gs_QueryMuteGame(lua_State* L) {
  lua_pushboolean(L, Channel(L)->QueryMuteGame());
  return 1;
}

int gs_QueryRestartMode(lua_State* L) {
  lua_pushboolean(L, Channel(L)->QueryRestartMode());
  return 1;
}

int gs_QueryJumpToMenu(lua_State* L) {
  lua_pushboolean(L, Channel(L)->QueryJumpToMenu());
  return 1;
}

const luaL_reg kGameStateFuncs[] = {
    {"GetState", gs_GetState},
    {"_SetState", gs_SetState},
    {"QueryMuteGame", gs_QueryMuteGame},
    {"QueryRestartMode", gs_QueryRestartMode},
    {"QueryJumpToMenu", gs_QueryJumpToMenu},
    {nullptr, nullptr},
};

}  // namespace

// luaL_openlib with no name fills the table just below the upvalue, which here is the globals
// table pushed first. The five functions thus become globals that share the light userdata as
// their upvalue, and the pop removes the globals table.
void luaopen_gamestate(lua_State* L, TGameState* state) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_pushlightuserdata(L, state);
  luaL_openlib(L, nullptr, kGameStateFuncs, 1);
  lua_pop(L, 1);
}
