// The process a message box is shown by is closed with the request to end the program, whatever
// the program set up for its own termination signals; a process the program forked outside a box's
// scope is never signalled. Real processes, forked here as the box's toolkit forks its own.
#include "platform/boxprocess.h"

#include "tests/support/childprocess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace boxprocesstest {

using namespace std::chrono_literals;

// Generous: it catches a process that never ends or never answers, and measures nothing.
constexpr auto kPatience = 30s;

// The next byte a child wrote into the pipe, or 0 when none came in time.
char NextByte(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  if (poll(&ready, 1, int(std::chrono::milliseconds(kPatience).count())) != 1 || read(fd, &byte, 1) != 1) return 0;
  return byte;
}

class BoxProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(m_said), 0); }
  void TearDown() override {
    for (pid_t child : {m_outside, m_box})
      if (child > 0) {
        kill(child, SIGKILL);
        testsupport::WaitForChild(child, 5s);
      }
    close(m_said[0]);
    close(m_said[1]);
  }

  // A process that only says what reaches it: it takes SIGTERM and SIGRTMIN as they come, in the
  // order the system delivers them (SIGTERM before SIGRTMIN when both are there), writing "T" or "R"
  // for each; "S" once it is listening.
  pid_t ForkListener() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    sigset_t heard;
    sigemptyset(&heard);
    sigaddset(&heard, SIGTERM);
    sigaddset(&heard, SIGRTMIN);
    sigprocmask(SIG_BLOCK, &heard, nullptr);
    [[maybe_unused]] ssize_t written = write(m_said[1], "S", 1);
    for (;;) {
      const int signal = sigwaitinfo(&heard, nullptr);
      if (signal > 0) written = write(m_said[1], signal == SIGTERM ? "T" : "R", 1);
    }
  }

  // A box's process as the program forks it: from a thread with the termination signals blocked
  // and ignored. It says "B" once it runs its own code, then waits for whatever ends it.
  pid_t ForkBox() {
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    struct sigaction ignore {
    }, kept{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &kept);
    const pid_t pid = fork();
    if (pid == 0) {
      [[maybe_unused]] ssize_t written = write(m_said[1], "B", 1);
      for (;;) pause();
    }
    sigaction(SIGTERM, &kept, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return pid;
  }

  int m_said[2] = {-1, -1};
  pid_t m_outside = 0, m_box = 0;
};

TEST_F(BoxProcess, OnlyTheBoxsOwnProcessIsClosed) {
  // A scope came and went before the program forked the other process.
  { platform::BoxProcessScope done; }
  m_outside = ForkListener();
  ASSERT_GT(m_outside, 0);
  ASSERT_EQ(NextByte(m_said[0]), 'S');
  {
    platform::BoxProcessScope showing;
    m_box = ForkBox();
    ASSERT_GT(m_box, 0);
    // Its code runs after the fork has made it known.
    ASSERT_EQ(NextByte(m_said[0]), 'B');
    EXPECT_EQ(platform::EndBoxProcesses(), 1);
  }
  EXPECT_EQ(testsupport::WaitForChild(m_box, kPatience), -SIGTERM);
  m_box = 0;

  // Anything sent to the other process before this comes before this.
  ASSERT_EQ(kill(m_outside, SIGRTMIN), 0);
  EXPECT_EQ(NextByte(m_said[0]), 'R') << "the process forked outside the box's scope was sent SIGTERM";
  EXPECT_EQ(waitpid(m_outside, nullptr, WNOHANG), 0) << "the process forked outside the box's scope has ended";
}

}  // namespace boxprocesstest
