// What the script budget costs an honest script: each workload runs with the budget (argument 1) and without it
// (argument 0), so the two times side by side give the share the budget's looks take. A run the budget stopped
// shows "stopped" = 1. string.pack is measured beside string.rep making a result of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

const char* const kWorkloads[] = {
    // A loop of cheap instructions after one slow step.
    "local s = string.rep('x', 5e7) local n = 0 for i = 1, 5e6 do n = n + i end",
    // A table whose own growth makes slow steps.
    "local t = {} for i = 1, 1e6 do t[i] = i end",
    "local t = {} for i = 1, 3e6 do t[i] = i end",
    // Results of fifty megabytes.
    "local s = string.pack('@50000000 @')",
    "local s = string.rep('\\0', 5e7)",
};

void BM_ScriptUnderBudget(benchmark::State& state) {
  const char* code = kWorkloads[state.range(0)];
  const bool budgeted = state.range(1) != 0;
  double stopped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lua_State* L = lua_open();
    luaL_openstdlibs(L);
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, code, std::strlen(code), "=bench") != 0) state.SkipWithError("does not compile");
    state.ResumeTiming();
    const int status = budgeted ? BudgetedPcall(L, 0, 0) : lua_pcall(L, 0, 0, 0);
    state.PauseTiming();
    if (status != 0) {
      if (!IsScriptBudgetError(L, -1)) state.SkipWithError(lua_tostring(L, -1));
      stopped = 1;
    }
    lua_close(L);
    state.ResumeTiming();
  }
  state.counters["stopped"] = stopped;
  state.SetLabel(code);
}
BENCHMARK(BM_ScriptUnderBudget)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

}  // namespace
