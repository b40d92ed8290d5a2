// Lines for standard error while it is a pipe nobody reads, already full: each is handed over at
// once, the end waits for them only until its deadline, and lines past the backlog are dropped;
// once the pipe is read again, every line kept comes out whole and in order, and the next says how
// many were dropped.
#include "platform/standarderror.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace standarderrortest {

using namespace std::chrono_literals;

// Generous: it catches a caller held by the pipe, and measures nothing.
constexpr auto kHeldLimit = 30s;

TEST(StandardErrorThreads, APipeNobodyReadsHoldsNoCallerAndLosesOnlyWhatIsPastTheBacklog) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, '.');
  size_t filled = 0;
  for (ssize_t n; (n = write(ends[1], chunk.data(), chunk.size())) > 0;) filled += size_t(n);
  for (; write(ends[1], ".", 1) == 1;) ++filled;
  fcntl(ends[1], F_SETFL, flags);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(ends[1], STDERR_FILENO), 0);

  // Lines of 100 bytes, three backlogs of them: the writer takes at most one backlog before the
  // pipe holds it, and one more waits.
  const size_t lines = platform::kStandardErrorBacklog * 3 / 100;
  auto line = [](size_t i) {
    std::string text = "line " + std::to_string(i) + " ";
    return text + std::string(99 - text.size(), '-');
  };
  std::atomic<bool> handed{false};
  std::thread caller([&] {
    for (size_t i = 0; i < lines; ++i) platform::TellStandardError(line(i));
    handed = true;
  });
  const auto limit = std::chrono::steady_clock::now() + kHeldLimit;
  while (!handed && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  const bool neverHeld = handed;
  const bool finished = platform::FinishStandardError(std::chrono::steady_clock::now() + 50ms);

  // Read again: what was kept comes out.
  std::string read;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      pollfd ready{ends[0], POLLIN, 0};
      if (poll(&ready, 1, 100) == 1) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        read.append(buffer, size_t(n));
        if (read.find("after\n") != std::string::npos) break;
      } else if (!reading) {
        break;
      }
    }
  });
  caller.join();
  const bool drained = platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit);
  platform::TellStandardError("after");
  const bool afterWritten = platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit);
  reading = false;
  reader.join();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);

  EXPECT_TRUE(neverHeld) << "a line waited for the pipe to be read";
  EXPECT_FALSE(finished) << "the lines cannot have been written while nobody read them";
  EXPECT_TRUE(drained);
  EXPECT_TRUE(afterWritten);
  ASSERT_GE(read.size(), filled);
  std::string said = read.substr(filled);
  size_t kept = 0;
  for (size_t at = 0; said.compare(at, line(kept).size() + 1, line(kept) + "\n") == 0; at += line(kept++).size() + 1) {
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, lines);
  // What waited, and what the writer had taken before the pipe held it.
  EXPECT_LE(kept * 100, 2 * platform::kStandardErrorBacklog);
  const std::string rest = said.substr(kept * 100);
  EXPECT_EQ(rest, "(" + std::to_string(lines - kept) +
                      " earlier line(s) for standard error were dropped: it was not being read)\nafter\n");
}

}  // namespace standarderrortest
