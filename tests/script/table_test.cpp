// Tables: array/hash sizing, the main-position collision scheme and traversal order, keys of every kind.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"
#include "tests/script/script_harness.h"

namespace tabletest {

class Tables : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override { lua_close(L); }
  Table* NewTable(int narray, int lnhash) {
    Table* t = luaH_new(L, narray, lnhash);
    sethvalue(L->top, t);
    L->top++;
    return t;
  }
  void SetNum(int tidx, lua_Number k, lua_Number v) {
    lua_pushnumber(L, k);
    lua_pushnumber(L, v);
    lua_rawset(L, tidx);
  }
  // Keys in traversal order, as text.
  std::string Order(int tidx) {
    std::string out;
    lua_pushnil(L);
    while (lua_next(L, tidx)) {
      lua_pop(L, 1);
      out += (out.empty() ? "" : " ") + scripttest::Describe(L, -1);
    }
    return out;
  }
  lua_State* L = nullptr;
};

TEST_F(Tables, DenseIntegerKeysGrowTheArrayPartByPowersOfTwo) {
  Table* t = NewTable(0, 0);
  int idx = lua_gettop(L);
  const int expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 1; i <= 9; i++) {
    SetNum(idx, i, i);
    EXPECT_EQ(t->sizearray, expected[i - 1]) << "after key " << i;
    EXPECT_EQ(t->node, G(L)->dummynode) << "no hash part for dense keys";
  }
  EXPECT_EQ(Order(idx), "1 2 3 4 5 6 7 8 9");
  lua_settop(L, 0);
}

TEST_F(Tables, SparseAndNonIntegerKeysGoToTheHashPart) {
  Table* t = NewTable(0, 0);
  int idx = lua_gettop(L);
  SetNum(idx, 1, 1);
  SetNum(idx, 2, 2);
  SetNum(idx, 100, 3);
  SetNum(idx, 1.5, 4);
  SetNum(idx, 16777217, 5);  // 2^24 + 1 is never an array candidate
  EXPECT_EQ(t->sizearray, 2);
  EXPECT_EQ(luaH_getnum(t, 100)->value.n, 3);
  TValue k;
  setnvalue(&k, 1.5);
  EXPECT_EQ(nvalue(luaH_get(t, &k)), 4);
  setnvalue(&k, 16777217);
  EXPECT_EQ(nvalue(luaH_get(t, &k)), 5);
  EXPECT_EQ(scripttest::RunChunk(L, "local t = {} t[1.5] = 'a' t[1] = 'b' return t[1.5], t[1]"), "a,b");
  lua_settop(L, 0);
}

TEST_F(Tables, CollidingNodeOutsideItsMainPositionMovesToTheFreeNode) {
  Table* t = NewTable(0, 2);  // four nodes, no array part
  int idx = lua_gettop(L);
  TValue km1, k0;
  setnvalue(&km1, -1);
  setnvalue(&k0, 0);
  ASSERT_EQ(luaH_mainposition(t, &km1), gnode(t, 0));
  ASSERT_EQ(luaH_mainposition(t, &k0), gnode(t, 0));
  // A string whose main position is the last node.
  std::string s;
  for (char c = 'a'; c <= 'z'; c++) {
    if ((luaS_hash(&c, 1) & 3) == 3) {
      s = std::string(1, c);
      break;
    }
  }
  ASSERT_FALSE(s.empty());
  SetNum(idx, -1, 10);  // node 0
  SetNum(idx, 0, 20);   // collides with -1, which is at home: goes to the free node 3
  EXPECT_EQ(luaH_get(t, &k0), gval(gnode(t, 3)));
  lua_pushstring(L, s.c_str());
  lua_pushnumber(L, 30);
  lua_rawset(L, idx);  // claims node 3: 0 is not at home there and moves to the next free node, 2
  EXPECT_EQ(luaH_get(t, &k0), gval(gnode(t, 2)));
  EXPECT_EQ(gnext(gnode(t, 0)), gnode(t, 2));
  EXPECT_EQ(t->lsizenode, 2) << "one node still free: no rebuild";
  EXPECT_EQ(Order(idx), "-1 0 " + s);
  lua_settop(L, 0);
}

TEST_F(Tables, FullHashPartRebuildsRightAfterTheInsertThatFilledIt) {
  Table* t = NewTable(0, 1);  // two nodes
  int idx = lua_gettop(L);
  lua_pushboolean(L, 0);
  lua_pushnumber(L, 1);
  lua_rawset(L, idx);
  EXPECT_EQ(t->lsizenode, 1);
  lua_pushboolean(L, 1);
  lua_pushnumber(L, 2);
  lua_rawset(L, idx);  // fills the second node: the table is rebuilt at once
  EXPECT_EQ(t->lsizenode, 2);
  EXPECT_EQ(Order(idx), "false true");
  lua_settop(L, 0);
}

// Tables made with two or four nodes hold them in their own block; growing moves the entries out and keeps
// them all, and the sanitizer build checks that each block is freed once.
TEST_F(Tables, SmallTablesKeepTheirFirstNodesInTheirOwnBlock) {
  const struct {
    int lnhash;
    bool inlineNodes;
  } rows[] = {{0, false}, {1, true}, {2, true}, {3, false}};
  for (const auto& r : rows) {
    Table* t = NewTable(0, r.lnhash);
    int idx = lua_gettop(L);
    EXPECT_EQ(t->node == reinterpret_cast<Node*>(t + 1), r.inlineNodes) << r.lnhash;
    const int fits = 1 << r.lnhash;
    for (int i = 0; i < 40; i++) {
      lua_pushfstring(L, "k%d", i);
      lua_pushnumber(L, i);
      lua_rawset(L, idx);
      if (i + 2 == fits) {  // one node still free: the insertion that fills the last one rebuilds
        EXPECT_EQ(t->node == reinterpret_cast<Node*>(t + 1), r.inlineNodes) << r.lnhash;
      }
    }
    EXPECT_NE(t->node, reinterpret_cast<Node*>(t + 1)) << r.lnhash;
    for (int i = 0; i < 40; i++) {
      lua_pushfstring(L, "k%d", i);
      lua_rawget(L, idx);
      EXPECT_EQ(lua_tonumber(L, -1), i) << r.lnhash << " k" << i;
      lua_pop(L, 1);
    }
    lua_settop(L, 0);
  }
  lua_setgcthreshold(L, 0);  // collect them now
}

// Freed small tables (constructors of one to four fields) are kept, a bounded number of them, for the next ones: they
// count as freed, come back fully reset, and go to the allocator when the state closes (the sanitizer build checks for
// leaks).
TEST_F(Tables, FreedSmallTablesAreKeptForTheNextOnes) {
  lua_setgcthreshold(L, 0);
  const lu_mem before = G(L)->nblocks;
  EXPECT_EQ(scripttest::RunChunk(L, "keep = {} for i = 1, 3000 do keep[i] = {x = i, y = i} end keep = nil"), "");
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(G(L)->nsparetables[1], 1024);  // {x, y} has four nodes
  EXPECT_LT(G(L)->nblocks, before + 16 * 1024) << "kept tables must not count as in use";
  EXPECT_EQ(scripttest::RunChunk(L,
                                 "local mt = {__index = function(t, k) return k end} local keep = {} "
                                 "for i = 1, 100 do keep[i] = setmetatable({x = i, y = -i}, mt) end "
                                 "local n = 0 for k in pairs(keep[100]) do n = n + 1 end "
                                 "return keep[100].x, keep[100].y, keep[100].z, n, keep[1].x"),
            "100,-100,z,2,1");
  EXPECT_LE(G(L)->nsparetables[1], 1024 - 100);
}

TEST_F(Tables, RandomInsertionsAndDeletionsMatchAReferenceMap) {
  Table* t = NewTable(0, 0);
  int idx = lua_gettop(L);
  std::map<double, double> ref;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; step++) {
    double k = static_cast<double>(static_cast<int>(rng() % 600) - 100) / ((rng() & 3) == 0 ? 2 : 1);
    if (rng() % 3 == 0) {
      ref.erase(k);
      lua_pushnumber(L, k);
      lua_pushnil(L);
      lua_rawset(L, idx);
    } else {
      ref[k] = step;
      SetNum(idx, k, step);
    }
  }
  for (const auto& [k, v] : ref) {
    lua_pushnumber(L, k);
    lua_rawget(L, idx);
    EXPECT_EQ(lua_tonumber(L, -1), v) << k;
    lua_pop(L, 1);
  }
  size_t seen = 0;
  lua_pushnil(L);
  while (lua_next(L, idx)) {
    EXPECT_EQ(ref.count(lua_tonumber(L, -2)), 1u);
    seen++;
    lua_pop(L, 1);
  }
  EXPECT_EQ(seen, ref.size());
  (void)t;
  lua_settop(L, 0);
}

TEST_F(Tables, KeysOfEveryKindAndTraversalErrors) {
  const scripttest::Case cases[] = {
      {"local t = {} t.a = 1 t[L\"a\"] = 2 t[true] = 3 t[print] = 4 t[t] = 5 "
       "return t.a, t[L\"a\"], t[true], t[print], t[t]",
       "1,2,3,4,5"},
      {"return pcall(next, {}, 'missing')", "false,invalid key for `next'"},
      {"local t = {1, 2, 3, x = 1} local n = 0 for k in pairs(t) do t[k] = nil n = n + 1 end return n, next(t)",
       "4,nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(scripttest::RunChunk(L, c.code), c.expected) << c.code;
}

int NewHugeTable(lua_State* L) {
  luaH_new(L, static_cast<int>(lua_tonumber(L, 1)), static_cast<int>(lua_tonumber(L, 2)));
  return 0;
}

TEST_F(Tables, SizeHintsBeyondTheLimitsRaiseTableOverflow) {
  struct HCase {
    double narray, lnhash;
    int status;
  };
  const HCase cases[] = {{16777217, 0, LUA_ERRRUN}, {0, 25, LUA_ERRRUN}, {-1, 0, LUA_ERRRUN}, {1000, 4, 0}};
  for (const HCase& c : cases) {
    lua_pushcfunction(L, NewHugeTable);
    lua_pushnumber(L, c.narray);
    lua_pushnumber(L, c.lnhash);
    int status = lua_pcall(L, 2, 0, 0);
    EXPECT_EQ(status, c.status) << c.narray << " " << c.lnhash;
    if (status) {
      EXPECT_STREQ(lua_tostring(L, -1), "table overflow");
    }
    lua_settop(L, 0);
  }
}

}  // namespace tabletest
