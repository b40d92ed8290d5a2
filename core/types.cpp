/*
 * Implements the out-of-line parts of the shared value types. NumberToInt and the colour packer
 * saturate float-to-int conversions instead of casting out-of-range values. Rectangle
 * intersection, union and validation work in place on the exclusive right/bottom edges. Matrices
 * use row vectors with the translation in the third row, and Rotate and Scale go through
 * MultiplyLinear so they change only the 2x2 block.
 */
#include "core/types.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Float to int truncating toward zero; values beyond the int range saturate instead of
// being undefined.
uint32_t TruncChannel(float v) {
  // Computed in double, so 1.0 gives exactly 255; a negative channel such as -0.5 gives -127,
  // which as unsigned is 0xFFFFFF81.
  double scaled = double(v) * 255.0;
  // NaN is the only value unequal to itself, so it reads as 0.
  if (!(scaled == scaled)) return 0;
  if (scaled >= double(INT_MAX)) return uint32_t(INT_MAX);
  if (scaled <= double(INT_MIN)) return uint32_t(INT_MIN);
  return uint32_t(int32_t(scaled));
}

}  // namespace

int32_t NumberToInt(double value) {
  if (!(value == value)) return 0;
  // The bounds are checked before the cast because converting an out-of-range double is undefined;
  // 3e9 yields INT32_MAX.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return int32_t(value);
}

void TColor::SetBytes(int r_, int g_, int b_, int a_) {
  // A negative byte is taken as unsigned, so -1 becomes 4294967295 / 255, about 16843009.
  r = float(uint32_t(r_)) / 255.0f;
  g = float(uint32_t(g_)) / 255.0f;
  b = float(uint32_t(b_)) / 255.0f;
  a = float(uint32_t(a_)) / 255.0f;
}

// Channels are not clamped: an out-of-range channel spills into its neighbours, as the
// packed format always did.
TColor32::TColor32(const TColor& c)
    : argb(TruncChannel(c.a) << 24 | TruncChannel(c.r) << 16 | TruncChannel(c.g) << 8 | TruncChannel(c.b)) {}

bool TRect::Intersect(const TRect& o) {
  left = std::max(left, o.left);
  top = std::max(top, o.top);
  right = std::min(right, o.right);
  bottom = std::min(bottom, o.bottom);
  // For example, (0,0,10,10) with (20,0,30,10) leaves left 20 and right 10, so the result is
  // false.
  return !IsEmpty();
}

void TRect::Validate() {
  if (right < left) right = left;
  if (bottom < top) bottom = top;
}

void TRect::Union(const TRect& o) {
  // An empty side is skipped so a zero rectangle at the origin cannot stretch the bounds out to
  // it.
  if (o.IsEmpty()) return;
  if (IsEmpty()) {
    *this = o;
    return;
  }
  left = std::min(left, o.left);
  top = std::min(top, o.top);
  right = std::max(right, o.right);
  bottom = std::max(bottom, o.bottom);
}

TMat3::TMat3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22) {
  rows[0] = TVec3(m00, m01, m02);
  rows[1] = TVec3(m10, m11, m12);
  rows[2] = TVec3(m20, m21, m22);
}

void TMat3::SetIdentity() {
  rows[0] = TVec3(1, 0, 0);
  rows[1] = TVec3(0, 1, 0);
  rows[2] = TVec3(0, 0, 1);
}

// x' = m00·x + m10·y + m20, so the third row adds the translation.
TVec2 TMat3::Transform(const TMat3& m, const TVec2& p) {
  return TVec2(m.rows[0].x * p.x + m.rows[1].x * p.y + m.rows[2].x,
               m.rows[0].y * p.x + m.rows[1].y * p.y + m.rows[2].y);
}

TMat3 TMat3::Multiply(const TMat3& a, const TMat3& b) {
  TMat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.At(i, j) = a.At(i, 0) * b.At(0, j) + a.At(i, 1) * b.At(1, j) + a.At(i, 2) * b.At(2, j);
  return r;
}

TMat3 TMat3::MultiplyLinear(const TMat3& a, const TMat3& b) {
  TMat3 r;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) r.At(i, j) = a.At(i, 0) * b.At(0, j) + a.At(i, 1) * b.At(1, j);
    r.At(i, 2) = 0;
  }
  r.rows[2] = a.rows[2];
  return r;
}

void Mat3RotationZ(TMat3& matrix, float radians) {
  float c = std::cos(radians), s = std::sin(radians);
  // With 90°, Transform maps (1,0) to (0,1).
  matrix = TMat3(c, s, 0, -s, c, 0, 0, 0, 1);
}

TMat3 Mat3RotationZ(float radians) {
  TMat3 matrix;
  Mat3RotationZ(matrix, radians);
  return matrix;
}

void TMat3::Rotate(float radians) { *this = MultiplyLinear(*this, Mat3RotationZ(radians)); }

void TMat3::Scale(float sx, float sy) { *this = MultiplyLinear(*this, TMat3(sx, 0, 0, 0, sy, 0, 0, 0, 1)); }
