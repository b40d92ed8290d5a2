/*
 * Tests the platform layer against real files and environment variables: where the user's data
 * folder and desktop are found (HOME, the XDG variables, the user-dirs file, the password database
 * and explicit overrides), the executable's path, stat, listing and folder creation, path
 * normalisation by text and by following links, random GUIDs, and the first network adapter's
 * address read from a folder tree. Tests that change process-wide state put it back. EnvGuard
 * restores environment variables at scope end. Each override is cleared at the end of its test by
 * passing an empty value or nullopt. Tests that need files build them in a TempFolder.
 */
#include "platform/system.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/tempfolder.h"

namespace systemtest {

using testsupport::TempFolder;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Records the variable's current state before changing it, and a null value unsets the variable.
  // Setting one name twice records two entries. For example, HOME set to A and then B saves
  // {original, A}, and the destructor restores A and then the original, so the value from before
  // the guard is the one left.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The value is copied into a string now because the pointer from getenv may not survive the
    // setenv or unsetenv below. present tells an unset variable apart from one set to an empty
    // string.
    m_saved.push_back({name, old ? old : "", old != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    // Restores newest first, so that when a name was set more than once the earliest saved state
    // is written last and wins.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->present)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  // value is empty and meaningless when present is false.
  struct Saved {
    std::string name, value;
    bool present;
  };
  std::vector<Saved> m_saved;
};

// With HOME at the temp folder and both XDG variables unset, both data folders are
// HOME/.local/share and the desktop is HOME/Desktop.
TEST(DataFolders, FollowTheEnvironmentAndOverrides) {
  TempFolder temp;
  EnvGuard env;
  env.Set("HOME", temp.Path().c_str());
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("XDG_CONFIG_HOME", nullptr);

  EXPECT_EQ(platform::AppDataFolder(false), temp / ".local/share");
  EXPECT_EQ(platform::AppDataFolder(true), temp / ".local/share");  // no all-users folder: the user's
  EXPECT_EQ(platform::DesktopFolder(), temp / "Desktop");

  // A relative XDG_DATA_HOME is ignored. An absolute one is taken with its trailing slash dropped,
  // so "data/" gives temp/data.
  env.Set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(platform::AppDataFolder(false), temp / ".local/share");
  env.Set("XDG_DATA_HOME", (temp / "data/").c_str());
  EXPECT_EQ(platform::AppDataFolder(false), temp / "data");

  // The desktop entry's $HOME is expanded to the HOME variable, and the documents entry next to it
  // has no effect on the desktop.
  temp.Write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(platform::DesktopFolder(), temp / "Schreibtisch");

  // An override of only the per-user folder also changes the all-users answer, which falls back to
  // the user's. Once the all-users override is set, it takes precedence.
  platform::OverrideAppDataFolder(false, temp / "user");
  EXPECT_EQ(platform::AppDataFolder(false), temp / "user");
  EXPECT_EQ(platform::AppDataFolder(true), temp / "user");
  platform::OverrideAppDataFolder(true, temp / "common");
  platform::OverrideDesktopFolder(temp / "desk");
  EXPECT_EQ(platform::AppDataFolder(true), temp / "common");
  EXPECT_EQ(platform::DesktopFolder(), temp / "desk");

  // An empty string clears each override. The all-users folder then goes back to the environment's
  // answer, which is still XDG_DATA_HOME from above (temp/data).
  platform::OverrideAppDataFolder(false, "");
  platform::OverrideAppDataFolder(true, "");
  platform::OverrideDesktopFolder("");
  EXPECT_EQ(platform::AppDataFolder(true), temp / "data");
}

// Without a usable HOME (unset, empty, or relative, which would name a folder below the current
// one: the program's own while it runs) the home folder is the one the password database gives
// the user; when it gives none there is no data folder and no desktop.
TEST(DataFolders, WithoutAUsableHomeVariableTheHomeComesFromThePasswordDatabase) {
  TempFolder temp;
  EnvGuard env;
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("XDG_CONFIG_HOME", nullptr);
  const std::string home = temp.Path();
  const std::string account = temp / "account";
  // For example, HOME "relative/home" with an account home listed falls back to that account home,
  // while with none listed both folders come back as empty strings.
  const struct {
    const char* home;      // null: unset
    std::string listed;    // the password database's; empty: none
    std::string expected;  // the home folder taken; empty: none
  } cases[] = {
      {home.c_str(), account, home},       {nullptr, account, account}, {"", account, account},
      {"relative/home", account, account}, {nullptr, "", ""},           {"relative/home", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "<unset>") + " / " + c.listed);
    env.Set("HOME", c.home);
    // Stands in for the password database lookup; an empty string means no home is listed, and
    // nullopt at the end removes the override.
    platform::OverrideAccountHome(c.listed);
    EXPECT_EQ(platform::AppDataFolder(false), c.expected.empty() ? "" : c.expected + "/.local/share");
    EXPECT_EQ(platform::DesktopFolder(), c.expected.empty() ? "" : c.expected + "/Desktop");
  }
  platform::OverrideAccountHome(std::nullopt);
}

// A user-dirs file that is a pipe nobody writes, a link to an endless device, or absurdly long
// must not hold up start-up: the desktop falls back to $HOME/Desktop.
TEST(DataFolders, DesktopEntryIsReadOnlyFromAModestRegularFile) {
  TempFolder temp;
  EnvGuard env;
  env.Set("HOME", temp.Path().c_str());
  env.Set("XDG_CONFIG_HOME", nullptr);
  const std::string entry = "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  const std::string file = temp / ".config/user-dirs.dirs";
  // The limit is 64 KiB of file: the padding brings the first sized file to exactly 65536 bytes,
  // which is still read, and the second to 65537, which is refused.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string desktop;
  } cases[] = {
      {"regular", [&] { temp.Write(".config/user-dirs.dirs", entry); }, temp / "Schreibtisch"},
      {"just under the size limit",
       [&] { temp.Write(".config/user-dirs.dirs", entry + std::string(64 * 1024 - entry.size(), '#')); },
       temp / "Schreibtisch"},
      {"just over the size limit",
       [&] { temp.Write(".config/user-dirs.dirs", entry + std::string(64 * 1024 + 1 - entry.size(), '#')); },
       temp / "Desktop"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, temp / "Desktop"},
      {"link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", file); }, temp / "Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no file at that name, because mkfifo and create_symlink fail when the
    // name already exists. Creating .config again is a no-op after the first case.
    std::filesystem::create_directories(temp / ".config");
    std::filesystem::remove(file);
    c.make();
    EXPECT_EQ(platform::DesktopFolder(), c.desktop);
  }
}

// ExecutableFolder keeps its trailing slash, so folder plus file name rebuilds the absolute path
// exactly. The override changes both answers, and an empty string restores the real path.
TEST(Executable, PathFolderAndOverride) {
  std::string real = platform::ExecutablePath();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real[0], '/');
  EXPECT_EQ(platform::ExecutableFolder() + std::filesystem::path(real).filename().string(), real);

  platform::OverrideExecutablePath("/opt/game/quillmarsh");
  EXPECT_EQ(platform::ExecutableFolder(), "/opt/game/");
  platform::OverrideExecutablePath("");
  EXPECT_EQ(platform::ExecutablePath(), real);
}

TEST(Files, StatListAndCreate) {
  TempFolder temp;
  temp.Write("b.txt", "12345");
  temp.Write("A.dat", "");
  temp.Write("sub/inner.txt", "x");
  std::filesystem::create_symlink(temp / "sub", temp / "link");

  std::vector<platform::FolderEntry> entries;
  // Only the top level is listed (sub/inner.txt is absent), in the exact order checked below by
  // index.
  ASSERT_TRUE(platform::ListFolder(temp.Path(), entries));
  ASSERT_EQ(entries.size(), 4u);
  const std::pair<const char*, platform::EntryKind> expected[] = {
      {"A.dat", platform::EntryKind::File},
      {"b.txt", platform::EntryKind::File},
      {"link", platform::EntryKind::Folder},  // links are followed
      {"sub", platform::EntryKind::Folder},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].kind, expected[i].second) << entries[i].name;
  }
  // A listing that fails returns false. What it leaves in entries is not checked.
  EXPECT_FALSE(platform::ListFolder(temp / "missing", entries));

  platform::FileInfo info = platform::Stat(temp / "b.txt");
  EXPECT_EQ(info.kind, platform::EntryKind::File);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(platform::Stat(temp / "sub").kind, platform::EntryKind::Folder);
  EXPECT_EQ(platform::Stat(temp / "missing").kind, platform::EntryKind::Missing);
  // An empty path reports Missing rather than failing.
  EXPECT_EQ(platform::Stat("").kind, platform::EntryKind::Missing);

  EXPECT_TRUE(platform::CanReadWrite(temp / "b.txt"));
  EXPECT_FALSE(platform::CanReadWrite(temp / "missing"));
  // Leaves only the owner's read bit, which Stat's mode reports as 0400. CanReadWrite was checked
  // before this change.
  std::filesystem::permissions(temp / "b.txt", std::filesystem::perms::owner_read);
  EXPECT_EQ(platform::Stat(temp / "b.txt").mode, 0400u);

  // CreateFolder makes a single level and accepts a folder that already exists. CreateFolderPath
  // makes every missing level but fails when a file sits in the way.
  EXPECT_TRUE(platform::CreateFolder(temp / "new"));
  EXPECT_TRUE(platform::CreateFolder(temp / "new"));     // already there is fine
  EXPECT_FALSE(platform::CreateFolder(temp / "b.txt"));  // a file is not a folder
  EXPECT_FALSE(platform::CreateFolder(temp / "no/parent"));
  EXPECT_TRUE(platform::CreateFolderPath(temp / "deep/er/est"));
  EXPECT_TRUE(platform::CreateFolderPath(temp / "deep/er/est"));
  EXPECT_FALSE(platform::CreateFolderPath(temp / "b.txt/x"));
}

// FullPath works on text alone: "." and doubled slashes go, ".." removes a segment but stops at
// the root, and a trailing slash is kept.
TEST(Files, FullPathResolvesDotsByText) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b//c", "/a/b/c"}, {"/..", "/"}, {"/a/b/", "/a/b/"}, {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::FullPath(c.path), c.expected) << c.path;
  std::string cwd = platform::CurrentFolder();
  // A relative path is joined to the current folder first. When that folder is "/", the result
  // must not start with a doubled slash.
  EXPECT_EQ(platform::FullPath("x/../y"), cwd == "/" ? "/y" : cwd + "/y");
}

TEST(Files, ResolvedPathFollowsLinksToOneName) {
  TempFolder temp;
  temp.MakeFolder("real/inner");
  std::filesystem::create_directory_symlink(temp / "real", temp / "link");
  // Resolving goes through the file system, so both link spellings must name the same real folder.
  // A missing path or an empty one gives an empty string.
  std::string real = platform::ResolvedPath(temp / "real/inner");
  EXPECT_FALSE(real.empty());
  EXPECT_EQ(platform::ResolvedPath(temp / "link/inner"), real);
  EXPECT_EQ(platform::ResolvedPath(temp / "link/../link/inner/."), real);
  EXPECT_EQ(platform::ResolvedPath(temp / "missing"), "");
  EXPECT_EQ(platform::ResolvedPath(""), "");
}

TEST(Identity, GuidsAreRandomVersion4AndDiffer) {
  std::set<platform::Guid> seen;
  for (int i = 0; i < 100; ++i) {
    platform::Guid g = platform::CreateGuid();
    EXPECT_EQ(g[7] >> 4, 4);       // version nibble: high half of Data3
    EXPECT_EQ(g[8] & 0xC0, 0x80);  // variant bits
    seen.insert(g);
  }
  // The set keeps only distinct values, so a size of 100 means no two of the 100 GUIDs were equal.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Identity, FirstAdapterIsTheLowestIndexThatIsNotLoopbackOrZero) {
  struct Adapter {
    const char* name;
    const char* type;
    const char* index;
    const char* address;
  };
  struct Case {
    const char* what;
    std::vector<Adapter> adapters;
    bool found;
    std::array<uint8_t, 8> expected;
  };
  // Each adapter is a folder holding type, ifindex and address files. Type 772 marks loopback
  // whatever the name. Addresses are six hex pairs in either case, and anything malformed or all
  // zero is skipped.
  const Case cases[] = {
      {"none", {}, false, {}},
      {"loopback only", {{"lo", "772", "1", "00:00:00:00:00:00"}}, false, {}},
      {"loopback by type, any name", {{"lo0", "772", "1", "02:00:00:00:00:01"}}, false, {}},
      {"lowest index wins over name order",
       {{"lo", "772", "1", "00:00:00:00:00:00"},
        {"eth0", "1", "3", "aa:bb:cc:dd:ee:ff"},
        {"wlan0", "1", "2", "01:23:45:67:89:AB"}},
       true,
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0, 0}},
      {"zero and malformed addresses skipped",
       {{"tun0", "65534", "2", "00:00:00:00:00:00"},
        {"bad0", "1", "3", "zz:bb:cc:dd:ee:ff"},
        {"short0", "1", "4", "aa:bb"},
        {"eth1", "1", "9", "10:20:30:40:50:60"}},
       true,
       {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, removed when the iteration ends, so adapters from one case
    // never appear in the next.
    TempFolder net;
    for (const Adapter& a : c.adapters) {
      net.Write(std::string(a.name) + "/type", std::string(a.type) + "\n");
      net.Write(std::string(a.name) + "/ifindex", std::string(a.index) + "\n");
      net.Write(std::string(a.name) + "/address", std::string(a.address) + "\n");
    }
    platform::OverrideNetClassFolder(net.Path());
    std::array<uint8_t, 8> address;
    // Filled with 0xEE first so that the expected zeros in the last two bytes prove the function
    // wrote them. In the not-found cases the array is not checked.
    address.fill(0xEE);
    EXPECT_EQ(platform::FirstAdapterAddress(address), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(address, c.expected) << c.what;
    }
  }
  platform::OverrideNetClassFolder("");
}

}  // namespace systemtest
