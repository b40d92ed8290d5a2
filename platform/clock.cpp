#include "platform/clock.h"

#include <pthread.h>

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

namespace {

// The thread's processor clock is a system call on Linux (a microsecond or more on a virtual machine), against a
// few nanoseconds for the coarse monotonic clock, read in user space: the budget of a script asks for the
// time every few hundred instructions. A thread never runs for longer than the time that passes, so its processor
// time moved by less than the monotonic clock did: until that says a millisecond has passed, the last reading
// stands. The coarse clock moves in ticks, and within one tick it says nothing has passed: the reading may then
// be behind by a tick, or a little more when ticks come late, which it is used for only when a tick is a few
// milliseconds at most.
constexpr int64_t kCpuReadEveryNs = 1000000;
constexpr long kCoarseTickAtMostNs = 4000000;

struct tCpuReading {
  int64_t passedAtNs = INT64_MIN / 2;
  uint32_t ms = 0;
};

thread_local tCpuReading t_lastCpuReading;

clockid_t PassingClock() {
  static const clockid_t id = [] {
    // A child of fork() starts its processor time afresh: the reading its parent's thread left would run ahead.
    pthread_atfork(nullptr, nullptr, [] { t_lastCpuReading = tCpuReading{}; });
    timespec tick{};
    return clock_getres(CLOCK_MONOTONIC_COARSE, &tick) == 0 && tick.tv_sec == 0 && tick.tv_nsec <= kCoarseTickAtMostNs
               ? CLOCK_MONOTONIC_COARSE
               : CLOCK_MONOTONIC;
  }();
  return id;
}

int64_t Nanoseconds(const timespec& ts) { return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

uint32_t ReadThreadCpuMilliseconds() {
  timespec ts{};
  clock_gettime(PassingClock(), &ts);
  const int64_t passed = Nanoseconds(ts);
  tCpuReading& last = t_lastCpuReading;
  if (passed - last.passedAtNs < kCpuReadEveryNs) return last.ms;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  last.passedAtNs = passed;
  last.ms =
      static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  return last.ms;
}

}  // namespace

uint32_t ThreadCpuClock::Milliseconds() { return ReadThreadCpuMilliseconds(); }

void ThreadCpuClock::Sleep(uint32_t ms) { SystemClock().Sleep(ms); }

namespace {
std::atomic<Clock*> g_clock{nullptr};
std::atomic<Clock*> g_cpuClock{nullptr};

// Never destroyed: scripts still run during static destruction (a scene torn down at exit closes its
// state, and its finalizers run under a budget that reads the processor clock).
SystemClock& DefaultClock() {
  static SystemClock* clock = new SystemClock;
  return *clock;
}

ThreadCpuClock& DefaultThreadCpuClock() {
  static ThreadCpuClock* clock = new ThreadCpuClock;
  return *clock;
}
}  // namespace

Clock& GetClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : DefaultClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

Clock& GetThreadCpuClock() {
  Clock* clock = g_cpuClock.load(std::memory_order_acquire);
  return clock ? *clock : DefaultThreadCpuClock();
}

void SetThreadCpuClock(Clock* clock) { g_cpuClock.store(clock, std::memory_order_release); }

uint32_t ThreadCpuMilliseconds() {
  if (Clock* clock = g_cpuClock.load(std::memory_order_acquire)) return clock->Milliseconds();
  return ReadThreadCpuMilliseconds();
}

}  // namespace platform
