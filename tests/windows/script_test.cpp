// Script objects: the standard environment every state gets, the search path, running files
// through the compiled-chunk cache (a chunk returning a function starts a coroutine), running
// text and its failures (which leave the stack as it was), resuming, and threads made on a parent's state. Script files
// are published as memory files.
#include "core/task.h"
#include "platform/clock.h"
#include "render/asset.h"
#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/support/memoryfile.h"
#include "tests/support/tempfolder.h"
#include "windows/script.h"
#include "windows/scriptcode.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace scripttest {

std::string Global(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  std::string value = lua_isnil(L, -1)      ? "nil"
                      : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                            : lua_typename(L, lua_type(L, -1));
  lua_pop(L, 1);
  return value;
}

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override { SetAssetManager(&m_assets); }
  void TearDown() override {
    SetAssetManager(nullptr);
    TScript::SetSearchPath(kDefaultScriptSearchPath);
  }
  void Publish(const std::string& name, const std::string& text) { m_files.emplace_back(name, text); }
  std::string Log() const { return m_log.Text(); }

  TAssetManager m_assets;
  testsupport::TempFolder m_folder{"mg_script_"};
  testsupport::LogCapture m_log{m_folder};
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(Scripts, EveryStateGetsTheStandardEnvironment) {
  TScript script(nullptr);
  lua_State* L = script.GetState();
  EXPECT_EQ(Global(L, "_SCRIPT"), "userdata");
  lua_pushstring(L, "_SCRIPT");
  lua_gettable(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(lua_touserdata(L, -1), &script);
  lua_pop(L, 1);

  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"r = table.concat({toparams({1, 2, 3})}, ',')", "1,2,3"},
      {"r = table.concat({toparams({n = 2, 'a', 'b', 'c'})}, ',')", "a,b"},
      {"r = table.getn({toparams({})})", "0"},
      {"local quiet = DebugOut('x'); r = tostring(quiet)", "nil"},
      {"local out; DebugOut = function(s) out = s end; DumpTable({k = 'v'}); r = out", "Dump Table: \nk -> v\n"},
      {"local out; DebugOut = function(s) out = s end; DumpTable({t = {x = 1}}); r = out",
       "Dump Table: \nt -> {\n  x -> 1\n}\n"},
      {"local out; DebugOut = function(s) out = s end; "
       "DumpTable({a = {b = {c = {d = {e = {f = {g = {h = 1}}}}}}}}); r = out",
       "Dump Table: \na -> {\n  b -> {\n    c -> {\n      d -> {\n        e -> {\n          f -> {\n"
       "            g -> ...\n          }\n        }\n      }\n    }\n  }\n}\n"},
      {"r = type(string.format) .. type(table.insert) .. type(coroutine.create)", "functionfunctionfunction"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lua_dostring(L, c.code), 0) << c.code;
    EXPECT_EQ(Global(L, "r"), c.result) << c.code;
  }
  m_log.Clear();
  lua_pushstring(L, "_ALERT");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "broken on purpose");
  lua_call(L, 1, 0);
  EXPECT_NE(Log().find("Lua error: broken on purpose"), std::string::npos) << Log();
}

TEST_F(Scripts, TheSearchPathIsProcessWide) {
  EXPECT_STREQ(TScript::GetSearchPath().c_str(), "assets/?;?;../?;../../?");
  TScript::SetSearchPath("x/?");
  TScript script(nullptr);
  script.DoLuaString("r = LUA_PATH");
  EXPECT_EQ(Global(script.GetState(), "r"), "x/?");
  // A quote in the path is a value, never part of the code.
  TScript::SetSearchPath("it's/?");
  script.DoLuaString("r = LUA_PATH");
  EXPECT_EQ(Global(script.GetState(), "r"), "it's/?");
}

TEST_F(Scripts, AChunkReturningAFunctionRunsItToItsFirstYield) {
  Publish("co.lua", "step = 0\nreturn function() step = 1; coroutine.yield(); step = 2 end\n");
  Publish("value.lua", "step = 'plain'\nreturn 42\n");
  Publish("bad.lua", "this is not a script\n");
  Publish("fails.lua", "error('on purpose')\n");
  TScript parent(nullptr);
  TScript* thread = parent.Create();
  EXPECT_TRUE(thread->RunScript("co.lua"));
  EXPECT_EQ(Global(thread->GetState(), "step"), "1");
  EXPECT_TRUE(thread->IsSuspended());
  EXPECT_TRUE(thread->IsScheduled());
  EXPECT_TRUE(thread->Animate());
  EXPECT_EQ(Global(parent.GetState(), "step"), "2");
  EXPECT_FALSE(thread->IsSuspended());
  EXPECT_FALSE(thread->IsScheduled());
  // A coroutine that ended well died of nothing, and a resume refused for want of a wait changes that not.
  EXPECT_STREQ(thread->FailedWith().c_str(), "");
  EXPECT_NE(thread->Resume(0), 0);
  EXPECT_STREQ(thread->FailedWith().c_str(), "");
  delete thread;

  TScript other(nullptr);
  EXPECT_TRUE(other.RunScript("value.lua"));
  EXPECT_EQ(Global(other.GetState(), "step"), "plain");
  EXPECT_FALSE(other.IsScheduled());
  EXPECT_EQ(lua_gettop(other.GetState()), 0);

  m_log.Clear();
  EXPECT_FALSE(other.RunScript("missing.lua"));
  EXPECT_EQ(Log().find("missing.lua"), std::string::npos);
  EXPECT_FALSE(other.RunScript("bad.lua"));
  EXPECT_NE(Log().find("Lua error: "), std::string::npos) << Log();
  EXPECT_FALSE(other.RunScript("fails.lua"));
  EXPECT_NE(Log().find("Failed to run script fails.lua: 1"), std::string::npos) << Log();
  EXPECT_EQ(lua_gettop(other.GetState()), 0);
}

TEST_F(Scripts, AFailedCoroutineIsUnscheduledAndTheStateStaysUsable) {
  TScript parent(nullptr);
  TScript* thread = parent.Create();
  thread->DoLuaString("function Make() return function() coroutine.yield(); error('late') end end");
  lua_State* L = thread->GetState();
  lua_pushstring(L, "Make");
  lua_gettable(L, LUA_GLOBALSINDEX);
  ASSERT_EQ(thread->RunFunction(0, 1), 0);
  lua_settop(L, 0);
  ASSERT_TRUE(thread->IsSuspended());
  EXPECT_STREQ(thread->FailedWith().c_str(), "");
  m_log.Clear();
  EXPECT_TRUE(thread->Animate());
  EXPECT_NE(Log().find("lua_resume ERROR: "), std::string::npos) << Log();
  EXPECT_FALSE(thread->IsScheduled());
  EXPECT_FALSE(thread->IsSuspended());
  // What it died of is kept, and a later resume of the dead coroutine does not replace it.
  const std::string failed = thread->FailedWith().c_str();
  EXPECT_NE(failed.find("late"), std::string::npos) << failed;
  EXPECT_NE(thread->Resume(0), 0);
  EXPECT_EQ(std::string(thread->FailedWith().c_str()), failed);
  delete thread;
  parent.DoLuaString("r = 'still fine'");
  EXPECT_EQ(Global(parent.GetState(), "r"), "still fine");
}

TEST_F(Scripts, ACoroutineFailingAtItsStartIsUnscheduledAtOnce) {
  Publish("startfails.lua", "return function() error('at once') end\n");
  TScript script(nullptr);
  m_log.Clear();
  EXPECT_TRUE(script.RunScript("startfails.lua"));
  EXPECT_NE(Log().find("lua_resume error: "), std::string::npos) << Log();
  EXPECT_NE(Log().find("at once"), std::string::npos) << Log();
  EXPECT_FALSE(script.IsScheduled());
  EXPECT_FALSE(script.IsSuspended());
  EXPECT_EQ(lua_gettop(script.GetState()), 0);
  // The task list never runs it again, and its state stays usable.
  EXPECT_FALSE(script.Ready(0));
  script.DoLuaString("r = 'fine'");
  lua_pushstring(script.GetState(), "r");
  lua_gettable(script.GetState(), LUA_GLOBALSINDEX);
  EXPECT_STREQ(lua_tostring(script.GetState(), -1), "fine");
}

std::vector<std::string> g_budgetReports;

// A clock that moves ten milliseconds each time it is read: the budget's time limit then comes after a known
// number of looks, with no wait.
class SteppingClock final : public platform::Clock {
 public:
  uint32_t Milliseconds() override { return m_now += 10; }
  void Sleep(uint32_t ms) override { m_now += ms; }

 private:
  uint32_t m_now = 0;
};

// Every way a script object runs script text stops a loop at the budget and shows it; a file read in by a
// script is a run of its own inside the reader's, which goes on after the file's loop is stopped, and a loop
// around reading a small file is stopped as any loop is.
TEST_F(Scripts, LoopsInAnyRunStopAtTheBudgetAndAreReported) {
  Publish("loop.lua", "while true do end\n");
  Publish("tiny.lua", "tiny = (tiny or 0) + 1\n");
  Publish("loopstart.lua", "return function() while true do end end\n");
  Publish("loopresumed.lua", "return function() coroutine.yield() while true do end end\n");
  SetScriptBudgetReport(
      [](const char* where, const char* message) { g_budgetReports.push_back(std::string(where) + ": " + message); });
  const struct {
    const char* what;
    const char* text;  // run as text, or
    const char* file;  // run as a file, its coroutine resumed once more
    int reports;
    const char* after;      // the global "after" once it ran
    bool stepping = false;  // on the stepping clock
  } cases[] = {
      {"text that loops", "while true do end after = 'went on'", nullptr, 1, "nil"},
      {"a file's coroutine loops at its start", nullptr, "loopstart.lua", 1, "nil"},
      {"a file's coroutine loops once resumed", nullptr, "loopresumed.lua", 1, "nil"},
      {"a file read in loops: the reader goes on",
       "local ok, message = pcall(dofile, 'loop.lua') after = tostring(ok) .. ' ' .. message", nullptr, 0,
       "false script ran past its budget of instructions or time"},
      // Each read is short: only a count that goes on through them looks at the time.
      {"a loop around reading a small file", "while true do dofile('tiny.lua') end after = 'went on'", nullptr, 1,
       "nil", true},
      {"reading small files within the budget", "for i = 1, 1000 do dofile('tiny.lua') end after = tiny", nullptr, 0,
       "1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_budgetReports.clear();
    SteppingClock clock;
    if (c.stepping) platform::SetThreadCpuClock(&clock);
    TScript script(nullptr);
    if (c.text) {
      script.DoLuaString(c.text);
    } else {
      EXPECT_TRUE(script.RunScript(c.file));
      if (script.IsSuspended()) script.Animate();
      EXPECT_FALSE(script.IsSuspended());
    }
    platform::SetThreadCpuClock(nullptr);
    ASSERT_EQ(int(g_budgetReports.size()), c.reports);
    for (const std::string& report : g_budgetReports)
      EXPECT_EQ(report, std::string("script execute: ") + kScriptBudgetMessage);
    EXPECT_EQ(Global(script.GetState(), "after"), c.after);
    // The budget went with the run: the state runs on freely.
    script.DoLuaString("for i = 1, 1000 do end r = 'fine'");
    EXPECT_EQ(Global(script.GetState(), "r"), "fine");
  }
  SetScriptBudgetReport(nullptr);
}

TEST_F(Scripts, DoLuaStringReportsItsStepAndKeepsTheStack) {
  TScript script(nullptr);
  lua_State* L = script.GetState();
  script.DoLuaString("function LuaErrorMessage(text) shown = text end");
  struct Case {
    const char* text;
    int results;
    const char* logged;
    int top;
  } cases[] = {
      {"x = 1", 0, nullptr, 0},
      {"return 1, 2", 2, nullptr, 2},
      {"x = = 1", 0, "Lua Error: [string \"x = = 1\"]", 0},
      {"error('boom')", 0, "Lua error: ", 0},
  };
  for (const Case& c : cases) {
    m_log.Clear();
    lua_settop(L, 0);
    script.DoLuaString(c.text, -1, c.results);
    EXPECT_EQ(lua_gettop(L), c.top) << c.text;
    if (c.logged)
      EXPECT_NE(Log().find(c.logged), std::string::npos) << c.text << ": " << Log();
    else
      EXPECT_EQ(Log(), "") << c.text;
  }
  EXPECT_NE(Global(L, "shown").find("\twhen parsing"), std::string::npos);
  // Only the given length is compiled.
  script.DoLuaString("y = 5 garbage", 5);
  EXPECT_EQ(Global(L, "y"), "5");
}

TEST_F(Scripts, RunFunctionLogsFailuresOnlyWhenMoreThanOneResultWasAsked) {
  TScript script(nullptr);
  lua_State* L = script.GetState();
  script.DoLuaString("function Fail() error('x') end");
  for (int results : {0, 1, 2}) {
    m_log.Clear();
    lua_pushstring(L, "Fail");
    lua_gettable(L, LUA_GLOBALSINDEX);
    EXPECT_NE(script.RunFunction(0, results), 0);
    const bool logged =
        Log().find("Too many return results? (" + std::to_string(results) + ", FAILURE CODE") != std::string::npos;
    EXPECT_EQ(logged, results > 1) << results;
    lua_settop(L, 0);
  }
}

TEST_F(Scripts, ChunksAreCompiledOnceAndFailuresCacheNothing) {
  Publish("shared.lua", "n = (n or 0) + 1\n");
  Publish("broken.lua", "function (\n");
  TScriptCode::Ptr first = TScriptCode::Load("shared.lua", "");
  TScriptCode::Ptr second = TScriptCode::Load("shared.lua", "x/?");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(TScriptCode::FromAsset(m_assets.Find("shared.lua")), first);
  EXPECT_GT(first->GetSize(), 0u);

  str error;
  EXPECT_EQ(TScriptCode::Load("broken.lua", "", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(m_assets.Find("broken.lua"), nullptr);
  EXPECT_EQ(TScriptCode::Load("", ""), nullptr);
  EXPECT_EQ(TScriptCode::FromAsset(std::make_shared<TAsset>()), nullptr);

  TScript a(nullptr), b(nullptr);
  EXPECT_TRUE(a.RunScript("shared.lua"));
  EXPECT_TRUE(a.RunScript("shared.lua"));
  EXPECT_TRUE(b.RunScript("shared.lua"));
  EXPECT_EQ(Global(a.GetState(), "n"), "2");
  EXPECT_EQ(Global(b.GetState(), "n"), "1");
}

TEST_F(Scripts, SettersAndPoppers) {
  TScript script(nullptr);
  lua_State* L = script.GetState();
  script.SetGlobalString("s", "text");
  script.SetGlobalNumber("n", 2.5);
  EXPECT_EQ(Global(L, "s"), "text");
  EXPECT_EQ(Global(L, "n"), "2.5");
  lua_pushstring(L, "top");
  EXPECT_STREQ(script.PopString().c_str(), "top");
  ASSERT_EQ(lua_dostring(L, "c = {0.25, 0.5, 0.75, 1}"), 0);
  lua_pushstring(L, "c");
  lua_gettable(L, LUA_GLOBALSINDEX);
  float r, g, b, a;
  script.PopColor(r, g, b, a);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_FLOAT_EQ(r + g + b + a, 2.5f);
}

}  // namespace scripttest
