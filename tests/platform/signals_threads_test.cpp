// Termination signals at the edges of a watch's life: one that comes before the first watch
// starts, one the parent left blocked, and one after the watch stopped. Each case runs in a
// child process of its own, since the handlers and the mask belong to the whole process.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace signalsthreadstest {

// Long enough for a signal to reach the watch's thread on a loaded machine; a case that expects
// nothing to arrive waits it out.
constexpr auto kArrival = std::chrono::seconds(5);

// Starts a watch (the signal sent before or after it starts) and exits with the number of the
// signal the watch reported, or 1 when none came in time.
[[noreturn]] void ExitWithReportedSignal(bool killBeforeWatch) {
  if (killBeforeWatch) kill(getpid(), SIGTERM);
  platform::TerminationWatch watch;
  std::string error;
  if (!watch.Start([](int signal) { std::_Exit(signal); }, error)) std::_Exit(2);
  if (!killBeforeWatch) kill(getpid(), SIGTERM);
  std::this_thread::sleep_for(kArrival);
  std::_Exit(1);
}

TEST(TerminationSignals, ReachTheWatchAcrossItsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool early;    // the early catch runs first
    bool blocked;  // the signals start out blocked in the threads the process makes
    bool killBeforeWatch;
  };
  // A blocked signal sent before any handler would end a process whose runtime keeps a thread
  // of its own unblocked (the thread sanitizer's): without the early catch it comes after Start.
  const Case cases[] = {
      {"before the watch, caught early", true, false, true},
      {"blocked by the parent", false, true, false},
      {"blocked and before the watch, caught early", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      if (c.blocked) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
      }
      if (c.early) platform::CatchTerminationSignalsEarly();
      ExitWithReportedSignal(c.killBeforeWatch);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(SIGTERM), "");
  }
}

// Without the early catch a signal before the watch ends the process the default way; after a
// watch stopped the default comes back, also when the early catch was what the watch found.
TEST(TerminationSignals, OutsideAWatchEndTheProcessByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "caught early, then a watch ran" : "no watch yet");
    auto run = [&] {
      if (early) {
        platform::CatchTerminationSignalsEarly();
        platform::TerminationWatch watch;
        std::string error;
        if (!watch.Start([](int) {}, error)) std::_Exit(2);
        watch.Stop();
      }
      kill(getpid(), SIGTERM);
      std::this_thread::sleep_for(kArrival);
      std::_Exit(1);
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGTERM), "");
  }
}

}  // namespace signalsthreadstest
