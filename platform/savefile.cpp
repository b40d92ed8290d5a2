#include "platform/savefile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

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

}  // namespace

bool CreatePrivateFile(const std::string& path, std::string& error) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(error, "cannot remove", path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return Fail(error, "cannot create", path);
  // The creation mask may take bits away but must not decide them: owner-only exactly.
  bool ok = ::fchmod(fd, kOwnerOnly) == 0;
  if (!ok) Fail(error, "cannot restrict", path);
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool SyncFile(const std::string& path, std::string& error) { return SyncPath(path, O_RDONLY, error); }

bool SyncFolder(const std::string& folder, std::string& error) {
  return SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, error);
}

}  // namespace platform
