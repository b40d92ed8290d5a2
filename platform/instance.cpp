#include "platform/instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& lockFilePath) {
  Release();
  m_error.clear();
  m_busy = false;
  // O_NOFOLLOW: the lock file may sit in a shared temporary folder where someone else could
  // have planted a link to a file of ours.
  int fd = open(lockFilePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_error = lockFilePath + ": " + std::strerror(errno);
    return false;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    m_busy = errno == EWOULDBLOCK;
    m_error = m_busy ? "another instance is running" : lockFilePath + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void InstanceLock::Release() {
  if (m_fd >= 0) {
    flock(m_fd, LOCK_UN);
    close(m_fd);
    m_fd = -1;
  }
}

std::string InstanceLockPath(const std::string& executablePath) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
  std::string base;
  for (char c : executablePath) {
    if (c == '/')
      base += '_';
    else
      base += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folder + "/" + base + "_MUTEX.lock";
}

}  // namespace platform
