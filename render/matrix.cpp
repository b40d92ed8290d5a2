#include "render/matrix.h"

#include <cmath>

namespace {
// Stands in for the infinite element of a lens offset of exactly one half-extent.
constexpr float kLensOffsetLimit = -10000.0f;

// offset / (1 - |offset|), which grows without bound as the offset reaches a whole half-extent.
float LensRatio(float offset) { return offset / (1.0f - std::fabs(offset)); }
}  // namespace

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

TMat3 Mat3RotationZ(float radians) {
  float c = std::cos(radians), s = std::sin(radians);
  return TMat3(c, s, 0, -s, c, 0, 0, 0, 1);
}

void TMat3::Rotate(float radians) { *this = MultiplyLinear(*this, Mat3RotationZ(radians)); }

void TMat3::Scale(float sx, float sy) { *this = MultiplyLinear(*this, TMat3(sx, 0, 0, 0, sy, 0, 0, 0, 1)); }

void TMat4::SetIdentity() {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

void TMat4::SetPerspective(float zNear, float zFar, float fov, float aspect, float ox, float oy) {
  for (auto& row : m)
    for (float& v : row) v = 0;
  float h = std::cos(fov / 2) / std::sin(fov / 2);
  m[0][0] = h * aspect;
  m[1][1] = h;
  m[2][0] = std::fabs(ox) == 1.0f ? kLensOffsetLimit : -LensRatio(ox);
  m[2][1] = std::fabs(oy) == 1.0f ? kLensOffsetLimit : LensRatio(oy);
  m[2][2] = zFar / (zFar - zNear);
  m[2][3] = 1;
  m[3][2] = -zNear * zFar / (zFar - zNear);
}

TMat4 Mat4OrthoOffCenter(float l, float r, float b, float t, float zn, float zf) {
  TMat4 o;
  o.m[0][0] = 2 / (r - l);
  o.m[1][1] = 2 / (t - b);
  o.m[2][2] = 1 / (zf - zn);
  o.m[3][0] = (l + r) / (l - r);
  o.m[3][1] = (t + b) / (b - t);
  o.m[3][2] = zn / (zn - zf);
  o.m[3][3] = 1;
  return o;
}
