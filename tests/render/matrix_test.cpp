/*
 * Checks the engine's 3 x 3 and 4 x 4 matrices against hand-worked values. TMat3 is used with row
 * vectors: a point multiplies from the left, and the third row holds the translation. Rotate and
 * Scale leave that row as it was. The TMat4 cases cover the perspective matrix with and without a
 * lens offset, and an off-center orthographic box mapped to clip space.
 */
#include "render/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace matrixtest {

void ExpectRows(const TMat3& m, const float (&want)[9]) {
  // Walks the nine elements row by row, so want is written in row order; 1e-5 allows for float
  // rounding.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.At(i / 3, i % 3), want[i], 1e-5f) << "element " << i;
}

TEST(Mat3, RotateTurnsAboutTheTranslationAndKeepsIt) {
  TMat3 m(1, 0, 0, 0, 1, 0, 100, 50, 1);
  m.Rotate(float(std::numbers::pi / 2));
  // (1, 0) turns to (0, 1) under a quarter turn, and then the kept translation adds (100, 50).
  EXPECT_EQ(m.rows[2], TVec3(100, 50, 1));
  TVec2 p = TMat3::Transform(m, TVec2(1, 0));
  EXPECT_NEAR(p.x, 100, 1e-5f);
  EXPECT_NEAR(p.y, 51, 1e-5f);
}

TEST(Mat3, ScaleChangesOnlyTheLinearBlock) {
  TMat3 m;
  m.Scale(2, 3);
  ExpectRows(m, {2, 0, 0, 0, 3, 0, 0, 0, 1});
  TMat3 moved(1, 0, 0, 0, 1, 0, 7, 9, 1);
  moved.Scale(4);
  ExpectRows(moved, {4, 0, 0, 0, 4, 0, 7, 9, 1});
}

TEST(Mat3, MultiplyIsTheFullProductAndLinearDropsTheRest) {
  TMat3 a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  TMat3 b(9, 8, 7, 6, 5, 4, 3, 2, 1);
  // Row times column: 1*9 + 2*6 + 3*3 = 30.
  ExpectRows(TMat3::Multiply(a, b), {30, 24, 18, 84, 69, 54, 138, 114, 90});
  // Only k = 0, 1 summed; m02, m12 zero; third row from a.
  ExpectRows(TMat3::MultiplyLinear(a, b), {21, 18, 0, 66, 57, 0, 7, 8, 9});
}

TEST(Mat3, TransformUsesRowVectors) {
  TMat3 m(1, 2, 0, 3, 4, 0, 10, 20, 1);
  TVec2 p = TMat3::Transform(m, TVec2(5, 6));
  EXPECT_EQ(p, TVec2(1 * 5 + 3 * 6 + 10, 2 * 5 + 4 * 6 + 20));
}

TEST(Mat4, PerspectiveWithAndWithoutLensOffset) {
  const float n = 0.1f, f = 1000.0f, fov = float(std::numbers::pi / 4), aspect = 0.75f;
  // h is the cotangent of half the field of view.
  const float h = std::cos(fov / 2) / std::sin(fov / 2);
  struct Case {
    float ox, oy, m20, m21;
  } cases[] = {
      {0, 0, 0, 0},
      {1, 0, -10000, 0},
      {-1, 1, -10000, -10000},
      {0.5f, -0.5f, -1, -1},
      {0.25f, 0.25f, -1.0f / 3, 1.0f / 3},
  };
  for (const Case& c : cases) {
    TMat4 m;
    m.SetPerspective(n, f, fov, aspect, c.ox, c.oy);
    SCOPED_TRACE(testing::Message() << "offset " << c.ox << "," << c.oy);
    EXPECT_NEAR(m.m[0][0], h * aspect, 1e-5f);
    EXPECT_NEAR(m.m[1][1], h, 1e-5f);
    EXPECT_NEAR(m.m[2][0], c.m20, 1e-5f);
    EXPECT_NEAR(m.m[2][1], c.m21, 1e-5f);
    EXPECT_NEAR(m.m[2][2], f / (f - n), 1e-5f);
    EXPECT_EQ(m.m[2][3], 1.0f);
    EXPECT_NEAR(m.m[3][2], -n * f / (f - n), 1e-5f);
    int zeros = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) zeros += m.m[i][j] == 0.0f;
    // Five elements are nonzero for every offset: m00, m11, m22, m23 and m32. Each nonzero offset
    // term adds one more.
    EXPECT_EQ(zeros, 16 - 5 - (c.m20 != 0) - (c.m21 != 0));
  }
}

TEST(Mat4, OrthoOffCenterMapsTheBoxCornersToClipSpace) {
  TMat4 m = Mat4OrthoOffCenter(0, 800, 600, 0, 0, 1);
  auto project = [&](float x, float y) {
    // Projects the point as a row vector, with the fourth row adding the offset.
    return TVec2(x * m.m[0][0] + y * m.m[1][0] + m.m[3][0], x * m.m[0][1] + y * m.m[1][1] + m.m[3][1]);
  };
  EXPECT_EQ(project(0, 0), TVec2(-1, 1));
  EXPECT_EQ(project(800, 600), TVec2(1, -1));
}

}  // namespace matrixtest
