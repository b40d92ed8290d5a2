#include "platform/library.h"

#include <utility>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace platform {

Library::~Library() { Close(); }

Library::Library(Library&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_error = std::move(other.m_error);
  }
  return *this;
}

bool Library::Open(const std::string& absolutePath) {
  Close();
  m_error.clear();
  if (absolutePath.empty() || absolutePath[0] != '/') {
    m_error = "not an absolute library path: " + absolutePath;
    return false;
  }
  m_handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* why = dlerror();
    m_error = why ? why : ("cannot load " + absolutePath);
    return false;
  }
  return true;
}

void Library::Close() {
  if (m_handle) {
    dlclose(m_handle);
    m_handle = nullptr;
  }
}

void* Library::Symbol(const char* name) const {
  if (!m_handle || !name) return nullptr;
  return dlsym(m_handle, name);
}

std::string LibraryPathBesideExecutable(const std::string& name) {
  std::string file = name;
  size_t slash = file.find_last_of("/\\");
  if (slash != std::string::npos) file = file.substr(slash + 1);
  if (file.size() >= 4) {
    std::string tail = file.substr(file.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".dll") file.resize(file.size() - 4);
  }
  return ExecutableFolder() + file + ".so";
}

namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Whether `path` (resolved, no links) is `folder` (resolved, ending in '/') or lies below it.
bool IsWithin(const std::string& path, const std::string& folder) {
  return WithSlash(path).compare(0, folder.size(), folder) == 0;
}

// Nobody but this user or root may have put the entry there or change it.
bool OnlyOwnerMayChange(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder from `folder` up to `install` (both resolved, `install` ending in '/').
bool FoldersOnlyOwnerMayChange(std::string folder, const std::string& install) {
  for (;;) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !OnlyOwnerMayChange(st)) return false;
    if (WithSlash(folder) == install) return true;
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    folder.resize(slash);
  }
}

}  // namespace

std::string UntrustedLibraryReason(const std::string& path, const std::string& install,
                                   const std::vector<std::string>& folders) {
  std::string full = FullPath(path);
  std::string folder = full.substr(0, full.rfind('/') + 1);
  bool inside = false;
  for (const std::string& allowed : folders) inside = inside || folder == allowed;
  if (!inside) return "is not in the program's folder";
  // The names are checked as the loader will see them: with every link followed.
  std::string root = ResolvedPath(install);
  std::string real = ResolvedPath(full);
  std::string realFolder = ResolvedPath(folder);
  if (root.empty() || real.empty() || realFolder.empty()) return "cannot be found";
  root = WithSlash(root);
  if (!IsWithin(real, root) || !IsWithin(realFolder, root)) return "leads out of the program's folder";
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "is not a file only its owner may change";
  if (!OnlyOwnerMayChange(st)) return "belongs to another user";
  // Whoever may write a folder on the way may swap the file or the link for another.
  if (!FoldersOnlyOwnerMayChange(real.substr(0, real.rfind('/')), root) || !FoldersOnlyOwnerMayChange(realFolder, root))
    return "is in a folder other users may change";
  return {};
}

}  // namespace platform
