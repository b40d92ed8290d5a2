// A block of bytes published under a virtual name for the scope's lifetime, so loaders read it
// through the engine's files like any other file.
#pragma once

#include "core/vfs.h"

#include <cstdint>
#include <string>
#include <utility>

namespace testsupport {

class MemoryFile {
 public:
  MemoryFile(std::string name, std::string bytes) : m_name(std::move(name)), m_bytes(std::move(bytes)) {
    RegisterMemoryFile(m_name.c_str(), m_bytes.data(), uint32_t(m_bytes.size()));
  }
  ~MemoryFile() { RegisterMemoryFile(m_name.c_str(), nullptr, 0); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  std::string m_bytes;
};

}  // namespace testsupport
