#include "core/errortext.h"

#include <gtest/gtest.h>

#include <string>

namespace errortexttest {

// Error texts of any length reach the log and the player cut to the limit, never inside a UTF-8 sequence,
// with what was left out counted.
TEST(ReadableErrorText, LongTextsAreCutToTheLimitWithTheRestCounted) {
  const std::string e(kErrorTextLimit, 'E');
  const std::string twoByte = "\xC3\xA9";  // one character in two bytes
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::string(ReadableErrorText(c.text.c_str()).c_str()), c.expected);
  }
  EXPECT_TRUE(ReadableErrorText(nullptr).empty());
}

}  // namespace errortexttest
