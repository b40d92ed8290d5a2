// What every script-running fuzz target shares: an instruction budget and a memory ceiling, so any input
// ends in bounded time and space with a script error instead of a hang or the fuzzer running out of memory.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "script/budget.h"
#include "script/lua.h"

namespace scriptbudget {

constexpr int kHookEvery = 1000;    // instructions between budget checks
constexpr int kBudgetChecks = 200;  // so about 200000 instructions per input
constexpr size_t kMemoryCeiling = 64u << 20;

inline size_t g_bytes = 0;
inline int g_checksLeft = 0;

// Fails allocations beyond the ceiling: the runtime reports a memory error.
inline void* LimitedAlloc(void*, void* block, size_t oldsize, size_t newsize, int, int) {
  if (newsize == 0) {
    std::free(block);
    g_bytes -= oldsize;
    return nullptr;
  }
  if (newsize > oldsize && g_bytes + (newsize - oldsize) > kMemoryCeiling) return nullptr;
  void* p = std::realloc(block, newsize);
  if (p != nullptr) g_bytes = g_bytes - oldsize + newsize;
  return p;
}

// Once the budget is spent every further instruction raises again, so a script that catches the error
// with pcall cannot go on.
inline void BudgetHook(lua_State* L, lua_Debug*) {
  if (--g_checksLeft <= 0) {
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, "instruction budget exhausted");
    lua_error(L);
  }
}

// States made from now on allocate under the ceiling.
inline void LimitMemory() {
  lua_allochook = LimitedAlloc;
  lua_allocud = nullptr;
}

// A fresh budget for what runs next on L. The engine's own budgets, which take over inside the runs it makes,
// end an input as soon.
inline void Arm(lua_State* L) {
  SetScriptBudgetLimits(int64_t(kHookEvery) * kBudgetChecks, 1000);
  g_checksLeft = kBudgetChecks;
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kHookEvery);
}

}  // namespace scriptbudget
