#include "core/errortext.h"

#include <gtest/gtest.h>

#include <string>

namespace errortexttest {

// Error texts of any length reach the log and the player cut to the limit, never inside a UTF-8 sequence,
// with what was left out counted.
TEST(ReadableErrorText, LongTextsAreCutToTheLimitWithTheRestCounted) {
  const std::string e(kErrorTextLimit, 'E');
  const std::string twoByte = "\xC3\xA9";           // one character in two bytes
  const std::string fourByte = "\xF0\x9F\x90\xB8";  // one in four
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"one byte below the limit", e.substr(1), e.substr(1)},
      {"at the limit", e, e},
      {"one byte past it", e + "F", e + "... (1 more bytes)"},
      {"a hundred thousand bytes past it", e + std::string(100000, 'F'), e + "... (100000 more bytes)"},
      {"a character across the cut", e.substr(1) + twoByte + "x", e.substr(1) + "... (3 more bytes)"},
      {"a character ending at the cut", e.substr(2) + twoByte + "x", e.substr(2) + twoByte + "... (1 more bytes)"},
      {"a four-byte character with three of its bytes past the cut", e.substr(3) + fourByte + "x",
       e.substr(3) + "... (5 more bytes)"},
      {"a four-byte character with one past the cut", e.substr(1) + fourByte, e.substr(1) + "... (4 more bytes)"},
      // Not UTF-8: the cut keeps the limit rather than stepping back over any number of them.
      {"continuation bytes only", std::string(1199, '\x80'),
       std::string(kErrorTextLimit, '\x80') + "... (199 more bytes)"},
      {"four continuation bytes across the cut", e.substr(2) + std::string(4, '\xBF'),
       e.substr(2) + std::string(2, '\xBF') + "... (2 more bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::string(ReadableErrorText(c.text.c_str()).c_str()), c.expected);
  }
  EXPECT_TRUE(ReadableErrorText(nullptr).empty());
}

}  // namespace errortexttest
