#include "platform/filelock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
// Between two tries: a holder keeps the lock for one read and one write of a small file.
constexpr auto kRetryPause = std::chrono::milliseconds(2);
}  // namespace

const char* BlockingKind(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  switch (fs::symlink_status(path, error).type()) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::symlink: return "a link";
    case fs::file_type::fifo: return "a pipe";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return nullptr;
  }
}

FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(const std::string& path, int waitMs, std::string& error) {
  Release();
  m_busy = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // O_NOFOLLOW: a link planted at the name must not make us open a file of ours elsewhere.
    // O_NONBLOCK: a FIFO or a device under the name must not hold the open; it is refused below.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      error = path + ": not a regular file";
      close(fd);
      return false;
    }
    int locked = flock(fd, LOCK_EX | LOCK_NB);
    if (locked != 0 && errno == EINTR) {
      close(fd);
      continue;
    }
    if (locked != 0 && errno != EWOULDBLOCK) {
      error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (locked == 0) {
      // The holder before removed the name as it let go: a lock on the file it named is no
      // lock, and the name is made again.
      struct stat held {
      }, named{};
      if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        m_fd = fd;
        m_path = path;
        return true;
      }
      close(fd);
      continue;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= end) {
      m_busy = true;
      error = path + ": still held by another copy after " + std::to_string(waitMs) + " ms";
      return false;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void FileLock::Release() {
  if (m_fd < 0) return;
  // The name goes while the lock is still held, so no lock file is left behind; one who opened
  // it meanwhile sees the name gone once the lock is theirs, and makes it anew. Whatever else
  // stands under the name by now is not ours to remove.
  struct stat held {
  }, named{};
  if (fstat(m_fd, &held) == 0 && lstat(m_path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    unlink(m_path.c_str());
  flock(m_fd, LOCK_UN);
  close(m_fd);
  m_fd = -1;
  m_path.clear();
}

}  // namespace platform
