// Table wrappers that natives take from their arguments live exactly as long as the script call
// that made them: a finished, failed or yielded call leaves the list where it found it, and a
// call nested inside a native never frees the tables of the call around it.
#include "script/lua.h"
#include "windows/luaobject.h"
#include "windows/script.h"

#include <gtest/gtest.h>

#include <string>

namespace scripttemporariestest {

TScript* g_script = nullptr;
double g_outerSeen = 0;
size_t g_countInside = 0;

// Keep(t): wraps its table argument the way the call adaptors do.
int Keep(lua_State* L) {
  TableFromStack(L, 1);
  return 0;
}

// Outer(t): holds its table across a nested call of the global Inner, then reads it.
int Outer(lua_State* L) {
  TLuaTable* table = TableFromStack(L, 1);
  const size_t mark = TemporaryMark(L);
  lua_pushstring(L, "Inner");
  lua_gettable(L, LUA_GLOBALSINDEX);
  g_script->RunFunction(0, 0);
  g_countInside = TemporaryMark(L) - mark;
  g_outerSeen = table->GetNumber(1, -1);
  return 0;
}

void Register(lua_State* L) {
  lua_register(L, "Keep", Keep);
  lua_register(L, "Outer", Outer);
}

TEST(ScriptTemporaries, EveryKindOfCallReleasesWhatItMade) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"finished", "Keep({1}) Keep({2}) Keep({3})"},
      {"failed", "Keep({1}) Keep({2}) error('on purpose')"},
      {"deep", "local function f(n) Keep({n}) if n > 0 then f(n - 1) end end f(20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript script(nullptr);
    lua_State* L = script.GetState();
    Register(L);
    TableFromStack(L, LUA_GLOBALSINDEX);  // left by engine code before the call: not the call's to free
    const size_t before = TemporaryMark(L);
    ASSERT_EQ(before, 1u);
    script.DoLuaString(c.text);
    EXPECT_EQ(TemporaryMark(L), before);
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

TEST(ScriptTemporaries, AYieldedCoroutineReleasesAtEachReturn) {
  TScript parent(nullptr);
  lua_State* L = parent.GetState();
  Register(L);
  TScript* thread = parent.Create();
  const size_t before = TemporaryMark(L);
  thread->DoLuaString("return function() Keep({1}) Keep({2}) coroutine.yield() Keep({3}) end");
  EXPECT_TRUE(thread->IsSuspended());
  EXPECT_EQ(TemporaryMark(L), before);
  EXPECT_EQ(thread->Resume(0), 0);
  EXPECT_FALSE(thread->IsSuspended());
  EXPECT_EQ(TemporaryMark(L), before);
  delete thread;
}

TEST(ScriptTemporaries, ANestedCallKeepsTheOuterCallsTable) {
  TScript script(nullptr);
  g_script = &script;
  lua_State* L = script.GetState();
  Register(L);
  g_outerSeen = 0;
  g_countInside = 99;
  script.DoLuaString("function Inner() Keep({8}) Keep({9}) end Outer({7})");
  EXPECT_EQ(g_outerSeen, 7);
  EXPECT_EQ(g_countInside, 0u);  // only the outer's own table is left once Inner returned
  EXPECT_EQ(TemporaryMark(L), 0u);
  g_script = nullptr;
}

}  // namespace scripttemporariestest
