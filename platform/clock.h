#pragma once
// Time for the whole program: unsigned 32-bit milliseconds that wrap after ~49 days,
// so callers must compare with unsigned differences (now - then), never with "<".

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale; only differences mean anything.
  virtual uint32_t Milliseconds() = 0;
  // Blocks the calling thread for about `ms` milliseconds (a test clock just advances).
  virtual void Sleep(uint32_t ms) = 0;
};

// CLOCK_MONOTONIC, unaffected by changes of the wall clock.
class SystemClock final : public Clock {
 public:
  uint32_t Milliseconds() override;
  void Sleep(uint32_t ms) override;
};

// Deterministic time for tests: nothing moves unless a test (or a Sleep) moves it.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint32_t start = 0) : m_now(start) {}
  uint32_t Milliseconds() override { return m_now.load(); }
  void Sleep(uint32_t ms) override { Advance(ms); }
  void Advance(uint32_t ms) { m_now.fetch_add(ms); }
  void Set(uint32_t ms) { m_now.store(ms); }

 private:
  std::atomic<uint32_t> m_now;
};

// The processor time the calling thread has used (CLOCK_THREAD_CPUTIME_ID): it stands still while the
// thread waits, is descheduled or the whole process is stopped, so a busy or stopped machine does not
// make work look longer than it was. The system is asked at most once for each millisecond the monotonic clock
// moves, so a reading may lag by up to a few milliseconds. Sleep blocks as the system clock's does (and uses no
// processor time).
class ThreadCpuClock final : public Clock {
 public:
  uint32_t Milliseconds() override;
  void Sleep(uint32_t ms) override;
};

// The clock every subsystem reads. SetClock(nullptr) goes back to the system clock;
// the caller keeps ownership of an installed clock and must outlive its use.
Clock& GetClock();
void SetClock(Clock* clock);

// The processor-time clock of the calling thread, for bounds on work rather than on waiting; tests install a
// virtual one the same way.
Clock& GetThreadCpuClock();
void SetThreadCpuClock(Clock* clock);
// GetThreadCpuClock().Milliseconds() without the call through the interface when no other clock is installed: for
// a caller that asks after every few native calls of a script.
uint32_t ThreadCpuMilliseconds();

}  // namespace platform
