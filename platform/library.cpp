#include "platform/library.h"

#include <utility>

#include <dlfcn.h>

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

std::string UntrustedLibraryReason(const std::string& path, const std::vector<std::string>& folders) {
  std::string full = FullPath(path);
  std::string folder = full.substr(0, full.rfind('/') + 1);
  bool inside = false;
  for (const std::string& allowed : folders) inside = inside || folder == allowed;
  if (!inside) return "is not in the program's folder";
  FileInfo info = Stat(full);
  if (info.kind != EntryKind::File || (info.mode & 022) != 0) return "is not a file only its owner may change";
  return {};
}

}  // namespace platform
