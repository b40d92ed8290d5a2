// The collector: weak tables, finalisers, roots of the per-type metatables, wide-string constants, upvalues
// of threads that die, and the closure and upvalue blocks it keeps for reuse.
#include <gtest/gtest.h>

#include <climits>

#include "script/func.h"
#include "script/gc.h"
#include "script/state.h"
#include "tests/script/script_harness.h"

namespace gctest {

using scripttest::RunChunk;

class Gc : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override {
    if (L) lua_close(L);
  }
  lua_State* L = nullptr;
};

TEST_F(Gc, WeakTablesKeepStringsAndDropUnreachableObjects) {
  const scripttest::Case cases[] = {
      {"local w = setmetatable({}, {__mode = 'v'}) w[1] = 'str' w[2] = L\"wide\" w[3] = {} w[4] = 5 "
       "collectgarbage() return w[1], w[2], w[3], w[4]",
       "str,L\"wide\",nil,5"},
      {"local keep = {} local w = setmetatable({}, {__mode = 'k'}) w[keep] = 1 w[{}] = 2 w['s'] = 3 "
       "collectgarbage() local n = 0 for k, v in pairs(w) do n = n + v end return n",
       "4"},
      {"local w = setmetatable({}, {__mode = 'kv'}) w[{}] = 1 w[1] = {} w.x = 'y' collectgarbage() "
       "local n = 0 for k in pairs(w) do n = n + 1 end return n",
       "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunChunk(L, c.code), c.expected) << c.code;
}

int CountGc(lua_State* L) {
  lua_pushstring(L, "gccount");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "gccount");
  lua_pushnumber(L, lua_tonumber(L, -2) + 1);
  lua_settable(L, LUA_GLOBALSINDEX);
  return 0;
}

TEST_F(Gc, FinalisersRunOnCollectionAndOnClose) {
  // A userdata with a "__gc" handler.
  lua_newuserdata(L, 8);
  lua_newtable(L);
  lua_pushstring(L, "__gc");
  lua_pushcfunction(L, CountGc);
  lua_settable(L, -3);
  lua_setmetatable(L, -2);
  lua_pushstring(L, "gccount");
  lua_pushnumber(L, 0);
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "keep");
  lua_insert(L, -2);
  lua_settable(L, LUA_REGISTRYINDEX);
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(RunChunk(L, "return gccount"), "0") << "reachable: not finalised";
  lua_pushstring(L, "keep");
  lua_pushnil(L);
  lua_settable(L, LUA_REGISTRYINDEX);
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(RunChunk(L, "return gccount"), "1");
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(RunChunk(L, "return gccount"), "1") << "finalised once";

  // Pending finalisers run when the state closes.
  static int closed = 0;
  closed = 0;
  lua_State* L2 = lua_open();
  lua_newuserdata(L2, 3);
  lua_newtable(L2);
  lua_pushstring(L2, "__gc");
  lua_pushcfunction(L2, [](lua_State*) -> int {
    closed++;
    return 0;
  });
  lua_settable(L2, -3);
  lua_setmetatable(L2, -2);
  lua_close(L2);
  EXPECT_EQ(closed, 1);
}

TEST_F(Gc, WideStringConstantsOfLiveFunctionsSurvive) {
  EXPECT_EQ(RunChunk(L,
                     "f = function() return L\"kept\", L\"\" end collectgarbage() collectgarbage() "
                     "return f()"),
            "L\"kept\",L\"\"");
}

TEST_F(Gc, ReplacedPerTypeSlotLivesOnlyWhileReferenced) {
  // Hold the old number table only weakly (the base library also keeps it in the registry), replace the slot.
  EXPECT_EQ(RunChunk(L, "w = setmetatable({}, {__mode = 'v'})"), "");
  lua_pushstring(L, "_number");
  lua_pushnil(L);
  lua_settable(L, LUA_REGISTRYINDEX);
  lua_pushstring(L, "w");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_pushnumber(L, 1);
  lua_gettypemetatable(L, LUA_TNUMBER);
  lua_settable(L, -3);
  lua_pop(L, 1);
  lua_newtable(L);
  lua_settypemetatable(L, LUA_TNUMBER);
  EXPECT_EQ(RunChunk(L, "collectgarbage() return w[1] ~= nil"), "false");
  // A new slot table is a root.
  lua_gettypemetatable(L, LUA_TNUMBER);
  lua_pushstring(L, "tag");
  lua_pushstring(L, "mine");
  lua_settable(L, -3);
  lua_pop(L, 1);
  EXPECT_EQ(RunChunk(L, "collectgarbage() return (1).tag"), "mine");
}

TEST_F(Gc, ClosuresOverLocalsOfACollectedCoroutineKeepTheirValues) {
  EXPECT_EQ(RunChunk(L,
                     "local co = coroutine.create(function() local t = {v = 'alive'} "
                     "get = function() return t.v end coroutine.yield() end) "
                     "coroutine.resume(co) co = nil collectgarbage() collectgarbage() "
                     "local junk = {} for i = 1, 1000 do junk[i] = {} end collectgarbage() return get()"),
            "alive");
}

int SpareCount(lua_State* L, size_t size) { return G(L)->nspareblocks[size / 8 - 1]; }

int SumUpvalues(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, lua_upvalueindex(1)) + lua_tonumber(L, lua_upvalueindex(2)));
  return 1;
}

// Freed closures and upvalues are kept, a bounded number of each size, for the next ones: they count as freed,
// come back with nothing of their former life (upvalues shared or not, closures of either kind), and go to
// the allocator when the state closes (the sanitizer build checks for leaks and for use after the collector
// freed them).
TEST_F(Gc, FreedClosuresAndUpvaluesAreKeptForTheNextOnes) {
  lua_setgcthreshold(L, 0);
  const lu_mem before = G(L)->nblocks;
  EXPECT_EQ(RunChunk(L, "keep = {} for i = 1, 3000 do local v = i keep[i] = function() return v end end keep = nil"),
            "");
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(SpareCount(L, sizeLclosure(1)), 1024);
  EXPECT_EQ(SpareCount(L, sizeof(UpVal)), 1024);
  EXPECT_LT(G(L)->nblocks, before + 16 * 1024) << "kept blocks must not count as in use";

  // Pairs sharing one upvalue, made from kept blocks and collected again while in use.
  EXPECT_EQ(RunChunk(L,
                     "local fs, c = {}, 0 for i = 1, 300 do local n = i "
                     "fs[i] = {function() n = n + 1 return n end, function() return n end} "
                     "c = c + 1 if c == 50 then c = 0 collectgarbage() end end "
                     "collectgarbage() local bad = 0 "
                     "for i = 1, 300 do fs[i][1]() if fs[i][2]() ~= i + 1 then bad = bad + 1 end end "
                     "local function mk(i) return function(x) return x + i end end "
                     "local s = 0 for i = 1, 5000 do s = s + mk(i)(1) end "
                     "return bad, s, fs[300][2]()"),
            "0,12507500,301");
  EXPECT_LT(SpareCount(L, sizeLclosure(1)), 1024) << "new closures take kept blocks";

  // A native closure with two upvalues takes a block a script closure with four left (the same size).
  ASSERT_EQ(sizeCclosure(2), sizeLclosure(4));
  EXPECT_EQ(RunChunk(L,
                     "keep = {} for i = 1, 20 do local a, b, c, d = i, i, i, i "
                     "keep[i] = function() return a + b + c + d end end keep = nil"),
            "");
  lua_setgcthreshold(L, 0);
  const int kept = SpareCount(L, sizeCclosure(2));
  EXPECT_GE(kept, 20);
  lua_pushnumber(L, 40);
  lua_pushnumber(L, 2);
  lua_pushcclosure(L, SumUpvalues, 2);
  EXPECT_EQ(SpareCount(L, sizeCclosure(2)), kept - 1);
  lua_pushstring(L, "sum");
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(RunChunk(L, "collectgarbage() return sum(), type(sum)"), "42,function");
}

TEST_F(Gc, ThresholdAndCountAreInKilobytes) {
  lua_setgcthreshold(L, 0);
  int count = lua_getgccount(L);
  EXPECT_GT(count, 0);
  EXPECT_NEAR(lua_getgcthreshold(L), 2 * count, 1);  // no finaliser pending
  // From 4194304 KB on (negative values included) the threshold is the largest one, which the int answer caps.
  const struct {
    int set;
    int got;
  } rows[] = {{4194303, 4194303}, {4194304, INT_MAX}, {INT_MAX, INT_MAX}, {-1, INT_MAX}};
  for (const auto& r : rows) {
    lua_setgcthreshold(L, r.set);
    EXPECT_EQ(lua_getgcthreshold(L), r.got) << r.set;
  }
  EXPECT_EQ(RunChunk(L, "collectgarbage(4194304) local count, threshold = gcinfo() return threshold"), "2147483647");
}

}  // namespace gctest
