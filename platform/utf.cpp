#include "platform/utf.h"

namespace platform::utf {

int EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > kMaxCodePoint) return 0;
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (IsSurrogate(codePoint) || codePoint > kMaxCodePoint) codePoint = kReplacement;
  char bytes[4];
  out.append(bytes, static_cast<size_t>(EncodeUtf8(codePoint, bytes)));
}

uint32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
  unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  // 0x80..0xBF continue a sequence, 0xC0 and 0xC1 could only start overlong ones, 0xF5 and up
  // would start values beyond the last code point.
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0 || end - p < extra) return kReplacement;
  uint32_t cp = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kReplacement;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // An overlong form could smuggle "/" or NUL past a check on the bytes.
  static constexpr uint32_t kShortestForm[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kShortestForm[extra]) return kReplacement;
  p += extra;
  if (IsSurrogate(cp) || cp > kMaxCodePoint) return kReplacement;
  return cp;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char* start = p;
    const uint32_t cp = DecodeUtf8(p, end);
    const size_t length = size_t(p - start);
    // U+FFFD stands for a bad piece unless the text itself holds it.
    const bool bad = cp == kReplacement && !(length == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD);
    // 8-bit terminals take 0x80..0x9F as controls too (0x9B introduces a command, as ESC [ does).
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (bad || control)
      out += '?';
    else
      out.append(reinterpret_cast<const char*>(start), length);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    uint32_t cp = DecodeUtf8(p, end);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(kHighSurrogateFirst + (cp >> 10));
      out += static_cast<char16_t>(kLowSurrogateFirst + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t unit = utf16[i];
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      AppendUtf8(out, CombineSurrogates(unit, utf16[i + 1]));
      ++i;
    } else {
      AppendUtf8(out, unit);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

}  // namespace platform::utf
