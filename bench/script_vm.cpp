// Interpreter speed on the workloads of bench/lua/ (compiled once, run per iteration in one state).
#include <benchmark/benchmark.h>

#include <cstring>

#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

namespace {

// Recursive fib(24), which mostly measures function calls and returns.
const char* kFib = R"(
  local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
  return fib(24))";

// s is the sum of 2i-1 for i = 1..1000000, which is 1000000000000; j ends at 300000. Both are
// exact in a double.
const char* kLoops = R"(
  local s = 0
  for i = 1, 1000000 do s = s + i * 2 - 1 end
  local j = 0
  while j < 300000 do j = j + 1 end
  return s + j)";

// Method calls go through the __index metatable, so p ends at (100000, 200000). The array sum is
// 100000*100001/2 = 5000050000, and the chunk returns 5000150000.
const char* kTables = R"(
  local Point = {}
  Point.__index = Point
  function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
  function Point:add(o) self.x = self.x + o.x; self.y = self.y + o.y; return self end
  local p, d = Point.new(0, 0), Point.new(1, 2)
  for i = 1, 100000 do p:add(d) end
  local a = {}
  for i = 1, 100000 do a[i] = i end
  local s = 0
  for i = 1, 100000 do s = s + a[i] end
  return p.x + s)";

const char* kStrings = R"(
  local parts = {}
  for i = 1, 20000 do parts[i] = "item" .. i end
  local acc = ""
  for i = 1, 2000 do acc = acc .. "x" end
  return string.len(table.concat(parts, ",")) + string.len(acc))";

// Each counter is called twice and the second call returns 2, so total ends at 60000.
const char* kClosures = R"(
  local function counter() local c = 0 return function() c = c + 1 return c end end
  local total = 0
  for i = 1, 30000 do local f = counter() f() total = total + f() end
  return total)";

// A fresh closure over a fresh upvalue at every step, called once and dropped (bench/lua/closure_make.lua
// runs five million of them, for tools/compare-lua to time against lua5.1).
const char* kClosureMake = R"(
  local function mk(i) return function(x) return x + i end end
  local s = 0
  for i = 1, 200000 do s = s + mk(i)(1) end
  return s)";

// Each resume passes v and gets v+1 back from the yield, so v ends at 100000.
const char* kCoroutines = R"(
  local co = coroutine.create(function(a) while true do a = coroutine.yield(a + 1) end end)
  local v = 0
  for i = 1, 100000 do local ok, r = coroutine.resume(co, v) v = r end
  return v)";

// Relies on the script compiler accepting the shift and or operators shown here.
const char* kBitwise = R"(
  local h = 0
  for i = 1, 500000 do h = ((h << 5) | (h >> 27)) ^ i end
  return h)";

// Only the base, table, string and math libraries are opened. The chunk is compiled once and stays
// at index 1. Each iteration pushes a copy of it, calls it for one result, then cuts the stack
// back to 1 so the chunk survives for the next call.
void RunScript(benchmark::State& state, const char* code) {
  lua_State* L = lua_open();
  luaopen_base(L);
  luaopen_table(L);
  luaopen_string(L);
  luaopen_math(L);
  lua_settop(L, 0);
  if (luaL_loadbuffer(L, code, strlen(code), "=bench") != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, 1);
    // On error the loop stops and the message is left on the stack; lua_close frees it.
    if (lua_pcall(L, 0, 1, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_settop(L, 1);
  }
  lua_close(L);
}

void BM_ScriptFib(benchmark::State& s) { RunScript(s, kFib); }
void BM_ScriptLoops(benchmark::State& s) { RunScript(s, kLoops); }
void BM_ScriptTables(benchmark::State& s) { RunScript(s, kTables); }
void BM_ScriptStrings(benchmark::State& s) { RunScript(s, kStrings); }
void BM_ScriptClosures(benchmark::State& s) { RunScript(s, kClosures); }
void BM_ScriptClosureMake(benchmark::State& s) { RunScript(s, kClosureMake); }
void BM_ScriptCoroutines(benchmark::State& s) { RunScript(s, kCoroutines); }
void BM_ScriptBitwise(benchmark::State& s) { RunScript(s, kBitwise); }

BENCHMARK(BM_ScriptFib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptClosures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptClosureMake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCoroutines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptBitwise)->Unit(benchmark::kMillisecond);

}  // namespace
