#include "platform/instance.h"

#include <gtest/gtest.h>

#include "tests/support/tempfolder.h"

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

TEST(InstanceLock, PathIsNamedFromTheExecutable) {
  std::string path = platform::InstanceLockPath("/Opt/Games/Quillmarsh");
  EXPECT_NE(path.find("/_opt_games_quillmarsh_MUTEX.lock"), std::string::npos) << path;
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(platform::InstanceLockPath("/a/b"), platform::InstanceLockPath("/a/c"));
}

}  // namespace
