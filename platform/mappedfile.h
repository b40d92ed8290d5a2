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
  bool IsOpen() const { return data_ != nullptr; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  const std::string& Error() const { return error_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::string error_;
};

}  // namespace platform
