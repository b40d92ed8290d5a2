#include "platform/library.h"

#include <utility>

#include <dlfcn.h>

#include "platform/system.h"

namespace platform {

Library::~Library() { Close(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool Library::Open(const std::string& absolutePath) {
  Close();
  error_.clear();
  if (absolutePath.empty() || absolutePath[0] != '/') {
    error_ = "not an absolute library path: " + absolutePath;
    return false;
  }
  handle_ = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : ("cannot load " + absolutePath);
    return false;
  }
  return true;
}

void Library::Close() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* Library::Symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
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

}  // namespace platform
