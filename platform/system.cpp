#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Overrides are set by tests and start-up code before other threads run; the mutex only
// keeps a reader from seeing a half-written string.
std::mutex g_overrideMutex;
std::string g_userDataOverride;
std::string g_commonDataOverride;
std::string g_desktopOverride;
std::string g_executableOverride;
std::string g_netClassOverride;
std::optional<std::string> g_accountHomeOverride;

std::string Read(const std::string& value) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  return value;
}

void Write(std::string& target, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  target = value;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Room for one password database entry: the first try, and where growing it stops.
constexpr size_t kPasswordEntryBytes = 16 * 1024;
constexpr size_t kPasswordEntryMaxBytes = 1024 * 1024;

// The home folder the password database gives this user; empty when it gives none.
std::string AccountHome() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (g_accountHomeOverride) return StripTrailingSlash(*g_accountHomeOverride);
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : kPasswordEntryBytes);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = 0;
  while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kPasswordEntryMaxBytes)
    buffer.resize(buffer.size() * 2);
  if (error != 0 || !found || !entry.pw_dir || entry.pw_dir[0] != '/') return {};
  return StripTrailingSlash(entry.pw_dir);
}

// $HOME when it is an absolute path, else the password database's: a relative or missing one
// would put the data beside the program, which is the current folder while it runs.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty() && home[0] == '/') return StripTrailingSlash(home);
  return AccountHome();
}

constexpr off_t kUserDirsMaxBytes = 64 * 1024;

// Reads the desktop entry of the XDG user-dirs file: a line XDG_DESKTOP_DIR="$HOME/Desktop"
// where only "$HOME" is expanded, and only at the start.
std::string UserDirsDesktop(const std::string& home) {
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    if (home.empty()) return {};
    config = home + "/.config";
  }
  // Only a regular file of a sane size: a pipe would block start-up, a device link may never
  // end, and the real file is a dozen short lines.
  const std::string file = config + "/user-dirs.dirs";
  struct stat info;
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kUserDirsMaxBytes) return {};
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"') continue;
    size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) return {};
      value = home + value.substr(5);
    }
    if (value.empty() || value[0] != '/') return {};
    return StripTrailingSlash(value);
  }
  return {};
}

}  // namespace

std::string AppDataFolder(bool allUsers) {
  std::string overridden = Read(allUsers ? g_commonDataOverride : g_userDataOverride);
  if (!overridden.empty()) return StripTrailingSlash(overridden);
  if (allUsers) {
    // No writable all-users folder exists for a desktop user: share the per-user one.
    overridden = Read(g_userDataOverride);
    if (!overridden.empty()) return StripTrailingSlash(overridden);
  }
  std::string data = Env("XDG_DATA_HOME");
  if (!data.empty() && data[0] == '/')  // relative values are invalid by the XDG rules
    return StripTrailingSlash(data);
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.local/share";
}

std::string DesktopFolder() {
  std::string overridden = Read(g_desktopOverride);
  if (!overridden.empty()) return StripTrailingSlash(overridden);
  std::string home = HomeFolder();
  std::string desktop = UserDirsDesktop(home);
  if (!desktop.empty()) return desktop;
  return home.empty() ? std::string() : home + "/Desktop";
}

void OverrideAppDataFolder(bool allUsers, const std::string& folder) {
  Write(allUsers ? g_commonDataOverride : g_userDataOverride, folder);
}

void OverrideDesktopFolder(const std::string& folder) { Write(g_desktopOverride, folder); }

void OverrideAccountHome(const std::optional<std::string>& home) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_accountHomeOverride = home;
}

std::string ExecutablePath() {
  std::string overridden = Read(g_executableOverride);
  if (!overridden.empty()) return overridden;
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void OverrideExecutablePath(const std::string& path) { Write(g_executableOverride, path); }

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return {};
  return buffer;
}

bool SetCurrentFolder(const std::string& folder) { return !folder.empty() && chdir(folder.c_str()) == 0; }

FileInfo Stat(const std::string& path) {
  FileInfo info;
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return info;
  if (S_ISREG(st.st_mode))
    info.kind = EntryKind::File;
  else if (S_ISDIR(st.st_mode))
    info.kind = EntryKind::Folder;
  else
    info.kind = EntryKind::Other;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mode = st.st_mode & 0777;
  return info;
}

std::FILE* OpenRegularFileForUpdate(const std::string& path) {
  if (path.empty()) return nullptr;
  // O_NONBLOCK: the open itself must not wait on a named pipe; it is refused below. O_NOFOLLOW: a
  // link put under the name, dangling or not, would have the file written wherever it points.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  // A file with another name too (a hard link put under this one) is that other file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "r+");
  if (!file) close(fd);
  return file;
}

std::FILE* OpenFileForWriting(const std::string& path, bool append) {
  if (path.empty()) return nullptr;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, append ? "ab" : "wb");
  if (!file) close(fd);
  return file;
}

bool CanReadWrite(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK | W_OK) == 0; }

bool CreateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && Stat(path).kind == EntryKind::Folder;
}

bool CreateFolderPath(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    CreateFolder(path.substr(0, slash));
  return CreateFolder(path);
}

namespace {

// The first part of the path, from the root down, that is not a folder: why it stands in the way.
std::string BlockingPart(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    struct stat info {};
    if (::stat(part.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return part + " is not a folder";
    } else if (::lstat(part.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return part + " is a link to nothing";
    } else if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return part + " cannot be made (" + std::strerror(errno) + ")";
    }
    if (slash == std::string::npos) return {};
  }
}

}  // namespace

std::string FolderUnusableReason(const std::string& folder) {
  const std::string path = StripTrailingSlash(folder);
  if (path.empty() || path[0] != '/') return "its path is not a full path";
  if (Stat(path).kind != EntryKind::Folder) {
    std::string why = BlockingPart(path);
    if (!why.empty()) return why;
  }
  std::string probe = path + "/.write-test-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return std::string("no file can be made in it (") + std::strerror(errno) + ")";
  // Only a byte that reached the disk proves room for one: a full disk may take the write into
  // memory and refuse it on the way out.
  const char byte = 0;
  const bool written = ::write(fd, &byte, 1) == 1 && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!written) return std::string("nothing can be written in it (") + std::strerror(error) + ")";
  return {};
}

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return {};
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string FullPath(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') whole = CurrentFolder() + "/" + whole;
  // Resolve "." and ".." by text, so the path need not exist (as GetFullPathName does).
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= whole.size()) {
    size_t next = whole.find('/', pos);
    if (next == std::string::npos) next = whole.size();
    std::string part = whole.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty())
    result = "/";
  else if (whole.back() == '/')
    result += "/";
  return result;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& out) {
  out.clear();
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  std::string prefix = folder.empty() ? std::string() : StripTrailingSlash(folder) + "/";
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item;
    item.name = name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (lstat((prefix + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) type = DT_LNK;
    }
    item.link = type == DT_LNK;
    switch (type) {
      case DT_REG: item.kind = EntryKind::File; break;
      case DT_DIR: item.kind = EntryKind::Folder; break;
      default:
        // Links and file systems without type information need a stat of the target.
        item.kind = Stat(prefix + name).kind;
        if (item.kind == EntryKind::Missing) item.kind = EntryKind::Other;
        break;
    }
    out.push_back(std::move(item));
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

Guid CreateGuid() {
  Guid guid{};
  size_t filled = 0;
  while (filled < guid.size()) {
    ssize_t got = getrandom(guid.data() + filled, guid.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without the kernel source (very old kernels, seccomp) fall back to the library's.
      std::random_device device;
      for (; filled < guid.size(); ++filled) guid[filled] = static_cast<uint8_t>(device());
    }
  }
  // Version 4 (random) and the standard variant, in the byte order of the GUID record:
  // Data3's high nibble is byte 7, the variant is in the first byte of Data4.
  guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
  return guid;
}

namespace {

bool ReadFirstLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  return static_cast<bool>(std::getline(in, line));
}

// "aa:bb:cc:dd:ee:ff" into six bytes; anything else is refused.
bool ParseHardwareAddress(const std::string& text, std::array<uint8_t, 8>& out) {
  out.fill(0);
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (pos + 2 > text.size()) return false;
    unsigned value = 0;
    for (int d = 0; d < 2; ++d) {
      char c = text[pos + d];
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      value = value * 16 + digit;
    }
    out[i] = static_cast<uint8_t>(value);
    pos += 2;
    if (i < 5) {
      if (pos >= text.size() || text[pos] != ':') return false;
      ++pos;
    }
  }
  return pos == text.size();
}

constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK

}  // namespace

bool FirstAdapterAddress(std::array<uint8_t, 8>& out) {
  out.fill(0);
  std::string root = Read(g_netClassOverride);
  if (root.empty()) root = "/sys/class/net";
  std::vector<FolderEntry> entries;
  if (!ListFolder(root, entries)) return false;
  bool found = false;
  long bestIndex = 0;
  for (const FolderEntry& entry : entries) {
    // Adapters in /sys/class/net are symbolic links to their device folders.
    if (entry.kind != EntryKind::Folder || entry.name == "lo") continue;
    std::string folder = root + "/" + entry.name;
    std::string line;
    if (ReadFirstLine(folder + "/type", line) && std::atoi(line.c_str()) == kLoopbackType) continue;
    std::array<uint8_t, 8> address;
    if (!ReadFirstLine(folder + "/address", line) || !ParseHardwareAddress(line, address)) continue;
    if (std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; })) continue;
    long index = ReadFirstLine(folder + "/ifindex", line) ? std::atol(line.c_str()) : LONG_MAX;
    if (!found || index < bestIndex) {
      found = true;
      bestIndex = index;
      out = address;
    }
  }
  return found;
}

void OverrideNetClassFolder(const std::string& folder) { Write(g_netClassOverride, folder); }

namespace {
// One "Name:   1234 kB" line of the kernel's status file of this process, in bytes.
uint64_t StatusKilobytes(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) != 0 || line.size() <= length || line[length] != ':') continue;
    return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
  }
  return 0;
}
}  // namespace

uint64_t ResidentMemoryBytes() { return StatusKilobytes("VmRSS"); }
uint64_t PeakResidentMemoryBytes() { return StatusKilobytes("VmHWM"); }

void DebuggerBreak() {
  std::string line;
  std::ifstream in("/proc/self/status");
  while (std::getline(in, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      if (std::atol(line.c_str() + 10) != 0) std::raise(SIGTRAP);
      return;
    }
  }
}

}  // namespace platform
