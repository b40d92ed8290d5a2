// Coroutines: resume and yield with values, status, errors inside and across them, and the native API.
#include <gtest/gtest.h>

#include "tests/script/script_harness.h"

namespace coroutinetest {

using scripttest::RunChunk;

// Each test gets a fresh state from scripttest::OpenWithLibs, with the libraries open, and
// TearDown closes it, so no globals or threads carry over from one test to the next.
class Coroutines : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

TEST_F(Coroutines, ScriptLevelBehaviour) {
  // Each case pairs a chunk with its results joined by commas. In the first case, resume(co, 1, 2)
  // yields 1 + 2 = 3, resume(co, 10) sets c = 10 and yields 20, and resume(co, 3, 4) sets d = 3
  // and e = 4, returns 7 and leaves the coroutine dead. Two cases show limits: a yield passed
  // through pcall is refused, and a coroutine that resumes a new coroutine of itself each time
  // ends in a C stack overflow.
  const scripttest::Case cases[] = {
      {"local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) local d, e = coroutine.yield(c * "
       "2) "
       "return d + e end) "
       "local _, x = coroutine.resume(co, 1, 2) local _, y = coroutine.resume(co, 10) local ok, z = "
       "coroutine.resume(co, 3, 4) "
       "return x, y, ok, z, coroutine.status(co)",
       "3,20,true,7,dead"},
      {"local co = coroutine.create(function() coroutine.yield() end) local s1 = coroutine.status(co) "
       "coroutine.resume(co) local s2 = coroutine.status(co) coroutine.resume(co) return s1, s2, coroutine.status(co)",
       "suspended,suspended,dead"},
      {"local co = coroutine.create(function() return 1 end) coroutine.resume(co) return coroutine.resume(co)",
       "false,cannot resume dead coroutine"},
      {"local co = coroutine.create(function() error('inside') end) return coroutine.resume(co)",
       "false,test:1: inside"},
      {"local co = coroutine.create(function() local t = nil return t.x end) local ok, e = coroutine.resume(co) "
       "return ok, coroutine.status(co)",
       "false,dead"},
      {"local co co = coroutine.create(function() return coroutine.resume(co) end) return coroutine.resume(co)",
       "true,false,cannot resume non-suspended coroutine"},
      {"local co = coroutine.create(function() return pcall(coroutine.yield, 1) end) return coroutine.resume(co)",
       "true,false,attempt to yield across metamethod/C-call boundary"},
      {"local msg local function f(n) local co = coroutine.create(f) local ok, e = coroutine.resume(co, n + 1) "
       "if not ok then msg = e end end f(0) return msg",
       "C stack overflow"},
      {"local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) "
       "return gen(), gen(), gen()",
       "1,2,3"},
      {"local function tailyield(x) return coroutine.yield(x) end "
       "local co = coroutine.create(function() local v = tailyield(5) return v * 3 end) "
       "local _, a = coroutine.resume(co) local _, b = coroutine.resume(co, 7) return a, b",
       "5,21"},
      {"local co = coroutine.create(function() local function deep(n) if n == 0 then return coroutine.yield('bottom') "
       "end "
       "return deep(n - 1) end return deep(50) end) local _, a = coroutine.resume(co) local _, b = "
       "coroutine.resume(co, 'up') "
       "return a, b",
       "bottom,up"},
  };
  // Streaming the chunk into the failure message shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(RunChunk(L, c.code), c.expected) << c.code;
}

// Pushes 1 and 2 and yields both. The result of lua_yield must be returned straight from the
// native function for the yield to take effect.
int YieldTwo(lua_State* L) {
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  return lua_yield(L, 2);
}

TEST_F(Coroutines, NativeApiResumeAndYield) {
  // lua_newthread also pushes the new thread onto L's stack. That keeps it referenced until
  // lua_settop(L, 0) at the end.
  lua_State* co = lua_newthread(L);
  // Yield from a native function called by a Lua function.
  lua_pushcfunction(co, YieldTwo);
  lua_pushstring(co, "y2");
  // Moves the name below the function, so lua_settable sees the key and then the value and pops
  // both.
  lua_insert(co, -2);
  lua_settable(co, LUA_GLOBALSINDEX);
  scripttest::StringReader r{"local a = y2() return a + 40", 28};
  ASSERT_EQ(lua_load(co, scripttest::ReadString, &r, "=co"), 0);
  // The chunk runs until y2 yields. A status of 0 covers this yield, and the two yielded values
  // are then all that is on co's stack.
  EXPECT_EQ(lua_resume(co, 0), 0);
  ASSERT_EQ(lua_gettop(co), 2);
  EXPECT_EQ(lua_tonumber(co, 1), 1);
  EXPECT_EQ(lua_tonumber(co, 2), 2);
  lua_settop(co, 0);
  // The value pushed here becomes y2()'s result, so a = 2 and the chunk finishes returning 2 + 40
  // = 42.
  lua_pushnumber(co, 2);
  EXPECT_EQ(lua_resume(co, 1), 0);
  ASSERT_EQ(lua_gettop(co), 1);
  EXPECT_EQ(lua_tonumber(co, 1), 42);
  lua_settop(co, 0);
  // Dead now: nothing to run.
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
  // Yielding from a native function that is the coroutine's body is refused.
  lua_State* co2 = lua_newthread(L);
  lua_pushcfunction(co2, YieldTwo);
  // YieldTwo is co2's own body, so there is no Lua function for the yield to return into, and
  // lua_resume reports an error instead.
  EXPECT_EQ(lua_resume(co2, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co2, -1), "cannot yield a C function");
  // Values move between threads.
  lua_pushstring(co2, "a");
  lua_pushstring(co2, "b");
  // Pops two values from co2 and pushes them onto L in the same order, which leaves "b" on top.
  lua_xmove(co2, L, 2);
  EXPECT_STREQ(lua_tostring(L, -1), "b");
  EXPECT_STREQ(lua_tostring(L, -2), "a");
  lua_settop(L, 0);
}

}  // namespace coroutinetest
