#include "platform/standarderror.h"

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

struct Writer {
  std::mutex mutex;  // never held while writing
  std::condition_variable changed;
  std::string waiting;  // handed over, not yet taken by the thread
  uint64_t handed = 0;  // bytes handed over in all
  uint64_t done = 0;    // bytes the thread has written or given up on
  size_t dropped = 0;   // lines dropped since the last one that fitted
  bool started = false;
  bool noThread = false;
};

// Never destroyed: lines come until the very end of the process, static destructors included,
// and the thread may still be blocked in a write then.
Writer& TheWriter() {
  static Writer* writer = new Writer;
  return *writer;
}

// Blocks as long as the reader wants; only the writer's own thread calls it (or a caller that
// found standard error ready for the bytes).
void WriteAll(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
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
    return;  // closed or gone: nobody will read the rest
  }
}

void Run() {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&] { return !writer.waiting.empty(); });
    std::string text;
    text.swap(writer.waiting);
    lock.unlock();
    WriteAll(text);
    lock.lock();
    writer.done += text.size();
    writer.changed.notify_all();
  }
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

void TellStandardError(const std::string& line) {
  Writer& writer = TheWriter();
  std::string text;
  size_t droppedBefore = 0;
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    if (writer.waiting.size() + line.size() + 1 > kStandardErrorBacklog) {
      ++writer.dropped;
      return;
    }
    droppedBefore = writer.dropped;
    if (writer.dropped > 0) {
      text = "(" + std::to_string(writer.dropped) +
             " earlier line(s) for standard error were dropped: it was not being read)\n";
      writer.dropped = 0;
    }
    text += line;
    text += '\n';
    if (!writer.started && !writer.noThread) {
      try {
        std::thread(Run).detach();
        writer.started = true;
      } catch (const std::system_error&) {
        writer.noThread = true;
      }
    }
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
    WriteAll(text);
    return;
  }
  std::lock_guard<std::mutex> lock(writer.mutex);
  writer.dropped += droppedBefore + 1;
}

bool FinishStandardError(std::chrono::steady_clock::time_point deadline) {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  const uint64_t target = writer.handed;
  return writer.changed.wait_until(lock, deadline, [&] { return writer.done >= target; });
}

}  // namespace platform
