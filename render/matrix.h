// The two transforms of the renderer. Both follow the row-vector convention: a point is a row
// multiplied from the left, so the translation lives in the last row.
#pragma once

#include "core/types.h"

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

TMat3 Mat3RotationZ(float radians);

struct TMat4 {
  float m[4][4];

  TMat4() { SetIdentity(); }
  void SetIdentity();
  // Left-handed field-of-view projection with a lens offset in the third row: the centre of
  // projection moves by (ox, oy) of the half-extent, so a cut-out of a wider view keeps its
  // perspective. An offset of magnitude 1 would divide by zero and becomes -10000.
  void SetPerspective(float zNear, float zFar, float fov, float aspect, float ox, float oy);
};

// Left-handed orthographic projection of the box [l, r] x [b, t] x [zn, zf] onto clip space.
TMat4 Mat4OrthoOffCenter(float l, float r, float b, float t, float zn, float zf);
