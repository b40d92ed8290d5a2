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
// Runs the finalizers pending. `shown`: whether one its budget stops is shown to the player as any run's stop is,
// once the run under way ends; never outside a script's run (engine code such as a page or a state closing let the
// collector run): a dialog would open under that code. It is logged in any case.
void luaC_callGCTM(lua_State* L, bool shown);
void luaC_sweep(lua_State* L, int all);
void luaC_collectgarbage(lua_State* L);
void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
