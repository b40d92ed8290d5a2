#include "platform/library.h"

#include "platform/system.h"

#include <gtest/gtest.h>

namespace {

TEST(Library, LoadsByAbsolutePathAndFindsExports) {
  platform::Library library;
  ASSERT_TRUE(library.Open(MG_TEST_LIBRARY)) << library.Error();
  auto answer = reinterpret_cast<int (*)(int)>(library.Symbol("TestLibraryAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(20), 41);
  EXPECT_EQ(library.Symbol("NoSuchExport"), nullptr);

  platform::Library moved = std::move(library);
  EXPECT_FALSE(library.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_EQ(moved.Symbol("TestLibraryAnswer"), nullptr);
}

TEST(Library, RefusesNamesThatWouldBeSearchedFor) {
  const char* refused[] = {"libc.so.6", "platform_testlib.so", "./platform_testlib.so", "../x.so", ""};
  for (const char* name : refused) {
    platform::Library library;
    EXPECT_FALSE(library.Open(name)) << name;
    EXPECT_FALSE(library.Error().empty()) << name;
  }
  platform::Library missing;
  EXPECT_FALSE(missing.Open("/nonexistent/folder/zqlocale.so"));
  EXPECT_FALSE(missing.Error().empty());
}

TEST(Library, WindowsNamesMapBesideTheExecutable) {
  platform::OverrideExecutablePath("/opt/game/quillmarsh");
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"zqlocale.dll", "/opt/game/zqlocale.so"},       {"zqHarness.DLL", "/opt/game/zqHarness.so"},
      {"stats.zqmod.dll", "/opt/game/stats.zqmod.so"}, {"plugin", "/opt/game/plugin.so"},
      {"assets\\sub\\x.dll", "/opt/game/x.so"},        {"/etc/evil.dll", "/opt/game/evil.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LibraryPathBesideExecutable(c.name), c.expected) << c.name;
  platform::OverrideExecutablePath("");
}

}  // namespace
