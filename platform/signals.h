#pragma once
// Requests from outside the process to end it: SIGTERM (kill, timeout, a system shutdown),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal or the session going away). The
// handlers only write the signal's number into a pipe; a thread of the watch's own reads it
// and runs the callback there, so the callback may lock, log and wait.

#include <chrono>
#include <functional>
#include <string>

namespace platform {

class TerminationWatch {
 public:
  TerminationWatch() = default;
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // Installs the handlers and starts the thread. One watch runs per process: false (with the
  // reason in `error`) while another runs, or when the pipe or the thread cannot be made.
  bool Start(std::function<void(int signal)> onRequest, std::string& error);
  // Puts the handlers found at Start back and waits for the thread, a running callback included.
  void Stop();
  bool IsRunning() const { return m_running; }

 private:
  bool m_running = false;
};

// Called first thing in the process: a termination signal that comes before the first watch
// starts is kept for it, instead of ending the process at once by the signal's default action
// (no settings saved, a status other than 0). Does nothing once a watch has run.
void CatchTerminationSignalsEarly();

// A write past the process's file-size limit (`ulimit -f`) fails with EFBIG, as a full disk's
// does, instead of ending the process by SIGXFSZ with the file half-written and its temporary
// copy left behind; a write to a pipe nobody reads (standard error of a launcher that went away)
// fails with EPIPE instead of ending the process by SIGPIPE before it saved. A handler that does
// nothing rather than the signals ignored: programs this one starts get the default actions back
// at their exec.
void TolerateFailedWrites();

// Ends the process at once with the status: no destructors, no exit handlers, other threads
// stopped wherever they are. Files written by rename stay whole; anything half-written in
// place does not, so callers use it only where waiting longer is worse.
[[noreturn]] void ExitImmediately(int status);

// Ends the process with the status at the deadline unless it has ended by itself before: a
// thread of its own waits, runs `onExpired` (a last log line) and calls ExitImmediately. For
// the very end of a process only: nothing can call it off.
void ExitAt(std::chrono::steady_clock::time_point deadline, int status, std::function<void()> onExpired);

}  // namespace platform
