/*
 * Carries window messages over a connected Unix stream socket as 12-byte records, without ever
 * blocking. Send packs a record into m_unsent and FlushUnsent pushes it out; a record only partly
 * sent stays buffered and is finished before any newer one. Receive gathers bytes in m_partial
 * across calls until a whole record has arrived. Either direction sets m_gone once the stream ends
 * or fails, and every later call then answers Gone.
 */
#include "platform/hostwindow.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// A closed descriptor, or a number now used by an ordinary file, fails here.
bool IsHostWindow(int handle) {
  struct stat st {};
  return handle >= 0 && fstat(handle, &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// On EAGAIN the offset stays where sending stopped, for a later call to resume; a zero-byte send
// or any other error marks the peer gone.
bool HostWindow::FlushUnsent() {
  while (m_unsentOffset < m_unsentLength) {
    // MSG_NOSIGNAL: a host that went away must not kill the game with SIGPIPE.
    ssize_t n = send(m_fd, m_unsent + m_unsentOffset, m_unsentLength - m_unsentOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      m_unsentOffset += static_cast<uint32_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else {
      m_gone = true;
      return false;
    }
  }
  m_unsentOffset = m_unsentLength = 0;
  return true;
}

SendResult HostWindow::Send(const UserMessage& record) {
  if (m_gone || m_fd < 0) return SendResult::Gone;
  // A record still partly unsent must finish first, so a new one is dropped rather than mixed into
  // it.
  if (!FlushUnsent()) return m_gone ? SendResult::Gone : SendResult::Dropped;
  PutWord(m_unsent, record.message);
  PutWord(m_unsent + 4, record.wparam);
  PutWord(m_unsent + 8, record.lparam);
  m_unsentLength = kWindowRecordSize;
  if (FlushUnsent()) return SendResult::Sent;
  if (m_gone) return SendResult::Gone;
  if (m_unsentOffset == 0) {
    // Nothing of it went out: forget it whole.
    m_unsentLength = 0;
    return SendResult::Dropped;
  }
  // Some bytes went out, e.g. 5 of 12, so the other 7 must follow later; the record counts as
  // sent.
  return SendResult::Sent;
}

ReceiveResult HostWindow::Receive(UserMessage& out) {
  if (m_gone || m_fd < 0) return ReceiveResult::Gone;
  // The rest of a record that went out in part goes first; a peer that has gone still
  // gets its records read to the end of its stream below.
  if (m_unsentLength) FlushUnsent();
  // Bytes collect across calls: 7 bytes now and 5 later complete the record on the second call.
  while (m_partialLength < kWindowRecordSize) {
    ssize_t n = recv(m_fd, m_partial + m_partialLength, kWindowRecordSize - m_partialLength, MSG_DONTWAIT);
    if (n > 0) {
      m_partialLength += static_cast<uint32_t>(n);
    } else if (n == 0) {
      m_gone = true;
      return ReceiveResult::Gone;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return ReceiveResult::NoRecord;
    } else {
      m_gone = true;
      return ReceiveResult::Gone;
    }
  }
  out.message = GetWord(m_partial);
  out.wparam = GetWord(m_partial + 4);
  out.lparam = GetWord(m_partial + 8);
  // Only a fully decoded record resets the count, so the next call starts a fresh record.
  m_partialLength = 0;
  return ReceiveResult::Record;
}

void HostWindow::Close() {
  CloseHandle(m_fd);
  m_fd = -1;
  m_gone = true;
  m_partialLength = 0;
  m_unsentOffset = m_unsentLength = 0;
}

bool CreateHostWindowPair(int& gameEnd, int& hostEnd) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  gameEnd = fds[0];
  hostEnd = fds[1];
  return true;
}

void CloseHandle(int handle) {
  if (handle >= 0) close(handle);
}

}  // namespace platform
