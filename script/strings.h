// Interning of narrow and wide strings in the one string table of a state, and full userdata creation.
#pragma once

#include "script/state.h"

#define sizestring(l) (sizeof(union TString) + (cast(lu_mem, l) + 1) * sizeof(char))
#define sizewstring(l) (sizeof(union TString) + (cast(lu_mem, l) + 1) * sizeof(lua_WChar))
// A boxed pointer stores the odd length 1 but its block holds one native pointer.
#define udatablock(l) (((l)&1) ? sizeof(void*) : (l))
#define sizeudata(l) (sizeof(union Udata) + udatablock(l))

#define luaS_new(L, s) (luaS_newlstr(L, s, strlen(s)))
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))
#define luaS_fix(s) ((s)->tsv.marked |= MARK_FIXED)

void luaS_resize(lua_State* L, int newsize);
Udata* luaS_newudata(lua_State* L, size_t s);
void luaS_freeall(lua_State* L);
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
TString* luaS_newwlstr(lua_State* L, const lua_WChar* str, size_t l);
lu_hash luaS_hash(const char* str, size_t l);
lu_hash luaS_whash(const lua_WChar* str, size_t l);
