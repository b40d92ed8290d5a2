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
#include <cstring>
#include <string>

namespace budgettest {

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

// A processor clock the test moves: a costly call takes the time it is given, every read is counted.
class CountingClock final : public platform::Clock {
 public:
  uint32_t Milliseconds() override {
    ++m_reads;
    return m_now;
  }
  void Sleep(uint32_t ms) override { m_now += ms; }
  uint32_t m_now = 0;
  long m_reads = 0;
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
    if (!ran) EXPECT_TRUE(IsScriptBudgetError(L, -1)) << lua_tostring(L, -1);
    lua_settop(L, 0);
    return ran;
  }
  double Global(const char* name) {
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }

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
  constexpr int kRounds = 200;  // three instructions each: the global, the call, the loop
  g_costMs = kScriptSlowLookMs;
  ASSERT_TRUE(Run("local before = reads() for i = 1, " + std::to_string(kRounds) +
                  " do costly() end looks = reads() - before"));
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

}  // namespace budgettest
