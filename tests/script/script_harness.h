// Small helpers shared by the runtime's tests: run a chunk through the API and read its results back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "script/lua.h"
#include "script/lualib.h"

namespace scripttest {

struct StringReader {
  const char* data;
  size_t size;
  bool done = false;
};

inline const char* ReadString(lua_State*, void* ud, size_t* sz) {
  auto* r = static_cast<StringReader*>(ud);
  if (r->done) {
    *sz = 0;
    return nullptr;
  }
  r->done = true;
  *sz = r->size;
  return r->data;
}

// Text of a value as a test wants to see it: type-tagged for anything but numbers, strings and booleans.
inline std::string Describe(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER: {
      lua_pushvalue(L, idx);
      std::string s = lua_tostring(L, -1);
      lua_pop(L, 1);
      return s;
    }
    case LUA_TSTRING: return std::string(lua_tostring(L, idx), lua_strlen(L, idx));
    case LUA_TWSTRING: {
      const lua_WChar* w = lua_towstring(L, idx);
      std::string s = "L\"";
      for (size_t i = 0; i < lua_strlen(L, idx); i++) {
        if (w[i] < 128) {
          s += static_cast<char>(w[i]);
        } else {
          s += "\\u" + std::to_string(w[i]);
        }
      }
      return s + "\"";
    }
    default: return lua_typename(L, lua_type(L, idx));
  }
}

// Loads and runs `code`; answers the results joined by ",", or "error: <message>".
inline std::string RunChunk(lua_State* L, const std::string& code, const char* name = "=test") {
  int base = lua_gettop(L);
  StringReader r{code.data(), code.size()};
  int status = lua_load(L, ReadString, &r, name);
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  std::string out;
  if (status != 0) {
    out = "error: " + Describe(L, -1);
  } else {
    for (int i = base + 1; i <= lua_gettop(L); i++) {
      if (i > base + 1) out += ",";
      out += Describe(L, i);
    }
  }
  lua_settop(L, base);
  return out;
}

// A state with the libraries scripts normally see.
inline lua_State* OpenWithLibs() {
  lua_State* L = lua_open();
  luaopen_base(L);
  luaopen_table(L);
  luaopen_string(L);
  luaopen_math(L);
  lua_settop(L, 0);
  return L;
}

struct Case {
  const char* code;
  const char* expected;
};

}  // namespace scripttest
