#include "platform/filelock.h"

#include <gtest/gtest.h>

#include "tests/support/tempfolder.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace filelocktest {

using testsupport::TempFolder;

// A second writer waits its turn: it gets the lock once the first lets go within its wait, and
// is refused, with a reason, when the first holds on past it.
TEST(FileLock, ASecondHolderWaitsForTheFirst) {
  TempFolder temp;
  const std::string path = temp / "store.lock";
  platform::FileLock first, second;
  std::string error;
  ASSERT_TRUE(first.Acquire(path, 0, error)) << error;
  EXPECT_FALSE(second.Acquire(path, 20, error));
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.Busy());
  EXPECT_NE(error.find("still held by another copy after 20 ms"), std::string::npos) << error;

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    first.Release();
  });
  error.clear();
  EXPECT_TRUE(second.Acquire(path, 10000, error)) << error;
  release.join();
  EXPECT_TRUE(second.Held());
  EXPECT_FALSE(first.Acquire(path, 0, error));
  // Let go, the lock leaves no file behind.
  second.Release();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(first.Acquire(path, 0, error)) << error;
}

TEST(FileLock, ALockFileThatCannotBeMadeIsAnErrorNotAWait) {
  TempFolder temp;
  std::string victim = temp.Write("victim.txt", "keep");
  std::filesystem::create_symlink(victim, temp / "linked.lock");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", temp / "missing/store.lock"},
      {"a planted link", temp / "linked.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(c.path, 10000, error));
    EXPECT_FALSE(lock.Busy());
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(victim), "keep");
}

// Only the regular file the lock made goes with it: a FIFO planted under the name is refused
// (never locked, never removed), and a file put under the name while the lock was held stays.
TEST(FileLock, WhatElseStandsUnderTheNameIsLeftAlone) {
  TempFolder temp;
  const std::string fifo = temp / "fifo.lock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    platform::FileLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(fifo, 0, error));
    EXPECT_FALSE(lock.Busy());
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  struct stat after {};
  ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));

  const std::string path = temp / "store.lock";
  platform::FileLock lock;
  std::string error;
  ASSERT_TRUE(lock.Acquire(path, 0, error)) << error;
  std::filesystem::remove(path);
  temp.Write("store.lock", "someone else's");
  lock.Release();
  EXPECT_EQ(testsupport::ReadFileBytes(path), "someone else's");
}

}  // namespace filelocktest
