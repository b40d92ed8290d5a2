// Stop-the-world mark-and-sweep collector.
#pragma once

#include "script/state.h"

#define luaC_checkGC(L)                                             \
  {                                                                 \
    if (G(L)->nblocks >= G(L)->GCthreshold) luaC_collectgarbage(L); \
  }

// The traversal record handed to the collector hook.
struct GCState {
  GCObject* tmark;  // list of marked objects to be traversed
  GCObject* wk;     // list of traversed key-weak tables (to be cleared)
  GCObject* wv;     // list of traversed value-weak tables
  GCObject* wkv;    // list of traversed key-value weak tables
  global_State* g;
  lua_State* current;  // thread whose stack was just traversed
};

void luaC_separateudata(lua_State* L);
void luaC_callGCTM(lua_State* L);
void luaC_sweep(lua_State* L, int all);
void luaC_collectgarbage(lua_State* L);
void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
