// After a termination signal's quit was taken, the program has what is left of the signal's time to end itself, or
// the forced exit ends it: a run then (a page closing, the finalizers of a state closing) is stopped once it has
// taken half of that time, so the end always keeps the other half. The signal takes its real route: raised, heard by
// the host's watch and taken by the event pump.
#include "script/budget.h"

#include "core/eventpump.h"
#include "core/host.h"
#include "core/platform.h"
#include "platform/clock.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "tests/core/hostfixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>

namespace budgetthreadstest {

// One costly step of a script: the processor clock the test moves goes on by this much.
constexpr uint32_t kStepMs = 10;
platform::VirtualClock* g_cpu = nullptr;

class ScriptBudgetAfterTheQuit : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    g_cpu = &m_cpu;
    platform::SetThreadCpuClock(&m_cpu);
  }
  void TearDown() override {
    delete m_app;
    platform::SetThreadCpuClock(nullptr);
    g_cpu = nullptr;
    HostFixture::TearDown();
  }

  // Starts the host, raises SIGTERM and pumps until the quit is taken; whether it was.
  bool TakeTheQuit() {
    m_app = new TPlatform(TPlatformHost::Create(nullptr, nullptr, "", 1, true));
    m_app->CreateMainWindow();
    m_app->InitSound();
    TInputEvent event{};
    m_app->GetEvent(event);  // the first call's pause
    if (raise(SIGTERM) != 0) return false;
    // Within the watch's own limit, so a pump that never answers fails here instead of having the process ended.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminationAnswerMs / 2);
    do m_app->GetEvent(event);
    while (event.type != kEventQuit && std::chrono::steady_clock::now() < end);
    return event.type == kEventQuit;
  }

  platform::VirtualClock m_cpu;
  TPlatform* m_app = nullptr;
};

TEST_F(ScriptBudgetAfterTheQuit, ARunAfterTheQuitIsStoppedOnceItHasTakenHalfOfTheTimeLeft) {
  ASSERT_TRUE(TakeTheQuit());
  ASSERT_FALSE(IsTerminationPending());
  // Read before each run: what the run itself finds left is no more.
  const int left = TerminationTimeLeftMs();
  ASSERT_GT(left, int(10 * kStepMs));
  lua_State* L = lua_open();
  luaopen_base(L);
  lua_settop(L, 0);
  lua_register(L, "costly", [](lua_State*) {
    g_cpu->Advance(kStepMs);
    return 0;
  });
  const struct {
    const char* what;
    std::string code;
    bool stops;
  } cases[] = {
      {"costly steps for ever", "while true do costly() end", true},
      // Well short of half of what is left, whatever time the test itself takes meanwhile.
      {"costly steps for a third of the time left",
       "for i = 1, " + std::to_string(left / 3 / kStepMs) + " do costly() end", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t start = m_cpu.Milliseconds();
    ASSERT_EQ(luaL_loadbuffer(L, c.code.data(), c.code.size(), "=after"), 0);
    const int status = BudgetedPcall(L, 0, 0);
    EXPECT_EQ(status != 0, c.stops) << (status != 0 ? lua_tostring(L, -1) : "");
    if (status != 0) {
      EXPECT_STREQ(lua_tostring(L, -1), kScriptBudgetMessage);
    }
    lua_settop(L, 0);
    // Stopped within a few steps past half of it, never running on to the end of it.
    if (c.stops) {
      EXPECT_LE(m_cpu.Milliseconds() - start, uint32_t(left / 2) + 3 * kStepMs);
    }
  }
  lua_close(L);
}

}  // namespace budgetthreadstest
