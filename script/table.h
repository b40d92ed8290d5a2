// Tables: array part plus chained scatter hash part.
#pragma once

#include "script/object.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key.tvk)
#define gval(n) (&(n)->i_val)
inline Node* gnext(Node* n) { return n->i_key.nk.next != 0 ? n + n->i_key.nk.next : nullptr; }
inline void setgnext(Node* n, const Node* to) { n->i_key.nk.next = to != nullptr ? static_cast<int>(to - n) : 0; }

const TValue* luaH_getnum(Table* t, int key);
TValue* luaH_setnum(lua_State* L, Table* t, int key);
// Narrow-string lookup: interned strings compare by identity, the stored hash picks the bucket.
inline const TValue* luaH_getstr(Table* t, TString* key) {
  Node* n = gnode(t, lmod(key->tsv.hash, sizenode(t)));
  do {
    if (gkey(n)->tt == LUA_TSTRING && gkey(n)->value.gc == reinterpret_cast<GCObject*>(key)) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}
const TValue* luaH_getwstr(Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);
// Adds a key the caller has just looked up and not found (never nil or NaN); the slot answered holds nil.
TValue* luaH_newkey(lua_State* L, Table* t, const TValue* key);
// New table with narray array slots and 2^lnhash hash nodes (lnhash 0 with no hash part).
Table* luaH_new(lua_State* L, int narray, int lnhash);
void luaH_free(lua_State* L, Table* t);
// Returns the kept blocks of freed tables to the allocator (when the state closes).
void luaH_freespares(lua_State* L);
int luaH_next(lua_State* L, Table* t, StkId key);
// Node for a key (for tests of the collision scheme and the debug library).
Node* luaH_mainposition(const Table* t, const TValue* key);
// Largest key per lua_tablemaxn.
int luaH_maxn(Table* t);
