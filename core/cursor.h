// The cursor thread: keeps the software mouse cursor drawn while the main thread
// is busy. It never presents a frame itself; the display handler's cursor
// operations lock what they touch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TPlatformHost;

inline constexpr uint32_t kCursorRefreshMs = 16;
inline constexpr uint32_t kCursorIdleMs = 250;

class TCursorThread {
 public:
  explicit TCursorThread(TPlatformHost* host);
  ~TCursorThread();
  TCursorThread(const TCursorThread&) = delete;
  TCursorThread& operator=(const TCursorThread&) = delete;

  void Start();
  // Tells the thread to stop and waits until it has ended.
  void Stop();
  bool IsRunning() const { return mRunning.load(); }
  // Completed refresh rounds (tests).
  uint32_t Rounds() const { return mRounds.load(); }

 private:
  void Run();
  // One round: the wait that should follow it.
  uint32_t Refresh();

  TPlatformHost* mHost;
  std::thread mThread;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mRunning{false};
  std::atomic<uint32_t> mRounds{0};
  std::mutex mWaitMutex;
  std::condition_variable mWake;
};
