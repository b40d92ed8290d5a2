/*
 * Tests the drawing helpers both alone and through a renderer fixture. BuildQuadVertices is
 * checked byte for byte against expected vertex records, and its alpha is checked for clamping.
 * TDrawSpec is checked for construction and copying, TVertexSet for being a view that does not own
 * its data, and T2dScope for ending only a block it began. The texture draws check where source
 * rectangles, anchors and mirrors place texels, that software culling follows the setting at each
 * draw, and which draws are skipped entirely.
 */
#include "render/drawspec.h"

#include "tests/render/renderfixture.h"

#include <cstdlib>
#include <cstring>

namespace rendertest {
namespace drawspectest {

// Appends the value's raw bytes in memory order, so the expected buffer matches the vertex layout
// in the machine's own byte order.
template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

TEST(BuildQuadVertices, WritesTheDeviceRecordsByteForByte) {
  TVec2 corners[4] = {TVec2(0, 0), TVec2(2, 0), TVec2(2, 3), TVec2(0, 3)};
  TMat3 transform(1, 0, 0, 0, 1, 0, 10, 20, 1);
  TVertex out[4];
  // Filling with 0xAB makes any byte the builder leaves unwritten show up as a mismatch.
  std::memset(static_cast<void*>(out), 0xAB, sizeof out);
  BuildQuadVertices(TVec2(1, 1), out, corners, TUvRect{0.25f, 0.5f, 0.75f, 1.0f}, transform, 0.5f,
                    TColor(1, 0.5f, 0.25f, 0.1f));
  std::vector<uint8_t> want;
  // Corner plus translation (10,20) plus offset (1,1): x 0 becomes 11 and 2 becomes 13, y 0
  // becomes 21 and 3 becomes 24.
  const float xs[4] = {11, 13, 13, 11}, ys[4] = {21, 21, 24, 24};
  const float us[4] = {0.25f, 0.75f, 0.75f, 0.25f}, vs[4] = {0.5f, 0.5f, 1.0f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    Put(want, xs[i]);
    Put(want, ys[i]);
    Put(want, 0.1f);
    Put(want, 0.5f);
    // The alpha byte comes from the 0.5 argument and the colour from TColor, each truncated:
    // 0.5*255 = 127, 0.25*255 = 63.75 becomes 63.
    Put(want, uint32_t(0x7FFF7F3F));  // alpha 127, red 255, green 127, blue 63
    Put(want, uint32_t(0xFF000000));
    Put(want, us[i]);
    Put(want, vs[i]);
  }
  std::vector<uint8_t> got(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + sizeof out);
  EXPECT_EQ(got, want);
  // The corners come back transformed, without the offset.
  EXPECT_EQ(corners[2], TVec2(12, 23));
}

// The byte is alpha*255, truncated and then held within 0..255: 0.999 gives 254.7, which becomes
// 254, and 3.0 gives 255.
TEST(BuildQuadVertices, AlphaIsClampedToAByte) {
  struct Case {
    float alpha;
    uint32_t byte;
  } cases[] = {{-1.0f, 0}, {0.0f, 0}, {0.999f, 254}, {1.0f, 255}, {3.0f, 255}};
  for (const Case& c : cases) {
    TVec2 corners[4];
    TVertex out[4];
    BuildQuadVertices(TVec2(), out, corners, TUvRect(), TMat3(), c.alpha, TColor(0, 0, 0, 1));
    EXPECT_EQ(out[0].diffuse >> 24, c.byte) << c.alpha;
  }
}

TEST(DrawSpec, ScaleGrowsAboutThePositionAndAssignmentCopiesEverything) {
  TDrawSpec spec(TVec2(100, 50), 0.5f, 2.0f, kDrawMirrorX);
  // A scale of 2 about (100,50) sends (1,1) to (102,52).
  EXPECT_EQ(TMat3::Transform(spec.transform, TVec2(1, 1)), TVec2(102, 52));
  EXPECT_EQ(spec.alpha, 0.5f);
  EXPECT_EQ(spec.flags, kDrawMirrorX);
  EXPECT_EQ(spec.blendMode, kKeepBlendMode);
  spec.anchor = TVec2(3, 4);
  spec.sourceRect = TRect(1, 2, 3, 4);
  TDrawSpec copy;
  copy = spec;
  EXPECT_EQ(copy.anchor, spec.anchor);
  EXPECT_EQ(copy.sourceRect, spec.sourceRect);
  // The transform's third row holds the translation to the position.
  EXPECT_EQ(copy.transform.rows[2], TVec3(100, 50, 1));
}

TEST(VertexSet, IsAViewThatNeverFreesItsData) {
  TVertex vertices[3];
  {
    // The set ends while the stack array it points at is still in use, so it must not free it.
    TVertexSet set(vertices, 3);
    EXPECT_EQ(set.GetKind(), kVertexSetVertices);
    set.SetCount(2);
    EXPECT_EQ(set.GetCount(), 2);
  }
  float floats[8] = {};
  // A float array gives the transformed kind and hands back the same pointer.
  TVertexSet floatSet(floats, 8);
  EXPECT_EQ(floatSet.GetKind(), kVertexSetTransformed);
  EXPECT_EQ(floatSet.GetData(), floats);
}

using TextureDraw = RenderFixture;

TEST_F(TextureDraw, ATwoDScopeEndsOnlyTheBlockItBegan) {
  {
    T2dScope outside;  // no frame: refused, and nothing to end
    EXPECT_FALSE(outside.IsActive());
  }
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  {
    T2dScope scope;
    EXPECT_TRUE(scope.IsActive());
    EXPECT_TRUE(m_renderer->IsIn2d());
    scope.End();
    EXPECT_FALSE(m_renderer->IsIn2d());
    // Clearing the log here means any End2d warning from the destructor would be the only one
    // left.
    m_log.Clear();
  }
  EXPECT_EQ(Log().find("End2d called when not in Begin2d state"), std::string::npos);
  {
    T2dScope scope;
    EXPECT_TRUE(m_renderer->IsIn2d());
  }
  // A scope left without End still ends its 2D block.
  EXPECT_FALSE(m_renderer->IsIn2d());
  m_renderer->EndDraw(false);
}

// A 64x64 target whose texel (x, y) has red x * 4 and green y * 4, drawn through a TDrawSpec
// at (100, 100) with point filtering; the table names where texels land.
TEST_F(TextureDraw, SourceRectanglesAnchorsAndMirrorsPlaceTheRightTexels) {
  auto texture = TTexture::CreateRenderTarget(64, 64, false);
  ASSERT_NE(texture, nullptr);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  ASSERT_TRUE(texture->Lock(pixels, pitch));
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) pixels[y * pitch + x] = 0xFF000000u | (x * 4) << 16 | (y * 4) << 8;
  texture->Unlock();
  auto texel = [](uint32_t x, uint32_t y) { return (x * 4) << 16 | (y * 4) << 8; };

  struct Case {
    const char* name;
    int32_t flags;
    TVec2 anchor;
    int32_t firstX, firstY;  // screen pixel of the quad's top-left
    int32_t width, height;
    uint32_t topLeft, bottomRight;  // texels seen there
  } cases[] = {
      {"whole texture, centred", 0, TVec2(), 68, 68, 64, 64, texel(0, 0), texel(63, 63)},
      {"source rectangle, centred", kDrawSourceRect, TVec2(), 90, 80, 20, 40, texel(10, 20), texel(29, 59)},
      {"source rectangle, anchored", kDrawSourceRect | kDrawAnchor, TVec2(0, 0), 100, 100, 20, 40, texel(10, 20),
       texel(29, 59)},
      {"mirrored horizontally", kDrawSourceRect | kDrawMirrorX, TVec2(), 90, 80, 20, 40, texel(29, 20), texel(10, 59)},
      {"mirrored vertically", kDrawSourceRect | kDrawMirrorY, TVec2(), 90, 80, 20, 40, texel(10, 59), texel(29, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A blue background makes the pixels just outside the quad read 0x0000FF.
    m_renderer->FillRect(Screen(), TColor(0, 0, 1, 1));
    TDrawSpec spec(TVec2(100, 100), 1, 1, c.flags);
    spec.sourceRect = TRect(10, 20, 30, 60);
    spec.anchor = c.anchor;
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->SetTextureFilter(0);
    texture->Draw(spec);
    m_renderer->End2d();
    m_renderer->EndDraw(false);
    EXPECT_EQ(Rgb(c.firstX, c.firstY), c.topLeft);
    EXPECT_EQ(Rgb(c.firstX + c.width - 1, c.firstY + c.height - 1), c.bottomRight);
    EXPECT_EQ(Rgb(c.firstX - 1, c.firstY), 0x0000FFu);
    EXPECT_EQ(Rgb(c.firstX + c.width, c.firstY + c.height - 1), 0x0000FFu);
  }
}

TEST_F(TextureDraw, SoftwareCullingSkipsQuadsWhollyOutsideTheClip) {
  auto texture = TTexture::CreateRenderTarget(8, 8, false);
  m_renderer->FillRect(TRect(0, 0, 8, 8), TColor(1, 1, 1, 1), texture);
  testsupport::ScopedSetting culling("softwaretextureculling", "1");
  uint32_t before = dx::CallCount(dx::Call::DrawPrimitive);
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  texture->DrawAt(-4.5f, 20, 1, 1, 0, 0);  // right edge at -0.5: outside
  texture->DrawAt(-3.5f, 40, 1, 1, 0, 0);  // right edge at 0.5: reaches in
  m_renderer->End2d();
  m_renderer->EndDraw(false);
  // Only the quad that reaches into the clip is sent to the device.
  EXPECT_EQ(dx::CallCount(dx::Call::DrawPrimitive) - before, 1u);
}

TEST_F(TextureDraw, CullingFollowsTheSettingWrittenBetweenTwoDraws) {
  auto texture = TTexture::CreateRenderTarget(8, 8, false);
  m_renderer->FillRect(TRect(0, 0, 8, 8), TColor(1, 1, 1, 1), texture);
  testsupport::ScopedSetting restore("softwaretextureculling", "0");
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  // The same quad, wholly left of the clip, drawn once after each write.
  for (const char* value : {"1", "0", "2", "", "1"}) {
    SCOPED_TRACE(value);
    TPlatform::SetConfig("softwaretextureculling", value);
    uint32_t before = dx::CallCount(dx::Call::DrawPrimitive);
    texture->DrawAt(-4.5f, 20, 1, 1, 0, 0);
    // The setting is read at every draw: "1" and "2" cull, while "0" and "" (atoi gives 0) draw.
    EXPECT_EQ(dx::CallCount(dx::Call::DrawPrimitive) - before, std::atoi(value) != 0 ? 0u : 1u);
  }
  m_renderer->End2d();
  m_renderer->EndDraw(false);
}

TEST_F(TextureDraw, NothingIsDrawnOutsideTwoDOrForSimpleTextures) {
  auto texture = TTexture::CreateRenderTarget(8, 8, false);
  uint32_t before = dx::CallCount(dx::Call::DrawPrimitive);
  // Outside a frame and a 2D block, this draw reaches nothing.
  texture->DrawAt(10, 10, 1, 1, 0, 0);
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  // Marking the texture simple makes even a draw inside 2D skip the device.
  texture->GetData()->flags |= kTextureSimple;
  texture->DrawAt(10, 10, 1, 1, 0, 0);
  m_renderer->End2d();
  m_renderer->EndDraw(false);
  EXPECT_EQ(dx::CallCount(dx::Call::DrawPrimitive), before);
}

}  // namespace drawspectest
}  // namespace rendertest
