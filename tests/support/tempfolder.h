// Scratch folders and whole-file reads and writes for tests. Only the standard library: the
// platform tests use this as well as the layers above them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace testsupport {

// A whole file's bytes; empty when it cannot be opened.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes (replaces) a file, making its folders first.
inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh folder under the system's temporary folder, removed with everything in it. The name
// is random, so test processes running side by side never share one.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "mg_test_") {
    std::random_device random;
    for (;;) {
      m_root = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directories(m_root)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Root() const { return m_root; }
  std::string Path() const { return m_root.string(); }
  // The absolute path of a folder-relative name.
  std::string operator/(const std::string& rel) const { return (m_root / rel).string(); }

  // Writes a file (relative to the folder), making its folders; gives its absolute path.
  std::string Write(const std::string& rel, const std::string& bytes) const {
    WriteFileBytes(m_root / rel, bytes);
    return *this / rel;
  }
  std::string Read(const std::string& rel) const { return ReadFileBytes(m_root / rel); }
  void MakeFolder(const std::string& rel) const { std::filesystem::create_directories(m_root / rel); }
  void Remove(const std::string& rel) const { std::filesystem::remove(m_root / rel); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(m_root / rel); }

 private:
  std::filesystem::path m_root;
};

}  // namespace testsupport
