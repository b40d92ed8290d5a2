// The library that notes its own loading (tests/platform/testlib/marker.cpp), for the tests of
// every place the program loads a library: copies of it under the names the program looks for,
// and the record that tells which of them ran.
#pragma once

#include "tests/support/tempfolder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

// The user the "another owner" cases give files to.
inline constexpr uid_t kOtherUser = 65534;

// A copy of the marker library at `path` (folders made as needed), mode `mode`.
inline void CopyMarkerLibrary(const std::filesystem::path& path, mode_t mode = 0755) {
  WriteFileBytes(path, ReadFileBytes(MG_TEST_MARKER_LIB));
  ::chmod(path.c_str(), mode);
}

// Gives a file or folder (not a link's target) to another user; false where this process may not
// (the test then skips that case).
inline bool GiveToAnotherUser(const std::filesystem::path& path) {
  return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

// While it lives, every marker library that is loaded appends its path to Text().
class MarkerRecord {
 public:
  MarkerRecord() : m_file(m_folder / "loaded.txt") { ::setenv("MG_LIBRARY_MARKER", m_file.c_str(), 1); }
  ~MarkerRecord() { ::unsetenv("MG_LIBRARY_MARKER"); }
  MarkerRecord(const MarkerRecord&) = delete;
  MarkerRecord& operator=(const MarkerRecord&) = delete;

  std::string Text() const { return ReadFileBytes(m_file); }
  void Clear() const { std::filesystem::remove(m_file); }
  const std::string& File() const { return m_file; }

 private:
  TempFolder m_folder{"mg_marker_"};
  std::string m_file;
};

}  // namespace testsupport
