#include "core/log.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace logtest {

// A log folder per test that does not exist yet, inside a scratch folder; the log is switched
// off afterwards.
class LogTest : public testing::Test {
 protected:
  void TearDown() override { SetLogFolder(""); }

  std::string Folder() const { return m_folder.string(); }
  std::string LogPath() const { return (m_folder / "logfile.txt").string(); }
  std::string Contents() const { return testsupport::ReadFileBytes(LogPath()); }

  testsupport::TempFolder m_scratch{"mg_log_"};
  fs::path m_folder = m_scratch.Root() / "log";
};

// "Www Mmm dd hh:mm:ss yyyy" and ": ".
constexpr size_t kStampLength = 24;
constexpr size_t kLineOverhead = kStampLength + 3;
// Shape of a ctime stamp: "Sat Dec 12 09:05:58 2026"; 'A' an upper-case letter, 'a' lower,
// '9' a digit, '_' a blank or a digit, anything else itself.
bool IsStamp(const std::string& s) {
  const char* shape = "Aaa Aaa _9 99:99:99 9999";
  if (s.size() != std::strlen(shape)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i], k = shape[i];
    bool ok = k == 'A'   ? std::isupper(static_cast<unsigned char>(c))
              : k == 'a' ? std::islower(static_cast<unsigned char>(c))
              : k == '9' ? std::isdigit(static_cast<unsigned char>(c))
              : k == '_' ? (c == ' ' || std::isdigit(static_cast<unsigned char>(c)))
                         : c == k;
    if (!ok) return false;
  }
  return true;
}

std::string Body(const std::string& line) { return line.substr(kStampLength + 2); }

TEST_F(LogTest, StartsAFreshFileInANewFolder) {
  fs::create_directories(m_folder);
  std::ofstream(LogPath()) << "stale text from the last run\n";
  SetLogFolder(Folder().c_str());
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_STREQ(GetLogFilePath().c_str(), LogPath().c_str());

  LogPrintf("tSFXManager::Play(%s, %d, %d)\n", "click", 1, 2);  // its own line feed stays
  LogPrintf("second");
  std::string text = Contents();
  const std::string first = "tSFXManager::Play(click, 1, 2)\n\n";
  ASSERT_EQ(text.size(), 2 * (kStampLength + 2) + first.size() + 7);
  EXPECT_TRUE(IsStamp(text.substr(0, kStampLength))) << text;
  EXPECT_EQ(text.substr(kStampLength, 2 + first.size()), ": " + first);
  size_t second = kStampLength + 2 + first.size();
  EXPECT_TRUE(IsStamp(text.substr(second, kStampLength))) << text;
  EXPECT_EQ(text.substr(second + kStampLength), ": second\n");
  EXPECT_EQ(text.find("stale"), std::string::npos);
}

TEST_F(LogTest, CreatesAMissingFolderOneLevelDeep) {
  SetLogFolder(Folder().c_str());
  LogPrintf("hello");
  EXPECT_TRUE(fs::is_directory(m_folder));
  EXPECT_EQ(Contents().size(), kLineOverhead + 5);
}

TEST_F(LogTest, StaysOffWithoutAFolderAndIgnoresTheMemoryNote) {
  SetLogFolder("");
  LogPrintf("nowhere");
  DebugPrint("nowhere %d", 1);
  EXPECT_STREQ(GetLogFilePath().c_str(), "");

  SetLogFolder(Folder().c_str());
  LogPrintf("kept");
  std::string before = Contents();
  SetLogFolder("__MEMORYMAX__=64");
  EXPECT_STREQ(GetLogFilePath().c_str(), LogPath().c_str());
  EXPECT_EQ(Contents(), before);
  LogPrintf("more");
  EXPECT_EQ(Contents().size(), 2 * kLineOverhead + 8);
}

TEST_F(LogTest, WrapsPastTheThresholdBackToTheRestartOffsetWithABanner) {
  const struct {
    size_t firstEnd;  // write offset after the first entry
    bool wraps;       // whether the entry after the second wraps / the second itself wraps
  } cases[] = {
      {102399, false},
      {102400, false},  // exactly at the threshold: written there
      {102401, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.firstEnd);
    SetLogFolder(Folder().c_str());
    std::string big(tc.firstEnd - kLineOverhead, 'a');
    LogPrintf("%s", big.c_str());
    ASSERT_EQ(Contents().size(), tc.firstEnd);
    LogPrintf("B");
    std::string text = Contents();
    if (!tc.wraps) {
      // Written whole at the old end even though it runs past the threshold.
      ASSERT_EQ(text.size(), tc.firstEnd + kLineOverhead + 1);
      EXPECT_EQ(text.substr(tc.firstEnd + kStampLength, 4), ": B\n");
      LogPrintf("C");  // the offset is now beyond the threshold
      text = Contents();
    }
    const std::string banner = kLogWrapBanner;
    ASSERT_EQ(text.substr(kLogRestartOffset, banner.size()), banner);
    size_t entry = kLogRestartOffset + banner.size();
    EXPECT_TRUE(IsStamp(text.substr(entry, kStampLength)));
    EXPECT_EQ(text.substr(entry + kStampLength, 4), tc.wraps ? ": B\n" : ": C\n");
    // Never truncated: the older text beyond the new position remains.
    size_t afterEntry = entry + kLineOverhead + 1;
    EXPECT_EQ(text[afterEntry], 'a');
    EXPECT_GE(text.size(), tc.firstEnd);
    // The next entry follows the wrapped one directly.
    LogPrintf("D");
    EXPECT_EQ(Contents().substr(afterEntry + kStampLength, 4), ": D\n");
  }
}

TEST_F(LogTest, DebugPrintMakesOneLineCutTo2047Characters) {
  SetLogFolder(Folder().c_str());
  DebugPrint("one\ntwo\n%s\n", "three");
  std::string big(3000, 'x');
  DebugPrint("%s", big.c_str());
  std::istringstream lines(Contents());
  std::string first, second, extra;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(Body(first), "onetwothree");
  EXPECT_EQ(Body(second), std::string(2047, 'x'));
  EXPECT_FALSE(std::getline(lines, extra));
}

TEST_F(LogTest, AssertionsLogTheConditionAndContinue) {
  SetLogFolder(Folder().c_str());
  // Counted from this run of the test: a repeated run finds the count the last one left.
  static int breaks;
  breaks = 0;
  SetDebugBreakHandler([] { ++breaks; });
  int* object = nullptr;
  MG_ASSERT(object != nullptr);
  MG_ASSERT(1 + 1 == 2);
  SetDebugBreakHandler(nullptr);
  EXPECT_EQ(breaks, 1);
  std::string line = Contents();
  EXPECT_EQ(Body(line), "ASSERT: object != nullptr\n");
}

std::string Debug(int size, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int n = FormatDebugText(buffer, size, format, args);
  va_end(args);
  EXPECT_EQ(size_t(n), std::strlen(buffer));
  return buffer;
}

TEST(FormatDebugText, ConversionTable) {
  const int big = 4096;
  const struct {
    std::string got, expected;
  } cases[] = {
      {Debug(big, "plain text"), "plain text"},
      {Debug(big, "100%%"), "100%"},
      {Debug(big, "%s|%s", "abc", static_cast<const char*>(nullptr)), "abc|<null>"},
      {Debug(big, "[%8s]", "ab"), "[ab]"},  // width ignored
      {Debug(big, "%c%c", 'o', 0x100 | 'k'), "ok"},
      {Debug(big, "%d %d %d", 0, 42, -7), "0 42 -7"},
      {Debug(big, "%d", INT32_MIN), "-2147483648"},
      {Debug(big, "[%5d]", -12), "[   -12]"},
      {Debug(big, "[%05d]", -12), "[-0012]"},
      {Debug(big, "[%05d]", 12), "[00012]"},
      {Debug(big, "[%3d]", 12345), "[12345]"},
      {Debug(big, "%ld", static_cast<long long>(-1234567890123LL)), "-1234567890123"},
      {Debug(big, "%x %x", 255, 0xDEADBEEFu), "ff deadbeef"},
      {Debug(big, "[%08x]", 0xABCu), "[00000abc]"},
      {Debug(big, "[%4x]", 0xABu), "[  ab]"},
      {Debug(big, "%lx", 0x123456789ABCDEFULL), "123456789abcdef"},
      {Debug(big, "%.2f", 123.25), "123.25"},
      {Debug(big, "%f", 0.5), "0.50000"},
      {Debug(big, "%.3f", 0.0005), "0.001"},
      {Debug(big, "%.2f", -1.5), "-1.50"},
      {Debug(big, "[%08.2f]", -1.5), "[-0001.50]"},
      {Debug(big, "[%8.2f]", -1.5), "[    -1.50]"},
      {Debug(big, "%.f", 2.0), "2"},
      {Debug(big, "%2$d %d", 1, 2, 3), "2 3"},  // a position, then the argument after it
      {Debug(big, "%1$05d", 7), "00007"},       // fill and width read afresh after the position
      {Debug(big, "%01$5d", 7), "    7"},
      {Debug(big, "end %"), "end %"},
      {Debug(big, "a%qb"), "ab"},  // unknown conversion: dropped
      {Debug(5, "%s", "abcdefgh"), "abcd"},
      {Debug(5, "ab%05d", 1), "ab00"},
      {Debug(1, "abc"), ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.expected);
}

TEST(FormatDebugText, PointersAreHostWide) {
  int x = 0;
  char expected[32];
  std::snprintf(expected, sizeof expected, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&x)));
  EXPECT_EQ(Debug(64, "%p", static_cast<void*>(&x)), expected);
}

}  // namespace logtest
