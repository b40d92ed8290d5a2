// TClock: a pausable millisecond clock on the application timer (TPlatform::GetTimer).
#pragma once

#include <cstdint>

// The application time in milliseconds, the base of every TClock and untimed TAnimTask.
uint32_t AppTimeNow();

class TClock {
 public:
  TClock() = default;
  virtual ~TClock() = default;

  // Frozen while paused; otherwise offset + now - paused total - start.
  uint32_t GetTime() const;
  // Sets the shown time to t; the paused state is unchanged. Returns t.
  uint32_t SetTime(uint32_t t);
  // Resumes a paused clock. The very first start sets the time to 0 and returns 0; later
  // starts return how long the clock was paused. Returns 0 when it was not paused.
  uint32_t Start();
  // The window toolkit's name for Start when it wakes a modal window's clock.
  uint32_t Resume() { return Start(); }
  // Freezes the clock; answers whether it was already paused.
  bool Pause();
  // Time 0 and paused; the next Start resumes from 0.
  void Reset();

  bool IsPaused() const { return m_paused; }

 private:
  uint32_t m_start = 0;
  uint32_t m_offset = 0;
  uint32_t m_frozen = 0;
  uint32_t m_pausedTotal = 0;
  bool m_paused = true;
  bool m_startedOnce = false;
};
