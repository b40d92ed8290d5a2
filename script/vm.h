// The register-based interpreter, conversions, comparisons, indexing with handlers and concatenation.
#pragma once

#include "script/state.h"
#include "script/table.h"

// True at once for a string; any other value counts only when luaV_tostring succeeds on it.
#define tostring(L, o) ((ttype(o) == LUA_TSTRING) || (luaV_tostring(L, o)))
// o is reassigned to luaV_tonumber's result, so it must be an assignable pointer and may
// afterwards point elsewhere.
#define tonumber(o, n) (ttype(o) == LUA_TNUMBER || (((o) = luaV_tonumber(o, n)) != NULL))
// Types are compared first, so luaV_equalval only sees two values of one type.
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
