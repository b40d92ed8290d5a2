/*
 * Checks the UTF-8 and UTF-16 conversions. DecodeUtf8 reads one code point and advances its
 * pointer, turning each invalid piece into kReplacement. EncodeUtf8 writes the shortest form and
 * nothing beyond the last code point. The conversions between UTF-16 and UTF-8 replace lone
 * surrogates. The last test is a round trip over every code point that is not a surrogate.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utftest {

namespace utf = platform::utf;

// Decodes until the end, which relies on each DecodeUtf8 call moving p forward by at least one
// byte.
std::vector<uint32_t> CodePoints(const std::string& bytes) {
  std::vector<uint32_t> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  while (p < end) out.push_back(utf::DecodeUtf8(p, end));
  return out;
}

constexpr uint32_t R = utf::kReplacement;

// The expected lists show how many bytes each bad piece consumes. A cut-short or overlong sequence
// gives one replacement per byte, while each encoded surrogate gives one replacement for its three
// bytes.
TEST(Utf8Decode, TakesOneCodePointAndReplacesEachBadPiece) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"ascii and NUL", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"last code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"beyond the last code point", "\xF4\x90\x80\x80", {R}},
      {"leads that never start a sequence", "\xF5\xFF\xC0\xC1", {R, R, R, R}},
      {"continuation byte alone", "\x80x", {R, 'x'}},
      {"cut short by the end", "\xE2\x82", {R, R}},
      {"cut short by the next character", "\xE2\x82x", {R, R, 'x'}},
      {"four-byte lead cut short", "\xF0\x9F\x98", {R, R, R}},
      {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBF", {R, R}},
      {"overlong slash", "\xC0\xAF", {R, R}},
      {"overlong three-byte NUL", "\xE0\x80\x80x", {R, R, R, 'x'}},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"shortest forms at each boundary", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", {0x80, 0x800, 0x10000}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePoints(c.bytes), c.expected) << c.name;
}

TEST(Utf8Encode, WritesTheShortestFormAndRefusesBeyondTheLastCodePoint) {
  const struct {
    uint32_t codePoint;
    std::string bytes;
  } cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
  };
  for (const auto& c : cases) {
    // Four bytes is the longest form. EncodeUtf8 returns the count written, zero for 0x110000, so
    // that case builds an empty string.
    char out[4];
    EXPECT_EQ(std::string(out, size_t(utf::EncodeUtf8(c.codePoint, out))), c.bytes) << std::hex << c.codePoint;
  }
  std::string appended;
  // Unlike EncodeUtf8, AppendUtf8 writes the replacement's encoding for a surrogate or for a value
  // past the last code point.
  utf::AppendUtf8(appended, 0xD800);
  utf::AppendUtf8(appended, 0x110000);
  EXPECT_EQ(appended, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A high surrogate joins only with the low one right after it. With two highs in a row, the first
// becomes a replacement and the second pairs with the low.
TEST(Utf16, PairsJoinAndLoneSurrogatesBecomeTheReplacement) {
  const struct {
    const char* name;
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {"plain", u"ab\u00E9\u20AC", "ab\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"low alone", u"x\xDE00z", "x\xEF\xBF\xBDz"},
      {"high alone", u"x\xD83Dz", "x\xEF\xBF\xBDz"},
      {"high at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf::Utf16ToUtf8(c.wide), c.utf8) << c.name;

  EXPECT_EQ(utf::Utf8ToUtf16("ab\xC3\xA9\xF0\x9F\x98\x80"), u"ab\u00E9\xD83D\xDE00");
  // Bad bytes are replaced just as in decoding: the overlong pair gives two replacements, and the
  // four-byte lead cut short at the end gives two.
  EXPECT_EQ(utf::Utf8ToUtf16("x\xC0\xAFz\xF0\x9F"), u"x\xFFFD\xFFFDz\xFFFD\xFFFD");
  EXPECT_EQ(utf::Utf8ToUtf16(""), u"");
}

TEST(Utf16, EveryCodePointSurvivesTheRoundTrip) {
  std::string all;
  // Surrogates are skipped because they are not valid in UTF-8, which leaves a string that must
  // survive the trip through UTF-16 byte for byte.
  for (uint32_t c = 0; c <= utf::kMaxCodePoint; ++c)
    if (!utf::IsSurrogate(c)) utf::AppendUtf8(all, c);
  EXPECT_EQ(utf::Utf16ToUtf8(utf::Utf8ToUtf16(all)), all);
}

}  // namespace utftest
