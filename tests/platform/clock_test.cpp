#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// The system is asked only now and then, yet a reading is never ahead of the thread's time and never more than a
// few milliseconds behind it, while the thread works: a tick of the coarse clock or two, whose ticks come late on a
// busy virtual machine.
TEST(ThreadCpuClock, ReadingsFollowTheSystemsWithinAFewMilliseconds) {
  platform::ThreadCpuClock cpu;
  const uint32_t start = SystemCpuMs();
  int32_t worst = 0;
  long readings = 0;
  while (SystemCpuMs() - start < 200) {
    const uint32_t before = SystemCpuMs();
    const uint32_t read = cpu.Milliseconds();
    const uint32_t after = SystemCpuMs();
    ++readings;
    ASSERT_LE(int32_t(read - after), 0) << "ahead of the thread's time";
    worst = std::max(worst, int32_t(before - read));
  }
  EXPECT_LE(worst, 25) << "behind by " << worst << " ms over " << readings << " readings";
}

}  // namespace clocktest
