// What the script budget costs an honest script: each workload runs with the budget and without it, in turns in
// the same run, on the thread's processor clock, the better of several tries each ("tries"); "ratio" is the time with
// over the time without (goal: 1.1 at most), "paired_ratio" the middle of each try's own ratio. A run the budget
// stopped shows "stopped" = 1. string.pack is measured beside string.rep making a result of the same size. The loops of
// calls show what a call costs: a library call that ends soon is followed by nothing, an engine call or a generic for's
// call of its iterator by a reading of the clock after every few of them. The room loads are a script loading a room
// twenty times, the room's own scripts under the budget or not. The clocks a look may read are timed one read each: the
// thread's processor clock is a system call on Linux, the monotonic ones are read in user space.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/gamestate.h"
#include "core/vfs.h"
#include "game/app/scenelist.h"
#include "game/scenes/scene.h"
#include "platform/clock.h"
#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// Tries of each, in turns: at least this many, and more for a short workload, up to the most, so that each side runs
// for about kTriesMs in all; the better of them counts, which a moment of a busy machine's contention does not decide.
constexpr int kLeastTries = 11;
constexpr int kMostTries = 51;
constexpr double kTriesMs = 5000;

const struct {
  const char* name;
  const char* code;
} kWorkloads[] = {
    {"loop", "local n = 0 for i = 1, 5e6 do n = n + i end"},
    {"sort with a Lua comparator",
     "math.randomseed(7) local t = {} for i = 1, 2e5 do t[i] = math.random() end "
     "table.sort(t, function(a, b) return a < b end)"},
    {"nested coroutines",
     "local function numbers(n) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end) end "
     "local outer = coroutine.wrap(function() for k = 1, 1000 do for v in numbers(1000) do coroutine.yield(v) end "
     "end end) "
     "local sum = 0 for v in outer do sum = sum + v end"},
    {"table of a million", "local t = {} for i = 1, 1e6 do t[i] = i end"},
    // A loop of cheap instructions after one slow step.
    {"loop after a slow step", "local s = string.rep('x', 5e7) local n = 0 for i = 1, 5e6 do n = n + i end"},
    // A table whose own growth makes slow steps.
    {"table of three million", "local t = {} for i = 1, 3e6 do t[i] = i end"},
    // Results of fifty megabytes.
    {"string.pack of 50 MB", "local s = string.pack('@50000000 @')"},
    {"string.rep of 50 MB", "local s = string.rep('\\0', 5e7)"},
    // Library calls as cheap as they come.
    {"loop of library calls", "local abs = math.abs local n = 0 for i = 1, 2e6 do n = n + abs(i) end"},
    {"loop of Lua function calls", "local function f(x) return x end local n = 0 for i = 1, 2e6 do n = n + f(i) end"},
    // Text work of the kind a room's script does, by calls that tell the budget of long work themselves.
    {"loop of string calls",
     "local s = 'the heron waits where the reeds bend' local n = 0 for i = 1, 3e5 do "
     "local a = string.find(s, 'reeds', 1, true) n = n + string.len(string.sub(s, a, a + 4)) "
     "+ string.len(string.format('%d', i)) + string.byte(string.upper(s), 5) end"},
    // Engine calls as cheap as they come: each may take long, so the budget reads the clock after every few of them.
    {"loop of engine calls", "local n = 0 for i = 1, 2e6 do if not QueryMuteGame() then n = n + 1 end end"},
    // A generic for's library iterators: next, which may scan long, is followed by a reading of the clock after every
    // few calls, as an engine call is; ipairs, a moment, is not.
    {"generic for over tables",
     "local a, h = {}, {} for i = 1, 1000 do a[i] = i h['k' .. i] = i end local n = 0 "
     "for r = 1, 1000 do for k, v in pairs(h) do n = n + v end for i, v in ipairs(a) do n = n + v end end"},
};

double ProcessorMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// One run of the code in a fresh state; its processor time, or -1 when it failed for another reason than its budget.
double TimedRun(const char* code, bool budgeted, bool& stopped, std::string& failure) {
  lua_State* L = lua_open();
  luaL_openstdlibs(L);
  static TGameState gameState;
  luaopen_gamestate(L, &gameState);
  lua_settop(L, 0);
  double took = -1;
  if (luaL_loadbuffer(L, code, std::strlen(code), "=bench") == 0) {
    const double start = ProcessorMs();
    const int status = budgeted ? BudgetedPcall(L, 0, 0) : lua_pcall(L, 0, 0, 0);
    took = ProcessorMs() - start;
    if (status != 0) {
      stopped = stopped || IsScriptBudgetError(L, -1);
      if (!IsScriptBudgetError(L, -1)) took = -1;
    }
  }
  if (took < 0) failure = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
  lua_close(L);
  return took;
}

// Times `run(budgeted)` with and without the budget in turns and reports both and their ratio.
template <typename Run>
void CompareRuns(benchmark::State& state, Run run) {
  double without = 1e300, with = 1e300;
  std::vector<double> ratios;
  int tries = 0;
  for (auto _ : state) {
    for (int wanted = kLeastTries; tries < wanted; ++tries) {
      // Each first in turn, so that neither side is always the one that finds the machine as the other left it.
      const bool boundedFirst = tries % 2 == 1;
      const double first = run(boundedFirst);
      const double second = run(!boundedFirst);
      const double free = boundedFirst ? second : first;
      const double bounded = boundedFirst ? first : second;
      if (free < 0 || bounded < 0) break;
      without = std::min(without, free);
      with = std::min(with, bounded);
      ratios.push_back(bounded / std::max(free, 1e-6));
      wanted = std::clamp(int(kTriesMs / std::max(without, 1.0)), kLeastTries, kMostTries);
    }
  }
  state.counters["tries"] = tries;
  state.counters["without_ms"] = without;
  state.counters["with_ms"] = with;
  state.counters["ratio"] = with / without;
  // The two runs of a try follow each other, so a burst of a busy machine's contention mostly falls on both: the
  // middle of the tries' own ratios is a second view of the cost, steadier where bursts are long.
  if (!ratios.empty()) {
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["paired_ratio"] = ratios[ratios.size() / 2];
  }
}

void BM_ScriptBudgetCost(benchmark::State& state) {
  const auto& workload = kWorkloads[state.range(0)];
  bool stopped = false;
  CompareRuns(state, [&](bool budgeted) {
    std::string failure;
    const double took = TimedRun(workload.code, budgeted, stopped, failure);
    if (took < 0) state.SkipWithError(failure.c_str());
    return took;
  });
  state.counters["stopped"] = stopped ? 1 : 0;
  state.SetLabel(workload.name);
}
BENCHMARK(BM_ScriptBudgetCost)
    ->DenseRange(0, int(std::size(kWorkloads)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

// How far past its time limit a runaway script is stopped ("overrun_ms", processor time; goal: 100 at most), the
// default limit in place: loops of every kind whose every round is a library call building a result of 100 MB in one
// go, or concatenating two of 50 MB. One run each, under a memory ceiling of a gigabyte (a player may set it so).
const struct {
  const char* name;
  const char* code;
} kRunaways[] = {
    {"string.rep in a while loop", "while true do local s = string.rep('x', 1e8) end"},
    {"string.rep in a numeric for", "for i = 1, 1e9 do local s = string.rep('x', 1e8) end"},
    {"string.rep in a generic for over a Lua iterator",
     "for x in function() return 1 end do local s = string.rep('x', 1e8) end"},
    {"string.rep in a generic for over pairs",
     "local t = {} for i = 1, 1e5 do t[i] = i end for k in pairs(t) do local s = string.rep('x', 1e8) end"},
    {"string.rep as a generic for's iterator", "for s in function() return string.rep('x', 1e8) end do end"},
    {"string.rep in a repeat loop called through pcall",
     "repeat local ok, s = pcall(string.rep, 'x', 1e8) until false"},
    {"string.rep in a coroutine's loop",
     "local co = coroutine.wrap(function() while true do coroutine.yield(string.rep('x', 1e8)) end end) "
     "for s in co do end"},
    {"table.concat in a generic for",
     "local t = {} for i = 1, 1e6 do t[i] = string.rep('x', 100) end "
     "for k in pairs(t) do local s = table.concat(t) end"},
    {"string.gsub in a generic for",
     "local s = string.rep('x', 1e7) for k in function() return 1 end do local r = string.gsub(s, 'x', 'yyyyyyyyyy') "
     "end"},
    {"string.format in a generic for",
     "local s = string.rep('x', 5e7) for k in function() return 1 end do local r = string.format('%s%s', s, s) end"},
    {"concatenation in a generic for",
     "local s = string.rep('x', 5e7) for k in function() return 1 end do local r = s .. s end"},
    {"string.pack in a generic for", "for k in function() return 1 end do local s = string.pack('@100000000 @') end"},
};

void BM_ScriptBudgetOverrun(benchmark::State& state) {
  const auto& runaway = kRunaways[state.range(0)];
  const size_t ceiling = lua_getmemceiling();
  lua_setmemceiling(size_t(1) << 30);
  for (auto _ : state) {
    bool stopped = false;
    std::string failure;
    const double took = TimedRun(runaway.code, true, stopped, failure);
    if (took < 0 || !stopped) {
      state.SkipWithError(took < 0 ? failure.c_str() : "not stopped");
      break;
    }
    state.counters["took_ms"] = took;
    state.counters["overrun_ms"] = took - kScriptTimeLimitMs;
  }
  lua_setmemceiling(ceiling);
  state.SetLabel(runaway.name);
}
BENCHMARK(BM_ScriptBudgetOverrun)
    ->DenseRange(0, int(std::size(kRunaways)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

// A room with thirty actors, each made by the room's script, and a scene list naming it.
struct tRoomFiles {
  tRoomFiles() {
    script =
        "local actors = {} for i = 1, 30 do actors[i] = { name = 'a' .. i, on_click = function() return 0 end } end "
        "local n = 0 for i = 1, 2e4 do n = n + i end "
        "scene_spec = { actorlist = actors }";
    RegisterMemoryFile("quest/shared.lua", "", 0);
    RegisterMemoryFile("quest/budgetroom.lua", script.data(), uint32_t(script.size()));
    lua_State* L = lua_open();
    const std::string list = "scenelist = { 'budgetroom' }";
    luaL_loadbuffer(L, list.data(), list.size(), "=list");
    lua_pcall(L, 0, 0, 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
  }
  ~tRoomFiles() {
    for (const char* name : {"quest/shared.lua", "quest/budgetroom.lua"}) RegisterMemoryFile(name, nullptr, 0);
    ClearSceneLists();
  }
  std::string script;
};

tScene* g_scene = nullptr;

void BM_ScriptBudgetCostRoomLoads(benchmark::State& state) {
  const tRoomFiles files;
  tScene scene;
  g_scene = &scene;
  if (!scene.LoadSceneSpec("budgetroom")) {
    state.SkipWithError("the room does not load");
    return;
  }
  CompareRuns(state, [&](bool budgeted) {
    lua_State* L = lua_open();
    luaL_openstdlibs(L);
    lua_register(L, "loadroom", [](lua_State* state) {
      lua_pushboolean(state, g_scene->LoadSceneSpec("budgetroom"));
      return 1;
    });
    const char* code = "for i = 1, 20 do assert(loadroom()) end";
    double took = -1;
    if (luaL_loadbuffer(L, code, std::strlen(code), "=loads") == 0) {
      const double start = ProcessorMs();
      int status;
      if (budgeted) {
        status = BudgetedPcall(L, 0, 0);
      } else {
        const tScriptBudgetsOffForMeasuring off;
        status = lua_pcall(L, 0, 0, 0);
      }
      took = ProcessorMs() - start;
      if (status != 0) {
        state.SkipWithError(lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
        took = -1;
      }
    }
    lua_close(L);
    return took;
  });
  scene.Unload();
  g_scene = nullptr;
  state.SetLabel("20 room loads");
}
BENCHMARK(BM_ScriptBudgetCostRoomLoads)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// One read of each clock a look may read; the label names the clock and its resolution.
void BM_ClockRead(benchmark::State& state) {
  const struct {
    clockid_t id;
    const char* name;
  } clocks[] = {
      {CLOCK_THREAD_CPUTIME_ID, "CLOCK_THREAD_CPUTIME_ID"},
      {CLOCK_MONOTONIC, "CLOCK_MONOTONIC"},
      {CLOCK_MONOTONIC_COARSE, "CLOCK_MONOTONIC_COARSE"},
  };
  const auto& clock = clocks[state.range(0)];
  timespec ts{};
  for (auto _ : state) {
    clock_gettime(clock.id, &ts);
    benchmark::DoNotOptimize(ts);
  }
  timespec resolution{};
  clock_getres(clock.id, &resolution);
  state.SetLabel(std::string(clock.name) + ", resolution " +
                 std::to_string(double(resolution.tv_sec) * 1e3 + double(resolution.tv_nsec) * 1e-6) + " ms");
}
BENCHMARK(BM_ClockRead)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

// What a look of the budget pays for the time: the thread's processor clock as the budget reads it.
void BM_ClockReadForTheBudget(benchmark::State& state) {
  platform::Clock& clock = platform::GetThreadCpuClock();
  for (auto _ : state) benchmark::DoNotOptimize(clock.Milliseconds());
  state.SetLabel("the processor clock a look reads");
}
BENCHMARK(BM_ClockReadForTheBudget)->Unit(benchmark::kNanosecond);

}  // namespace
