#pragma once
// A message box may be shown by a process of its own, forked from the program (SDL's X11 box
// is). Such a process would inherit what the program set up for itself: termination signals
// blocked or sent into the termination watch's pipe, so it ignores SIGTERM and SIGINT, and
// nothing that ends it with the program. While a scope below is alive, a process forked by any
// thread gets the default action of SIGTERM, SIGINT and SIGHUP back, unblocked, dies with the
// thread that forked it, and is known to EndBoxProcesses.

#include <sys/types.h>

namespace platform {

class BoxProcessScope {
 public:
  BoxProcessScope();
  ~BoxProcessScope();
  BoxProcessScope(const BoxProcessScope&) = delete;
  BoxProcessScope& operator=(const BoxProcessScope&) = delete;
};

// Sends SIGTERM to every process forked under a scope that is still a child of this one, which
// closes its box; the thread showing the box then gets its answer and goes on. Callable from
// any thread. Returns how many were sent the signal.
int EndBoxProcesses();

}  // namespace platform
