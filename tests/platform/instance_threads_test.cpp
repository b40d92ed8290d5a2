/*
 * Tests the single-instance listener: a process starts a listener on a Unix socket path, and
 * another copy's RequestRaise connects to it so the listener calls back. RaiseCounter's callback
 * may be run while the test thread waits, so the count is kept under a mutex and a condition
 * variable wakes WaitFor. Together the tests check a leftover file at the path, the socket's
 * permissions, that Stop removes the file, that only a complete request is counted, and that
 * RequestRaise reports failure rather than blocking.
 */
#include "platform/instance.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "tests/support/tempfolder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

namespace instancethreadstest {

using testsupport::TempFolder;

// Counts raise requests the listener passed on, and lets a test wait for the next one.
class RaiseCounter {
 public:
  // The lambda captures this, so the counter must outlive the listener; each test declares
  // `raised` before `listener`, so the listener is destroyed first.
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_count;
      m_changed.notify_all();
    };
  }
  // Waits until count reaches `target` or a generous bound passes; the count reached.
  int WaitFor(int target, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for with a predicate also returns on timeout, so the caller compares the returned
    // count. For example, WaitFor(2, 50ms) after one raise returns 1.
    m_changed.wait_for(lock, bound, [&] { return m_count >= target; });
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

TEST(InstanceListener, ASecondCopyAsksTheFirstToComeForward) {
  TempFolder temp;
  std::string socket = temp / "q_WNDCLASS.sock";
  // A plain file already sits at the socket path, and Start must still succeed over it.
  temp.Write("q_WNDCLASS.sock", "left by a copy that crashed");
  RaiseCounter raised;
  platform::InstanceListener listener;
  ASSERT_TRUE(listener.Start(socket, raised.Callback())) << listener.Error();
  // Masking with 0777 drops the file-type bits, leaving owner read and write only.
  EXPECT_EQ(platform::Stat(socket).mode & 0777, 0600u);

  std::string error;
  ASSERT_TRUE(platform::RequestRaise(socket, error)) << error;
  EXPECT_EQ(raised.WaitFor(1), 1);
  ASSERT_TRUE(platform::RequestRaise(socket, error)) << error;
  // The second request must raise again, so each connection counts on its own.
  EXPECT_EQ(raised.WaitFor(2), 2);

  listener.Stop();
  // Stop removes the socket file it created.
  EXPECT_FALSE(temp.Exists("q_WNDCLASS.sock"));
}

TEST(InstanceListener, OnlyTheWholeRequestRaises) {
  TempFolder temp;
  std::string socket = temp / "q_WNDCLASS.sock";
  RaiseCounter raised;
  platform::InstanceListener listener;
  ASSERT_TRUE(listener.Start(socket, raised.Callback())) << listener.Error();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  // These are a cut-short word, a different line, and a connection closed with nothing sent; none
  // may reach the callback.
  for (const std::string& bytes : {std::string("rais"), std::string("lower\n"), std::string()}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!bytes.empty()) {
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    ::close(fd);
  }
  // A proper request after the bad ones is the first to count.
  std::string error;
  ASSERT_TRUE(platform::RequestRaise(socket, error)) << error;
  EXPECT_EQ(raised.WaitFor(1), 1);
  // The short bound shows that no late raise from the bad connections arrives after the good one.
  EXPECT_EQ(raised.WaitFor(2, std::chrono::milliseconds(50)), 1);
}

TEST(InstanceListener, NoOneListeningIsAnErrorNotAWait) {
  TempFolder temp;
  std::string error;
  // No file exists at this path, so the call must fail with a message.
  EXPECT_FALSE(platform::RequestRaise(temp / "none_WNDCLASS.sock", error));
  EXPECT_FALSE(error.empty());
  // A socket file whose listener died with its process.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (temp / "stale_WNDCLASS.sock").c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind creates the socket file, but nothing listens on it, so a connection to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Clearing the error shows that the second failure writes its own message.
  error.clear();
  EXPECT_FALSE(platform::RequestRaise(temp / "stale_WNDCLASS.sock", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace instancethreadstest
