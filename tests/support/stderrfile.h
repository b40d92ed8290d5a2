// This process's standard error sent to a file for a while, for tests of what a run inside the
// test process says there. POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/standarderror.h"

namespace testsupport {

// While it lives, standard error goes to the file (made afresh); then back where it went before.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::filesystem::path& file) {
    platform::FinishStandardError(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    std::fflush(stderr);
    m_saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StandardErrorToFile() {
    // The program's lines are written by a thread of their own: those handed over by now go to the
    // file, and none of those before it did.
    platform::FinishStandardError(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
  }
  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

 private:
  int m_saved = -1;
};

}  // namespace testsupport
