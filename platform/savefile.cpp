#include "platform/savefile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// The temporary file of a replacement: the path, this and mkostemp's six letters or digits.
constexpr const char* kReplacementInfix = ".new-";
constexpr size_t kReplacementRandomChars = 6;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(std::string& error, const char* what, const std::string& path) {
  error = std::string(what) + " " + path + ": " + std::strerror(errno);
  return false;
}

bool SyncPath(const std::string& path, int flags, std::string& error) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot open", path);
  bool ok = ::fsync(fd) == 0;
  if (!ok) Fail(error, "cannot flush", path);
  ::close(fd);
  return ok;
}

// Writes all `count` bytes, going on after interrupted calls; the count stored (fewer when the
// disk refused the rest, with errno saying why).
size_t WriteAll(int fd, const char* bytes, size_t count) {
  size_t stored = 0;
  while (stored < count) {
    ssize_t n = ::write(fd, bytes + stored, count - stored);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    stored += size_t(n);
  }
  return stored;
}

}  // namespace

bool CreatePrivateFile(const std::string& path, std::string& error) {
  PrivateFile file;
  return file.Create(path, error);
}

bool PrivateFile::Create(const std::string& path, std::string& error) {
  Close();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(error, "cannot remove", path);
  return CreateNew(path, error);
}

bool PrivateFile::CreateNew(const std::string& path, std::string& error, bool* taken) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (taken) *taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return Fail(error, "cannot create", path);
  // The creation mask may take bits away but must not decide them: owner-only exactly.
  if (::fchmod(fd, kOwnerOnly) != 0) {
    Fail(error, "cannot restrict", path);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  m_fd = fd;
  return true;
}

size_t PrivateFile::Write(const void* data, size_t count) {
  if (m_fd < 0 || !data) return 0;
  return WriteAll(m_fd, static_cast<const char*>(data), count);
}

int64_t PrivateFile::Size() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool PrivateFile::Sync(std::string& error) {
  if (m_fd < 0) {
    error = "no file to flush";
    return false;
  }
  if (::fsync(m_fd) == 0) return true;
  error = std::string("cannot flush: ") + std::strerror(errno);
  return false;
}

bool PrivateFile::IsAt(const std::string& path) const {
  struct stat mine {
  }, named{};
  if (m_fd < 0 || ::fstat(m_fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void PrivateFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool SyncFile(const std::string& path, std::string& error) { return SyncPath(path, O_RDONLY, error); }

bool SyncFolder(const std::string& folder, std::string& error) {
  return SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, error);
}

bool ReplaceFilePrivately(const std::string& path, const std::string& bytes, std::string& error) {
  std::string pattern = path + kReplacementInfix + std::string(kReplacementRandomChars, 'X');
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the name exclusively, owner-only: a name somebody else put there first is
  // never opened, and two writers never share one temporary file.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create", pattern);
  std::string temp(name.data());
  auto fail = [&](const char* what) {
    Fail(error, what, temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  if (::fchmod(fd, kOwnerOnly) != 0) return fail("cannot restrict");
  if (WriteAll(fd, bytes.data(), bytes.size()) != bytes.size()) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    Fail(error, "cannot close", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Fail(error, "cannot rename", temp);
    ::unlink(temp.c_str());
    return false;
  }
  const std::string folder = FolderOf(path);
  // The new file stands; a folder that cannot be flushed only leaves the rename to the system's
  // own write-back, so that is no failure of the save.
  std::string ignored;
  SyncFolder(folder, ignored);
  return true;
}

std::vector<std::string> RemoveLeftoverReplacements(const std::string& path, std::chrono::seconds age) {
  std::vector<std::string> removed;
  const std::string folder = FolderOf(path);
  const size_t slash = path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kReplacementInfix;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return removed;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t ageNs = std::chrono::duration_cast<std::chrono::nanoseconds>(age).count();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + kReplacementRandomChars || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      const char c = name[i];
      random = random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    if (!random) continue;
    const std::string full = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const int64_t unchangedNs =
        (int64_t(now.tv_sec) - info.st_mtim.tv_sec) * 1000000000 + (int64_t(now.tv_nsec) - info.st_mtim.tv_nsec);
    if (unchangedNs < ageNs) continue;
    if (::unlink(full.c_str()) == 0) removed.push_back(full);
  }
  ::closedir(dir);
  return removed;
}

namespace {
constexpr int kKeptNamesPerSecond = 1000;

// The kept names beside `path` for this second, in the order they are tried.
std::string KeptNameBase(const std::string& path, const char* suffix) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
  return path + suffix + stamp;
}

std::string KeptName(const std::string& base, int n) { return n == 0 ? base : base + "-" + std::to_string(n); }
}  // namespace

std::string ClaimKeptName(const std::string& path, const char* suffix, PrivateFile& file, std::string& error) {
  const std::string base = KeptNameBase(path, suffix);
  for (int n = 0; n < kKeptNamesPerSecond; ++n) {
    const std::string name = KeptName(base, n);
    // Made exclusively: two writers that look for a free name at once never both get this one.
    bool taken = false;
    if (file.CreateNew(name, error, &taken)) return name;
    if (!taken) return std::string();
  }
  error = "every name " + base + "-... is taken";
  return std::string();
}

std::string MoveToKeptName(const std::string& path, const char* suffix, std::string& error, bool* gone) {
  if (gone) *gone = false;
  const std::string base = KeptNameBase(path, suffix);
  for (int n = 0; n < kKeptNamesPerSecond; ++n) {
    const std::string name = KeptName(base, n);
    // Never over a name that stands: another copy may have kept its file there in this second.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (gone) *gone = errno == ENOENT;
    Fail(error, "cannot move", path);
    return std::string();
  }
  error = "every name " + base + "-... is taken";
  return std::string();
}

}  // namespace platform
