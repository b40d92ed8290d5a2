// What the script budget costs the scripts it bounds: its looks at the processor clock stay a small share of the
// work after any step, however slow, while a run of costly steps past the time limit is still stopped within a
// few of them.
#include "script/budget.h"

#include "platform/clock.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace budgettest {

// The number a global of the state holds, 0 where it holds none.
double GlobalNumber(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

// The thread's processor time in seconds: what the budget itself counts.
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs the code in a fresh state, under the budget or not; the processor time it took, or -1 when it failed.
double TimedRun(const char* code, bool budgeted, std::string& failure) {
  lua_State* L = lua_open();
  luaL_openstdlibs(L);
  lua_settop(L, 0);
  const double start = ProcessorSeconds();
  const int status = luaL_loadbuffer(L, code, std::strlen(code), "=timed") != 0 ? -1
                     : budgeted                                                 ? BudgetedPcall(L, 0, 0)
                                                                                : lua_pcall(L, 0, 0, 0);
  const double took = ProcessorSeconds() - start;
  if (status != 0) failure = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
  lua_close(L);
  return status == 0 ? took : -1;
}

// The same work with and without the budget, in the same run, on the processor clock: a ratio, never a time. The
// better of two tries each, so a moment of a busy machine's contention does not decide it.
TEST(ScriptBudgetCost, AnHonestScriptUnderTheBudgetTakesWithinASmallFactorOfItsTimeWithout) {
  constexpr double kFactor = 3;
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"a loop after a slow step", "local s = string.rep('x', 5e7) local n = 0 for i = 1, 5e6 do n = n + i end"},
      // The table's own growth is a slow step, again and again.
      {"a table filled with a million numbers", "local t = {} for i = 1, 1e6 do t[i] = i end"},
      {"a table filled with three million numbers", "local t = {} for i = 1, 3e6 do t[i] = i end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double free = -1, budgeted = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string failure;
      const double without = TimedRun(c.code, false, failure);
      ASSERT_GE(without, 0) << failure;
      const double with = TimedRun(c.code, true, failure);
      ASSERT_GE(with, 0) << "stopped under the budget: " << failure;
      free = free < 0 ? without : std::min(free, without);
      budgeted = budgeted < 0 ? with : std::min(budgeted, with);
    }
    EXPECT_LT(budgeted, free * kFactor) << "with the budget " << budgeted << " s, without " << free << " s";
  }
}

// A loop whose every round builds a result of 64 MB in one go, a second and more of copying on a virtual machine's
// fresh pages, is stopped within a moment of its time limit, in processor time, whatever the loop: it once went a
// call or more past it. The bound is far above the few milliseconds it takes (the benchmark shows those), so a busy
// machine does not reach it.
TEST(ScriptBudgetOverrun, ALoopBuildingLargeResultsStopsWithinAMomentOfItsTimeLimit) {
  constexpr uint32_t kLimitMs = 50;
  constexpr double kMarginMs = 150;
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"string.rep in a generic for",
       "for x in function() return 1 end do local r = string.rep('x', 64 * 1024 * 1024) end"},
      {"a concatenation in a while loop",
       "local s = string.rep('x', 32 * 1024 * 1024) while true do local r = s .. s end"},
      {"table.concat in a numeric for",
       "local t = {} for i = 1, 64 do t[i] = string.rep(string.char(64 + i), 1024 * 1024) end "
       "for i = 1, 1e9 do local r = table.concat(t) end"},
  };
  const size_t ceiling = lua_getmemceiling();
  lua_setmemceiling(size_t(1) << 30);
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kLimitMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua_State* L = lua_open();
    luaL_openstdlibs(L);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadbuffer(L, c.code, std::strlen(c.code), "=runaway"), 0);
    const double start = ProcessorSeconds();
    const int status = BudgetedPcall(L, 0, 0);
    const double tookMs = (ProcessorSeconds() - start) * 1e3;
    EXPECT_NE(status, 0);
    EXPECT_TRUE(IsScriptBudgetError(L, -1)) << (lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
    EXPECT_LT(tookMs, kLimitMs + kMarginMs) << "stopped " << tookMs - kLimitMs << " ms past its limit";
    lua_close(L);
  }
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
  lua_setmemceiling(ceiling);
}

// A processor clock the test moves: a costly call takes the time it is given, every read is counted.
class CountingClock final : public platform::Clock {
 public:
  uint32_t Milliseconds() override {
    ++m_reads;
    m_now += m_msPerRead;
    return m_now;
  }
  void Sleep(uint32_t ms) override { m_now += ms; }
  uint32_t m_now = 0;
  long m_reads = 0;
  // Cheap work between reads: each read finds this much more time passed, never enough to make a slow step.
  uint32_t m_msPerRead = 0;
};
CountingClock* g_clock = nullptr;
uint32_t g_costMs = 0;

class ScriptBudgetLooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock = &m_clock;
    platform::SetThreadCpuClock(&m_clock);
    L = lua_open();
    luaopen_base(L);
    lua_settop(L, 0);
    lua_register(L, "costly", [](lua_State*) {
      g_clock->m_now += g_costMs;
      return 0;
    });
    // Reads the clock's count from the script, so only the loop's own looks are counted.
    lua_register(L, "reads", [](lua_State* state) {
      lua_pushnumber(state, lua_Number(g_clock->m_reads));
      return 1;
    });
  }
  void TearDown() override {
    lua_close(L);
    platform::SetThreadCpuClock(nullptr);
    g_clock = nullptr;
  }
  // Runs the code under the budget; whether it ran to its end.
  bool Run(const std::string& code) {
    EXPECT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=looks"), 0);
    const bool ran = BudgetedPcall(L, 0, 0) == 0;
    if (!ran) {
      EXPECT_TRUE(IsScriptBudgetError(L, -1)) << lua_tostring(L, -1);
    }
    lua_settop(L, 0);
    return ran;
  }
  double Global(const char* name) { return GlobalNumber(L, name); }

  CountingClock m_clock;
  lua_State* L = nullptr;
};

// After one step of the given cost, a hundred thousand cheap instructions: the budget looks at them as often as it
// would with no slow step before them, give or take the few looks it takes its interval to grow back.
TEST_F(ScriptBudgetLooks, AfterOneSlowStepTheLooksComeBackToTheirUsualInterval) {
  constexpr long kInstructions = 100000;  // one per round of an empty numeric loop
  const struct {
    const char* what;
    uint32_t costMs;
  } cases[] = {
      {"no slow step", 0},
      {"a step just short of slow", kScriptSlowLookMs - 1},
      {"a slow step", kScriptSlowLookMs},
      {"a step of most of the time limit", kScriptTimeLimitMs - 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_costMs = c.costMs;
    ASSERT_TRUE(Run("costly() local before = reads() for i = 1, " + std::to_string(kInstructions) +
                    " do end looks = reads() - before"));
    const double looks = Global("looks");
    EXPECT_GE(looks, double(kInstructions / kScriptBudgetStep - 1));
    EXPECT_LE(looks, double(kInstructions / kScriptBudgetStep + 10));
  }
}

// Every round of the loop makes a slow step: the budget looks after every few instructions, never after each.
TEST_F(ScriptBudgetLooks, ARunOfSlowStepsIsLookedAtEveryFewInstructions) {
  // Three instructions each (the global, the call, the loop), many more than the usual interval holds.
  constexpr int kRounds = kScriptBudgetStep;
  g_costMs = kScriptSlowLookMs;
  // Time enough for every round.
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, 2 * kRounds * kScriptSlowLookMs);
  const bool ran =
      Run("local before = reads() for i = 1, " + std::to_string(kRounds) + " do costly() end looks = reads() - before");
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
  ASSERT_TRUE(ran);
  const double looks = Global("looks");
  // The first look comes at the usual interval.
  EXPECT_GE(looks, double((3 * kRounds - kScriptBudgetStep) / kScriptBudgetShortStep));
  EXPECT_LE(looks, double(3 * kRounds / kScriptBudgetShortStep + 10));
}

// Costly steps without end are stopped past the time limit by no more than the few the shortened interval holds,
// and a slow step that leaves the run within its limit never stops it.
TEST_F(ScriptBudgetLooks, ARunOfCostlyStepsStopsWithinAFewOfThemPastTheLimit) {
  constexpr uint32_t kCostMs = 30;
  const struct {
    const char* what;
    std::string code;
    bool stops;
  } cases[] = {
      {"costly steps for ever", "while true do costly() end", true},
      {"costly steps that end a step short of the limit",
       "for i = 1, " + std::to_string(kScriptTimeLimitMs / kCostMs - 1) + " do costly() end", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_costMs = kCostMs;
    m_clock.m_now = 0;
    EXPECT_EQ(Run(c.code), !c.stops);
    if (c.stops) {
      EXPECT_GT(m_clock.m_now, kScriptTimeLimitMs);
      // The interval holds kScriptBudgetShortStep instructions, one call in three of them.
      EXPECT_LE(m_clock.m_now, kScriptTimeLimitMs + kCostMs * (kScriptBudgetShortStep / 3 + 1));
    }
  }
}

// A loop of costly engine calls is stopped within a few of its calls past the limit wherever it starts: late in a long
// run of cheap instructions, when the looks are furthest apart, however near the limit; or after slow and cheap calls
// in any order, with the look's interval and the count to the next reading of the clock at any point. After the limit
// has passed, no more of the calls end than run between two readings of the clock, whether the script calls the engine
// function itself or a generic for calls it as its iterator.
TEST_F(ScriptBudgetLooks, ALoopOfCostlyCallsAfterCheapInstructionsStopsWithinAFewOfThemPastTheLimit) {
  constexpr uint32_t kCostMs = 30;
  static uint32_t deadline = 0;
  static int pastTheLimit = 0;
  // Reads the clock as the script's cheap work goes on: the budget's own looks move it, a millisecond each.
  lua_register(L, "now", [](lua_State* state) {
    lua_pushnumber(state, lua_Number(g_clock->m_now));
    return 1;
  });
  // The run's first instruction: its time limit runs from the budget's start, which read the clock last.
  lua_register(L, "start", [](lua_State* state) {
    deadline = g_clock->m_now + uint32_t(lua_tonumber(state, 1));
    pastTheLimit = 0;
    return 0;
  });
  // An engine call that works long, and answers a value, so a generic for goes on.
  lua_register(L, "slow", [](lua_State* state) {
    g_clock->m_now += kCostMs;
    if (int32_t(g_clock->m_now - deadline) > 0) ++pastTheLimit;
    lua_pushnumber(state, 1);
    return 1;
  });
  lua_register(L, "cheap", [](lua_State*) { return 0; });
  const struct {
    const char* what;
    const char* loop;
  } loops[] = {
      {"a call in a loop", "while true do slow() end"},
      {"a protected call in a loop", "while true do pcall(slow) end"},
      {"a generic for over an engine iterator", "for x in slow, 30 do end"},
      {"a generic for over a value whose call handler is an engine function",
       "local p = newproxy(true) getmetatable(p).__call = slow for x in p do end"},
      {"a generic for over a Lua iterator calling the engine", "for x in function() return slow() end do end"},
      {"a call in a new coroutine in a loop",
       "while true do coroutine.resume(coroutine.create(function() slow() end)) end"},
      {"a coroutine's call in a loop",
       "local co = coroutine.wrap(function() while true do coroutine.yield(slow()) end end) while true do co() end"},
      {"a generic for over a coroutine calling the engine",
       "for x in coroutine.wrap(function() while true do coroutine.yield(slow()) end end) do end"},
      {"a coroutine's call resumed in a loop",
       "local co = coroutine.create(function() while true do coroutine.yield(slow()) end end) "
       "while true do coroutine.resume(co) end"},
  };
  struct tStart {
    std::string what;
    uint32_t limitMs;
    std::string before;  // the loop
    uint32_t msPerRead;
  };
  // Cheap work until the given time of the limit is left.
  auto late = [](std::string what, uint32_t limitMs, uint32_t leftMs) {
    return tStart{what, limitMs, "while now() < " + std::to_string(limitMs - leftMs) + " do end ", 1};
  };
  std::vector<tStart> starts = {
      late("less than one call left", kScriptTimeLimitMs, kCostMs - 1),
      late("exactly one call left", kScriptTimeLimitMs, kCostMs),
      late("a few calls left", kScriptTimeLimitMs, 3 * kCostMs + 1),
      late("a tenth of the limit left", kScriptTimeLimitMs, kScriptTimeLimitMs / 10),
      late("the whole limit left", kScriptTimeLimitMs, kScriptTimeLimitMs),
      // The look just before the loop doubled a short interval: it ends four calls into the loop, where a reading
      // is due. Read then, the clock brings the look forward; left to the interval, it came three calls later.
      {"a look's interval ending at a reading", 122,
       "slow() slow() cheap() cheap() slow() cheap() cheap() slow() local a = 1 ", 0},
  };
  // Every start within the calls a reading of the clock is apart, and a call more, of a shorter limit: each finds the
  // look's interval and the count to the next reading at another point.
  constexpr uint32_t kShortLimitMs = 400;
  for (uint32_t left = 1; left <= (kScriptBudgetNativeStep + 1) * kCostMs; ++left)
    starts.push_back(
        late(std::to_string(left) + " ms of " + std::to_string(kShortLimitMs) + " left", kShortLimitMs, left));
  // Slow and cheap calls and cheap instructions before, in random orders, the limit passing in each of the loop's
  // first few calls.
  const char* given = std::getenv("MG_TEST_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (MG_TEST_SEED runs it again)");
  std::mt19937 rng(seed);
  const char* const pieces[] = {"slow() ", "cheap() ", "local a = 1 "};
  for (int order = 0; order < 150; ++order) {
    std::string before;
    uint32_t slowMs = 0;
    for (int n = std::uniform_int_distribution<int>(0, 11)(rng); n > 0; --n) {
      const char* piece = pieces[std::uniform_int_distribution<int>(0, 2)(rng)];
      before += piece;
      if (piece == pieces[0]) slowMs += kCostMs;
    }
    for (uint32_t call = 0; call < kScriptBudgetNativeStep + 2; ++call)
      starts.push_back({"after " + before + "the limit passing in call " + std::to_string(call + 1),
                        slowMs + call * kCostMs + 1, before, 0});
  }
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.what);
    for (const auto& start : starts) {
      SCOPED_TRACE(start.what);
      SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, start.limitMs);
      m_clock.m_now = 0;
      m_clock.m_msPerRead = start.msPerRead;
      const bool ran = Run("start(" + std::to_string(start.limitMs) + ") " + start.before + loop.loop);
      m_clock.m_msPerRead = 0;
      SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
      EXPECT_FALSE(ran);
      EXPECT_GT(m_clock.m_now, deadline);
      // The calls between two readings of the clock: the one the limit passed in, and those up to the next reading,
      // which brings the look to the next instruction.
      EXPECT_LE(pastTheLimit, kScriptBudgetNativeStep);
    }
  }
}

// Library calls that end soon, each in a moment or telling the budget of its long work itself, cost a loop of them
// no reading of the clock beyond the instruction count's. Any other native call may take long (an engine call, one
// that calls a function back), so a loop of those reads the clock after every few of them.
TEST_F(ScriptBudgetLooks, OnlyCallsThatMayTakeLongAreFollowedByAReadingOfTheClock) {
  luaopen_string(L);
  luaopen_math(L);
  luaopen_table(L);
  lua_settop(L, 0);
  lua_register(L, "cheap", [](lua_State*) { return 0; });
  constexpr int kRounds = 4000;
  const struct {
    const char* call;
    bool followed;
  } calls[] = {
      {"math.abs(-i)", false},
      {"math.floor(i / 3)", false},
      {"math.max(i, 3, 7)", false},
      {"math.random()", false},
      {"string.len('reeds')", false},
      {"string.byte('reeds', 2)", false},
      {"string.char(72, 101)", false},
      {"string.sub('reeds', 2, 3)", false},
      {"string.upper('reeds')", false},
      {"string.lower('REEDS')", false},
      {"string.find('reeds', 'e', 1, true)", false},
      {"string.find('reeds', 'e+d')", false},
      {"string.format('%d: %s', i, 'reeds')", false},
      {"string.gfind('reeds', 'e')", false},
      {"type(i)", false},
      {"rawequal(i, 1)", false},
      {"rawget(t, 1)", false},
      {"next(t)", false},
      {"assert(i)", false},
      // An engine call.
      {"cheap()", true},
      // Each may call a function back or call a metamethod.
      {"pcall(cheap)", true},
      {"tostring(i)", true},
      {"string.gsub('reeds', 'e', 'a')", true},
      {"table.sort(t)", true},
      // Each works in proportion to its input without telling the budget of all of it.
      {"table.insert(t, i)", true},
      {"string.rep('x', 3)", true},
      {"unpack(t)", true},
      // A coroutine's run is counted on its own thread.
      {"coroutine.resume(co)", false},
  };
  ASSERT_TRUE(Run("co = coroutine.create(function() while true do coroutine.yield() end end)"));
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(Run(std::string("local t = {} local before = reads() for i = 1, ") + std::to_string(kRounds) + " do " +
                    c.call + " end looks = reads() - before"));
    const double looks = Global("looks");
    // No round runs ten instructions.
    const double byInstructions = double(kRounds * 10 / kScriptBudgetStep + 10);
    if (c.followed) {
      EXPECT_GE(looks, double(kRounds / kScriptBudgetNativeStep) * 3 / 4);
    } else {
      EXPECT_LE(looks, byInstructions);
    }
  }
  // The iterator a generic for calls is followed as a call is.
  lua_register(L, "upto", [](lua_State* state) {
    const lua_Number i = lua_tonumber(state, 2) + 1;
    if (i > kRounds) return 0;
    lua_pushnumber(state, i);
    return 1;
  });
  const struct {
    const char* iterator;
    bool followed;
  } iterators[] = {
      {"ipairs(t)", false},
      {"pairs(t)", false},
      // Each may take long: a pattern match, the engine.
      {"string.gfind(s, '.')", true},
      {"upto, nil, 0", true},
      // A coroutine's run is counted on its own thread, and its own calls are followed there: here it makes none.
      {"coroutine.wrap(function() for i = 1, table.getn(t) do coroutine.yield(i) end end)", false},
  };
  for (const auto& c : iterators) {
    SCOPED_TRACE(c.iterator);
    ASSERT_TRUE(Run(std::string("local t = {} for i = 1, ") + std::to_string(kRounds) +
                    " do t[i] = i end local s = string.rep('x', table.getn(t)) local before = reads() for k, v in " +
                    c.iterator + " do end looks = reads() - before"));
    const double looks = Global("looks");
    if (c.followed) {
      EXPECT_GE(looks, double(kRounds / kScriptBudgetNativeStep) * 3 / 4);
    } else {
      EXPECT_LE(looks, double(kRounds * 10 / kScriptBudgetStep + 10));
    }
  }
}

// A loop of library calls that tell the budget of their long work themselves is stopped within a few of them past
// the limit, as a loop of engine calls is: the clock moves a millisecond at every reading once the loop starts, so
// a call is as costly as the readings its work brings.
TEST_F(ScriptBudgetLooks, ALoopOfLibraryCallsWorkingLongStopsWithinAFewOfThemPastTheLimit) {
  constexpr uint32_t kLimitMs = 20;
  luaopen_string(L);
  lua_settop(L, 0);
  lua_register(L, "arm", [](lua_State*) {
    g_clock->m_msPerRead = 1;
    return 0;
  });
  const char* const calls[] = {
      "string.find(s, '.-y')",
      "string.find(s, 'y', 1, true)",
      "string.sub(s, 2)",
      "string.upper(s)",
      "string.lower(s)",
      "string.format('%s', s)",
      "string.format('<%s>', s)",
      "string.format('%q', s)",
      // The only item of a table of a million empty slots lies at its end.
      "next(sparse)",
  };
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kLimitMs);
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    m_clock.m_now = 0;
    m_clock.m_msPerRead = 0;
    EXPECT_FALSE(Run(std::string("calls = 0 local s = string.rep('x', 1000000) local sparse = {& 1000000} "
                                 "sparse[1000000] = 1 arm() while true do ") +
                     call + " calls = calls + 1 end"));
    m_clock.m_msPerRead = 0;
    EXPECT_LE(Global("calls"), double(kLimitMs + 2));
  }
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
}

// A library call that builds a large result in one go looks at the time as it copies it, whatever loop it is in: the
// clock moves a millisecond at every reading once the loop starts, so a call building a megabyte is many readings
// long, and the loop stops in the call after the one the limit passes in, at the latest.
TEST_F(ScriptBudgetLooks, ACallBuildingALargeResultInOneGoStopsInTheCallTheLimitPassesIn) {
  constexpr uint32_t kLimitMs = 20;
  luaopen_string(L);
  luaopen_table(L);
  lua_settop(L, 0);
  lua_register(L, "arm", [](lua_State*) {
    g_clock->m_msPerRead = 1;
    return 0;
  });
  const char* const builds[] = {
      "string.rep('x', 1000000)",
      // A piece whose copies end in the middle of it.
      "string.rep('xyz', 333334)",
      "s .. s",
      "s .. s .. 'y'",
      "table.concat(t)",
      "string.format('%s%s', s, s)",
      // A copy made by the string's own making only: a new string each time.
      "string.sub(m, calls + 2)",
  };
  // Each makes `r` by the call, counting the calls that ended.
  const struct {
    const char* what;
    const char* before;
    const char* after;
  } loops[] = {
      {"a while loop", "while true do r = ", " calls = calls + 1 end"},
      {"a numeric for", "for i = 1, 1e9 do r = ", " calls = calls + 1 end"},
      {"a repeat loop", "repeat r = ", " calls = calls + 1 until false"},
      {"a generic for over a Lua iterator", "for x in function() return 1 end do r = ", " calls = calls + 1 end"},
      {"a generic for over a table", "for k in pairs(big) do r = ", " calls = calls + 1 end"},
      {"a generic for whose iterator builds it", "for r in function() calls = calls + 1 return ", " end do end"},
      {"a coroutine's loop", "local co = coroutine.wrap(function() while true do coroutine.yield(",
       ") end end) "
       "while true do r = co() calls = calls + 1 end"},
  };
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kLimitMs);
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.what);
    for (const char* build : builds) {
      SCOPED_TRACE(build);
      m_clock.m_now = 0;
      m_clock.m_msPerRead = 0;
      EXPECT_FALSE(Run(std::string("calls = 0 s = string.rep('x', 524288) t = {} for i = 1, 16 do t[i] = "
                                   "string.rep(string.char(64 + i), 65536) end big = {} for i = 1, 1000 do big[i] = "
                                   "i end m = s .. s arm() ") +
                       loop.before + build + loop.after));
      m_clock.m_msPerRead = 0;
      EXPECT_LE(Global("calls"), 2.0);
    }
  }
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
}

// A finalizer runs wherever the collector happens to run: at collectgarbage(), in any allocation, while the state
// closes, inside a run or in engine code outside any. The script's hooks stay off there, but the budget still looks:
// one that loops is stopped and reported, and the run that collected goes on.
class FinalizerBudget : public ::testing::Test {
 protected:
  // Few enough instructions that a stop comes soon; time enough that the count alone decides it.
  static constexpr int64_t kInstructions = 4000000;
  static constexpr uint32_t kTimeLimitMs = 600000;

  void SetUp() override {
    SetScriptBudgetLimits(kInstructions, kTimeLimitMs);
    // As the program's report does: the first opens a dialog, whose scripts run on budgets of their own.
    SetScriptBudgetReport([](const char* where, const char* message) {
      s_reports.push_back(std::string(where) + ": " + message);
      if (s_reports.size() > 1) return;
      const tScriptBudgetsSetAside setAside;
      const tScriptBudget dialog(s_state);
    });
    s_reports.clear();
    L = s_state = lua_open();
    luaopen_base(L);
    lua_settop(L, 0);
    // Runs its argument as a run of its own inside the caller's, as an engine call that runs a script does.
    // The reports made so far, read from inside a run.
    lua_register(L, "reports", [](lua_State* state) {
      lua_pushnumber(state, lua_Number(s_reports.size()));
      return 1;
    });
    lua_register(L, "nested", [](lua_State* state) {
      const tScriptBudget budget(state);
      if (lua_pcall(state, lua_gettop(state) - 1, 0, 0) != 0) lua_error(state);
      return 0;
    });
  }
  void TearDown() override {
    if (L) lua_close(L);
    SetScriptBudgetReport(nullptr);
    SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
  }
  // Runs the code under the budget, as the program runs its scripts; the error it failed with, or "".
  std::string Run(const std::string& code) {
    EXPECT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=fin"), 0);
    std::string failure;
    if (BudgetedPcall(L, 0, 0) != 0) failure = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
    lua_settop(L, 0);
    return failure;
  }
  double Global(const char* name) { return GlobalNumber(L, name); }
  static int Count(lua_State*) {
    ++s_counted;
    return 0;
  }
  // Gives the value at the top a metatable whose "__gc" is the C function Count.
  void WithCountingFinalizer() {
    lua_newtable(L);
    lua_pushstring(L, "__gc");
    lua_pushcfunction(L, Count);
    lua_settable(L, -3);
    lua_setmetatable(L, -2);
  }

  static std::vector<std::string> s_reports;
  static int s_counted;
  static lua_State* s_state;
  lua_State* L = nullptr;
};
std::vector<std::string> FinalizerBudget::s_reports;
int FinalizerBudget::s_counted = 0;
lua_State* FinalizerBudget::s_state = nullptr;

// The script's part: `Looping(n)` makes n userdata whose finalizer never ends, kept in the table `keep` until it
// is dropped.
constexpr const char* kLooping =
    "function Looping(n) keep = keep or {} for i = 1, n do local p = newproxy(true) "
    "getmetatable(p).__gc = function() while true do end end keep[p] = true end end "
    "function Finalized(f) keep = keep or {} local p = newproxy(true) getmetatable(p).__gc = f "
    "keep[p] = true end ";

TEST_F(FinalizerBudget, ALoopingFinalizerIsStoppedAndReportedAndTheRunGoesOn) {
  const std::string stopped = std::string(kFinalizerReportTitle) + ": " + kScriptBudgetMessage;
  // The finalizer's share: half of what the collection may take, itself half of what the run has left.
  const int64_t share = kInstructions / 4;
  const struct {
    const char* what;
    std::string code;
    int stops;
    int honest;  // what the global "honest" is afterwards: 0 for nil
  } cases[] = {
      {"at collectgarbage()", "Looping(1) keep = nil collectgarbage()", 1, 0},
      {"in an allocation step", "Looping(1) keep = nil for i = 1, 1e5 do local t = {i} end", 1, 0},
      {"one that catches its stop",
       "Finalized(function() while true do pcall(function() while true do end end) end end) keep = nil "
       "collectgarbage()",
       1, 0},
      {"two that loop and an honest one",
       "Looping(1) Finalized(function() honest = 1 end) Looping(1) keep = nil collectgarbage()", 2, 1},
      {"in a coroutine",
       "local co = coroutine.create(function() Looping(1) keep = nil collectgarbage() end) "
       "assert(coroutine.resume(co))",
       1, 0},
      {"inside a nested run", "nested(function() Looping(1) keep = nil collectgarbage() honest = 1 end)", 1, 1},
      // Each side of the share: the work of a loop of n rounds, one instruction each.
      {"an honest finalizer short of its share",
       "Finalized(function() for i = 1, " + std::to_string(share * 8 / 10) +
           " do end honest = 1 end) keep = nil collectgarbage()",
       0, 1},
      {"a finalizer past its share",
       "Finalized(function() for i = 1, " + std::to_string(share * 12 / 10) +
           " do end honest = 1 end) keep = nil collectgarbage()",
       1, 0},
  };
  ASSERT_EQ(Run(kLooping), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s_reports.clear();
    ASSERT_EQ(Run("honest = nil after = nil"), "");
    EXPECT_EQ(Run(c.code + " after = reports() + 1"), "");
    // Shown once the run has ended, not in the middle of whatever let the collector run.
    EXPECT_EQ(Global("after"), 1);
    EXPECT_EQ(Global("honest"), c.honest);
    EXPECT_EQ(s_reports, std::vector<std::string>(size_t(c.stops), stopped));
    // The next run has a whole budget, which still stops a run that loops.
    EXPECT_NE(Run("while true do end").find(kScriptBudgetMessage), std::string::npos);
  }
}

// Any other error of a finalizer reaches the run that collected, as it always did; the finalizers after it run at
// the next collection.
TEST_F(FinalizerBudget, AnErrorOfAFinalizerReachesTheRunAndTheOthersRunLater) {
  ASSERT_EQ(Run(kLooping), "");
  lua_newuserdata(L, 1);
  WithCountingFinalizer();
  lua_pop(L, 1);
  s_counted = 0;
  const std::string failure = Run("Finalized(function() error('boom') end) keep = nil collectgarbage()");
  EXPECT_NE(failure.find("boom"), std::string::npos) << failure;
  EXPECT_TRUE(s_reports.empty());
  EXPECT_EQ(Run("collectgarbage()"), "");
  EXPECT_EQ(s_counted, 1);
}

// Engine code outside any run lets the collector run (a page closing sets the threshold to 0): a finalizer that
// loops is stopped by a budget of its own, one that fails no longer ends the program (no protected call is there to
// catch it), and neither is shown to the player, whom a dialog would reach under that code; the others still run.
TEST_F(FinalizerBudget, OutsideAnyRunAFinalizerIsBoundedAndItsErrorNeverEndsTheProgram) {
  ASSERT_EQ(Run(std::string(kLooping) + "Looping(2) Finalized(function() error('boom') end)"), "");
  lua_newuserdata(L, 1);
  WithCountingFinalizer();
  lua_pop(L, 1);
  s_counted = 0;
  lua_pushstring(L, "keep");
  lua_pushnil(L);
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(s_counted, 1);
  EXPECT_TRUE(s_reports.empty());
  EXPECT_EQ(Run("after = 1"), "");
  EXPECT_EQ(Global("after"), 1);
}

// The state closes whatever its finalizers do: those that loop are stopped, those that fail are passed, the others
// run.
TEST_F(FinalizerBudget, TheStateClosesPastLoopingAndFailingFinalizers) {
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"none", ""},
      {"one that loops", "Looping(1)"},
      {"several that loop", "Looping(5)"},
      {"one that fails after some work", "Finalized(function() for i = 1, 5e5 do end error('late') end)"},
      {"one that loops and one that fails", "Looping(1) Finalized(function() error('soon') end)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua_State* state = lua_open();
    luaopen_base(state);
    lua_register(state, "Counted", Count);
    const std::string code = std::string(kLooping) + c.code + " Finalized(Counted)";
    ASSERT_EQ(luaL_loadbuffer(state, code.data(), code.size(), "=close"), 0);
    ASSERT_EQ(BudgetedPcall(state, 0, 0), 0);
    s_counted = 0;
    lua_close(state);
    EXPECT_EQ(s_counted, 1);
    EXPECT_TRUE(s_reports.empty());
  }
}

// Finalizers that fail after long work each start the rest again: all of them together still take one budget at
// most, so the close never takes a budget for each.
TEST_F(FinalizerBudget, TheFinalizersOfAClosingStateShareOneBudget) {
  constexpr int kFailing = 10;
  constexpr int64_t kWork = kInstructions * 3 / 8;
  lua_State* state = lua_open();
  luaopen_base(state);
  lua_register(state, "Counted", Count);
  const std::string code = std::string(kLooping) + "for i = 1, " + std::to_string(kFailing) +
                           " do Finalized(function() for i = 1, " + std::to_string(kWork) +
                           " do end Counted() error('late') end) end";
  ASSERT_EQ(luaL_loadbuffer(state, code.data(), code.size(), "=close"), 0);
  ASSERT_EQ(BudgetedPcall(state, 0, 0), 0);
  s_counted = 0;
  lua_close(state);
  EXPECT_LE(s_counted, int(kInstructions / kWork));
}

// Once a collection's finalizers have spent their budget, the script finalizers left are passed over, but the
// engine's own (native functions) still run, wherever the collector runs: they free what the engine holds. The
// engine's userdata is made first, so its finalizer comes last, after a script finalizer whose one costly step spent
// the time of all and another script finalizer.
TEST_F(FinalizerBudget, TheEnginesOwnFinalizersRunOnceTheScriptsHaveSpentTheBudget) {
  static platform::VirtualClock cpu;
  platform::SetThreadCpuClock(&cpu);
  enum class Where { kInARun, kOutsideAnyRun, kAsTheStateCloses };
  const struct {
    const char* what;
    Where where;
  } cases[] = {
      {"at collectgarbage() in a run", Where::kInARun},
      {"outside any run", Where::kOutsideAnyRun},
      {"as the state closes", Where::kAsTheStateCloses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua_State* state = lua_open();
    luaopen_base(state);
    lua_settop(state, 0);
    lua_register(state, "costly", [](lua_State*) {
      cpu.Advance(4 * kTimeLimitMs);
      return 0;
    });
    lua_pushstring(state, "engine");
    lua_newuserdata(state, 1);
    lua_newtable(state);
    lua_pushstring(state, "__gc");
    lua_pushcfunction(state, Count);
    lua_settable(state, -3);
    lua_setmetatable(state, -2);
    lua_settable(state, LUA_GLOBALSINDEX);
    const std::string code = std::string(kLooping) +
                             "Finalized(function() honest = 1 end) "
                             "Finalized(function() while true do costly() end end)";
    ASSERT_EQ(luaL_loadbuffer(state, code.data(), code.size(), "=engine"), 0);
    ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0);
    s_counted = 0;
    const char* drop = "engine = nil keep = nil";
    ASSERT_EQ(luaL_loadbuffer(state, drop, std::strlen(drop), "=drop"), 0);
    ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0);
    switch (c.where) {
      case Where::kInARun: {
        const char* collect = "collectgarbage()";
        ASSERT_EQ(luaL_loadbuffer(state, collect, std::strlen(collect), "=collect"), 0);
        BudgetedPcall(state, 0, 0);
        break;
      }
      case Where::kOutsideAnyRun: lua_setgcthreshold(state, 0); break;
      case Where::kAsTheStateCloses: break;
    }
    if (c.where != Where::kAsTheStateCloses) {
      EXPECT_EQ(GlobalNumber(state, "honest"), 0);
    }
    lua_close(state);
    EXPECT_EQ(s_counted, 1);
  }
  platform::SetThreadCpuClock(nullptr);
}

// The script's debug hooks stay off in a finalizer, as they always were; the budget looks there nonetheless.
TEST_F(FinalizerBudget, DebugHooksStayOffInFinalizers) {
  static int calls = 0;
  ASSERT_EQ(Run("local p = newproxy(true) getmetatable(p).__gc = function() for i = 1, 1000 do end end p = nil"), "");
  lua_sethook(
      L, [](lua_State*, lua_Debug*) { ++calls; }, LUA_MASKCOUNT, 1);
  calls = 0;
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(calls, 0);
  // The hook is the state's again afterwards.
  ASSERT_EQ(luaL_loadbuffer(L, "local n = 0 for i = 1, 10 do n = n + i end", 42, "=hooked"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_GE(calls, 10);
  lua_sethook(L, nullptr, 0, 0);
}

// The budget is a hook, but no debug hook: a script that sets or clears its debug hook under a budget is still
// stopped by it. Outside any run the debug hook is set as ever.
TEST_F(FinalizerBudget, AScriptsDebugHookNeverLiftsItsBudget) {
  luaopen_debug(L);
  lua_settop(L, 0);
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"the hook cleared", "debug.sethook() while true do end"},
      {"a count hook of its own", "debug.sethook(function() end, '', 1e9) while true do end"},
      {"a line hook of its own", "debug.sethook(function() end, 'l') while true do end"},
      {"cleared in a coroutine",
       "coroutine.resume(coroutine.create(function() debug.sethook() while true do end end)) "
       "while true do end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(Run(c.code).find(kScriptBudgetMessage), std::string::npos);
  }
  const char* code = "debug.sethook(function() hooked = (hooked or 0) + 1 end, '', 1) local n = 0 n = n + 1";
  ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "=free"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_GE(Global("hooked"), 1);
}

// A coroutine made where no budget ran, by a script run outside one, is counted against the run that resumes it:
// a loop in it is stopped as one in the run itself would be.
class ScriptBudgetCoroutines : public FinalizerBudget {};

TEST_F(ScriptBudgetCoroutines, OneMadeOutsideAnyRunIsCountedWhenResumedInOne) {
  const char* made =
      "co = coroutine.create(function() while true do end end) "
      "wrapped = coroutine.wrap(function() while true do end end) "
      "honest = coroutine.create(function() for i = 1, 10 do coroutine.yield(i) end end)";
  ASSERT_EQ(luaL_loadbuffer(L, made, std::strlen(made), "=free"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  const struct {
    const char* what;
    const char* code;
    bool stopped;
  } cases[] = {
      {"resumed", "local ok, e = coroutine.resume(co) error(e, 0)", true},
      {"wrapped", "wrapped()", true},
      {"an honest one yields as ever", "local ok, v = coroutine.resume(honest) assert(ok and v == 1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string failure = Run(c.code);
    EXPECT_EQ(failure.find(kScriptBudgetMessage) != std::string::npos, c.stopped) << failure;
    if (!c.stopped) {
      EXPECT_EQ(failure, "");
    }
  }
  // Resumed outside any run again, it runs as before: the budget's hook looks at nothing there.
  const char* after = "local ok, v = coroutine.resume(honest) assert(ok and v == 2)";
  ASSERT_EQ(luaL_loadbuffer(L, after, std::strlen(after), "=free"), 0);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0);
}

// A coroutine resumed outside any run runs as it would without the budget: a debug hook it sets holds, from one
// resume to the next.
TEST_F(ScriptBudgetCoroutines, OneResumedOutsideAnyRunKeepsItsOwnDebugHook) {
  luaopen_debug(L);
  lua_settop(L, 0);
  // A run first, so the budget's hook is known to the debug library as it is in the program.
  ASSERT_EQ(Run("ran = 1"), "");
  const char* code =
      "hooked = 0 "
      "local co = coroutine.create(function() debug.sethook(function() hooked = hooked + 1 end, '', 1) "
      "coroutine.yield() local n = 0 for i = 1, 10 do n = n + i end end) "
      "assert(coroutine.resume(co)) local before = hooked assert(coroutine.resume(co)) counted = hooked - before";
  ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "=free"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  EXPECT_GE(Global("counted"), 10);
}

}  // namespace budgettest
