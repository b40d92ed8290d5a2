#include "platform/instance.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/system.h"

namespace platform {

namespace {

constexpr const char* kLockSuffix = "_MUTEX.lock";
constexpr const char* kSocketSuffix = "_WNDCLASS.sock";
// The longest name one folder entry may have (Linux file systems): a lock named past it cannot
// be made, and the copies would no longer keep each other out.
constexpr size_t kMaxFileNameLength = 255;
// Every lock name ends in this many hex digits of the whole path's hash.
constexpr size_t kHashDigits = 16;
// The whole request a second copy sends.
constexpr char kRaiseRequest[] = "raise\n";
constexpr size_t kRaiseRequestLength = sizeof kRaiseRequest - 1;
// A peer that connects and then says nothing is dropped after this long, so it cannot hold
// the listener up; the second copy's connect and send give up just as soon.
constexpr int kRequestTimeoutMs = 1000;
constexpr int kListenBacklog = 4;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& lockFilePath) {
  Release();
  m_error.clear();
  m_busy = false;
  if (lockFilePath.empty()) {
    m_error = "no folder for the instance lock";
    return false;
  }
  // O_NOFOLLOW: a link planted at the name must not make us open a file of ours elsewhere.
  int fd = open(lockFilePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_error = Errno(lockFilePath);
    return false;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    m_busy = errno == EWOULDBLOCK;
    m_error = m_busy ? "another instance is running" : Errno(lockFilePath);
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

std::string InstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string folder = runtime;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return AppDataFolder(false);
}

std::string InstanceLockPath(const std::string& executablePath) {
  return InstanceLockPath(executablePath, InstanceFolder());
}

std::string InstanceLockPath(const std::string& executablePath, const std::string& folder) {
  if (folder.empty()) return {};
  std::string base;
  for (char c : executablePath) {
    if (c == '/')
      base += '_';
    else
      base += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // The readable part alone is the same for ".../a_b/" and ".../a/b/", or for two folders that
  // differ in case only: the hash of the path as it is keeps every installation's lock its own.
  char hash[kHashDigits + 2];
  std::snprintf(hash, sizeof hash, "_%016llx", static_cast<unsigned long long>(Fnv1a(executablePath)));
  // A deep installation keeps the start of its name, cut so the whole fits a folder entry.
  const size_t room = kMaxFileNameLength - std::strlen(kLockSuffix) - kHashDigits - 1;
  if (base.size() > room) base.resize(room);
  return folder + "/" + base + hash + kLockSuffix;
}

std::string InstanceSocketPath(const std::string& lockFilePath) {
  std::string path = lockFilePath;
  if (EndsWith(path, kLockSuffix)) path.resize(path.size() - std::strlen(kLockSuffix));
  path += kSocketSuffix;
  sockaddr_un address;
  if (FillAddress(path, address)) return path;
  size_t slash = lockFilePath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : lockFilePath.substr(0, slash);
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(Fnv1a(lockFilePath)));
  return folder + name + kSocketSuffix;
}

// ---- the running copy ----

InstanceListener::~InstanceListener() { Stop(); }

bool InstanceListener::Start(const std::string& socketPath, std::function<void()> onRaise) {
  Stop();
  m_error.clear();
  sockaddr_un address;
  if (!FillAddress(socketPath, address)) {
    m_error = socketPath + ": name too long for a socket";
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    m_error = Errno("socket");
    return false;
  }
  // The caller holds the instance lock, so a socket file here is a crashed copy's leftover.
  unlink(socketPath.c_str());
  // The file is made owner-only as it is bound: no moment exists in which another account
  // could connect. umask is process-wide, but the window is a single call long.
  mode_t previous = umask(0177);
  int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindError = errno;
  umask(previous);
  if (bound != 0 || listen(fd, kListenBacklog) != 0) {
    if (bound != 0) errno = bindError;
    m_error = Errno(socketPath);
    close(fd);
    if (bound == 0) unlink(socketPath.c_str());
    return false;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    m_error = Errno("eventfd");
    close(fd);
    unlink(socketPath.c_str());
    return false;
  }
  m_listenFd = fd;
  m_wakeFd = wake;
  m_path = socketPath;
  m_onRaise = std::move(onRaise);
  m_thread = std::thread([this] { Run(); });
  return true;
}

void InstanceListener::Stop() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    ssize_t written = write(m_wakeFd, &one, sizeof one);
    (void)written;
    m_thread.join();
  }
  if (m_listenFd >= 0) {
    close(m_listenFd);
    unlink(m_path.c_str());
    m_listenFd = -1;
  }
  if (m_wakeFd >= 0) {
    close(m_wakeFd);
    m_wakeFd = -1;
  }
  m_path.clear();
  m_onRaise = nullptr;
}

namespace {

// Reads the request with a time limit; true for a "raise" from a process of our own user.
bool ReadRaiseRequest(int client, int wakeFd) {
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != getuid()) return false;
  char request[kRaiseRequestLength];
  size_t got = 0;
  while (got < kRaiseRequestLength) {
    pollfd waits[2] = {{client, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = poll(waits, 2, kRequestTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (waits[1].revents & POLLIN)) return false;
    ssize_t n = recv(client, request + got, kRaiseRequestLength - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return std::memcmp(request, kRaiseRequest, kRaiseRequestLength) == 0;
}

}  // namespace

void InstanceListener::Run() {
  for (;;) {
    pollfd waits[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int ready = poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (waits[1].revents & POLLIN)) return;
    int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      // Out of descriptors, say: the connection stays queued, so pause instead of spinning on it.
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
        pollfd wake{m_wakeFd, POLLIN, 0};
        if (poll(&wake, 1, kRequestTimeoutMs) > 0) return;
      }
      continue;
    }
    bool raise = ReadRaiseRequest(client, m_wakeFd);
    close(client);
    if (raise && m_onRaise) m_onRaise();
  }
}

// ---- the second copy ----

bool RequestRaise(const std::string& socketPath, std::string& error) {
  sockaddr_un address;
  if (!FillAddress(socketPath, address)) {
    error = socketPath + ": name too long for a socket";
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = Errno("socket");
    return false;
  }
  // Non-blocking throughout: a first copy that hangs must not keep this one from ending.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = Errno(socketPath);
    close(fd);
    return false;
  }
  size_t sent = 0;
  while (sent < kRaiseRequestLength) {
    ssize_t n = send(fd, kRaiseRequest + sent, kRaiseRequestLength - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      if (poll(&wait, 1, kRequestTimeoutMs) <= 0) {
        error = socketPath + ": the running copy does not answer";
        close(fd);
        return false;
      }
    } else {
      error = Errno(socketPath);
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace platform
