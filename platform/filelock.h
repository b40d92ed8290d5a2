#pragma once
// An exclusive lock on a lock file of its own, for writers of one file that must take turns:
// each reads the file again, adds its own changes and replaces it while it holds the lock. The
// file itself cannot be locked, since a replacement by rename gives it a new inode each time.
// The lock ends with its holder's process, so a crash never leaves it stuck; the lock file is
// removed as the lock is let go, so none is left beside the file. A holder that is stopped (not
// ended) keeps it: the lock is never taken from it, however long it waits.

#include <string>

namespace platform {

// What stands under a lock's name that is no file to lock ("a folder", "a link", "a pipe", "a
// device", "a socket"); null when nothing does, or a regular file.
const char* BlockingKind(const std::string& path);

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits up to `waitMs` (0: only tries) for the lock, making the lock file (owner-only) when
  // it is missing. False with the reason when the lock could not be had in time or the file not
  // be opened; anything but a regular file under the name is never opened as one.
  bool Acquire(const std::string& path, int waitMs, std::string& error);
  // Lets go; the name is removed only while it is still the regular file this lock holds.
  void Release();
  bool Held() const { return m_fd >= 0; }
  // Whether the last Acquire failed only because another holder has the lock: worth trying again.
  bool Busy() const { return m_busy; }

 private:
  int m_fd = -1;
  bool m_busy = false;
  std::string m_path;
};

}  // namespace platform
