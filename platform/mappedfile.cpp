/*
 * Maps a whole file read-only into memory for MappedFile: Open checks the file and maps all of it,
 * and Close unmaps it. Moves hand the mapping over and leave the source empty, so only one object
 * ever unmaps a view.
 */
#include "platform/mappedfile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedFile::~MappedFile() { Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_error(std::move(other.m_error)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // This object's own mapping is released before it takes the other's, or that view would never
    // be unmapped.
    Close();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_error = std::move(other.m_error);
  }
  return *this;
}

bool MappedFile::Open(const std::string& path) {
  Close();
  m_error.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Folders, pipes and devices are refused here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_error = path + ": not a regular file";
    close(fd);
    return false;
  }
  if (st.st_size == 0) {
    // An empty mapping is not possible; treat it as the failure it is for a caller.
    m_error = path + ": empty file";
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved at once, because close below may overwrite errno.
  int mapError = errno;
  close(fd);  // the mapping keeps the file alive on its own
  if (view == MAP_FAILED) {
    m_error = path + ": " + std::strerror(mapError);
    return false;
  }
  m_data = static_cast<const uint8_t*>(view);
  m_size = static_cast<size_t>(st.st_size);
  return true;
}

void MappedFile::Close() {
  if (m_data) {
    // munmap takes a non-const pointer; the view itself stays read-only.
    munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
  }
}

}  // namespace platform
