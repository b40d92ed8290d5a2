// Small value types shared by every subsystem: float vectors, colours, integer rectangles and the
// 3 x 3 float matrix of 2-D placements.
#pragma once

#include <cstdint>

struct TVec3;

// Script numbers reach engine integers through here: out-of-range values saturate instead of
// being undefined, and NaN reads as 0.
int32_t NumberToInt(double value);

struct TVec2 {
  float x = 0, y = 0;

  TVec2() = default;
  TVec2(float x_, float y_) : x(x_), y(y_) {}
  explicit TVec2(const TVec3& v);

  TVec2& operator+=(const TVec2& o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  TVec2& operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
  }
  TVec2 operator-() const { return TVec2(-x, -y); }
};

inline TVec2 operator+(const TVec2& a, const TVec2& b) { return TVec2(a.x + b.x, a.y + b.y); }
inline TVec2 operator-(const TVec2& a, const TVec2& b) { return TVec2(a.x - b.x, a.y - b.y); }
inline TVec2 operator*(const TVec2& a, float s) { return TVec2(a.x * s, a.y * s); }
inline bool operator==(const TVec2& a, const TVec2& b) { return a.x == b.x && a.y == b.y; }

struct TVec3 {
  float x = 0, y = 0, z = 0;

  TVec3() = default;
  TVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  TVec3(const TVec2& v, float z_) : x(v.x), y(v.y), z(z_) {}

  TVec3& operator+=(const TVec3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
};

inline TVec2::TVec2(const TVec3& v) : x(v.x), y(v.y) {}
inline bool operator==(const TVec3& a, const TVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct TVec4 {
  float x = 0, y = 0, z = 0, w = 0;

  TVec4() = default;
  TVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

// Float colour, 0..1 meant per channel (not enforced).
struct TColor {
  float r = 0, g = 0, b = 0, a = 0;

  TColor() = default;
  TColor(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
  // Each channel = the integer taken as unsigned, divided by 255.
  void SetBytes(int r_, int g_, int b_, int a_);
};

// Packed A<<24 | R<<16 | G<<8 | B.
struct TColor32 {
  uint32_t argb = 0;

  TColor32() = default;
  explicit TColor32(uint32_t packed) : argb(packed) {}
  // Low 8 bits of each integer.
  TColor32(int r, int g, int b, int a)
      : argb((uint32_t(a) & 0xFF) << 24 | (uint32_t(r) & 0xFF) << 16 | (uint32_t(g) & 0xFF) << 8 |
             (uint32_t(b) & 0xFF)) {}
  // Channel x 255 truncated toward zero, not clamped.
  explicit TColor32(const TColor& c);

  uint8_t GetAlpha() const { return uint8_t(argb >> 24); }
  uint8_t GetRed() const { return uint8_t(argb >> 16); }
  uint8_t GetGreen() const { return uint8_t(argb >> 8); }
  uint8_t GetBlue() const { return uint8_t(argb); }
  void SetAlpha(int v) { argb = (argb & 0x00FFFFFFu) | (uint32_t(v) & 0xFF) << 24; }
  void SetRed(int v) { argb = (argb & 0xFF00FFFFu) | (uint32_t(v) & 0xFF) << 16; }
  void SetGreen(int v) { argb = (argb & 0xFFFF00FFu) | (uint32_t(v) & 0xFF) << 8; }
  void SetBlue(int v) { argb = (argb & 0xFFFFFF00u) | (uint32_t(v) & 0xFF); }

  operator uint32_t() const { return argb; }
};

// Integer rectangle; right and bottom are exclusive. Never normalised implicitly.
struct TRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  TRect() = default;
  TRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  static TRect FromPositionAndSize(int32_t x, int32_t y, int32_t width, int32_t height) {
    return TRect(x, y, x + width, y + height);
  }

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return left >= right || top >= bottom; }

  // left <= x < right and top <= y < bottom.
  bool Contains(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }

  // This rectangle becomes its overlap with the other; answers whether that is non-empty.
  // An empty overlap is left with right/bottom possibly below left/top; Validate fixes that.
  bool Intersect(const TRect& other);
  // Pulls right up to left and bottom up to top, so width and height are never negative.
  void Validate();
  // This rectangle becomes the smallest one holding both; an empty side is ignored.
  void Union(const TRect& other);
};

inline bool operator==(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const TRect& a, const TRect& b) { return !(a == b); }

// Row-vector convention: a point is a row multiplied from the left, so the translation lives in
// the last row.
struct TMat3 {
  // Row order m00 m01 m02 / m10 m11 m12 / m20 m21 m22; for 2-D placements the third row is
  // the translation (m20, m21) with m22 = 1.
  TVec3 rows[3];

  TMat3() { SetIdentity(); }
  TMat3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22);
  TMat3(const TMat3& other) = default;
  TMat3& operator=(const TMat3& other) = default;

  void SetIdentity();
  // Turns and scales about the matrix's own position: only the 2x2 linear block changes.
  void Rotate(float radians);
  void Scale(float s) { Scale(s, s); }
  void Scale(float sx, float sy);

  static TVec2 Transform(const TMat3& m, const TVec2& p);
  static TMat3 Multiply(const TMat3& a, const TMat3& b);
  // The 2x2 block of a*b, the third row taken from a, m02 and m12 zero.
  static TMat3 MultiplyLinear(const TMat3& a, const TMat3& b);

  float& At(int row, int column) { return (&rows[row].x)[column]; }
  float At(int row, int column) const { return (&rows[row].x)[column]; }
};

// Rows (cos a, sin a, 0), (-sin a, cos a, 0), (0, 0, 1); the angle in radians.
void Mat3RotationZ(TMat3& matrix, float radians);
TMat3 Mat3RotationZ(float radians);
