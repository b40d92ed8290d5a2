#include "platform/boxprocess.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

// The pipe is made once and never closed: a fork may run its handler at any moment.
std::atomic<int> g_pidWrite{-1};
int g_pidRead = -1;
std::atomic<int> g_scopes{0};
std::atomic<pid_t> g_parent{0};
std::mutex g_mutex;  // the pipe's reading end and the list below
std::vector<pid_t> g_known;

// Runs in the new process, where only async-signal-safe calls are allowed.
void OnForkedChild() {
  if (g_scopes.load(std::memory_order_relaxed) <= 0) return;
  int fd = g_pidWrite.load(std::memory_order_relaxed);
  if (fd < 0) return;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(signal, &standard, nullptr);
    sigaddset(&ending, signal);
  }
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have ended between the fork and the line above.
  if (getppid() != g_parent.load(std::memory_order_relaxed)) _exit(1);
  pid_t self = getpid();
  [[maybe_unused]] ssize_t written = write(fd, &self, sizeof self);
}

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    int pair[2];
    if (pipe2(pair, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_pidRead = pair[0];
    g_pidWrite.store(pair[1]);
    pthread_atfork(nullptr, nullptr, OnForkedChild);
  });
}

// Whether `pid` is a live child of this process (its parent field in /proc), so that a number
// taken over by some other process since is never signalled.
bool IsOwnLiveChild(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* file = std::fopen(path, "re");
  if (!file) return false;
  char line[512];
  bool own = false;
  if (std::fgets(line, sizeof line, file)) {
    // "pid (name) state ppid ...": the name may hold spaces and parentheses; the last ')' ends it.
    const char* end = nullptr;
    for (const char* c = line; *c; ++c)
      if (*c == ')') end = c;
    char state = 0;
    int parent = 0;
    own = end && std::sscanf(end + 1, " %c %d", &state, &parent) == 2 && parent == int(getpid()) && state != 'Z';
  }
  std::fclose(file);
  return own;
}

}  // namespace

BoxProcessScope::BoxProcessScope() {
  SetUpOnce();
  g_parent.store(getpid());
  g_scopes.fetch_add(1);
}

BoxProcessScope::~BoxProcessScope() { g_scopes.fetch_sub(1); }

int EndBoxProcesses() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_pidRead < 0) return 0;
  pid_t pid = 0;
  while (read(g_pidRead, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) g_known.push_back(pid);
  int sent = 0;
  std::vector<pid_t> alive;
  for (pid_t known : g_known) {
    if (!IsOwnLiveChild(known)) continue;
    alive.push_back(known);
    if (kill(known, SIGTERM) == 0) ++sent;
  }
  g_known = std::move(alive);
  return sent;
}

}  // namespace platform
