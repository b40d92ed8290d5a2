#pragma once
// A whole file mapped read-only into memory. Views are never written, so any thread may read
// one while it is open.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Closes any earlier mapping first. A missing, unreadable or empty file is an error:
  // false, with Error() saying why.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_data != nullptr; }
  const uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  const std::string& Error() const { return m_error; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  std::string m_error;
};

}  // namespace platform
