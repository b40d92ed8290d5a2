#include "render/matrix.h"

#include <cmath>

namespace {
// Stands in for the infinite element of a lens offset of exactly one half-extent.
constexpr float kLensOffsetLimit = -10000.0f;

// offset / (1 - |offset|), which grows without bound as the offset reaches a whole half-extent.
float LensRatio(float offset) { return offset / (1.0f - std::fabs(offset)); }
}  // namespace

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
