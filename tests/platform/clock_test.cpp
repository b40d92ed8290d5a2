#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <time.h>

namespace clocktest {

TEST(VirtualClock, SleepAdvancesTimeInstantlyAndWrapsLikeUnsigned32) {
  struct Case {
    uint32_t start;
    uint32_t sleep;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 16, 16},
      {1000, 250, 1250},
      {0xFFFFFFF0u, 0x20, 0x10},  // ~49.7 days: time wraps and differences stay right
  };
  for (const Case& c : cases) {
    platform::VirtualClock clock(c.start);
    uint32_t before = clock.Milliseconds();
    clock.Sleep(c.sleep);
    EXPECT_EQ(clock.Milliseconds(), c.expected) << c.start;
    EXPECT_EQ(clock.Milliseconds() - before, c.sleep) << c.start;
  }
}

TEST(Clock, InstalledClockIsWhatEveryoneReadsUntilRemoved) {
  platform::VirtualClock clock(5000);
  platform::SetClock(&clock);
  EXPECT_EQ(platform::GetClock().Milliseconds(), 5000u);
  platform::GetClock().Sleep(40);
  EXPECT_EQ(clock.Milliseconds(), 5040u);
  clock.Set(7);
  EXPECT_EQ(platform::GetClock().Milliseconds(), 7u);
  platform::SetClock(nullptr);
  EXPECT_NE(&platform::GetClock(), static_cast<platform::Clock*>(&clock));
}

TEST(SystemClock, NeverRunsBackwards) {
  platform::SystemClock clock;
  uint32_t previous = clock.Milliseconds();
  for (int i = 0; i < 1000; ++i) {
    uint32_t now = clock.Milliseconds();
    EXPECT_LT(now - previous, 1000u);  // unsigned: a step back would be a huge difference
    previous = now;
  }
}

// Waiting costs the thread no processor time; working does.
TEST(ThreadCpuClock, CountsTheThreadsWorkNotItsWaiting) {
  platform::ThreadCpuClock cpu;
  platform::SystemClock wall;
  uint32_t before = cpu.Milliseconds();
  wall.Sleep(300);
  EXPECT_LT(cpu.Milliseconds() - before, 100u);

  before = cpu.Milliseconds();
  const uint32_t started = wall.Milliseconds();
  volatile uint64_t sink = 0;
  while (cpu.Milliseconds() - before < 30 && wall.Milliseconds() - started < 10000) sink = sink + 1;
  EXPECT_GE(cpu.Milliseconds() - before, 30u);
}

// The thread's processor time straight from the system, in milliseconds.
uint32_t SystemCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

int64_t Nanoseconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The system is asked only now and then, yet a reading is never ahead of the thread's time and never behind it by
// more than the time since the coarse clock last said a millisecond had passed: as far as the coarse clock is behind
// the monotonic one (a tick at most, unless a tick comes late), the millisecond it must pass, and the rounding to
// whole milliseconds. How far behind the coarse clock is, is measured at each reading, so a late tick on a busy
// machine moves the bound with it.
TEST(ThreadCpuClock, ReadingsFollowTheSystemsWithinATick) {
  platform::ThreadCpuClock cpu;
  timespec tick{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &tick);
  constexpr int64_t kMs = 1000000;
  const uint32_t start = SystemCpuMs();
  int64_t worstBeyondCoarse = INT64_MIN, worstLag = 0, worstCoarseBehind = 0;
  long readings = 0;
  while (SystemCpuMs() - start < 200) {
    const int64_t coarse = Nanoseconds(CLOCK_MONOTONIC_COARSE);
    const int64_t before = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    const uint32_t read = cpu.Milliseconds();
    const uint32_t after = SystemCpuMs();
    const int64_t passed = Nanoseconds(CLOCK_MONOTONIC);
    ++readings;
    ASSERT_LE(int32_t(read - after), 0) << "ahead of the thread's time";
    // The coarse clock the reading looked at was no further behind than this.
    const int64_t coarseBehind = passed - coarse;
    const int64_t lag = before - int64_t(read) * kMs;
    worstLag = std::max(worstLag, lag);
    worstCoarseBehind = std::max(worstCoarseBehind, coarseBehind);
    worstBeyondCoarse = std::max(worstBeyondCoarse, lag - coarseBehind);
  }
  // A tenth of a millisecond for the two clocks' rates, which the system may tune apart by a few parts in ten thousand.
  EXPECT_LT(worstBeyondCoarse, 2 * kMs + kMs / 10)
      << "behind by up to " << worstLag / 1e6 << " ms, the coarse clock (ticks of " << tick.tv_nsec / 1e6
      << " ms) by up to " << worstCoarseBehind / 1e6 << " ms, over " << readings << " readings";
}

}  // namespace clocktest
