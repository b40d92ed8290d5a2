#pragma once
// One running copy per installation: an exclusive lock on a lock file whose name comes from
// the executable's path. The lock dies with the process, so a crash never leaves it stuck.
// Beside the lock the running copy listens on a local socket, through which a second copy
// asks it to bring its window forward before leaving.

#include <functional>
#include <string>
#include <thread>

namespace platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this object now holds the lock; false when another holder has it (Busy()) or
  // the lock file cannot be opened (Error() says why). Only Busy() means another copy runs.
  bool Acquire(const std::string& lockFilePath);
  void Release();
  bool Held() const { return m_fd >= 0; }
  bool Busy() const { return m_busy; }
  const std::string& Error() const { return m_error; }

 private:
  int m_fd = -1;
  bool m_busy = false;
  std::string m_error;
};

// The folder for the lock and its socket, without a trailing "/": $XDG_RUNTIME_DIR when it is
// an absolute path, else the user's data folder (AppDataFolder). Both belong to the user alone;
// a shared temporary folder would let another account take the name first. Empty when neither
// is known.
std::string InstanceFolder();

// The lock file for an executable path: in InstanceFolder() (or `folder`), named from the
// lower-cased path with every "/" turned into "_", then "_" and a hash of the path as it is, then
// "_MUTEX.lock": two installations never share a lock. The readable part is cut where the name
// would be longer than a folder entry may be. Empty when there is no folder.
std::string InstanceLockPath(const std::string& executablePath);
std::string InstanceLockPath(const std::string& executablePath, const std::string& folder);

// The socket beside a lock file: "_MUTEX.lock" becomes "_WNDCLASS.sock"; a name too long for a
// socket address is shortened to a hash of the lock's path in the same folder.
std::string InstanceSocketPath(const std::string& lockFilePath);

// The running copy's side: accepts requests on its own thread and calls onRaise there for each
// "raise" request from a process of the same user. onRaise must only hand the work to the main
// thread. Only the lock holder may start it: a stale socket file at the path is replaced.
class InstanceListener {
 public:
  InstanceListener() = default;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // False with Error() set when the socket cannot be made.
  bool Start(const std::string& socketPath, std::function<void()> onRaise);
  // Ends the thread and removes the socket file.
  void Stop();
  const std::string& Error() const { return m_error; }

 private:
  void Run();

  int m_listenFd = -1;
  int m_wakeFd = -1;
  std::string m_path;
  std::function<void()> m_onRaise;
  std::thread m_thread;
  std::string m_error;
};

// The second copy's side: asks the copy listening at the socket to bring its window forward.
// Never waits long for a copy that does not answer. False with the reason when no copy took it.
bool RequestRaise(const std::string& socketPath, std::string& error);

}  // namespace platform
