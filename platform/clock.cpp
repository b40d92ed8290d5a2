#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

uint32_t SystemClock::Milliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncation to 32 bits is the wrap-around every caller is written for.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SystemClock::Sleep(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint32_t ThreadCpuClock::Milliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void ThreadCpuClock::Sleep(uint32_t ms) { SystemClock().Sleep(ms); }

namespace {
// Made on first use and never destroyed: scripts still run while static objects are torn down (a
// room's state closed at exit runs its finalizers under a budget that reads the clock).
Clock& SystemDefault() {
  static Clock* clock = new SystemClock;
  return *clock;
}
std::atomic<Clock*> g_clock{nullptr};
Clock& ThreadCpuDefault() {
  static Clock* clock = new ThreadCpuClock;
  return *clock;
}
std::atomic<Clock*> g_cpuClock{nullptr};
}  // namespace

Clock& GetClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : SystemDefault();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

Clock& GetThreadCpuClock() {
  Clock* clock = g_cpuClock.load(std::memory_order_acquire);
  return clock ? *clock : ThreadCpuDefault();
}

void SetThreadCpuClock(Clock* clock) { g_cpuClock.store(clock, std::memory_order_release); }

}  // namespace platform
