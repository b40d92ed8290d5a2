/*
 * Tests platform::Library and the path rules around it. A library opens only by absolute path; it
 * hands back exported symbols, keeps its handle when moved, and gives null after Close.
 * Windows-style names map to a .so beside the executable. UntrustedLibraryReason gives an empty
 * string for an acceptable file and otherwise a reason naming why the program should not load it.
 */
#include "platform/library.h"

#include "platform/system.h"
#include "tests/support/markerlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace librarytest {

TEST(Library, LoadsByAbsolutePathAndFindsExports) {
  platform::Library library;
  ASSERT_TRUE(library.Open(MG_TEST_LIBRARY)) << library.Error();
  // The exported function is expected to turn 20 into 41.
  auto answer = reinterpret_cast<int (*)(int)>(library.Symbol("TestLibraryAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(20), 41);
  // An unknown export yields null; it is not an error on an open library.
  EXPECT_EQ(library.Symbol("NoSuchExport"), nullptr);

  platform::Library moved = std::move(library);
  // The moved-from library is left closed, and only `moved` owns the handle.
  EXPECT_FALSE(library.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  // After Close, lookups give null instead of using the released handle.
  EXPECT_EQ(moved.Symbol("TestLibraryAnswer"), nullptr);
}

TEST(Library, RefusesNamesThatWouldBeSearchedFor) {
  // Bare names, paths relative with ./ or ../, and the empty string are all refused, each with a
  // message.
  const char* refused[] = {"libc.so.6", "platform_testlib.so", "./platform_testlib.so", "../x.so", ""};
  for (const char* name : refused) {
    platform::Library library;
    EXPECT_FALSE(library.Open(name)) << name;
    EXPECT_FALSE(library.Error().empty()) << name;
  }
  platform::Library missing;
  // An absolute path to a missing file fails at load time and also sets Error.
  EXPECT_FALSE(missing.Open("/nonexistent/folder/zqlocale.so"));
  EXPECT_FALSE(missing.Error().empty());
}

TEST(Library, WindowsNamesMapBesideTheExecutable) {
  // The override fixes the executable's folder at /opt/game, so the expected paths are known.
  platform::OverrideExecutablePath("/opt/game/quillmarsh");
  struct Case {
    const char* name;
    const char* expected;
  };
  // Any folder part, with either slash, is dropped, and a .dll ending in any case becomes .so,
  // while a bare name gains .so. For example, "assets\\sub\\x.dll" gives "/opt/game/x.so", and
  // "stats.zqmod.dll" keeps its inner dot.
  const Case cases[] = {
      {"zqlocale.dll", "/opt/game/zqlocale.so"},       {"zqHarness.DLL", "/opt/game/zqHarness.so"},
      {"stats.zqmod.dll", "/opt/game/stats.zqmod.so"}, {"plugin", "/opt/game/plugin.so"},
      {"assets\\sub\\x.dll", "/opt/game/x.so"},        {"/etc/evil.dll", "/opt/game/evil.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LibraryPathBesideExecutable(c.name), c.expected) << c.name;
  // Resetting with an empty path keeps the override from reaching later tests.
  platform::OverrideExecutablePath("");
}

}  // namespace librarytest

namespace librarytest {
namespace fs = std::filesystem;

// A library may run inside the program only where no other user could have put it or could
// swap it: each case arranges one installation and names the library the program would load.
TEST(Library, OnlyFilesNoOtherUserMayChangeInsideTheInstallationAreTrusted) {
  struct Case {
    const char* what;
    // False where this process may not arrange the case (giving files away needs root).
    std::function<bool(const fs::path& install, const fs::path& outside)> arrange;
    const char* name;  // relative to the installation
    const char* reason;
  };
  // The default 0755 mode is owner-writable only.
  auto copy = [](const fs::path& path, mode_t mode = 0755) { testsupport::CopyMarkerLibrary(path, mode); };
  // Returns false where this process cannot change the owner.
  auto other = [](const fs::path& path) { return testsupport::GiveToAnotherUser(path); };
  const Case cases[] = {
      {"owner only, beside the program",
       [&](auto& in, auto&) {
         // An empty expected reason means the file is accepted.
         copy(in / "x.so");
         return true;
       },
       "x.so", ""},
      {"read-only for the owner, in assets",
       [&](auto& in, auto&) {
         // A read-only file in assets is still accepted.
         copy(in / "assets/x.so", 0444);
         return true;
       },
       "assets/x.so", ""},
      {"group may write",
       [&](auto& in, auto&) {
         copy(in / "x.so", 0775);
         return true;
       },
       "x.so", "is not a file only its owner may change"},
      {"others may write",
       [&](auto& in, auto&) {
         copy(in / "x.so", 0646);
         return true;
       },
       "x.so", "is not a file only its owner may change"},
      {"another owner, mode 0644",
       [&](auto& in, auto&) {
         copy(in / "x.so", 0644);
         return other(in / "x.so");
       },
       "x.so", "belongs to another user"},
      {"a folder of that name",
       [&](auto& in, auto&) {
         // A folder with a library's name is rejected for the same reason as a writable file.
         fs::create_directories(in / "x.so");
         return true;
       },
       "x.so", "is not a file only its owner may change"},
      {"missing", [&](auto&, auto&) { return true; }, "x.so", "cannot be found"},
      {"deeper inside assets",
       [&](auto& in, auto&) {
         // Only the root and assets/ are allowed folders, so assets/sub/ is outside them.
         copy(in / "assets/sub/x.so");
         return true;
       },
       "assets/sub/x.so", "is not in the program's folder"},
      {"assets that anyone may write",
       [&](auto& in, auto&) {
         copy(in / "assets/x.so", 0644);
         fs::permissions(in / "assets", fs::perms::all);
         return true;
       },
       "assets/x.so", "is in a folder other users may change"},
      {"assets that the group may write",
       [&](auto& in, auto&) {
         copy(in / "assets/x.so", 0644);
         // The file is 0644, but group write on its folder is enough to reject it.
         fs::permissions(in / "assets", fs::perms::owner_all | fs::perms::group_all);
         return true;
       },
       "assets/x.so", "is in a folder other users may change"},
      {"assets of another owner",
       [&](auto& in, auto&) {
         copy(in / "assets/x.so", 0644);
         return other(in / "assets");
       },
       "assets/x.so", "is in a folder other users may change"},
      {"an installation that anyone may write",
       [&](auto& in, auto&) {
         copy(in / "x.so");
         // An open installation root rejects even a well-kept file inside it.
         fs::permissions(in, fs::perms::all);
         return true;
       },
       "x.so", "is in a folder other users may change"},
      {"a link to a file in a world-writable folder outside",
       [&](auto& in, auto& out) {
         copy(out / "x.so");
         fs::permissions(out, fs::perms::all);
         // The target's folder is world-writable, yet the expected reason is that the link leads
         // outside.
         fs::create_symlink(out / "x.so", in / "assets/link.so");
         return true;
       },
       "assets/link.so", "leads out of the program's folder"},
      {"a link to a file outside",
       [&](auto& in, auto& out) {
         copy(out / "x.so");
         fs::create_symlink(out / "x.so", in / "link.so");
         return true;
       },
       "link.so", "leads out of the program's folder"},
      {"assets is a link outside",
       [&](auto& in, auto& out) {
         copy(out / "x.so");
         fs::remove(in / "assets");
         // Following the assets folder itself leads outside, so every library under it is
         // rejected.
         fs::create_directory_symlink(out, in / "assets");
         return true;
       },
       "assets/x.so", "leads out of the program's folder"},
      {"a link to a file inside",
       [&](auto& in, auto&) {
         copy(in / "x.so");
         // A link whose target stays inside the installation is accepted.
         fs::create_symlink(in / "x.so", in / "assets/link.so");
         return true;
       },
       "assets/link.so", ""},
      {"a link inside to a file in a folder anyone may write",
       [&](auto& in, auto&) {
         copy(in / "open/x.so");
         fs::permissions(in / "open", fs::perms::all);
         // open/ is not an allowed folder, yet the expected reason names its writable permissions
         // instead.
         fs::create_symlink(in / "open/x.so", in / "assets/link.so");
         return true;
       },
       "assets/link.so", "is in a folder other users may change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case keeps one arrangement from affecting the next.
    testsupport::TempFolder folder("mg_library_");
    const fs::path install = folder.Root() / "install";
    const fs::path outside = folder.Root() / "outside";
    fs::create_directories(install / "assets");
    fs::create_directories(outside);
    if (!c.arrange(install, outside)) continue;
    // The trailing slash matters because the allowed folders are built by appending to root.
    const std::string root = install.string() + "/";
    EXPECT_EQ(platform::UntrustedLibraryReason((install / c.name).string(), root, {root, root + "assets/"}), c.reason);
  }
}
}  // namespace librarytest
