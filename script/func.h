// Function prototypes, closures and upvalues.
#pragma once

#include "script/state.h"

#define sizeCclosure(n) (cast(int, sizeof(CClosure)) + cast(int, sizeof(TValue) * ((n)-1)))
#define sizeLclosure(n) (cast(int, sizeof(LClosure)) + cast(int, sizeof(TValue*) * ((n)-1)))

Proto* luaF_newproto(lua_State* L);
Closure* luaF_newCclosure(lua_State* L, int nelems);
Closure* luaF_newLclosure(lua_State* L, int nelems, TValue* e);
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_close(lua_State* L, StkId level);
void luaF_freeproto(lua_State* L, Proto* f);
void luaF_freeclosure(lua_State* L, Closure* c);
void luaF_freeupval(lua_State* L, UpVal* u);
// Hands the kept closure and upvalue blocks back to the allocator (when the state closes).
void luaF_freespares(lua_State* L);
// Name of local variable number local_number active at pc, or null.
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);
