/*
 * Tests the single-instance guard and the names it uses. InstanceLock takes a lock file with
 * Acquire and gives it up on Release or when the object goes away. Busy tells a lock held by
 * another holder apart from a file that could not be opened or was a planted link. InstanceFolder
 * picks an absolute XDG_RUNTIME_DIR or else the app data folder. InstanceLockPath names the file
 * from the executable's path, and InstanceSocketPath puts the socket beside it. ScopedEnv changes
 * the environment for one case and then restores it.
 */
#include "platform/instance.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "tests/support/tempfolder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace instancetest {

using testsupport::TempFolder;

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases) {
  TempFolder temp;
  std::string path = temp / "game_MUTEX.lock";
  platform::InstanceLock first, second;
  ASSERT_TRUE(first.Acquire(path)) << first.Error();
  EXPECT_FALSE(second.Acquire(path));
  EXPECT_FALSE(second.Held());
  // Busy marks a lock held by another holder, as opposed to one that failed to open.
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
  // The link's target still holds its four bytes, so opening the lock neither truncated it nor
  // wrote through it.
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
}

// Sets or clears an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied before setenv or unsetenv can change it.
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
  // Only the caller's pointer is kept, so the name must outlive the object; here it is a literal.
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

TEST(InstanceLock, PathIsNamedFromTheExecutableInAFolderOfTheUsersOwn) {
  TempFolder temp;
  // The fallback folder lies in temp and is set to empty after the loop, before temp goes away.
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
    // A trailing slash is dropped from the runtime folder, as the second case expects.
    EXPECT_EQ(platform::InstanceFolder(), c.folder);
    const std::string path = platform::InstanceLockPath("/Opt/Games/Quillmarsh");
    // The readable part is the executable's path lowercased with every slash as an underscore, so
    // /Opt/Games/Quillmarsh gives _opt_games_quillmarsh_.
    EXPECT_EQ(path.rfind(c.folder + "/_opt_games_quillmarsh_", 0), 0u) << path;
    // After it come 16 characters and then _MUTEX.lock.
    EXPECT_EQ(path.size(), (c.folder + "/_opt_games_quillmarsh_").size() + 16 + std::strlen("_MUTEX.lock")) << path;
  }
  platform::OverrideAppDataFolder(false, "");
}

// Two installations never share a lock, also where the readable part of their names is the
// same; one installation always gets the same lock.
TEST(InstanceLock, EveryInstallationHasALockOfItsOwn) {
  // The first two pairs, and the pair differing only in case, read the same once slashes become
  // underscores and letters are lowercased.
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"/games/a_b/quillmarsh", "/games/a/b/quillmarsh", false},
      {"/games/a__b/quillmarsh", "/games/a/_b/quillmarsh", false},
      {"/games/Q/quillmarsh", "/games/q/quillmarsh", false},
      {"/games/a/b", "/games/a/c", false},
      {"/games/a/quillmarsh", "/games/a/quillmarsh", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    // The folder is passed directly here, so the environment plays no part.
    EXPECT_EQ(platform::InstanceLockPath(c.first, "/run/user/7") == platform::InstanceLockPath(c.second, "/run/user/7"),
              c.same);
  }
}

TEST(InstanceLock, SocketSitsBesideTheLockAndLongNamesAreShortened) {
  // The socket name swaps _MUTEX.lock for _WNDCLASS.sock in the same folder.
  EXPECT_EQ(platform::InstanceSocketPath("/run/user/7/_opt_q_MUTEX.lock"), "/run/user/7/_opt_q_WNDCLASS.sock");
  std::string longLock = "/run/user/7/" + std::string(200, 'x') + "_MUTEX.lock";
  std::string shortened = platform::InstanceSocketPath(longLock);
  EXPECT_EQ(shortened.rfind("/run/user/7/", 0), 0u) << shortened;
  // A long name is shortened to fit sun_path, stays in the same folder, and still differs from
  // another long name.
  EXPECT_LT(shortened.size(), sizeof(sockaddr_un::sun_path));
  EXPECT_NE(shortened, platform::InstanceSocketPath("/run/user/7/" + std::string(200, 'y') + "_MUTEX.lock"));
}

}  // namespace instancetest
