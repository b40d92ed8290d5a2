// Tag methods: the names of the events, the metatable of any value and the lookup of its handlers.
#pragma once

#include "script/state.h"
#include "script/table.h"

// Type names of the ten public tags (plus "no value" for -1 via luaT_typename).
extern const char* const luaT_typenames[];
const char* luaT_typename(int t);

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
