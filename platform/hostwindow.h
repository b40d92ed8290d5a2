#pragma once
// Stand-in for a parent or portal host window that talks to the game with window messages.
// The "window handle" is the number of an inherited, connected Unix stream socket. A window
// message travels as a 12-byte record of three little-endian 32-bit words {message, wparam,
// lparam}; the window is gone once the stream has ended.

#include <cstdint>

#include "platform/host.h"

namespace platform {

// Whether the handle names an open socket, i.e. a host window that may still be alive.
bool IsHostWindow(int handle);

enum class ReceiveResult : uint8_t { Record, NoRecord, Gone };
enum class SendResult : uint8_t { Sent, Dropped, Gone };

class HostWindow {
 public:
  HostWindow() = default;
  explicit HostWindow(int handle) : m_fd(handle) {}
  ~HostWindow() = default;  // the descriptor belongs to whoever created it; see Close

  int Handle() const { return m_fd; }
  bool IsWindow() const { return !m_gone && IsHostWindow(m_fd); }
  // Never waits for the peer: a host program that stops reading must not freeze the game. A
  // record the socket has no room for is Dropped whole; when only part of it fits, the rest
  // goes out on later calls before anything else, so the peer never sees a torn record.
  // Gone once the window is gone.
  SendResult Send(const UserMessage& record);
  // Takes one complete record when one has arrived, without blocking (partial records wait
  // for their remaining bytes). Gone once the peer has closed its end or the socket failed.
  ReceiveResult Receive(UserMessage& out);
  void Close();

 private:
  int m_fd = -1;
  bool m_gone = false;
  // Sends what is left of a record that went out in part; false while some is still left.
  bool FlushUnsent();

  uint8_t m_partial[12] = {};
  uint32_t m_partialLength = 0;
  uint8_t m_unsent[12] = {};
  uint32_t m_unsentOffset = 0;
  uint32_t m_unsentLength = 0;
};

// A connected pair of handles, as a host program would make before starting the game; for
// tests and for tools that play the host. False on failure.
bool CreateHostWindowPair(int& gameEnd, int& hostEnd);
void CloseHandle(int handle);

constexpr uint32_t kWindowRecordSize = 12;

}  // namespace platform
