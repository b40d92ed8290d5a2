// Text-to-number and number-to-text conversions. None of them looks at the process locale.
#include <charconv>
#include <cmath>
#include <cstring>

#include "script/object.h"

namespace {

bool IsSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

}  // namespace

int luaO_str2d(const char* s, lua_Number* result) {
  const char* p = s;
  while (IsSpace(static_cast<unsigned char>(*p))) p++;
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = (*p == '-');
    p++;
  }
  // Only digits or a point may start the number: names of infinity or NaN are not numbers here.
  if (!IsDigit(static_cast<unsigned char>(*p)) && *p != '.') return 0;
  const char* end = p + strlen(p);
  double v = 0;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as the standard conversion would give.
    const char* e = r.ptr;
    bool negexp = false;
    for (const char* q = p; q < e; q++) {
      if (*q == 'e' || *q == 'E') {
        negexp = (q[1] == '-');
        break;
      }
    }
    v = negexp ? 0.0 : HUGE_VAL;
  }
  const char* q = r.ptr;
  while (IsSpace(static_cast<unsigned char>(*q))) q++;
  if (*q != '\0') return 0;
  *result = neg ? -v : v;
  return 1;
}

int luaO_wstr2d(const lua_WChar* s, size_t len, lua_Number* result) {
  size_t i = 0;
  auto at = [&](size_t k) -> unsigned { return k < len ? static_cast<unsigned>(s[k]) : 0u; };
  double value = 0;
  double sign = 1;
  double base = 10;
  uint32_t exponent = 0;
  bool expneg = false;
  // After the exponent letter: an optional sign and decimal digits. Past any double's range the
  // value is settled, so the exponent stops growing instead of wrapping around.
  auto readExponent = [&] {
    i++;
    if (at(i) == '+' || at(i) == '-') {
      expneg = (at(i) == '-');
      i++;
    }
    while (i < len && IsDigit(at(i))) {
      if (exponent < 100000) exponent = exponent * 10 + (at(i) - '0');
      i++;
    }
  };
  if (at(0) == '0' && (at(1) == 'x' || at(1) == 'X')) {
    base = 2;
    i = 2;
    int d;
    while (i < len && (d = HexValue(at(i))) >= 0) {
      value = value * 16 + d;
      i++;
    }
    if (i < len && at(i) == '.') {
      i++;
      double scale = 1.0 / 16;
      while (i < len && (d = HexValue(at(i))) >= 0) {
        value += d * scale;
        scale /= 16;
        i++;
      }
      if (i < len && (at(i) == 'p' || at(i) == 'P')) readExponent();
    }
  } else {
    if (at(0) == '+' || at(0) == '-') {
      if (at(0) == '-') sign = -1;
      i = 1;
    }
    while (i < len && IsDigit(at(i))) {
      value = value * 10 + (at(i) - '0');
      i++;
    }
    if (i < len && at(i) == '.') {
      i++;
      double scale = 0.1;
      while (i < len && IsDigit(at(i))) {
        value += (at(i) - '0') * scale;
        scale /= 10;
        i++;
      }
    }
    if (i < len && (at(i) == 'e' || at(i) == 'E')) readExponent();
  }
  if (i == 0) return 0;
  if (exponent != 0) {
    double f = std::pow(base, static_cast<double>(exponent));
    value = expneg ? value / f : value * f;
  }
  while (i < len && IsSpace(at(i))) i++;
  if (i != len) return 0;
  *result = value * sign;
  return 1;
}

int luaO_num2str(lua_Number n, char* buf) {
  auto r = std::to_chars(buf, buf + 31, n, std::chars_format::general, 14);
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - buf);
}
