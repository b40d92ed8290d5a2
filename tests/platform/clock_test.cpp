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
// A bound that does not grow with a late tick: once the clock the readings look at has moved a millisecond since the
// last reading, the reading asks the system, so it is the thread's time in whole milliseconds. Only readings due a few
// milliseconds apart, with a millisecond of the thread's work between them, tell a reading that asks at each
// millisecond from one that asks only every few ticks; on a busy machine the ticks a thread sees are often further
// apart, so the readings go on until enough of those have come.
TEST(ThreadCpuClock, ReadingsFollowTheSystemsWithinATick) {
  platform::ThreadCpuClock cpu;
  timespec tick{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &tick);
  // The clock the readings look at: the coarse one, where its ticks are a few milliseconds at most.
  const clockid_t passing = tick.tv_sec == 0 && tick.tv_nsec <= 4000000 ? CLOCK_MONOTONIC_COARSE : CLOCK_MONOTONIC;
  constexpr int64_t kMs = 1000000;
  constexpr int64_t kClose = 10 * kMs;
  constexpr long kCloseWanted = 20;
  const uint32_t start = SystemCpuMs();
  const int64_t startedAt = Nanoseconds(CLOCK_MONOTONIC);
  int64_t worstBeyondCoarse = INT64_MIN, worstLag = 0, worstCoarseBehind = 0;
  long readings = 0, due = 0, close = 0;
  // Where the clock the readings look at and the thread's time stood just after the last reading, and the last due.
  // The first reading is not due: one made before it (another test's) may have asked the system just now.
  int64_t passedAfterLast = INT64_MAX / 2, passedAtLastDue = INT64_MIN / 2, workAtLastDue = 0;
  while ((SystemCpuMs() - start < 200 || close < kCloseWanted) &&
         Nanoseconds(CLOCK_MONOTONIC) - startedAt < 20000 * kMs) {
    const int64_t coarse = Nanoseconds(CLOCK_MONOTONIC_COARSE);
    const int64_t before = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    const int64_t passedBefore = Nanoseconds(passing);
    const uint32_t read = cpu.Milliseconds();
    const int64_t passedAfter = Nanoseconds(passing);
    const int64_t afterNs = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    const uint32_t after = uint32_t(afterNs / kMs);
    const int64_t passed = Nanoseconds(CLOCK_MONOTONIC);
    ++readings;
    ASSERT_LE(int32_t(read - after), 0) << "ahead of the thread's time";
    // The last reading looked at that clock no later than passedAfterLast, this one no earlier than passedBefore.
    if (passedBefore - passedAfterLast >= kMs) {
      ++due;
      ASSERT_GE(int32_t(read - uint32_t(before / kMs)), 0)
          << "a reading " << (passedBefore - passedAfterLast) / 1e6 << " ms after the last one gave " << read
          << " ms; the thread had used " << before / 1e6 << " ms; " << due << " readings due of " << readings;
      close += passedBefore - passedAtLastDue < kClose && before - workAtLastDue >= kMs;
      passedAtLastDue = passedAfter;
      workAtLastDue = afterNs;
    }
    passedAfterLast = passedAfter;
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
  EXPECT_GE(close, kCloseWanted) << "in 20 s, only " << close << " readings were due within " << kClose / kMs
                                 << " ms of the last with a millisecond of work between; " << due << " due of "
                                 << readings;
}

}  // namespace clocktest
