// A room or actor script that never returns stops with a script error, as a syntax error does,
// instead of freezing the game: each call into it runs under a budget of instructions and of time, and a
// call it makes into the engine that runs a script again shares that budget.
#include "game/actors/actor.h"
#include "script/budget.h"
#include "tests/game/support/luachunk.h"
#include "tests/game/support/scenefixture.h"
#include "platform/clock.h"
#include "script/lualib.h"
#include "tests/support/imagewriters.h"

#include <cstring>
#include <string>

namespace scenebudgettest {

using scenetest::SceneLoadTest;

// Instructions one call may run; an empty numeric loop takes one per round.
constexpr long kBudget = long(kScriptBudgetStep) * kScriptBudgetSteps;

// For the cases that count instructions: a processor clock that stands still, so the time bound never stops a
// run first on a machine where the work takes longer (a busy one, or a virtual machine whose host takes the
// processor away while the thread's clock runs on).
class StillProcessorClock {
 public:
  StillProcessorClock() { platform::SetThreadCpuClock(&m_clock); }
  ~StillProcessorClock() { platform::SetThreadCpuClock(nullptr); }
  StillProcessorClock(const StillProcessorClock&) = delete;
  StillProcessorClock& operator=(const StillProcessorClock&) = delete;

 private:
  platform::VirtualClock m_clock;
};

TEST_F(SceneLoadTest, ARunawayRoomOrActorScriptStopsWithTheScriptErrorReport) {
  StillProcessorClock still;
  const std::string under = std::to_string(kBudget / 4);
  const struct {
    const char* what;
    std::string script;
    bool loads;
    const char* report;  // the start of the one report, or null for none
    bool actorLeft;      // whether the actor "a" is still there after a tick
  } cases[] = {
      {"top level loops", "while true do end scene_spec = { bg_image = 'small.png' }", false, "script execute", false},
      {"top level just under the budget", "for i = 1, " + under + " do end scene_spec = { bg_image = 'small.png' }",
       true, nullptr, false},
      {"start function loops",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) while true do end "
       "end } } }",
       true, "ResumeHelper", false},
      {"start function just under the budget",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) for i = 1, " +
           under + " do end coroutine.yield(RESUME.ON_SIGNAL) end } } }",
       true, nullptr, true},
      // Coroutines the scripts make run under the budget of the call that resumes them.
      {"a coroutine of the top level loops",
       "coroutine.wrap(function() while true do end end)() scene_spec = { bg_image = 'small.png' }", false,
       "script execute", false},
      {"a coroutine of the start function loops",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) "
       "coroutine.wrap(function() while true do end end)() end } } }",
       true, "ResumeHelper", false},
      // An error handler runs under the budget of the run whose error it handles.
      {"an error handler loops at the top level",
       "xpcall(function() while true do end end, function(e) while true do end end) "
       "scene_spec = { bg_image = 'small.png' }",
       false, "script execute", false},
      {"an error handler loops in the start function",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) "
       "xpcall(function() while true do end end, function(e) while true do end end) end } } }",
       true, "ResumeHelper", false},
      {"a coroutine made at load loops when the start function resumes it",
       "local co = coroutine.create(function() while true do end end) "
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) "
       "local ok, message = coroutine.resume(co) error(message) end } } }",
       true, "ResumeHelper", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Run([&] {
      Publish("quest/small.png",
              testsupport::WritePng(testsupport::RgbaPng(64, 64, [](uint32_t, uint32_t) { return 0xFF2040A0u; })));
      // Each run starts from the published files of its own.
      Publish("quest/shared.lua", "shared_ran = true\n");
      tScene scene;
      EXPECT_EQ(LoadRoom(scene, c.script), c.loads);
      if (c.report) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
        EXPECT_NE(reports[0].find(kScriptBudgetMessage), std::string::npos) << reports[0];
      } else {
        EXPECT_TRUE(reports.empty()) << reports[0];
      }
      scene.UpdateActors();
      EXPECT_EQ(scene.FindActor(str("a")) != nullptr, c.actorLeft);
      // The budget went with the call: the room's state runs on freely afterwards.
      if (c.loads) {
        EXPECT_EQ(luachunk::Run(scene.GetLuaState(), "for i = 1, 1000 do end"), "");
      }
    });
  }
}

// A script that hands its work to nested runs (the heron's handler starts another actor's function with
// StartProc) spends its own budget on them: each nested run may use half of what is left, so a loop
// around them is stopped as a loop of its own would be.
TEST_F(SceneLoadTest, NestedRunsSpendTheBudgetOfTheScriptThatStartsThem) {
  StillProcessorClock still;
  const std::string eighth = std::to_string(kBudget / 8);
  const struct {
    const char* what;
    const char* runs;  // how many nested runs "a" starts
    int finished;      // nested runs that ran to their end
    bool aLeft;        // whether "a" itself was not stopped
    bool reported;     // whether a stopped run was reported
  } cases[] = {
      // An eighth each: the sixth still fits in half of what is left, the seventh does not.
      {"six nested runs of an eighth", "6", 6, true, false},
      {"seven nested runs of an eighth", "7", 6, true, true},
      {"nested runs for ever", "1e300", 6, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Run([&] {
      Publish("quest/small.png",
              testsupport::WritePng(testsupport::RgbaPng(64, 64, [](uint32_t, uint32_t) { return 0xFF2040A0u; })));
      Publish("quest/shared.lua", "shared_ran = true\n");
      tScene scene;
      const std::string room =
          "finished = 0 "
          "local function work(me) for i = 1, " +
          eighth +
          " do end finished = finished + 1 coroutine.yield(RESUME.ON_SIGNAL) end "
          "scene_spec = { bg_image = 'small.png', actorlist = { "
          "{ name = 'b', command = function(self) b = self coroutine.yield(RESUME.ON_SIGNAL) end }, "
          "{ name = 'a', command = function(self) local n = 0 while n < " +
          c.runs + " do n = n + 1 b:StartProc(work) end coroutine.yield(RESUME.ON_SIGNAL) end } } }";
      EXPECT_TRUE(LoadRoom(scene, room));
      scene.UpdateActors();
      EXPECT_EQ(luachunk::GlobalText(scene.GetLuaState(), "finished"), std::to_string(c.finished));
      EXPECT_EQ(scene.FindActor(str("a")) != nullptr, c.aLeft);
      // The nested run past its share, and "a" when it is stopped, each say so.
      EXPECT_EQ(!reports.empty(), c.reported);
      for (const std::string& report : reports)
        EXPECT_NE(report.find(kScriptBudgetMessage), std::string::npos) << report;
    });
  }
}

// A room's load started by a script (the main loop building the game's page, a page's call) is a run of its own:
// the room gets a whole budget, its failure costs that room only, and the script that started the load keeps at
// least half of what it had left. A script that loads rooms in a loop is still stopped.
tScene* g_loading = nullptr;

TEST_F(SceneLoadTest, ARoomLoadedByAScriptIsARunOfItsOwn) {
  StillProcessorClock still;
  constexpr int64_t kLimit = 400000;
  const std::string threeQuarters = std::to_string(kLimit * 3 / 4);
  // After the load the starting script still has the half of its budget the room may not take.
  const std::string starter =
      "ok = loadroom() and 1 or 0 for i = 1, " + std::to_string(kLimit * 2 / 5) + " do end done = 1";
  const struct {
    const char* what;
    std::string room;
    std::string starter;
    bool loads;
    const char* runs;    // how often the room's file ran
    bool starterEnds;    // the starting script ran to its end
    const char* report;  // the start of each report, or null for none
    unsigned reports;    // how many at most
  } cases[] = {
      {"a room taking three quarters of a budget",
       "runs = (runs or 0) + 1 for i = 1, " + threeQuarters + " do end scene_spec = { bg_image = 'small.png' }",
       starter, true, "1", true, nullptr, 0},
      // Stopped once: a second run would only be stopped again.
      {"a room that loops", "runs = (runs or 0) + 1 while true do end", starter, false, "1", true,
       "script execute: script ran past its budget", 1},
      {"a room that fails at once", "runs = (runs or 0) + 1 error('broken')", starter, false, "2", true,
       "script execute: [string \"quest/room.lua\"]:1: broken", 1},
      // A load is a slow step of the script that waits for it: it is looked at a few instructions after it (one
      // more load here), not a hundred instructions, two dozen loads, later.
      {"a script loading a looping room for ever", "runs = (runs or 0) + 1 while true do end",
       "while true do loadroom() end", false, "1", false, "script execute: script ran past its budget", 4},
      // Looked at after every load: what the loads of one run are forgiven comes to one budget in all, so it is
      // stopped by the load after the one that spends it, not by a dozen loads, each a whole budget the game
      // stands still for.
      {"a script loading a looping room for ever, looked at after each", "runs = (runs or 0) + 1 while true do end",
       "while true do loadroom() for i = 1, 100 do end end", false, "1", false,
       "script execute: script ran past its budget", 3},
  };
  SetScriptBudgetLimits(kLimit, kScriptTimeLimitMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Run([&] {
      Publish("quest/small.png",
              testsupport::WritePng(testsupport::RgbaPng(64, 64, [](uint32_t, uint32_t) { return 0xFF2040A0u; })));
      Publish("quest/shared.lua", "shared_ran = true\n");
      SceneList("'room'");
      Publish("quest/room.lua", c.room);
      tScene scene;
      g_loading = &scene;
      lua_State* L = lua_open();
      luaopen_base(L);
      lua_settop(L, 0);
      lua_register(L, "loadroom", [](lua_State* state) {
        lua_pushboolean(state, g_loading->LoadSceneSpec("room"));
        return 1;
      });
      ASSERT_EQ(luaL_loadbuffer(L, c.starter.data(), c.starter.size(), "=starter"), 0);
      const bool stopped = BudgetedPcall(L, 0, 0) != 0;
      EXPECT_EQ(stopped, !c.starterEnds) << (stopped ? lua_tostring(L, -1) : "");
      if (stopped) {
        EXPECT_TRUE(IsScriptBudgetError(L, -1)) << lua_tostring(L, -1);
      }
      EXPECT_EQ(luachunk::GlobalText(L, "done"), c.starterEnds ? "1" : "?");
      if (c.starterEnds) {
        EXPECT_EQ(luachunk::GlobalText(L, "ok"), c.loads ? "1" : "0");
      }
      EXPECT_EQ(luachunk::GlobalText(scene.GetLuaState(), "runs"), c.runs);
      if (c.report) {
        ASSERT_FALSE(reports.empty());
        EXPECT_LE(reports.size(), c.reports);
        for (const std::string& report : reports) EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
      } else {
        EXPECT_TRUE(reports.empty()) << reports[0];
      }
      lua_close(L);
      g_loading = nullptr;
    });
    files.clear();
  }
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
}

// The time bound, on clocks the test moves: the script's own call takes the time, then enough cheap
// instructions follow for the budget to look at the clock again. Past the limit of processor time by a
// millisecond the run stops; at the limit it goes on. Time the thread spends waiting or stopped, however
// long, is not the script's. A nested run may take half the time left, and the outer run goes on when the
// nested one is stopped. The clock starts near its wrap: the limit holds across it.
platform::VirtualClock* g_cpu = nullptr;
platform::VirtualClock* g_wall = nullptr;
uint32_t g_worked = 0;
uint32_t g_waited = 0;

TEST(ScriptBudgetTime, ARunPastItsProcessorTimeLimitStops) {
  const uint32_t half = kScriptTimeLimitMs / 2;
  const struct {
    const char* what;
    bool nested;      // the costly call is made in a nested run
    uint32_t worked;  // the processor time the costly call takes
    uint32_t waited;  // and the time it waits or is stopped
    bool stops;       // the run stops
    const char* ran;  // what the script got to say
  } cases[] = {
      {"a millisecond under the limit", false, kScriptTimeLimitMs - 1, 0, false, "true"},
      {"at the limit", false, kScriptTimeLimitMs, 0, false, "true"},
      {"a millisecond past the limit", false, kScriptTimeLimitMs + 1, 0, true, "nil"},
      {"far past the limit", false, kScriptTimeLimitMs * 100, 0, true, "nil"},
      {"stopped far past the limit, working under it", false, kScriptTimeLimitMs - 1, kScriptTimeLimitMs * 100, false,
       "true"},
      {"a nested run at half the time", true, half, 0, false, "true"},
      {"a nested run a millisecond past half the time", true, half + 1, 0, false, "false"},
      {"a nested run stopped past half the time", true, half, kScriptTimeLimitMs * 2, false, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::VirtualClock cpu(0xFFFFFFFFu - half);
    platform::VirtualClock wall(0xFFFFFFFFu - half);
    g_cpu = &cpu;
    g_wall = &wall;
    g_worked = c.worked;
    g_waited = c.waited;
    platform::SetThreadCpuClock(&cpu);
    platform::SetClock(&wall);
    lua_State* L = lua_open();
    luaopen_base(L);
    lua_settop(L, 0);
    lua_register(L, "costly", [](lua_State*) {
      g_cpu->Advance(g_worked);
      g_wall->Advance(g_worked + g_waited);
      return 0;
    });
    // Runs the function as an engine call that runs a script again does, and answers whether it ran.
    lua_register(L, "nested", [](lua_State* state) {
      lua_pushvalue(state, 1);
      lua_pushboolean(state, BudgetedPcall(state, 0, 0) == 0);
      return 1;
    });
    const std::string code = c.nested ? "ran = nested(function() costly() for i = 1, 10000 do end end) "
                                        "for i = 1, 10000 do end"
                                      : "costly() for i = 1, 10000 do end ran = true";
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=room"), 0);
    const int status = BudgetedPcall(L, 0, 0);
    EXPECT_EQ(status != 0, c.stops);
    if (c.stops) {
      EXPECT_TRUE(IsScriptBudgetError(L, -1)) << lua_tostring(L, -1);
    }
    EXPECT_EQ(luachunk::Eval(L, "ran"), c.ran);
    lua_close(L);
    platform::SetClock(nullptr);
    platform::SetThreadCpuClock(nullptr);
  }
}

// A library call that builds a large result runs as one instruction: it looks at the processor time itself
// as it builds, on a clock that moves a millisecond each time it is read.
class SteppingClock final : public platform::Clock {
 public:
  uint32_t Milliseconds() override { return ++m_now; }
  void Sleep(uint32_t ms) override { m_now += ms; }

 private:
  uint32_t m_now = 0;
};

TEST(ScriptBudgetTime, ALibraryCallBuildingPastTheTimeLimitStops) {
  const struct {
    const char* what;
    const char* code;
    const char* ran;
  } cases[] = {
      {"a result built well within the limit", "local s = string.upper(string.rep('x', 100000)) ran = true", "true"},
      {"a result built past the limit", "local s = string.upper(string.rep('x', 10000000)) ran = true", "nil"},
      {"one built past the limit, caught", "ran = pcall(string.upper, string.rep('x', 10000000))", "nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SteppingClock cpu;
    platform::SetThreadCpuClock(&cpu);
    lua_State* L = lua_open();
    luaopen_base(L);
    luaopen_string(L);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadbuffer(L, c.code, std::strlen(c.code), "=room"), 0);
    const bool stopped = BudgetedPcall(L, 0, 0) != 0;
    EXPECT_EQ(stopped, std::string(c.ran) != "true");
    if (stopped) {
      EXPECT_TRUE(IsScriptBudgetError(L, -1)) << lua_tostring(L, -1);
    }
    EXPECT_EQ(luachunk::Eval(L, "ran"), c.ran);
    lua_close(L);
    platform::SetThreadCpuClock(nullptr);
  }
}

// Library calls whose work grows with their input but that build no buffer (a pattern tried at every position,
// a plain text looked for, a sort, a shift along a list that table.setn made long) or that build outside the
// script's memory (a padded field, a long separator) look at the time as they work. The clock stands still
// while the test's own set-up runs and moves a millisecond at every read once the script arms it, so only the
// costly call's looks count; under the limit of a few looks the short rows run to their end.
class ArmedClock final : public platform::Clock {
 public:
  uint32_t Milliseconds() override { return m_armed ? ++m_now : m_now; }
  void Sleep(uint32_t ms) override { m_now += ms; }
  bool m_armed = false;

 private:
  uint32_t m_now = 0;
};
ArmedClock* g_armed = nullptr;

TEST(ScriptBudgetTime, ALibraryCallWorkingPastTheTimeLimitStops) {
  constexpr uint32_t kLimitMs = 5;
  const struct {
    const char* what;
    const char* code;
    bool stops;
  } cases[] = {
      {"a pattern tried at every position of a long text",
       "local s = string.rep('x', 1000000) arm() ran = string.find(s, '.-y') == nil", true},
      {"the same over a short text", "local s = string.rep('x', 200) arm() ran = string.find(s, '.-y') == nil", false},
      {"a pattern replaced in a long text",
       "local s = string.rep('x', 1000000) arm() string.gsub(s, '.-y', '') ran = true", true},
      {"a long plain text looked for in a long one",
       "local s, p = string.rep('x', 200000), string.rep('x', 1000) .. 'y' arm() ran = string.find(s, p, 1, true) == "
       "nil",
       true},
      {"a short plain text looked for in a long one",
       "local s = string.rep('x', 20000) arm() ran = string.find(s, 'y', 1, true) == nil", false},
      {"a padded field of ten megabytes", "arm() local s = string.pack('@10000000 @') ran = true", true},
      {"a padded field of a kilobyte", "arm() ran = string.len(string.pack('@1000 @')) == 1000", false},
      {"a long separator between many pieces",
       "local t = {} for i = 1, 200 do t[i] = '' end local sep = string.rep('x', 100000) arm() "
       "local s = table.concat(t, sep) ran = true",
       true},
      {"a short separator between a few pieces", "arm() ran = table.concat({'a', 'b', 'c'}, ', ') == 'a, b, c'", false},
      {"a shift along a list made long",
       "local t = {} table.setn(t, 10000000) arm() table.insert(t, 1, 'x') ran = true", true},
      {"a removal from a list made long", "local t = {} table.setn(t, 10000000) arm() table.remove(t, 1) ran = true",
       true},
      {"a library function called for each index of a list made long",
       "local t = {} table.setn(t, 10000000) arm() table.foreachi(t, math.randomseed) ran = true", true},
      {"a sort of many strings",
       "local t = {} for i = 1, 50000 do t[i] = tostring(-i) end arm() table.sort(t) ran = true", true},
      {"a sort of a few strings", "local t = {'c', 'a', 'b'} arm() table.sort(t) ran = table.concat(t) == 'abc'",
       false},
  };
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kLimitMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArmedClock cpu;
    g_armed = &cpu;
    platform::SetThreadCpuClock(&cpu);
    lua_State* L = lua_open();
    luaopen_base(L);
    luaopen_string(L);
    luaopen_table(L);
    luaopen_math(L);
    lua_settop(L, 0);
    lua_register(L, "arm", [](lua_State*) {
      g_armed->m_armed = true;
      return 0;
    });
    ASSERT_EQ(luaL_loadbuffer(L, c.code, std::strlen(c.code), "=room"), 0);
    const bool stopped = BudgetedPcall(L, 0, 0) != 0;
    EXPECT_EQ(stopped, c.stops) << (stopped ? lua_tostring(L, -1) : "");
    if (stopped) {
      EXPECT_TRUE(IsScriptBudgetError(L, -1)) << lua_tostring(L, -1);
    }
    EXPECT_EQ(luachunk::Eval(L, "ran"), c.stops ? "nil" : "true");
    lua_close(L);
    platform::SetThreadCpuClock(nullptr);
  }
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
}

}  // namespace scenebudgettest
