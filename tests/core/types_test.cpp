/*
 * Checks the value types from core/types.h: float vectors, float and packed 32-bit colours,
 * integer rectangles and the 3×3 rotation about z. Each test builds values, runs one operation and
 * compares the result with numbers worked out by hand, many of them from case tables.
 */
#include "core/types.h"

#include <gtest/gtest.h>

TEST(Types, VectorArithmetic) {
  TVec2 a(1, 2);
  a += TVec2(3, 4);
  EXPECT_EQ(a, TVec2(4, 6));
  // Halving (4, 6) gives exactly (2, 3) in float, so exact equality holds.
  a *= 0.5f;
  EXPECT_EQ(a, TVec2(2, 3));
  EXPECT_EQ(-a, TVec2(-2, -3));
  EXPECT_EQ(a + TVec2(1, 1), TVec2(3, 4));
  EXPECT_EQ(a * 2.0f, TVec2(4, 6));
  EXPECT_EQ(TVec2(TVec3(7, 8, 9)), TVec2(7, 8));
  TVec3 v(TVec2(1, 2), 3);
  v += TVec3(1, 1, 1);
  EXPECT_EQ(v, TVec3(2, 3, 4));
  EXPECT_EQ(TVec3(), TVec3(0, 0, 0));
  TVec4 w;
  EXPECT_EQ(w.x + w.y + w.z + w.w, 0.0f);
}

TEST(Types, ColourPacking) {
  const struct {
    TColor in;
    uint32_t packed;
  } cases[] = {
      {TColor(1, 0.5f, 0, 1), 0xFFFF7F00u},
      {TColor(0, 0, 0, 0), 0},
      {TColor(1, 1, 1, 1), 0xFFFFFFFFu},
      {TColor(0.999f, 0.999f, 0.999f, 0.999f), 0xFEFEFEFEu},  // truncated, not rounded
      {TColor(0, 0, 1.0f / 255.0f * 2.0f, 0), 0x00000002u},
  };
  // Channels are scaled by 255 and truncated, then packed with alpha in the top byte, then red,
  // green and blue. For example, 0.5 × 255 = 127.5 gives 0x7F, and 0.999 × 255 ≈ 254.7 gives 0xFE.
  for (const auto& tc : cases) EXPECT_EQ(uint32_t(TColor32(tc.in)), tc.packed) << std::hex << tc.packed;

  // The arguments go in as red, green, blue, alpha, yet alpha lands in the top byte, so 0x78 leads
  // the packed value.
  EXPECT_EQ(uint32_t(TColor32(0x12, 0x34, 0x56, 0x78)), 0x78123456u);
  EXPECT_EQ(uint32_t(TColor32(0x112, 0x134, 0x156, 0x178)), 0x78123456u);  // low 8 bits only
  EXPECT_EQ(uint32_t(TColor32()), 0u);

  TColor32 c(0x11223344u);
  EXPECT_EQ(c.GetAlpha(), 0x11);
  EXPECT_EQ(c.GetRed(), 0x22);
  EXPECT_EQ(c.GetGreen(), 0x33);
  EXPECT_EQ(c.GetBlue(), 0x44);
  c.SetRed(0xAB);
  EXPECT_EQ(uint32_t(c), 0x11AB3344u);
  c.SetAlpha(0xFF);
  c.SetGreen(0);
  // Only the low byte of 0x1FF is kept, so blue becomes 0xFF.
  c.SetBlue(0x1FF);
  EXPECT_EQ(uint32_t(c), 0xFFAB00FFu);

  TColor f;
  // Bytes are divided by 255, so 51 becomes 0.2.
  f.SetBytes(255, 0, 51, 255);
  EXPECT_FLOAT_EQ(f.r, 1.0f);
  EXPECT_FLOAT_EQ(f.g, 0.0f);
  EXPECT_FLOAT_EQ(f.b, 0.2f);
  EXPECT_EQ(uint32_t(TColor32(f)), 0xFFFF0033u);
}

TEST(Types, RectanglePointTests) {
  // The left and top edges are inside and the right and bottom edges are outside: (30, 20) fails
  // and (29, 39) passes.
  TRect r(10, 20, 30, 40);
  const struct {
    int x, y;
    bool inside;
  } cases[] = {
      {10, 20, true}, {30, 20, false}, {29, 39, true}, {29, 40, false}, {9, 25, false}, {15, 19, false},
  };
  for (const auto& tc : cases) EXPECT_EQ(r.Contains(tc.x, tc.y), tc.inside) << tc.x << "," << tc.y;
  TRect reversed(30, 40, 10, 20);  // kept as given
  EXPECT_EQ(reversed.left, 30);
  EXPECT_FALSE(reversed.Contains(20, 30));
  // The size is added to the position: 5 + 10 = 15 and 6 + 20 = 26.
  EXPECT_EQ(TRect::FromPositionAndSize(5, 6, 10, 20), TRect(5, 6, 15, 26));
}

TEST(Types, RectangleIntersectValidateUnion) {
  const struct {
    TRect a, b, overlap;
    bool nonEmpty;
  } cases[] = {
      {TRect(0, 0, 10, 10), TRect(5, 5, 15, 15), TRect(5, 5, 10, 10), true},
      {TRect(0, 0, 10, 10), TRect(10, 0, 20, 10), TRect(10, 0, 10, 10), false},  // touching edges
      {TRect(0, 0, 10, 10), TRect(20, 20, 30, 30), TRect(20, 20, 20, 20), false},
      {TRect(-5, -5, 900, 700), TRect(0, 0, 800, 600), TRect(0, 0, 800, 600), true},
  };
  for (const auto& tc : cases) {
    TRect r = tc.a;
    EXPECT_EQ(r.Intersect(tc.b), tc.nonEmpty);
    // Disjoint inputs leave the right edge left of the left edge. For example, intersecting
    // (0,0,10,10) with (20,20,30,30) gives (20,20,10,10), and Validate raises the right and bottom
    // edges to make it (20,20,20,20).
    r.Validate();
    EXPECT_EQ(r, tc.overlap);
    EXPECT_GE(r.Width(), 0);
    EXPECT_GE(r.Height(), 0);
  }
  TRect u(0, 0, 10, 10);
  u.Union(TRect(5, -5, 20, 5));
  EXPECT_EQ(u, TRect(0, -5, 20, 10));
  // A zero-width rectangle leaves the union as it was.
  u.Union(TRect(100, 100, 100, 200));  // empty: ignored
  EXPECT_EQ(u, TRect(0, -5, 20, 10));
  TRect e;
  e.Union(TRect(1, 2, 3, 4));
  EXPECT_EQ(e, TRect(1, 2, 3, 4));
}

// The rotation replaces whatever the matrix held; a point on the x axis turns counter-clockwise
// in the row-vector convention (p * M).
TEST(Types, RotationAboutZ) {
  constexpr float kPi = 3.14159265358979f;
  const struct {
    float angle;
    float c, s;
  } cases[] = {
      {0, 1, 0}, {kPi / 2, 0, 1}, {kPi, -1, 0}, {-kPi / 2, 0, -1}, {kPi / 6, 0.8660254f, 0.5f},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.angle);
    // The nines show that the call overwrites every entry.
    TMat3 m(9, 9, 9, 9, 9, 9, 9, 9, 9);
    Mat3RotationZ(m, tc.angle);
    const float expected[3][3] = {{tc.c, tc.s, 0}, {-tc.s, tc.c, 0}, {0, 0, 1}};
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) EXPECT_NEAR(m.At(row, column), expected[row][column], 1e-6f);
    // Multiplying (1, 0) by the matrix picks out its first row, (c, s).
    TVec2 turned = TMat3::Transform(m, TVec2(1, 0));
    EXPECT_NEAR(turned.x, tc.c, 1e-6f);
    EXPECT_NEAR(turned.y, tc.s, 1e-6f);
    TMat3 returned = Mat3RotationZ(tc.angle);
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) EXPECT_EQ(returned.At(row, column), m.At(row, column));
  }
}
