// Tag methods: event names are interned once per state, and values without a metatable of their own
// answer with the table shared by their type.
#include "script/tm.h"

#include <cstring>

#include "script/strings.h"

const char* const luaT_typenames[] = {"nil",   "boolean",  "userdata", "number", "string",
                                      "table", "function", "userdata", "thread", "wstring"};

const char* luaT_typename(int t) {
  if (t < 0) return "no value";
  if (t > LUA_TWSTRING) return "?";
  return luaT_typenames[t];
}

namespace {

const char* const kEventNames[TM_N] = {"__index", "__newindex", "__gc",  "__mode", "__eq", "__add",    "__sub", "__mul",
                                       "__div",   "__pow",      "__unm", "__lt",   "__le", "__concat", "__call"};

}  // namespace

void luaT_init(lua_State* L) {
  for (int i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, kEventNames[i]);
    luaS_fix(G(L)->tmname[i]);
  }
}

const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event) {
  switch (ttype(o)) {
    case LUA_TTABLE: {
      Table* mt = hvalue(o)->metatable;
      return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
    }
    case LUA_TUSERDATA: {
      Table* mt = uvalue(o)->uv.metatable;
      return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
    }
    default:
      // Values without a metatable of their own answer with their type's table, whatever the event.
      return (ttype(o) >= 0 && ttype(o) < NUM_TAGS) ? typemeta(L, ttype(o)) : luaO_nilobject;
  }
}

Table* luaT_getmetatable(lua_State* L, const TValue* o) {
  switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o)->metatable;
    case LUA_TUSERDATA: return uvalue(o)->uv.metatable;
    default: {
      if (ttype(o) < 0 || ttype(o) >= NUM_TAGS) return nullptr;
      const TValue* mt = typemeta(L, ttype(o));
      return ttistable(mt) ? hvalue(mt) : nullptr;
    }
  }
}
