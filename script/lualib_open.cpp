/*
 * Opens the standard libraries by calling each opener through lua_call with its name as sole
 * argument, in table order; luaopen_io runs twice, once per name.
 */
#include "script/lualib.h"

void luaL_openstdlibs(lua_State* L) {
  struct Opener {
    const char* name;
    lua_CFunction open;
  };
  static const Opener kLibs[] = {
      {"", luaopen_base},
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},
      {LUA_OSLIBNAME, luaopen_io},
      {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},
      {LUA_DBLIBNAME, luaopen_debug},
  };
  for (const Opener& lib : kLibs) {
    lua_pushcfunction(L, lib.open);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
}
