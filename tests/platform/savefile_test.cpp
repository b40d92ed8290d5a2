#include "platform/savefile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"

#include "tests/support/tempfolder.h"

namespace savefiletest {

namespace fs = std::filesystem;
using testsupport::TempFolder;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Whatever stood under the name, the result is a new empty file only its owner can read, even
// under a creation mask that would let everybody read it.
TEST(SaveFile, CreatesAFreshOwnerOnlyFileWhateverStoodThere) {
  TempFolder folder;
  const std::string victim = folder.Write("victim", "keep me");
  const struct {
    const char* what;
    void (*prepare)(const TempFolder& f, const std::string& path, const std::string& victim);
  } cases[] = {
      {"nothing", [](const TempFolder&, const std::string&, const std::string&) {}},
      {"a stale file open to all",
       [](const TempFolder& f, const std::string& path, const std::string&) {
         f.Write("save.tmp", "stale bytes");
         fs::permissions(path, fs::perms::all);
       }},
      {"a link to another file",
       [](const TempFolder&, const std::string& path, const std::string& v) { fs::create_symlink(v, path); }},
      {"a hard link to another file",
       [](const TempFolder&, const std::string& path, const std::string& v) { fs::create_hard_link(v, path); }},
  };
  mode_t oldMask = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "save.tmp";
    c.prepare(folder, path, victim);
    std::string error;
    ASSERT_TRUE(platform::CreatePrivateFile(path, error)) << error;
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kOwnerOnly);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(folder.Read("victim"), "keep me");
    fs::remove(path);
  }
  ::umask(oldMask);
}

TEST(SaveFile, FailuresCarryTheirReason) {
  TempFolder folder;
  const std::string missing = folder / "no/such/folder/file";
  std::string error;
  EXPECT_FALSE(platform::CreatePrivateFile(missing, error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(platform::SyncFile(missing, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(platform::SyncFolder(folder / "file-not-folder", error));

  const std::string file = folder.Write("file", "x");
  EXPECT_TRUE(platform::SyncFile(file, error)) << error;
  EXPECT_TRUE(platform::SyncFolder(folder.Path(), error)) << error;
  EXPECT_FALSE(platform::SyncFolder(file, error));  // a file is no folder
}

// The whole new content or the old file, never a mix; the new one owner-only whatever the mask
// says; a link under the name is replaced, never followed; nothing else is left in the folder.
TEST(SaveFile, ReplacingAFileLeavesTheNewOneOwnerOnlyOrTheOldOneWhole) {
  TempFolder folder;
  const std::string victim = folder.Write("victim", "keep me");
  const struct {
    const char* what;
    void (*prepare)(const TempFolder& f, const std::string& path, const std::string& victim);
    bool replaced;
  } cases[] = {
      {"no file yet", [](const TempFolder&, const std::string&, const std::string&) {}, true},
      {"an older file open to all",
       [](const TempFolder& f, const std::string& path, const std::string&) {
         f.Write("scores", "old bytes");
         fs::permissions(path, fs::perms::all);
       },
       true},
      {"a link to another file",
       [](const TempFolder&, const std::string& path, const std::string& v) { fs::create_symlink(v, path); }, true},
      {"a folder under the name",
       [](const TempFolder&, const std::string& path, const std::string&) {
         fs::create_directories(fs::path(path) / "inside");
       },
       false},
  };
  mode_t oldMask = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "scores";
    c.prepare(folder, path, victim);
    std::string error;
    EXPECT_EQ(platform::ReplaceFilePrivately(path, std::string("new\0bytes", 9), error), c.replaced) << error;
    if (c.replaced) {
      EXPECT_FALSE(fs::is_symlink(path));
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kOwnerOnly);
      EXPECT_EQ(folder.Read("scores"), std::string("new\0bytes", 9));
    } else {
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_TRUE(fs::is_directory(fs::path(path) / "inside"));
    }
    EXPECT_EQ(folder.Read("victim"), "keep me");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) entries += entry.path().filename() != "victim";
    EXPECT_EQ(entries, 1u);
    fs::remove_all(path);
  }
  ::umask(oldMask);
  std::string error;
  EXPECT_FALSE(platform::ReplaceFilePrivately(folder / "no/such/folder/file", "x", error));
  EXPECT_NE(error.find("no/such/folder/file"), std::string::npos) << error;
}

// Under a file-size limit (ulimit -f) the process goes on: a replacement larger than the limit
// fails as any failed write does, naming the reason, with the old file whole and no temporary
// file left; one up to the limit is written.
TEST(SaveFile, AReplacementPastTheFileSizeLimitFailsAndTheOldFileStays) {
  platform::TolerateFailedWrites();
  TempFolder folder;
  const std::string path = folder / "scores";
  constexpr rlim_t kLimit = 4096;
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  if (unlimited.rlim_max != RLIM_INFINITY && unlimited.rlim_max <= kLimit) GTEST_SKIP() << "the limit is lower already";
  const struct {
    size_t bytes;
    bool written;
  } cases[] = {{kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    folder.Write("scores", "old bytes");
    rlimit limited = unlimited;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    const bool written = platform::ReplaceFilePrivately(path, std::string(c.bytes, 'n'), error);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(written, c.written) << error;
    EXPECT_EQ(folder.Read("scores"), c.written ? std::string(c.bytes, 'n') : std::string("old bytes"));
    if (!c.written) {
      EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    }
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) entries += entry.path().filename() != "scores";
    EXPECT_EQ(entries, 0u);
  }
}

// What a crash between a replacement's creation and its rename left is removed once it is old
// enough not to be another copy's write in progress; nothing else under a like name is touched.
TEST(SaveFile, LeftoversOfUnfinishedReplacementsAreRemovedAndNothingElse) {
  using namespace std::chrono_literals;
  TempFolder folder;
  const std::string path = folder.Write("scores", "kept");
  const auto age = platform::kLeftoverReplacementAge;
  enum Kind { kFile, kLink, kFolder, kOtherUsers };
  const struct {
    const char* name;
    Kind kind;
    std::chrono::seconds unchanged;
    bool removed;
  } cases[] = {
      {"scores.new-Ab3dE9", kFile, age + 1s, true},    {"scores.new-000000", kFile, age + 24h, true},
      {"scores.new-zZ09aA", kFile, age - 1s, false},  // maybe another copy's write, still going
      {"scores.new-Ab3dE", kFile, age + 1s, false},    {"scores.new-Ab3dE9x", kFile, age + 1s, false},
      {"scores.new-Ab3.E9", kFile, age + 1s, false},   {"scores.old-Ab3dE9", kFile, age + 1s, false},
      {"other.new-Ab3dE9", kFile, age + 1s, false},    {"scores.new-Link00", kLink, age + 1s, false},
      {"scores.new-Fold00", kFolder, age + 1s, false}, {"scores.new-Them00", kOtherUsers, age + 1s, false},
  };
  // Only the superuser can give a file away; elsewhere that row is left out.
  const bool giveAway = ::geteuid() == 0;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const fs::path entry = folder.Root() / c.name;
    if (c.kind == kOtherUsers && !giveAway) continue;
    if (c.kind == kLink) {
      fs::create_symlink(path, entry);
      continue;
    }
    if (c.kind == kFolder)
      fs::create_directory(entry);
    else
      folder.Write(c.name, "part of a write");
    if (c.kind == kOtherUsers) {
      ASSERT_EQ(::chown(entry.c_str(), 1, 1), 0);
    }
    fs::last_write_time(entry, fs::file_time_type::clock::now() - c.unchanged);
    if (c.removed) expected.push_back(entry.string());
  }
  std::vector<std::string> removed = platform::RemoveLeftoverReplacements(path, age);
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& c : cases) {
    if (c.kind != kOtherUsers || giveAway) {
      EXPECT_EQ(fs::exists(fs::symlink_status(folder.Root() / c.name)), !c.removed) << c.name;
    }
  }
  EXPECT_EQ(folder.Read("scores"), "kept");
}

}  // namespace savefiletest
