#include "core/cursor.h"

#include "core/host.h"
#include "core/services.h"

#include <chrono>

TCursorThread::TCursorThread(TPlatformHost* host) : mHost(host) {}

TCursorThread::~TCursorThread() { Stop(); }

void TCursorThread::Start() {
  if (mThread.joinable()) return;
  mStop = false;
  mRunning = true;
  mThread = std::thread([this] { Run(); });
}

void TCursorThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mWaitMutex);
    mStop = true;
  }
  mWake.notify_all();
  if (mThread.joinable()) mThread.join();
}

uint32_t TCursorThread::Refresh() {
  const TDisplayServices& display = DisplayServices();
  if (!display.IsDisplayUsable || !display.MoveMouse) return kCursorIdleMs;
  if (!mHost->IsCursorAllowed() || !display.IsDisplayUsable()) return kCursorIdleMs;
  int drawnX = display.MoveMouse(-1, -1);
  return drawnX != -1 ? kCursorRefreshMs : kCursorIdleMs;
}

void TCursorThread::Run() {
  while (!mStop.load()) {
    uint32_t wait = Refresh();
    mRounds.fetch_add(1);
    // Real time on purpose: the cursor follows the screen, not the game clock, and a
    // stop request must end the wait at once.
    std::unique_lock<std::mutex> lock(mWaitMutex);
    mWake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return mStop.load(); });
  }
  mRunning = false;
}
