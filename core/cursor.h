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
  bool IsRunning() const { return m_running.load(); }

 private:
  void Run();
  // One round: the wait that should follow it.
  uint32_t Refresh();

  TPlatformHost* m_host;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  std::atomic<uint32_t> m_rounds{0};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
};
