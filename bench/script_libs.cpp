// Script libraries, measured in-process. The same workloads as scripts are in
// bench/lua/lib_*.lua, which tools/compare-lua times against Debian's lua5.1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// Opens a state with the standard libraries, then empties the stack of anything the library
// openers left on it, so each benchmark starts with its first value at index 1.
lua_State* OpenState() {
  lua_State* L = lua_open();
  luaL_openstdlibs(L);
  lua_settop(L, 0);
  return L;
}

// Compiles the text and runs it with no arguments and no results. On a load or runtime error, the
// message on top of the stack becomes the skip reason, and the stack is emptied so a failed run
// leaves nothing behind.
void RunOrFail(benchmark::State& state, lua_State* L, const char* code) {
  if (luaL_loadbuffer(L, code, std::strlen(code), "=bench") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_settop(L, 0);
  }
}

void BM_StringLibrary(benchmark::State& state) {
  lua_State* L = OpenState();
  const char* code =
      "local n = 0 for i = 1, 1000 do "
      "local s = string.format('%d:%s:%5.2f', i, 'item', i / 7) "
      "local _, _, num, word = string.find(s, '(%d+):(%a+)') "
      "local g = string.gsub(s, '%d', '#') "
      "n = n + string.len(g) + string.len(string.upper(word)) + string.len(string.rep('ab', 3)) "
      "+ string.len(string.sub(g, 2, -2)) end";
  // The chunk is compiled again in every iteration, so the time covers that compilation as well as
  // the 1000 script rounds, which are what the item count reports.
  for (auto _ : state) RunOrFail(state, L, code);
  state.SetItemsProcessed(state.iterations() * 1000);
  lua_close(L);
}
BENCHMARK(BM_StringLibrary);

void BM_TableSort(benchmark::State& state) {
  lua_State* L = OpenState();
  // Defines the global fill once, outside the timed loop. It fills a table with the sequence x = x
  // * 16807 mod 2147483647 starting from 12345, so every run sorts the same numbers. For example,
  // the first element is 12345 * 16807 = 207482415.
  RunOrFail(state, L,
            "function fill(n) local t, x = {}, 12345 for i = 1, n do x = math.mod(x * 16807, 2147483647) "
            "t[i] = x end return t end");
  // Filling runs inside the timed loop too, so the time covers building the table of range(0)
  // numbers as well as sorting it.
  const std::string code = "local t = fill(" + std::to_string(state.range(0)) + ") table.sort(t)";
  for (auto _ : state) RunOrFail(state, L, code.c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  lua_close(L);
}
BENCHMARK(BM_TableSort)->Arg(1000)->Arg(100000);

void BM_TableSortWithOrderFunction(benchmark::State& state) {
  lua_State* L = OpenState();
  RunOrFail(state, L,
            "function fill(n) local t, x = {}, 12345 for i = 1, n do x = math.mod(x * 16807, 2147483647) "
            "t[i] = x end return t end");
  // The comparison function sorts in descending order, so every comparison in the sort is a call
  // into a script function rather than the built-in less-than.
  for (auto _ : state) RunOrFail(state, L, "local t = fill(20000) table.sort(t, function(a, b) return a > b end)");
  state.SetItemsProcessed(state.iterations() * 20000);
  lua_close(L);
}
BENCHMARK(BM_TableSortWithOrderFunction);

// Adds the first two arguments as numbers and returns one result; an argument that is not a number
// counts as 0.
int NativeAdd(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
  return 1;
}

void BM_NativeCallsFromScript(benchmark::State& state) {
  lua_State* L = OpenState();
  // Registers the function as the global nadd. The script copies it into the local f, so the loop
  // times only the calls and not a global lookup on each step.
  lua_register(L, "nadd", NativeAdd);
  for (auto _ : state) RunOrFail(state, L, "local s, f = 0, nadd for i = 1, 10000 do s = f(s, i) end");
  state.SetItemsProcessed(state.iterations() * 10000);
  lua_close(L);
}
BENCHMARK(BM_NativeCallsFromScript);

void BM_HostCallsIntoScript(benchmark::State& state) {
  lua_State* L = OpenState();
  RunOrFail(state, L, "function twice(x) return x * 2 end");
  double acc = 0;
  // Each iteration looks up the global twice by name, calls it with 21 and pops the single result,
  // so the stack is empty again before the next round. acc grows by 42 each time.
  for (auto _ : state) {
    lua_pushstring(L, "twice");
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_pushnumber(L, 21);
    lua_pcall(L, 1, 1, 0);
    acc += lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  benchmark::DoNotOptimize(acc);
  lua_close(L);
}
BENCHMARK(BM_HostCallsIntoScript);

// Writer for lua_dump that appends each piece of bytecode to the std::string passed as ud.
// Returning 0 lets the dump go on.
int Collect(lua_State*, const void* p, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
  return 0;
}

void BM_StateCreationAndChunkLoad(benchmark::State& state) {
  const char* src =
      "local t = {} for i = 1, 10 do t[i] = function(x) return x * i + string.len('abc') end end "
      "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
      "return t, fib, {a = 1, b = 'two', c = 3.5}";
  // The source is compiled and dumped once, outside the timed loop. Each iteration then opens a
  // fresh state with the libraries, loads that binary chunk without running it, and closes the
  // state.
  std::string chunk;
  {
    lua_State* L = OpenState();
    luaL_loadbuffer(L, src, std::strlen(src), "=chunk");
    lua_dump(L, Collect, &chunk);
    lua_close(L);
  }
  for (auto _ : state) {
    lua_State* L = OpenState();
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chunk") != 0) state.SkipWithError("load failed");
    lua_close(L);
  }
}
BENCHMARK(BM_StateCreationAndChunkLoad);

void BM_ChunkLoad(benchmark::State& state) {
  lua_State* L = OpenState();
  // The global bin holds the dumped bytecode of a small chunk, made once before timing starts.
  RunOrFail(state, L, "bin = string.dump(loadstring(\"local t = {} for i = 1, 10 do t[i] = i end return t\"))");
  // One iteration loads the binary chunk 100 times and drops each function it gets, which is why
  // the item count is 100 per iteration.
  for (auto _ : state) RunOrFail(state, L, "for i = 1, 100 do loadstring(bin) end");
  state.SetItemsProcessed(state.iterations() * 100);
  lua_close(L);
}
BENCHMARK(BM_ChunkLoad);

void BM_FullCollectionOfLargeGraph(benchmark::State& state) {
  lua_State* L = OpenState();
  // Links each of the n nodes to two others, at (i*7 mod n)+1 and (i*13 mod n)+1. With n = 300000,
  // node 1 gets next = nodes[8] and prev = nodes[14]; node n maps to nodes[1]. Every index stays
  // in 1..n.
  const std::string build = "nodes = {} local n = " + std::to_string(state.range(0)) +
                            " for i = 1, n do nodes[i] = {id = i, name = 'n' .. math.mod(i, 100)} end "
                            "for i = 1, n do local x = nodes[i] x.next = nodes[math.mod(i * 7, n) + 1] "
                            "x.prev = nodes[math.mod(i * 13, n) + 1] end";
  RunOrFail(state, L, build.c_str());
  // A threshold of 0 makes the collector run a full collection at once. The graph stays reachable
  // through the global nodes, so every pass traverses all of it.
  for (auto _ : state) lua_setgcthreshold(L, 0);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  lua_close(L);
}
BENCHMARK(BM_FullCollectionOfLargeGraph)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace
