#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The handler may run on any thread at any moment, also while a watch stops: the pipes are
// made once and never closed, so the descriptor it writes to is always the pipe's.
std::atomic<int> g_signalWrite{-1};

struct Watch {
  std::mutex mutex;  // Start, Stop and the early catch
  bool active = false;
  bool ranBefore = false;
  bool caughtEarly = false;
  int signalPipe[2] = {-1, -1};
  int stopPipe[2] = {-1, -1};
  struct sigaction previous[kSignalCount];
  std::thread thread;
};

Watch& TheWatch() {
  static Watch* watch = new Watch;  // handlers may outlive static destruction
  return *watch;
}

void OnSignal(int signal) {
  int saved = errno;
  int fd = g_signalWrite.load(std::memory_order_relaxed);
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request; losing this one changes nothing.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = saved;
}

bool MakePipe(int (&pair)[2], std::string& error) {
  if (pair[0] >= 0) return true;
  if (pipe2(pair, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  error = std::string("pipe: ") + std::strerror(errno);
  pair[0] = pair[1] = -1;
  return false;
}

void Drain(int fd) {
  unsigned char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

void SignalSet(sigset_t& set) {
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
}

// Takes one request out of the signal descriptor; false when none was there.
bool ReadSignalDescriptor(int fd, int& signal) {
  signalfd_siginfo info;
  if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
  signal = static_cast<int>(info.ssi_signo);
  return true;
}

void Run(int signalRead, int stopRead, std::function<void(int)> onRequest) {
  // A parent may start us with these signals blocked, and every thread inherits its creator's
  // mask: then nothing ever runs the handler and the signals wait on the process. This thread
  // blocks them too and reads those through a descriptor. Signals that some other thread
  // takes still come through the handler and the pipe. (Unblocking them here instead is not
  // enough: a runtime that wraps handlers, such as the thread sanitizer's, may hold a signal
  // back on this thread for ever.)
  sigset_t set;
  SignalSet(set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int pendingRead = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  for (;;) {
    pollfd fds[3] = {{signalRead, POLLIN, 0}, {stopRead, POLLIN, 0}, {pendingRead, POLLIN, 0}};
    if (poll(fds, pendingRead >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    unsigned char byte = 0;
    while (read(signalRead, &byte, 1) == 1) onRequest(byte);
    int signal = 0;
    while (pendingRead >= 0 && ReadSignalDescriptor(pendingRead, signal)) onRequest(signal);
  }
  if (pendingRead >= 0) close(pendingRead);
}

}  // namespace

TerminationWatch::~TerminationWatch() { Stop(); }

bool TerminationWatch::Start(std::function<void(int)> onRequest, std::string& error) {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  if (m_running) return true;
  if (watch.active) {
    error = "another watch already takes the termination signals";
    return false;
  }
  if (!MakePipe(watch.signalPipe, error) || !MakePipe(watch.stopPipe, error)) return false;
  // Requests that came while no watch ran were for an earlier run; those the early catch kept
  // before the first watch are this run's.
  if (watch.ranBefore) Drain(watch.signalPipe[0]);
  Drain(watch.stopPipe[0]);
  // As in the early catch: SDL must not take these signals over.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  try {
    watch.thread = std::thread(Run, watch.signalPipe[0], watch.stopPipe[0], std::move(onRequest));
  } catch (const std::system_error& e) {
    error = std::string("thread: ") + e.what();
    return false;
  }
  g_signalWrite.store(watch.signalPipe[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Calls that other threads are blocked in go on after the handler instead of failing.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], &action, &watch.previous[i]);
    // The early catch only bridges the start-up to this watch: once it stops, a signal must
    // end the process by its default action, not land in a pipe nobody reads.
    if (watch.previous[i].sa_handler == OnSignal) watch.previous[i].sa_handler = SIG_DFL;
  }
  watch.active = true;
  watch.ranBefore = true;
  m_running = true;
  return true;
}

void TerminationWatch::Stop() {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  if (!m_running) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &watch.previous[i], nullptr);
  g_signalWrite.store(-1);
  unsigned char stop = 0;
  [[maybe_unused]] ssize_t written = write(watch.stopPipe[1], &stop, 1);
  if (watch.thread.joinable()) watch.thread.join();
  watch.active = false;
  m_running = false;
}

void CatchTerminationSignalsEarly() {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  if (watch.active || watch.ranBefore || watch.caughtEarly) return;
  std::string error;
  if (!MakePipe(watch.signalPipe, error)) return;
  // SDL would otherwise put handlers of its own over these when its event system starts, and
  // turn the signals into a window-close request the game asks about.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  g_signalWrite.store(watch.signalPipe[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
  watch.caughtEarly = true;
}

void TolerateFailedWrites() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
}

void ExitImmediately(int status) { _exit(status); }

void ExitAt(std::chrono::steady_clock::time_point deadline, int status, std::function<void()> onExpired) {
  try {
    std::thread([deadline, status, onExpired = std::move(onExpired)] {
      std::this_thread::sleep_until(deadline);
      if (onExpired) onExpired();
      ExitImmediately(status);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the end goes on unguarded, as it would have without this call.
  }
}

}  // namespace platform
