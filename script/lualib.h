// Openers of the standard script libraries. Each takes the library name as its
// only stack argument when called through the engine's library table.
#pragma once

#include "script/lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"

int luaopen_base(lua_State* L);  // base functions and the coroutine table
int luaopen_table(lua_State* L);
int luaopen_io(lua_State* L);  // io and os together
int luaopen_string(lua_State* L);
int luaopen_math(lua_State* L);
int luaopen_debug(lua_State* L);

class TGameState;
// Publishes the game-state channel to scripts as the globals "GetState",
// "_SetState", "QueryMuteGame", "QueryRestartMode" and "QueryJumpToMenu",
// each bound to `state`. The window-script layer calls it from the channel's
// script registrar.
void luaopen_gamestate(lua_State* L, TGameState* state);

// Opens every library above in the engine's order (base, table, io, string,
// math, debug) on a fresh state.
void luaL_openstdlibs(lua_State* L);
