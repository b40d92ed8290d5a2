#include "platform/instance.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "tests/support/tempfolder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

using testsupport::TempFolder;

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases) {
  TempFolder temp;
  std::string path = temp / "game_MUTEX.lock";
  platform::InstanceLock first, second;
  ASSERT_TRUE(first.Acquire(path)) << first.Error();
  EXPECT_FALSE(second.Acquire(path));
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.Busy());
  EXPECT_FALSE(second.Error().empty());

  first.Release();
  EXPECT_TRUE(second.Acquire(path)) << second.Error();
  EXPECT_FALSE(second.Busy());
  EXPECT_FALSE(first.Acquire(path));
  EXPECT_TRUE(first.Busy());
}

TEST(InstanceLock, EndsWithItsHolder) {
  TempFolder temp;
  std::string path = temp / "game_MUTEX.lock";
  {
    platform::InstanceLock scoped;
    ASSERT_TRUE(scoped.Acquire(path));
  }
  platform::InstanceLock after;
  EXPECT_TRUE(after.Acquire(path));
}

TEST(InstanceLock, UnopenableLockFileIsAnErrorNotAHang) {
  TempFolder temp;
  platform::InstanceLock lock;
  EXPECT_FALSE(lock.Acquire(temp / "missing/folder/x.lock"));
  EXPECT_FALSE(lock.Busy());  // not another instance: start-up must not quietly exit
  EXPECT_FALSE(lock.Error().empty());
}

TEST(InstanceLock, APlantedLinkIsNotFollowed) {
  TempFolder temp;
  std::string victim = temp.Write("victim.txt", "keep");
  std::filesystem::create_symlink(victim, temp / "game_MUTEX.lock");
  platform::InstanceLock lock;
  EXPECT_FALSE(lock.Acquire(temp / "game_MUTEX.lock"));
  EXPECT_FALSE(lock.Busy());
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
}

// Sets or clears an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      ::setenv(m_name, m_old.c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

TEST(InstanceLock, PathIsNamedFromTheExecutableInAFolderOfTheUsersOwn) {
  TempFolder temp;
  platform::OverrideAppDataFolder(false, temp / "data");
  const struct {
    const char* runtime;  // null: not set
    std::string folder;
  } cases[] = {
      {"/run/user/1000", "/run/user/1000"},
      {"/run/user/1000/", "/run/user/1000"},
      {nullptr, temp / "data"},
      {"", temp / "data"},
      {"relative/run", temp / "data"},  // only absolute runtime folders count
  };
  for (const auto& c : cases) {
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    EXPECT_EQ(platform::InstanceFolder(), c.folder);
    EXPECT_EQ(platform::InstanceLockPath("/Opt/Games/Quillmarsh"), c.folder + "/_opt_games_quillmarsh_MUTEX.lock");
  }
  platform::OverrideAppDataFolder(false, "");
  EXPECT_NE(platform::InstanceLockPath("/a/b"), platform::InstanceLockPath("/a/c"));
}

TEST(InstanceLock, SocketSitsBesideTheLockAndLongNamesAreShortened) {
  EXPECT_EQ(platform::InstanceSocketPath("/run/user/7/_opt_q_MUTEX.lock"), "/run/user/7/_opt_q_WNDCLASS.sock");
  std::string longLock = "/run/user/7/" + std::string(200, 'x') + "_MUTEX.lock";
  std::string shortened = platform::InstanceSocketPath(longLock);
  EXPECT_EQ(shortened.rfind("/run/user/7/", 0), 0u) << shortened;
  EXPECT_LT(shortened.size(), sizeof(sockaddr_un::sun_path));
  EXPECT_NE(shortened, platform::InstanceSocketPath("/run/user/7/" + std::string(200, 'y') + "_MUTEX.lock"));
}

// Counts raise requests the listener passed on, and lets a test wait for the next one.
class RaiseCounter {
 public:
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
  temp.Write("q_WNDCLASS.sock", "left by a copy that crashed");
  RaiseCounter raised;
  platform::InstanceListener listener;
  ASSERT_TRUE(listener.Start(socket, raised.Callback())) << listener.Error();
  EXPECT_EQ(platform::Stat(socket).mode & 0777, 0600u);

  std::string error;
  ASSERT_TRUE(platform::RequestRaise(socket, error)) << error;
  EXPECT_EQ(raised.WaitFor(1), 1);
  ASSERT_TRUE(platform::RequestRaise(socket, error)) << error;
  EXPECT_EQ(raised.WaitFor(2), 2);

  listener.Stop();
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
  for (const std::string& bytes : {std::string("rais"), std::string("lower\n"), std::string()}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!bytes.empty()) ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(fd);
  }
  // A proper request after the bad ones is the first to count.
  std::string error;
  ASSERT_TRUE(platform::RequestRaise(socket, error)) << error;
  EXPECT_EQ(raised.WaitFor(1), 1);
  EXPECT_EQ(raised.WaitFor(2, std::chrono::milliseconds(50)), 1);
}

TEST(InstanceListener, NoOneListeningIsAnErrorNotAWait) {
  TempFolder temp;
  std::string error;
  EXPECT_FALSE(platform::RequestRaise(temp / "none_WNDCLASS.sock", error));
  EXPECT_FALSE(error.empty());
  // A socket file whose listener died with its process.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (temp / "stale_WNDCLASS.sock").c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  error.clear();
  EXPECT_FALSE(platform::RequestRaise(temp / "stale_WNDCLASS.sock", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
