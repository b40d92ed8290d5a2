/*
 * Runs Refresh on its own thread until Stop, sleeping between rounds for the wait Refresh returns:
 * kCursorRefreshMs when MoveMouse reports a drawn x other than -1, else kCursorIdleMs. Stop wakes
 * that sleep at once and joins the thread.
 */
#include "core/cursor.h"

#include "core/host.h"
#include "core/services.h"

#include <chrono>

TCursorThread::TCursorThread(TPlatformHost* host) : m_host(host) {}

TCursorThread::~TCursorThread() { Stop(); }

void TCursorThread::Start() {
  if (m_thread.joinable()) return;
  m_stop = false;
  m_running = true;
  m_thread = std::thread([this] { Run(); });
}

void TCursorThread::Stop() {
  {
    // Setting the flag under the waiter's mutex keeps Run from missing it between checking the
    // predicate and starting to wait.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

uint32_t TCursorThread::Refresh() {
  const TDisplayServices& display = DisplayServices();
  if (!display.IsDisplayUsable || !display.MoveMouse) return kCursorIdleMs;
  if (!m_host->IsCursorAllowed() || !display.IsDisplayUsable()) return kCursorIdleMs;
  int drawnX = display.MoveMouse(-1, -1);
  return drawnX != -1 ? kCursorRefreshMs : kCursorIdleMs;
}

void TCursorThread::Run() {
  while (!m_stop.load()) {
    uint32_t wait = Refresh();
    m_rounds.fetch_add(1);
    // Real time on purpose: the cursor follows the screen, not the game clock, and a
    // stop request must end the wait at once.
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return m_stop.load(); });
  }
  m_running = false;
}
