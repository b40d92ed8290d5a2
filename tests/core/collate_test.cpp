#include "core/collate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/corefolders.h"

namespace {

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

}  // namespace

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
  // A library that loads but lacks the entry is let go again.
  EXPECT_EQ(LoadCollateHandlerFrom(MG_BINARY_DIR "/no-such-folder/zqlocale.so"), nullptr);
  EXPECT_EQ(LoadCollateHandlerFrom(MG_TEST_NOENTRY_LIB), nullptr);
  EXPECT_EQ(str("apple").compare(str("Banana")), 1);
  EXPECT_EQ(StrCollate("a", "A"), 1);
  EXPECT_EQ(StrCollate("\xC3\xA9", "z"), 1);
}

TEST_F(CollateTest, ALocaleLibraryThatIsThereButDoesNotLoadIsLoggedWithItsReason) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  std::string broken = folder.Write("zqlocale.so", "not a library");
  EXPECT_EQ(LoadCollateHandlerFrom(broken.c_str()), nullptr);
  EXPECT_NE(log.Text().find("ERROR: locale library: "), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("zqlocale.so"), std::string::npos) << log.Text();

  // Having none is the normal case and says nothing.
  log.Clear();
  EXPECT_EQ(LoadCollateHandlerFrom((folder / "missing/zqlocale.so").c_str()), nullptr);
  EXPECT_EQ(log.Text().find("ERROR"), std::string::npos) << log.Text();
}

TEST_F(CollateTest, MovingAHandlerHandsOverTheLibrary) {
  std::unique_ptr<TDllCollateHandler> loaded = LoadCollateHandlerFrom(MG_TEST_LOCALE_DIR "/zqlocale.so");
  ASSERT_NE(loaded, nullptr);
  TDllCollateHandler moved(std::move(*loaded));
  EXPECT_FALSE(loaded->IsLoaded());
  loaded.reset();  // must not unload what "moved" now owns
  EXPECT_EQ(moved.Collate("abc", "ABC"), 0);
  EXPECT_LT(moved.Collate("abc", "ABD"), 0);
}
