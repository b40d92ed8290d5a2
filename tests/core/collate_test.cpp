#include "core/collate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/corefolders.h"
#include "tests/support/markerlib.h"

#include <filesystem>
#include <functional>

namespace collatetest {

// Points the executable's folder at the one holding the test locale library, or at one
// without it, and puts byte order back afterwards.
class CollateTest : public testing::Test {
 protected:
  void TearDown() override {
    platform::OverrideExecutablePath("");
    SwapCollateHandler(nullptr);
  }
  static void ExecutableIn(const std::string& folder) { platform::OverrideExecutablePath(folder + "/quillmarsh"); }
};

TEST_F(CollateTest, TheLocaleLibraryBesideTheExecutableDecidesTheOrder) {
  ExecutableIn(MG_TEST_LOCALE_DIR);
  std::unique_ptr<TDllCollateHandler> handler = LoadCollateHandler();
  ASSERT_NE(handler, nullptr);
  SwapCollateHandler(std::move(handler));

  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"apple", "Banana", -1},  // byte order would put "B" first
      {"a", "A", 0},
      {"Zeta", "alpha", 1},
      {"", "", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.a << " / " << tc.b);
    EXPECT_EQ(str(tc.a).compare(str(tc.b)), tc.expected);  // the library's sign, as -1, 0, 1
  }
  // The null record against a non-empty text is smaller whatever the locale says.
  EXPECT_EQ(str().compare(str("a")), -1);
  EXPECT_TRUE(str("HELLO") == str("hello"));

  std::map<str, int> sorted{{str("b"), 2}, {str("C"), 3}, {str("a"), 1}};
  std::vector<std::string> order;
  for (const auto& [k, v] : sorted) order.push_back(k.c_str());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "C"}));
}

TEST_F(CollateTest, WithoutTheLibraryComparisonsStayInByteOrder) {
  ExecutableIn(MG_BINARY_DIR "/no-such-folder");
  EXPECT_EQ(LoadCollateHandler(), nullptr);
  EXPECT_EQ(LoadCollateHandlerFrom(nullptr), nullptr);
  EXPECT_EQ(LoadCollateHandlerFrom("relative/zqlocale.so"), nullptr);  // only absolute paths
  EXPECT_EQ(LoadCollateHandlerFrom(MG_BINARY_DIR "/no-such-folder/zqlocale.so"), nullptr);
  // A library that loads but lacks the entry is let go again.
  std::string noEntry = MG_TEST_NOENTRY_LIB;
  ExecutableIn(noEntry.substr(0, noEntry.rfind('/')));
  EXPECT_EQ(LoadCollateHandlerFrom(noEntry.c_str()), nullptr);
  EXPECT_EQ(str("apple").compare(str("Banana")), 1);
  EXPECT_EQ(StrCollate("a", "A"), 1);
  EXPECT_EQ(StrCollate("\xC3\xA9", "z"), 1);
}

TEST_F(CollateTest, ALocaleLibraryThatIsThereButDoesNotLoadIsLoggedWithItsReason) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  std::string broken = folder.Write("zqlocale.so", "not a library");
  ExecutableIn(folder.Root().string());
  EXPECT_EQ(LoadCollateHandlerFrom(broken.c_str()), nullptr);
  EXPECT_NE(log.Text().find("ERROR: locale library: "), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("zqlocale.so"), std::string::npos) << log.Text();

  // Having none is the normal case and says nothing.
  log.Clear();
  EXPECT_EQ(LoadCollateHandlerFrom((folder / "missing/zqlocale.so").c_str()), nullptr);
  EXPECT_EQ(log.Text().find("ERROR"), std::string::npos) << log.Text();
}

TEST_F(CollateTest, MovingAHandlerHandsOverTheLibrary) {
  ExecutableIn(MG_TEST_LOCALE_DIR);
  std::unique_ptr<TDllCollateHandler> loaded = LoadCollateHandlerFrom(MG_TEST_LOCALE_DIR "/zqlocale.so");
  ASSERT_NE(loaded, nullptr);
  TDllCollateHandler moved(std::move(*loaded));
  EXPECT_FALSE(loaded->IsLoaded());
  loaded.reset();  // must not unload what "moved" now owns
  EXPECT_EQ(moved.Collate("abc", "ABC"), 0);
  EXPECT_LT(moved.Collate("abc", "ABD"), 0);
}

// The locale library runs inside the program: one that another user could have put beside the
// program is never loaded, and the log says why.
TEST_F(CollateTest, ALocaleLibraryAnotherUserCouldHavePlacedIsNotLoaded) {
  namespace fs = std::filesystem;
  testsupport::MarkerRecord marker;
  const struct {
    const char* what;
    std::function<bool(const fs::path& app, const fs::path& outside)> arrange;
    const char* reason;  // null: loaded
  } cases[] = {
      {"anyone may write it",
       [](auto& app, auto&) {
         testsupport::CopyMarkerLibrary(app / "zqlocale.so", 0666);
         return true;
       },
       "is not a file only its owner may change"},
      {"owned by another user",
       [](auto& app, auto&) {
         testsupport::CopyMarkerLibrary(app / "zqlocale.so", 0644);
         return testsupport::GiveToAnotherUser(app / "zqlocale.so");
       },
       "belongs to another user"},
      {"in a program folder anyone may write",
       [](auto& app, auto&) {
         testsupport::CopyMarkerLibrary(app / "zqlocale.so", 0644);
         fs::permissions(app, fs::perms::all);
         return true;
       },
       "is in a folder other users may change"},
      {"a link to a file in a world-writable folder outside",
       [](auto& app, auto& outside) {
         testsupport::CopyMarkerLibrary(outside / "zqlocale.so", 0644);
         fs::permissions(outside, fs::perms::all);
         fs::create_symlink(outside / "zqlocale.so", app / "zqlocale.so");
         return true;
       },
       "leads out of the program's folder"},
      {"only its owner may change it",
       [](auto& app, auto&) {
         testsupport::CopyMarkerLibrary(app / "zqlocale.so", 0644);
         return true;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder("mg_locale_");
    testsupport::LogCapture log(folder);
    const fs::path app = folder.Root() / "app";
    const fs::path outside = folder.Root() / "outside";
    fs::create_directories(app);
    fs::create_directories(outside);
    marker.Clear();
    if (!c.arrange(app, outside)) continue;
    ExecutableIn(app.string());
    EXPECT_EQ(LoadCollateHandler(), nullptr);  // the marker library has no entry
    EXPECT_EQ(marker.Text().find("zqlocale.so") != std::string::npos, c.reason == nullptr) << marker.Text();
    if (c.reason) {
      EXPECT_NE(
          log.Text().find("ERROR: locale library: " + (app / "zqlocale.so").string() + " " + c.reason + ", skipped"),
          std::string::npos)
          << log.Text();
    }
  }
}

}  // namespace collatetest
