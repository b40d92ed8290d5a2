// Lines for standard error, with standard error a file, a pipe read at once, a pipe read slowly, a
// pipe already full that nobody reads, and a socket (which the end cannot make bigger); in this
// process, and in runs of their own that end as a run ends. Whatever takes the lines gets every one,
// whole and in order; only a standard error that takes nothing loses lines: each is handed over
// without holding the caller past the stall, the end waits for them only until its deadline, lines
// past the backlog are dropped, and every drop is told once, with its count, where the lines would
// have stood, by a note that reaches whoever reads on once the run has ended. A line too long for
// the backlog is cut, and says so, instead of being dropped.
#include "platform/standarderror.h"

#include "tests/support/childprocess.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace standarderrortest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: it catches a caller held by the pipe, and measures nothing.
constexpr auto kHeldLimit = 30s;

const std::string kDroppedNote = " line(s) for standard error were dropped here: it took nothing for 500 ms)\n";

// Line i of a run: 100 bytes with its line feed (or `length`), numbered so that a loss or a swap shows.
std::string Line(size_t i, size_t length = 100) {
  const std::string text = "line " + std::to_string(i) + " ";
  return text + std::string(length - 1 - text.size(), '-');
}

// What came out of a run of Line(0), Line(1), ..., with notes of drops among them: each note must
// count exactly the lines missing where it stands.
struct Tally {
  size_t arrived = 0;  // lines that came whole
  size_t told = 0;     // lines the notes say were dropped
  size_t cut = 0;      // lines cut short, each counted by the note after it
  std::string fault;   // what did not add up, and where; empty when all did
};

Tally TallyLines(const std::string& said, size_t length = 100) {
  static const std::string noteStart = " line(s) for standard error were dropped here: ";
  Tally tally;
  for (size_t at = 0; at < said.size();) {
    const size_t next = tally.arrived + tally.told;
    if (said.compare(at, length, Line(next, length) + "\n") == 0) {
      ++tally.arrived;
      at += length;
      continue;
    }
    // A line cut short by the end of a run: the note after it begins a line of its own.
    const size_t cut = said[at] == '(' ? at : said.find("\n(", at);
    const size_t number = cut == at ? at + 1 : cut + 2;
    const size_t numberEnd = said.find(noteStart, number);
    const size_t end = said.find(")\n", numberEnd);
    if (cut == std::string::npos || numberEnd == std::string::npos || end == std::string::npos ||
        said.find('\n', number) < end ||
        (cut != at && Line(next, length).compare(0, cut - at, said, at, cut - at) != 0)) {
      tally.fault =
          "line " + std::to_string(next) + " expected at byte " + std::to_string(at) + ": " + said.substr(at, 200);
      return tally;
    }
    const std::string count = said.substr(number, numberEnd - number);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) {
      tally.fault = "a note without its count at byte " + std::to_string(at) + ": " + said.substr(at, 200);
      return tally;
    }
    tally.told += std::stoul(count);
    tally.cut += cut != at;
    at = end + 2;
  }
  return tally;
}

// How many of Line(0), Line(1), ... `said` begins with, whole and in order.
size_t LinesAtStart(const std::string& said) {
  size_t kept = 0;
  for (size_t at = 0; said.compare(at, 100, Line(kept) + "\n") == 0; at += 100) ++kept;
  return kept;
}

// Standard error sent to `fd` while it lives, then back to where it went before.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(int fd) : m_saved(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StandardErrorTo() {
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int m_saved;
};

// A pipe whose reading end a thread of its own reads once Start is called, each read after `pause`;
// what it read, once it has seen `last`, the writing end is closed or the limit has passed.
class PipeReader {
 public:
  explicit PipeReader(std::chrono::milliseconds pause = 0ms, size_t readSize = 65536) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    m_read = ends[0];
    m_write = ends[1];
    m_pause = pause;
    m_readSize = readSize;
    // A test that fails may leave lines the writer still writes here when the pipe is closed: they
    // are lost, and must not end the test program.
    signal(SIGPIPE, SIG_IGN);
  }
  ~PipeReader() {
    Stop();
    if (m_read >= 0) close(m_read);
    if (m_write >= 0) close(m_write);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  int Writing() const { return m_write; }

  // Fills the pipe up while nobody reads it; how many bytes it took.
  size_t Fill() {
    const int flags = fcntl(m_write, F_GETFL);
    fcntl(m_write, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, '.');
    size_t filled = 0;
    for (ssize_t n; (n = write(m_write, chunk.data(), chunk.size())) > 0;) filled += size_t(n);
    for (; write(m_write, ".", 1) == 1;) ++filled;
    fcntl(m_write, F_SETFL, flags);
    return filled;
  }

  void Start(const std::string& last) {
    m_thread = std::thread([this, last] {
      std::string buffer(m_readSize, '\0');
      const auto limit = std::chrono::steady_clock::now() + kHeldLimit;
      while (!m_stop && std::chrono::steady_clock::now() < limit) {
        pollfd ready{m_read, POLLIN, 0};
        if (poll(&ready, 1, 20) != 1) continue;
        const ssize_t n = ::read(m_read, buffer.data(), buffer.size());
        if (n <= 0) break;
        m_said.append(buffer.data(), size_t(n));
        m_readSoFar += size_t(n);
        if (m_said.size() >= last.size() && m_said.compare(m_said.size() - last.size(), last.size(), last) == 0) break;
        if (m_pause > 0ms) std::this_thread::sleep_for(m_pause);
      }
    });
  }

  // Waits for the reader's end; what it read.
  const std::string& Said() {
    if (m_thread.joinable()) m_thread.join();
    return m_said;
  }

  size_t ReadSoFar() const { return m_readSoFar; }

  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  int m_read = -1;
  int m_write = -1;
  std::chrono::milliseconds m_pause{0};
  size_t m_readSize = 65536;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_readSoFar{0};
  std::thread m_thread;
  std::string m_said;
};

// Whatever takes the lines gets them all, in order, with no word of a drop: a file (on a machine as
// busy as it likes), a pipe read as fast as it fills, and a pipe read a piece at a time, slower than the
// lines come but never stopping for the stall.
TEST(StandardErrorThreads, WhatTakesTheLinesGetsEveryOne) {
  testsupport::TempFolder folder("mg_stderr_");
  const struct {
    const char* name;
    size_t lines;
    bool file;
    std::chrono::milliseconds pause;  // between the reads of the pipe
    size_t readSize;
  } cases[] = {
      {"a file", 100000, true, 0ms, 0},
      {"a pipe read at once", 10000, false, 0ms, 65536},
      {"a pipe read 4 KB every 20 ms", platform::kStandardErrorBacklog * 3 / 100, false, 20ms, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    const fs::path file = folder.Root() / "stderr.txt";
    PipeReader pipe(c.pause, c.readSize);
    const int fd = c.file ? open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : pipe.Writing();
    ASSERT_GE(fd, 0);
    bool finished = false;
    {
      StandardErrorTo redirected(fd);
      if (!c.file) pipe.Start("end\n");
      for (size_t i = 0; i < c.lines; ++i) platform::TellStandardError(Line(i));
      platform::TellStandardError("end");
      finished = platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit);
    }
    if (c.file) close(fd);
    EXPECT_TRUE(finished);
    const std::string said = c.file ? testsupport::ReadFileBytes(file) : pipe.Said();
    const size_t kept = LinesAtStart(said);
    EXPECT_EQ(kept, c.lines) << said.substr(kept * 100, 300);
    EXPECT_EQ(said.substr(kept * 100, 300), "end\n");
  }
}

// As long as the end of a run waits for standard error.
constexpr auto kRunEndWait = 1000ms;
constexpr const char* kBurstVariable = "MG_STDERR_BURST";

// The run of the next test, in a process of its own: a burst of lines for standard error, then the
// end's wait for it, then the end.
TEST(StandardErrorBurstChild, HandsItsLinesAndEnds) {
  const char* lines = std::getenv(kBurstVariable);
  if (!lines) GTEST_SKIP() << "run by StandardErrorThreads.ABurstToASlowReaderArrivesOrIsToldOfOnceTheRunHasEnded";
  for (size_t i = 0, count = std::strtoul(lines, nullptr, 10); i < count; ++i) platform::TellStandardError(Line(i));
  platform::FinishStandardError(std::chrono::steady_clock::now() + kRunEndWait);
}

// A burst far past the backlog, to a reader that takes 1 KB at a time, slower than the stall allows:
// once the run has ended and the reader has read all there is, every line has come or a note has
// counted it where it was dropped.
TEST(StandardErrorThreads, ABurstToASlowReaderArrivesOrIsToldOfOnceTheRunHasEnded) {
  constexpr size_t kBurst = 2000;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const auto pause : {150ms, 600ms}) {
    SCOPED_TRACE(pause.count());
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Slow while the run lasts; once it has ended, what is left in the pipe is read at once.
    std::atomic<bool> ended{false};
    std::string said;
    std::thread reader([&] {
      char buffer[1024];
      for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, size_t(n));
        if (!ended) std::this_thread::sleep_for(pause);
      }
    });
    int status = testsupport::kChildStillRunning;
    {
      const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
      testsupport::ScopedChild run(testsupport::SpawnChild(
          {self, "--gtest_filter=StandardErrorBurstChild.HandsItsLinesAndEnds"},
          {std::string(kBurstVariable) + "=" + std::to_string(kBurst)}, {}, {}, -1, ends[1], nowhere));
      close(ends[1]);
      close(nowhere);
      status = run.Wait(kHeldLimit);
    }
    ended = true;
    reader.join();
    close(ends[0]);
    EXPECT_EQ(status, 0);
    const Tally tally = TallyLines(said);
    EXPECT_EQ(tally.fault, "");
    EXPECT_EQ(tally.arrived + tally.told, kBurst) << tally.arrived << " came, " << tally.told << " told of";
  }
}

constexpr const char* kFirstLinesVariable = "MG_STDERR_FIRST_LINES";
// Two backlogs of lines of the longest length.
constexpr size_t kFirstLines = 2 * platform::kStandardErrorBacklog / platform::kStandardErrorLongestLine;

// The run of the next test, in a process of its own: two backlogs of lines handed at once from its
// start, then the end's wait. The thread that writes them is not let run (or seldom, where this
// process may not fix its priority) before the first backlog is full.
TEST(StandardErrorFirstLinesChild, HandsTwoBacklogsAtOnceAndEnds) {
  if (!std::getenv(kFirstLinesVariable))
    GTEST_SKIP() << "run by StandardErrorThreads.NoLineIsDroppedBeforeTheWriterHasFirstRun";
  // The thread, started by the first line, shares this one's processor and its fixed priority (where
  // this process may take one): it runs only once this one waits. Elsewhere a batch thread at least
  // does not take the processor from this one as it wakes.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  const sched_param lowest{1};
  const sched_param none{};
  if (sched_setscheduler(0, SCHED_FIFO, &lowest) != 0) sched_setscheduler(0, SCHED_BATCH, &none);
  for (size_t i = 0; i < kFirstLines; ++i) platform::TellStandardError(Line(i, platform::kStandardErrorLongestLine));
  platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit);
}

// A line that finds the backlog full before the writer's thread has first run waits for it, into a
// file that takes everything: a thread yet to start is no standard error that takes nothing.
TEST(StandardErrorThreads, NoLineIsDroppedBeforeTheWriterHasFirstRun) {
  testsupport::TempFolder folder("mg_stderr_");
  const fs::path file = folder.Root() / "stderr.txt";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  testsupport::ScopedChild run(
      testsupport::SpawnChild({self, "--gtest_filter=StandardErrorFirstLinesChild.HandsTwoBacklogsAtOnceAndEnds"},
                              {std::string(kFirstLinesVariable) + "=1"}, {}, file, -1, -1, nowhere));
  close(nowhere);
  EXPECT_EQ(run.Wait(kHeldLimit), 0);
  const Tally tally = TallyLines(testsupport::ReadFileBytes(file), platform::kStandardErrorLongestLine);
  EXPECT_EQ(tally.fault, "");
  EXPECT_EQ(tally.arrived, kFirstLines);
  EXPECT_EQ(tally.told, 0u);
}

class StandardErrorNobodyReads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    m_filled = m_pipe.Fill();
    m_redirected.emplace(m_pipe.Writing());
  }
  void TearDown() override {
    m_pipe.Stop();
    m_redirected.reset();
  }

  // Three backlogs of lines from a thread of their own: the writer takes at most one backlog before
  // the pipe holds it, and one more waits; whether the thread was done within the limit.
  bool HandThreeBacklogs() {
    std::atomic<bool> handed{false};
    std::thread caller([&] {
      for (size_t i = 0; i < Lines(); ++i) platform::TellStandardError(Line(i));
      handed = true;
    });
    const auto limit = std::chrono::steady_clock::now() + kHeldLimit;
    while (!handed && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    const bool done = handed;
    caller.join();
    return done;
  }
  static size_t Lines() { return platform::kStandardErrorBacklog * 3 / 100; }

  // What came out after the bytes that filled the pipe, once it is read until `last`.
  std::string ReadUntil(const std::string& last) {
    m_pipe.Start(last);
    const std::string said = m_pipe.Said();
    return said.size() >= m_filled ? said.substr(m_filled) : std::string();
  }

  PipeReader m_pipe;
  size_t m_filled = 0;
  std::optional<StandardErrorTo> m_redirected;
};

// Once the pipe is read again, the lines kept come out whole and in order; the first line that fits
// says how many were dropped, and only that one.
TEST_F(StandardErrorNobodyReads, TheFirstLineThatFitsAgainTellsTheDropOnce) {
  EXPECT_TRUE(HandThreeBacklogs()) << "a line waited for the pipe to be read";
  m_pipe.Start("again\n");
  // Until the writer's first write since has ended: standard error takes bytes again.
  const auto limit = std::chrono::steady_clock::now() + kHeldLimit;
  while (m_pipe.ReadSoFar() <= m_filled && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  platform::TellStandardError("after");
  platform::TellStandardError("again");
  EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
  const std::string all = m_pipe.Said();
  ASSERT_GE(all.size(), m_filled);
  const std::string said = all.substr(m_filled);
  const size_t kept = LinesAtStart(said);
  EXPECT_GT(kept, 0u);
  // What waited, and what the writer had taken before the pipe held it.
  EXPECT_LE(kept * 100, 2 * platform::kStandardErrorBacklog);
  EXPECT_EQ(said.substr(kept * 100, 300), "(" + std::to_string(Lines() - kept) + kDroppedNote + "after\nagain\n");
}

// Nobody reads the pipe: the end waits only until its deadline, then puts what waits into the pipe,
// made big enough to take it, for whoever reads the pipe once the run is gone, and tells the drop
// last. A line after the end comes after that note, and the note does not come again.
TEST_F(StandardErrorNobodyReads, TheEndTellsTheDropWhenNoLineCameAfterIt) {
  EXPECT_TRUE(HandThreeBacklogs()) << "a line waited for the pipe to be read";
  const auto before = std::chrono::steady_clock::now();
  platform::FinishStandardError(before + 50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, kHeldLimit);
  platform::TellStandardError("after");
  const std::string said = ReadUntil("after\n");
  const size_t kept = LinesAtStart(said);
  EXPECT_GT(kept, 0u);
  ASSERT_GE(said.size(), kept * 100 + 6);
  const Tally tally = TallyLines(said.substr(0, said.size() - 6));
  EXPECT_EQ(tally.fault, "");
  EXPECT_EQ(tally.arrived + tally.told, Lines()) << tally.arrived << " came, " << tally.told << " told of";
  EXPECT_EQ(said.compare(said.size() - 8, 8, ")\nafter\n"), 0) << "the drop is not told last";
}

// Lines of every length about a pipe's whole write, handed together while the writer is held by a
// full pipe, so that one write's pieces hold several: once the pipe is read, each comes whole and
// in order. Every pair of the lengths where a piece's end may fall, then seeded random lines.
TEST(StandardErrorThreads, LinesOfAnyLengthHandedTogetherComeWholeAndInOrder) {
  const size_t whole = PIPE_BUF;
  const std::vector<size_t> lengths = {
      0, 1, 2, 99, whole - 2, whole - 1, whole, whole + 1, 2 * whole - 1, 2 * whole, 2 * whole + 1};
  const unsigned seed = unsigned(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (const size_t first : lengths)
    for (const size_t second : lengths)
      if (first != second) {
        lines.push_back(std::string(first, 'a'));
        lines.push_back(std::string(second, 'b'));
      }
  for (size_t i = 0; i < 200; ++i) {
    const size_t length = random() % 2 ? lengths[random() % lengths.size()] : random() % (3 * whole);
    lines.push_back(std::to_string(i) + std::string(length, char('c' + i % 20)));
  }
  // Runs that the backlog takes whole, so no line waits for room in a pipe nobody reads.
  std::string expected;
  size_t runStart = 0;
  for (size_t i = 0; i <= lines.size(); ++i) {
    if (i < lines.size() && expected.size() + lines[i].size() + 1 < platform::kStandardErrorBacklog / 2) {
      expected += lines[i] + "\n";
      continue;
    }
    SCOPED_TRACE("lines " + std::to_string(runStart) + " to " + std::to_string(i));
    PipeReader pipe;
    const size_t filled = pipe.Fill();
    {
      StandardErrorTo redirected(pipe.Writing());
      for (size_t j = runStart; j < i; ++j) platform::TellStandardError(lines[j]);
      platform::TellStandardError("end");
      pipe.Start("end\n");
      EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    }
    const std::string said = pipe.Said();
    ASSERT_EQ(said.size(), filled + expected.size() + 4);
    const size_t wrong =
        std::mismatch(expected.begin(), expected.end(), said.begin() + long(filled)).first - expected.begin();
    ASSERT_EQ(wrong, expected.size()) << "line "
                                      << std::count(expected.begin(), expected.begin() + long(wrong), '\n') + runStart;
    expected.clear();
    runStart = i;
    if (i < lines.size()) --i;
  }
}

// A standard error that cannot be made bigger (a socket), read 1 KB at a time, slower than the stall
// allows, or not at all, until the end has given up: the end waits no longer than its deadline, the
// lines it gave up on are counted where they stopped, along with the drops before, and a line after
// the end comes after that note, without another.
TEST(StandardErrorThreads, WhatTheEndGivesUpOnIsCountedWhereTheLinesStop) {
  constexpr size_t kBurst = 2000;
  const struct {
    bool readDuringTheRun;
    size_t length;  // a line longer than a pipe's whole write is cut by the end in the middle
  } cases[] = {{true, 100}, {false, 100}, {false, PIPE_BUF + 904}};
  for (const auto& [readDuringTheRun, length] : cases) {
    SCOPED_TRACE(readDuringTheRun ? "read slowly" : "not read");
    SCOPED_TRACE(length);
    ASSERT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::atomic<bool> ended{false};
    std::string said;
    std::thread reader([&] {
      char buffer[1024];
      const auto limit = std::chrono::steady_clock::now() + 2 * kHeldLimit;
      while (said.size() < 6 || said.compare(said.size() - 6, 6, "after\n") != 0) {
        if (std::chrono::steady_clock::now() > limit) return;
        if (!readDuringTheRun && !ended) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        pollfd ready{ends[1], POLLIN, 0};
        if (poll(&ready, 1, 20) != 1) continue;
        const ssize_t n = read(ends[1], buffer, sizeof buffer);
        if (n <= 0) return;
        said.append(buffer, size_t(n));
        if (!ended) std::this_thread::sleep_for(150ms);
      }
    });
    {
      StandardErrorTo redirected(ends[0]);
      for (size_t i = 0; i < kBurst; ++i) platform::TellStandardError(Line(i, length));
      const auto before = std::chrono::steady_clock::now();
      EXPECT_FALSE(platform::FinishStandardError(before + 200ms));
      EXPECT_LT(std::chrono::steady_clock::now() - before, kHeldLimit);
      ended = true;
      platform::TellStandardError("after");
      EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    }
    reader.join();
    close(ends[0]);
    close(ends[1]);
    ASSERT_GE(said.size(), 6u);
    const Tally tally = TallyLines(said.substr(0, said.size() - 6), length);
    EXPECT_EQ(tally.fault, "");
    EXPECT_EQ(tally.arrived + tally.told, kBurst) << tally.arrived << " came, " << tally.told << " told of";
    EXPECT_NE(said.find(" were dropped here: the run ended before it took them)\n"), std::string::npos);
    EXPECT_LE(tally.cut, 1u) << "only the end cuts a line short";
  }
}

// A line as long as the longest goes whole; one byte longer, or far longer than the backlog, it is
// cut to the longest, its start and its end kept, and says how long it was.
TEST(StandardErrorThreads, ALineTooLongIsCutAndSaysSo) {
  testsupport::TempFolder folder("mg_stderr_");
  const size_t longest = platform::kStandardErrorLongestLine;
  for (const size_t length : {longest - 1, longest, longest + 1, size_t(70000), 3 * platform::kStandardErrorBacklog}) {
    SCOPED_TRACE(length);
    const std::string line = "HEAD" + std::string(length - 8, 'z') + "TAIL";
    const fs::path file = folder.Root() / "stderr.txt";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      StandardErrorTo redirected(fd);
      platform::TellStandardError(line);
      platform::TellStandardError("next");
      EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    }
    close(fd);
    const std::string said = testsupport::ReadFileBytes(file);
    if (length <= longest) {
      EXPECT_EQ(said, line + "\nnext\n");
      continue;
    }
    const std::string cut = " [... " + std::to_string(length) + " bytes, cut ...] ";
    ASSERT_EQ(said.size(), longest + 1 + 5) << said.substr(0, 100);
    EXPECT_EQ(said.compare(0, 5, "HEADz"), 0);
    EXPECT_NE(said.find("z" + cut + "z"), std::string::npos);
    EXPECT_EQ(said.substr(longest - 5), "zTAIL\nnext\n");
  }
}

// Whole UTF-8 sequences: how many bytes of `text` from `at` form one, 0 where none starts there.
size_t SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const size_t length = byte(at) < 0x80 ? 1 : byte(at) >= 0xF0 ? 4 : byte(at) >= 0xE0 ? 3 : byte(at) >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

// A cut line of letters of two, three or four bytes, shifted by zero to three bytes, is whole UTF-8
// on both sides of the cut, and no longer than the longest.
TEST(StandardErrorThreads, ALineCutFallsBetweenLetters) {
  testsupport::TempFolder folder("mg_stderr_");
  const size_t longest = platform::kStandardErrorLongestLine;
  for (const std::string letter : {"\u00e9", "\u20ac", "\U0001F600"}) {
    for (size_t shift = 0; shift < 4; ++shift) {
      SCOPED_TRACE(letter.size());
      SCOPED_TRACE(shift);
      std::string line(shift, 'a');
      while (line.size() < 70000) line += letter;
      const fs::path file = folder.Root() / "stderr.txt";
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      {
        StandardErrorTo redirected(fd);
        platform::TellStandardError(line);
        EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
      }
      close(fd);
      const std::string said = testsupport::ReadFileBytes(file);
      EXPECT_LE(said.size(), longest + 1);
      size_t at = 0;
      for (size_t length; at < said.size() && (length = SequenceAt(said, at)) > 0;) at += length;
      EXPECT_EQ(at, said.size()) << "not whole UTF-8 at byte " << at;
      const std::string cut = " [... " + std::to_string(line.size()) + " bytes, cut ...] ";
      EXPECT_NE(said.find(letter + cut + letter), std::string::npos);
    }
  }
}

// Fills a socket or pipe until a write would wait; how many bytes it took.
size_t FillUp(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, '.');
  size_t filled = 0;
  for (ssize_t n; (n = write(fd, chunk.data(), chunk.size())) > 0;) filled += size_t(n);
  for (; write(fd, ".", 1) == 1;) ++filled;
  fcntl(fd, F_SETFL, flags);
  return filled;
}

// The end gives up while the write in hand holds every byte of a line but its line feed (a line one
// byte longer than a pipe's whole write goes in two): that line is not counted as given up on, and
// the note's own line feed ends it. Standard error is a socket, which the end cannot make bigger,
// full before the lines come. A round where the writer had not yet begun the line when the end gave
// up shows nothing of this, and is run again.
TEST(StandardErrorThreads, ALineAllOutButItsLineFeedIsNotCountedAsGivenUpOn) {
  constexpr size_t kLines = 3;
  const size_t length = PIPE_BUF + 1;
  const std::string expected = Line(0, length) + "\n(" + std::to_string(kLines - 1) +
                               " line(s) for standard error were dropped here: the run ended before it took them)\n" +
                               "after\n";
  bool begun = false;
  for (int round = 0; !begun && round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const size_t filled = FillUp(ends[0]);
    std::atomic<bool> ended{false};
    std::string said;
    std::thread reader([&] {
      char buffer[4096];
      const auto limit = std::chrono::steady_clock::now() + 2 * kHeldLimit;
      while (said.size() < filled + 6 || said.compare(said.size() - 6, 6, "after\n") != 0) {
        if (std::chrono::steady_clock::now() > limit) return;
        if (!ended) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        pollfd ready{ends[1], POLLIN, 0};
        if (poll(&ready, 1, 20) != 1) continue;
        const ssize_t n = read(ends[1], buffer, sizeof buffer);
        if (n <= 0) return;
        said.append(buffer, size_t(n));
      }
    });
    {
      StandardErrorTo redirected(ends[0]);
      for (size_t i = 0; i < kLines; ++i) platform::TellStandardError(Line(i, length));
      EXPECT_FALSE(platform::FinishStandardError(std::chrono::steady_clock::now() + 200ms));
      ended = true;
      platform::TellStandardError("after");
      EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    }
    reader.join();
    close(ends[0]);
    close(ends[1]);
    ASSERT_GE(said.size(), filled);
    const std::string rest = said.substr(filled);
    begun = rest.compare(0, length - 1, Line(0, length)) == 0;
    if (begun) {
      EXPECT_EQ(rest, expected);
    }
  }
  EXPECT_TRUE(begun) << "the writer never began the first line before the end gave up";
}

// Nobody reads the pipe until the run has ended, and the end's deadline passes with the pipe full and
// what waits as much as the backlog holds: the end makes the pipe big enough for it, though each write
// takes a page of the pipe even when it is shorter, so whoever reads once the run is gone reads every
// line, and no word of a drop. Many short lines, and lines one byte longer than half a page (each its
// own write, two bytes short of two in a page). The pipe is made smaller first, as a system short of
// pipe memory makes it.
TEST(StandardErrorThreads, APipeReadOnlyOnceTheRunHasEndedGetsEveryLineThatWaited) {
  const size_t half = 4096 / 2;
  const struct {
    size_t length;
    size_t lines;  // as many as the write in hand and the backlog hold
  } cases[] = {{100, 1 + platform::kStandardErrorBacklog / 100},
               {half + 1, 1 + platform::kStandardErrorBacklog / (half + 1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    PipeReader pipe;
    ASSERT_GE(fcntl(pipe.Writing(), F_SETPIPE_SZ, 32 * 1024), 0);
    const size_t filled = pipe.Fill();
    std::string expected;
    {
      StandardErrorTo redirected(pipe.Writing());
      for (size_t i = 0; i < c.lines; ++i) {
        platform::TellStandardError(Line(i, c.length));
        expected += Line(i, c.length) + "\n";
      }
      EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + 100ms));
      platform::TellStandardError("after");
      expected += "after\n";
      pipe.Start("after\n");
      EXPECT_TRUE(platform::FinishStandardError(std::chrono::steady_clock::now() + kHeldLimit));
    }
    const std::string said = pipe.Said();
    ASSERT_GE(said.size(), filled);
    const std::string rest = said.substr(filled);
    const Tally tally = TallyLines(rest.substr(0, rest.size() - 6), c.length);
    EXPECT_EQ(tally.arrived, c.lines) << tally.told << " told of: " << tally.fault;
    const size_t same =
        size_t(std::mismatch(rest.begin(), rest.end(), expected.begin(), expected.end()).first - rest.begin());
    EXPECT_EQ(same, expected.size()) << "from byte " << same << ": " << rest.substr(same, 200);
  }
}

}  // namespace standarderrortest
