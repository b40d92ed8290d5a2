#pragma once
// One running copy per installation: an exclusive lock on a lock file whose name comes from
// the executable's path. The lock dies with the process, so a crash never leaves it stuck.

#include <string>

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

// The lock file for an executable path: in $XDG_RUNTIME_DIR (else the temporary folder), named
// from the lower-cased path with every "/" turned into "_", plus "_MUTEX.lock".
std::string InstanceLockPath(const std::string& executablePath);

}  // namespace platform
