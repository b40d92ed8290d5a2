#include "platform/standarderror.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Why lines were dropped, for the line that says so: each true for whatever standard error is.
constexpr const char* kStalledReason = "it took nothing for 500 ms";
constexpr const char* kNoThreadReason = "it was not ready for them, and no thread could wait for it";
static_assert(kStandardErrorStall == std::chrono::milliseconds(500), "kStalledReason names the stall");

struct Writer {
  std::mutex mutex;  // never held while writing
  std::condition_variable changed;
  std::string waiting;  // handed over, not yet taken by the thread
  uint64_t handed = 0;  // bytes handed over in all
  uint64_t done = 0;    // bytes the thread has written or given up on
  size_t dropped = 0;   // lines dropped since that was last said
  const char* why = kStalledReason;
  bool writing = false;            // the thread is in a write
  Clock::time_point pieceStarted;  // when that write began
  bool started = false;
  bool noThread = false;
};

// Never destroyed: lines come until the very end of the process, static destructors included,
// and the thread may still be blocked in a write then.
Writer& TheWriter() {
  static Writer* writer = new Writer;
  return *writer;
}

// Blocks as long as the reader wants; false when standard error is closed or gone, so nobody will
// read the rest.
bool WriteAll(const char* text, size_t size) {
  size_t at = 0;
  while (at < size) {
    const ssize_t written = ::write(STDERR_FILENO, text + at, size - at);
    if (written > 0) {
      at += size_t(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone who shares the descriptor made it non-blocking: wait here instead.
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return false;
  }
  return true;
}

// How much of `text` from `at` goes in one write: no more than a pipe takes whole, so each write
// that ends shows that standard error is taking bytes; ended at a line's end where one is in it,
// so lines of other writers to the same pipe fall between lines.
size_t PieceSize(const std::string& text, size_t at) {
  const size_t most = std::min(text.size() - at, size_t(PIPE_BUF));
  if (at + most == text.size()) return most;
  const size_t lineEnd = text.rfind('\n', at + most - 1);
  return lineEnd != std::string::npos && lineEnd >= at ? lineEnd + 1 - at : most;
}

void Run() {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  // Two strings take turns: the one written last takes the next lines, so they seldom need to grow it.
  std::string text;
  for (;;) {
    writer.changed.wait(lock, [&] { return !writer.waiting.empty(); });
    text.clear();
    text.swap(writer.waiting);
    bool open = true;
    for (size_t at = 0; at < text.size();) {
      const size_t piece = open ? PieceSize(text, at) : text.size() - at;
      writer.writing = open;
      writer.pieceStarted = Clock::now();
      lock.unlock();
      if (open) open = WriteAll(text.data() + at, piece);
      lock.lock();
      at += piece;
      writer.done += piece;
      writer.writing = false;
      writer.changed.notify_all();
    }
  }
}

std::string DroppedNote(const Writer& writer) {
  return "(" + std::to_string(writer.dropped) + " line(s) for standard error were dropped here: " + writer.why + ")\n";
}

// The head and the tail of a line too long for the backlog, the cut told in between.
std::string Cut(const std::string& line) {
  if (line.size() <= kStandardErrorLongestLine) return line;
  const size_t tail = kStandardErrorLongestLine / 8;
  std::string cut = " [... " + std::to_string(line.size()) + " bytes, cut ...] ";
  // Both cuts fall between characters: a UTF-8 sequence split there would leave bytes a reader
  // cannot show, and the line's end is usually the part that says what went wrong.
  auto continues = [&](size_t at) { return (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80; };
  size_t head = kStandardErrorLongestLine - tail - cut.size();
  while (head > 0 && continues(head)) --head;
  size_t tailStart = line.size() - tail;
  while (tailStart < line.size() && continues(tailStart)) ++tailStart;
  return line.substr(0, head) + cut + line.substr(tailStart);
}

}  // namespace

void KeepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: this one, since those below it are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void TellStandardError(const std::string& whole) {
  Writer& writer = TheWriter();
  const std::string line = Cut(whole);
  std::string text;
  size_t droppedBefore = 0;
  {
    std::unique_lock<std::mutex> lock(writer.mutex);
    if (!writer.started && !writer.noThread) {
      try {
        std::thread(Run).detach();
        writer.started = true;
      } catch (const std::system_error&) {
        writer.noThread = true;
      }
    }
    // Room for the line and for the note of lines dropped before it, which may come first.
    auto needed = [&] { return line.size() + 1 + (writer.dropped > 0 ? DroppedNote(writer).size() : 0); };
    while (writer.started && writer.waiting.size() + needed() > kStandardErrorBacklog) {
      // Standard error takes bytes: the line waits for room. It has taken nothing for a while: dropped.
      const Clock::time_point now = Clock::now();
      if (writer.writing && now - writer.pieceStarted >= kStandardErrorStall) {
        ++writer.dropped;
        writer.why = kStalledReason;
        return;
      }
      writer.changed.wait_until(lock,
                                writer.writing ? writer.pieceStarted + kStandardErrorStall : now + kStandardErrorStall);
    }
    droppedBefore = writer.dropped;
    if (writer.dropped > 0) {
      text = DroppedNote(writer);
      writer.dropped = 0;
    }
    text += line;
    text += '\n';
    if (writer.started) {
      writer.waiting += text;
      writer.handed += text.size();
      writer.changed.notify_all();
      return;
    }
  }
  // Without a thread: written only when standard error takes it at once, else dropped.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) && text.size() <= size_t(PIPE_BUF)) {
    WriteAll(text.data(), text.size());
    return;
  }
  std::lock_guard<std::mutex> lock(writer.mutex);
  writer.dropped += droppedBefore + 1;
  writer.why = kNoThreadReason;
}

bool FinishStandardError(Clock::time_point deadline) {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  // The last word on what was dropped goes past the bound: it is short, and nothing comes after it.
  if (writer.dropped > 0 && writer.started) {
    const std::string note = DroppedNote(writer);
    writer.dropped = 0;
    writer.waiting += note;
    writer.handed += note.size();
    writer.changed.notify_all();
  }
  const uint64_t target = writer.handed;
  return writer.changed.wait_until(lock, deadline, [&] { return writer.done >= target; });
}

}  // namespace platform
