#pragma once
// The one UTF-8 / UTF-16 codec of the program. Malformed input never stops a conversion: each
// bad piece becomes U+FFFD and the text goes on, so a damaged name or message still shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::utf {

inline constexpr uint32_t kReplacement = 0xFFFD;
inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;
inline constexpr uint32_t kHighSurrogateFirst = 0xD800;
inline constexpr uint32_t kHighSurrogateLast = 0xDBFF;
inline constexpr uint32_t kLowSurrogateFirst = 0xDC00;
inline constexpr uint32_t kLowSurrogateLast = 0xDFFF;

inline constexpr bool IsHighSurrogate(uint32_t unit) {
  return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast;
}
inline constexpr bool IsLowSurrogate(uint32_t unit) { return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast; }
inline constexpr bool IsSurrogate(uint32_t unit) { return unit >= kHighSurrogateFirst && unit <= kLowSurrogateLast; }
// The code point of a high and a low surrogate.
inline constexpr uint32_t CombineSurrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
}

// Writes the 1..4 bytes of a code point up to kMaxCodePoint (surrogate values included, for
// callers that keep them) and returns the count; 0 above kMaxCodePoint.
int EncodeUtf8(uint32_t codePoint, char* out);
// Appends a code point; surrogate values and values above kMaxCodePoint append U+FFFD.
void AppendUtf8(std::string& out, uint32_t codePoint);

// Takes one code point from [p, end) and moves p past what it used. A byte that cannot start a
// sequence, a sequence cut short, and an overlong form each give U+FFFD for their first byte
// only, so the next character is not swallowed; an encoded surrogate or a value above
// kMaxCodePoint gives U+FFFD for the whole sequence. p must be before end.
uint32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end);

// The text as a terminal or the log may be given it: each control character (C0, DEL, and C1,
// raw or encoded as UTF-8) and each byte that is no part of valid UTF-8 becomes '?'; everything
// else, UTF-8 of other scripts included, stays as it is.
std::string PrintableText(std::string_view text);

// Whole texts. Lone surrogates in UTF-16 become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace platform::utf
