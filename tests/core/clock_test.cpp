#include "core/clock.h"

#include <gtest/gtest.h>

#include "core/platform.h"
#include "platform/clock.h"

namespace clocktest {

// Installs virtual time for the application timer; nothing moves unless the test says so.
class ClockTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetClock(&m_time); }
  void TearDown() override { platform::SetClock(nullptr); }
  void Advance(uint32_t ms) { m_time.Advance(ms); }

  platform::VirtualClock m_time{123456};
};

TEST_F(ClockTest, TheApplicationTimerFollowsThePlatformClock) {
  uint32_t before = AppTimeNow();
  Advance(40);
  EXPECT_EQ(AppTimeNow() - before, 40u);
  EXPECT_EQ(TPlatform::GetTimer() - before, 40u);
}

TEST_F(ClockTest, ANewClockReadsZeroUntilStarted) {
  TClock clock;
  EXPECT_TRUE(clock.IsPaused());
  Advance(1000);
  EXPECT_EQ(clock.GetTime(), 0u);
  EXPECT_EQ(clock.Start(), 0u);  // the first start sets the time to 0
  EXPECT_EQ(clock.GetTime(), 0u);
  Advance(250);
  EXPECT_EQ(clock.GetTime(), 250u);
  EXPECT_EQ(clock.Start(), 0u);  // already running: nothing
  EXPECT_EQ(clock.GetTime(), 250u);
}

TEST_F(ClockTest, PauseAndResumeHideThePausedTime) {
  TClock clock;
  clock.Start();
  Advance(100);
  EXPECT_FALSE(clock.Pause());
  EXPECT_TRUE(clock.Pause());  // already paused
  Advance(500);
  EXPECT_EQ(clock.GetTime(), 100u);
  EXPECT_EQ(clock.Start(), 500u);  // the length of the pause
  EXPECT_EQ(clock.GetTime(), 100u);
  Advance(30);
  EXPECT_EQ(clock.GetTime(), 130u);  // 500 ms behind the application timer's advance of 630
  clock.Pause();
  Advance(70);
  EXPECT_EQ(clock.Resume(), 70u);
  Advance(1);
  EXPECT_EQ(clock.GetTime(), 131u);
}

TEST_F(ClockTest, SetTimeAndReset) {
  TClock clock;
  clock.Start();
  Advance(10);
  EXPECT_EQ(clock.SetTime(5000), 5000u);
  Advance(20);
  EXPECT_EQ(clock.GetTime(), 5020u);

  clock.Pause();
  EXPECT_EQ(clock.SetTime(7), 7u);  // paused stays paused, showing the new time
  Advance(20);
  EXPECT_EQ(clock.GetTime(), 7u);
  EXPECT_EQ(clock.Start(), 20u);  // the pause counts from the moment the time was set
  Advance(3);
  EXPECT_EQ(clock.GetTime(), 10u);

  clock.Reset();
  EXPECT_TRUE(clock.IsPaused());
  Advance(99);
  EXPECT_EQ(clock.GetTime(), 0u);
  EXPECT_EQ(clock.Start(), 99u);
  EXPECT_EQ(clock.GetTime(), 0u);  // resumes from 0
  Advance(5);
  EXPECT_EQ(clock.GetTime(), 5u);
}

TEST_F(ClockTest, TimeWrapsLikeTheTimer) {
  m_time.Set(0xFFFFFF00u);
  TClock clock;
  clock.Start();
  Advance(0x200);
  EXPECT_EQ(clock.GetTime(), 0x200u);
}

}  // namespace clocktest
