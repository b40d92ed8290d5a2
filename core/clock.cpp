/*
 * A pausable time over AppTimeNow: while paused it holds the frozen value, and Start subtracts
 * each pause so the time resumes from there.
 */
#include "core/clock.h"

#include "core/platform.h"

uint32_t AppTimeNow() { return TPlatform::GetTimer(); }

uint32_t TClock::GetTime() const {
  if (m_paused) return m_frozen;
  return m_offset + AppTimeNow() - m_pausedTotal - m_start;
}

uint32_t TClock::SetTime(uint32_t t) {
  m_start = AppTimeNow();
  m_offset = t;
  m_frozen = t;
  m_pausedTotal = 0;
  return t;
}

uint32_t TClock::Start() {
  if (!m_paused) return 0;
  m_paused = false;
  if (!m_startedOnce) {
    m_startedOnce = true;
    SetTime(0);
    return 0;
  }
  // Already unpaused, GetTime reads live: frozen at 500 and resumed 300 ms later, it reads 800, so
  // the pause is 300.
  uint32_t pause = GetTime() - m_frozen;
  m_pausedTotal += pause;
  return pause;
}

bool TClock::Pause() {
  if (m_paused) return true;
  m_frozen = GetTime();
  m_paused = true;
  return false;
}

void TClock::Reset() {
  SetTime(0);
  m_paused = true;
}
