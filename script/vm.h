// The register-based interpreter, conversions, comparisons, indexing with handlers and concatenation.
#pragma once

#include "script/state.h"
#include "script/table.h"

#define tostring(L, o) ((ttype(o) == LUA_TSTRING) || (luaV_tostring(L, o)))
#define tonumber(o, n) (ttype(o) == LUA_TNUMBER || (((o) = luaV_tonumber(o, n)) != NULL))
#define equalobj(L, o1, o2) (ttype(o1) == ttype(o2) && luaV_equalval(L, o1, o2))

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2);
const TValue* luaV_tonumber(const TValue* obj, TValue* n);
int luaV_tostring(lua_State* L, StkId obj);
int luaV_towstring(lua_State* L, StkId obj);
const TValue* luaV_gettable(lua_State* L, const TValue* t, TValue* key, int loop);
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val);
StkId luaV_execute(lua_State* L);
void luaV_concat(lua_State* L, int total, int last);

// Tag methods (event handlers).
void luaT_init(lua_State* L);
// Handler of an event cached in a table's flag byte (events 0..4); null when absent.
inline const TValue* luaT_gettm(Table* events, TMS event, TString* ename) {
  const TValue* tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {  // no handler: remember that
    if (event <= TM_EQ) events->flags |= cast(lu_byte, 1u << event);
    return nullptr;
  }
  return tm;
}
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
// The metatable of any value (own for tables and userdata, per-type otherwise); null when none.
Table* luaT_getmetatable(lua_State* L, const TValue* o);

#define gfasttm(g, et, e) (((et)->flags & (1u << (e))) ? NULL : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)
