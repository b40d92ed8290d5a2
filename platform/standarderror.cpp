#include "platform/standarderror.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Why lines were dropped, for the line that says so: each true for whatever standard error is.
constexpr const char* kStalledReason = "it took nothing for 500 ms";
constexpr const char* kNoThreadReason = "it was not ready for them, and no thread could wait for it";
constexpr const char* kEndedReason = "the run ended before it took them";
static_assert(kStandardErrorStall == std::chrono::milliseconds(500), "kStalledReason names the stall");

// How long past the end's deadline the thread may take to put what waits into a pipe made big
// enough for it: a moment's work, given the time a busy machine may take to let the thread run.
constexpr std::chrono::milliseconds kIntoTheGrownPipe{250};

// Where a line or a note ends in the text that holds it; a note also says how many lines it tells
// of and why, so that what the end gives up on can be counted, notes and lines alike.
struct Mark {
  size_t end = 0;
  size_t told = 0;  // 0: a line
  const char* why = nullptr;
};

struct Writer {
  std::mutex mutex;  // never held while writing
  std::condition_variable changed;
  // Handed over, not yet taken by the thread. Notes of drops stand among the lines, where the lines
  // they tell of would have been, but take no room of the backlog: a note that waited for room would
  // wait behind the very lines that keep standard error from taking it, and be lost with them.
  std::string waiting;
  std::vector<Mark> waitingMarks;
  size_t waitingLines = 0;  // bytes of lines in `waiting`, notes not counted
  // Taken by the thread; written up to `at`, and up to `at + piece` once the write in hand ends.
  // Only the thread changes the text, and only while it holds the mutex: it reads the text without.
  std::string taken;
  std::vector<Mark> takenMarks;
  size_t at = 0;
  size_t piece = 0;
  size_t end = 0;       // where the thread stops in `taken`: its size, unless the end gave up on the rest
  uint64_t handed = 0;  // bytes handed over in all
  uint64_t done = 0;    // bytes the thread has written or given up on
  size_t dropped = 0;   // lines dropped since that was last said
  const char* why = kStalledReason;
  bool writing = false;            // the thread is in a write standard error has still to take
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
size_t PieceSize(const std::string& text, size_t at, size_t end) {
  const size_t most = std::min(end - at, size_t(PIPE_BUF));
  if (at + most == end) return most;
  const size_t lineEnd = text.rfind('\n', at + most - 1);
  return lineEnd != std::string::npos && lineEnd >= at ? lineEnd + 1 - at : most;
}

void Run() {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&] { return !writer.waiting.empty(); });
    // Two strings take turns: the one written last takes the next lines, so they seldom need to grow it.
    writer.taken.clear();
    writer.taken.swap(writer.waiting);
    writer.takenMarks.clear();
    writer.takenMarks.swap(writer.waitingMarks);
    writer.waitingLines = 0;
    writer.at = 0;
    writer.end = writer.taken.size();
    bool open = true;
    while (writer.at < writer.end) {
      const size_t at = writer.at;
      const size_t piece = open ? PieceSize(writer.taken, at, writer.end) : writer.end - at;
      writer.piece = piece;
      writer.writing = open;
      writer.pieceStarted = Clock::now();
      lock.unlock();
      if (open) open = WriteAll(writer.taken.data() + at, piece);
      lock.lock();
      writer.at += piece;
      writer.piece = 0;
      writer.done += piece;
      writer.writing = false;
      writer.changed.notify_all();
    }
  }
}

std::string Note(size_t lines, const char* why) {
  return "(" + std::to_string(lines) + " line(s) for standard error were dropped here: " + why + ")\n";
}

// Puts a note of lines dropped among what waits, where those lines would have been.
void AddNote(Writer& writer, const std::string& note, size_t lines, const char* why) {
  writer.waiting += note;
  writer.waitingMarks.push_back({writer.waiting.size(), lines, why});
  writer.handed += note.size();
}

// Lets a pipe take at once what waits by making it bigger: then a reader who reads on after the run
// has ended still reads it, where otherwise it would be lost with the run. Each write takes a page
// of the pipe's even when it is shorter, hence twice the bytes. Whether the pipe was made bigger;
// refused (a pipe may not grow past what the system lets it hold), what waits is given up on.
bool MakeRoomInThePipeFor(uint64_t bytes) {
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
  const int size = ::fcntl(STDERR_FILENO, F_GETPIPE_SZ);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (size <= 0 || page <= 0) return false;
  const uint64_t wanted = uint64_t(size) + 2 * bytes + 4 * uint64_t(page);
  return wanted <= uint64_t(INT_MAX) && ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, int(wanted)) >= 0;
}

// Gives up on every line not yet written (the write in hand may still end) and puts the notes that
// count them, and the drops not yet told, where the lines stopped.
void GiveUp(Writer& writer) {
  const size_t stop = std::min(writer.end, writer.at + writer.piece);
  size_t stalled = writer.dropped;
  size_t ended = 0;
  bool midLine = false;
  // What lies between `from` and `to`; a line that ends past `to` was given up on before.
  auto count = [&](const std::vector<Mark>& marks, size_t from, size_t to) {
    size_t start = 0;
    for (const Mark& mark : marks) {
      if (mark.end > from && mark.end <= to) {
        if (mark.told == 0) {
          midLine = midLine || start < from;
          // All of it out but its line feed: the note's own ends it.
          if (mark.end > from + 1 || start >= from) ++ended;
        } else {
          (mark.why == kEndedReason ? ended : stalled) += mark.told;
        }
      }
      start = mark.end;
    }
  };
  count(writer.takenMarks, stop, writer.end);
  count(writer.waitingMarks, 0, writer.waiting.size());
  writer.done += (writer.end - stop) + writer.waiting.size();
  writer.end = stop;
  writer.waiting.clear();
  writer.waitingMarks.clear();
  writer.waitingLines = 0;
  writer.dropped = 0;
  // A line cut off in the middle (it counts as given up on): the note still begins a line of its own.
  const std::string cut = midLine ? "\n" : "";
  if (stalled > 0) AddNote(writer, cut + Note(stalled, kStalledReason), stalled, kStalledReason);
  if (ended > 0) AddNote(writer, (stalled > 0 ? "" : cut) + Note(ended, kEndedReason), ended, kEndedReason);
  writer.changed.notify_all();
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
    while (writer.started && writer.waitingLines + line.size() + 1 > kStandardErrorBacklog) {
      // Standard error takes bytes: the line waits for room. It has taken nothing for a while: dropped.
      // The thread not yet in a write is no sign of a standard error that takes nothing.
      const Clock::time_point now = Clock::now();
      if (writer.writing && now - writer.pieceStarted >= kStandardErrorStall) {
        ++writer.dropped;
        writer.why = kStalledReason;
        return;
      }
      writer.changed.wait_until(lock,
                                writer.writing ? writer.pieceStarted + kStandardErrorStall : now + kStandardErrorStall);
    }
    if (writer.started) {
      if (writer.dropped > 0) AddNote(writer, Note(writer.dropped, writer.why), writer.dropped, writer.why);
      writer.dropped = 0;
      writer.waiting += line;
      writer.waiting += '\n';
      writer.waitingMarks.push_back({writer.waiting.size(), 0, nullptr});
      writer.waitingLines += line.size() + 1;
      writer.handed += line.size() + 1;
      writer.changed.notify_all();
      return;
    }
    droppedBefore = writer.dropped;
    if (writer.dropped > 0) text = Note(writer.dropped, writer.why);
    writer.dropped = 0;
    text += line;
    text += '\n';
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
  if (!writer.started) return true;
  // Lines dropped since the last one that fit: no line may come after them to carry their note.
  if (writer.dropped > 0) {
    AddNote(writer, Note(writer.dropped, writer.why), writer.dropped, writer.why);
    writer.dropped = 0;
    writer.changed.notify_all();
  }
  const auto allDone = [&, target = writer.handed] { return writer.done >= target; };
  if (writer.changed.wait_until(lock, deadline, allDone)) return true;
  // Not read in time. A pipe made big enough takes what waits at once, for whoever reads on after
  // the run; the thread needs only a moment for that.
  const Clock::time_point lastMoment = Clock::now() + kIntoTheGrownPipe;
  const bool grown = MakeRoomInThePipeFor(writer.handed - writer.done);
  if (grown && writer.changed.wait_until(lock, lastMoment, allDone)) return true;
  GiveUp(writer);
  if (grown) writer.changed.wait_until(lock, lastMoment, [&, target = writer.handed] { return writer.done >= target; });
  return false;
}

}  // namespace platform
