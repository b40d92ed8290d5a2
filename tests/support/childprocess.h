// Starting a program as a child process and waiting for its end, for tests that run the shipped
// program itself. POSIX only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Starts argv[0] (a path) in `folder` with extra environment entries ("NAME=value") over this
// process's own; its process id. With `errorFile` its standard error goes to that file (else to
// `errorDescriptor` when one is given), and to `outputDescriptor` its standard output; with a
// `fileSizeLimit` of 0 or more it may write no file past that many bytes (ulimit -f). The child
// is killed when the thread that started it ends, so a test process ended from outside (a time
// limit's kill) leaves no program or X server behind; start it from the thread that outlives it.
inline pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        const std::filesystem::path& folder, const std::filesystem::path& errorFile = {},
                        long long fileSizeLimit = -1, int errorDescriptor = -1, int outputDescriptor = -1,
                        long long runAs = -1, const std::vector<int>& closedDescriptors = {}) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(123);
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  if (fileSizeLimit >= 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
  }
  if (!errorFile.empty()) {
    int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(125);
    close(fd);
  } else if (errorDescriptor >= 0 && dup2(errorDescriptor, 2) < 0) {
    _exit(125);
  }
  if (outputDescriptor >= 0 && dup2(outputDescriptor, 1) < 0) _exit(125);
  for (int fd : closedDescriptors) close(fd);
  // As another user (and that user's group alone): the death signal goes with the change, and is
  // asked for again.
  if (runAs >= 0 && (setgroups(0, nullptr) != 0 || setresgid(gid_t(runAs), gid_t(runAs), gid_t(runAs)) != 0 ||
                     setresuid(uid_t(runAs), uid_t(runAs), uid_t(runAs)) != 0 ||
                     prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
    _exit(122);
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

constexpr int kChildStillRunning = -1000;

// The child's exit status, minus the signal's number when a signal ended it, or
// kChildStillRunning when it did not end in time.
inline int WaitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= end) return kChildStillRunning;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A child process ended with the test that started it, on every path: killed and waited for as
// this goes, unless it was seen to end.
class ScopedChild {
 public:
  explicit ScopedChild(pid_t pid) : m_pid(pid) {}
  ~ScopedChild() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    WaitForChild(m_pid, std::chrono::seconds(5));
  }
  ScopedChild(const ScopedChild&) = delete;
  ScopedChild& operator=(const ScopedChild&) = delete;

  // Its status (as WaitForChild gives it) once it has ended, waiting up to the timeout for that.
  int Wait(std::chrono::milliseconds timeout) {
    if (m_pid > 0) {
      m_status = WaitForChild(m_pid, timeout);
      if (m_status != kChildStillRunning) m_pid = 0;
    }
    return m_status;
  }
  bool Running() { return Wait(std::chrono::milliseconds(0)) == kChildStillRunning; }

 private:
  pid_t m_pid;
  int m_status = kChildStillRunning;
};

}  // namespace testsupport
