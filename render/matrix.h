// The two transforms of the renderer. Both follow the row-vector convention: a point is a row
// multiplied from the left, so the translation lives in the last row.
#pragma once

#include "core/types.h"

// TMat3 and Mat3RotationZ are value types of the foundation (core/types.h).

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
