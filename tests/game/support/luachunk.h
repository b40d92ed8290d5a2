// Script text run straight on a Lua state, for fixtures that poke at what the bindings left
// there: every helper leaves the stack as it found it.
#pragma once

#include "script/lauxlib.h"

#include <gtest/gtest.h>

#include <string>

namespace luachunk {

// Runs the chunk; its error message, or "" when it ran.
inline std::string Run(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  std::string error;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0)
    error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
  lua_settop(L, top);
  return error;
}

// The global as a string, or "?" when it is neither a string nor a number.
inline std::string GlobalText(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
  lua_pop(L, 1);
  return value;
}

// tostring of the expression, passed through the global `into`; the expression must not fail.
inline std::string Eval(lua_State* L, const std::string& expression, const char* into = "r") {
  EXPECT_EQ(Run(L, std::string(into) + " = tostring(" + expression + ")"), "");
  return GlobalText(L, into);
}

}  // namespace luachunk
