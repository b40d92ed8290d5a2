/*
 * Checks how the display and renderer turn blend modes, render-target passes, filters, viewports,
 * clips, perspective and texel-offset calibration into device states and drawn pixels. Each test
 * drives the fixture's m_display or m_renderer. It then reads the result back through GetRs and
 * GetTs, device getters, call counts, the log, or pixels from the screen and from textures.
 * Several tests write fields of the display's shared state directly before a call, so the
 * assertions depend on that state. Those tests reset renderTargetTexture at the end so the marker
 * texture does not stay bound to the display. InjectFault forces a device call's result so the
 * failure paths run.
 */
#include "render/drawstate.h"

#include "render/matrix.h"
#include "tests/render/renderfixture.h"

#include <cmath>
#include <numbers>

namespace rendertest {
namespace drawstatetest {

using DrawState = RenderFixture;
using dx::Blend;

// A one-pixel screen-space triangle over the pixel centre (x, y).
void PixelTriangle(TVertex* out, float x, float y, uint32_t diffuse) {
  // The corners form a right triangle with two-pixel legs, offset by half a pixel, so its slanted
  // edge lies on u + v = 1 in local offsets and the centre (x, y) at u + v = 0 is well inside; for
  // (4, 0) the corners are (3.5, -0.5), (5.5, -0.5) and (3.5, 1.5).
  const float corners[3][2] = {{-0.5f, -0.5f}, {1.5f, -0.5f}, {-0.5f, 1.5f}};
  for (int i = 0; i < 3; ++i) {
    // Resetting first clears any vertex field not set below.
    out[i] = TVertex();
    out[i].x = x + corners[i][0];
    out[i].y = y + corners[i][1];
    out[i].z = 0.5f;
    out[i].w = 1.0f;
    out[i].diffuse = diffuse;
  }
}

// A screen-space quad over [x0, x1) x [y0, y1).
void ScreenQuad(TVertex* out, float x0, float y0, float x1, float y1, uint32_t diffuse) {
  // The corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), an order that lets a triangle fan cover
  // the rectangle with two triangles.
  const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    out[i] = TVertex();
    // Pixel centres sit at integer positions, so shifting by half a pixel covers exactly the
    // centres x0 to x1 - 1; with 0 and 32 the edges are -0.5 and 31.5, which covers pixels 0 to
    // 31.
    out[i].x = xs[i] - 0.5f;
    out[i].y = ys[i] - 0.5f;
    out[i].z = 0.5f;
    out[i].w = 1.0f;
    out[i].diffuse = diffuse;
  }
}

// Rows share device state and run in order, so a row that turns blending off leaves the factors of
// the row before it unchanged.
TEST_F(DrawState, BlendModesSetTheirFactorsInsideAndOutsideAnAlphaPass) {
  // Only its identity matters: a non-null renderTargetTexture together with kTargetAlphaOnly is
  // what the rows call special.
  auto marker = TTexture::CreateRenderTarget(4, 4, true);
  struct Case {
    int mode;
    bool special, newSubtractive;
    uint32_t enable;
    Blend source, dest;
  } cases[] = {
      {0, false, false, 1, Blend::SrcAlpha, Blend::InvSrcAlpha},
      {0, true, false, 1, Blend::SrcAlpha, Blend::One},
      {1, false, false, 0, Blend::SrcAlpha, Blend::One},  // factors of the row before stay
      {2, false, false, 1, Blend::SrcAlpha, Blend::One},
      {2, true, true, 1, Blend::SrcAlpha, Blend::One},
      {3, false, true, 1, Blend::Zero, Blend::InvSrcColor},
      {3, true, true, 1, Blend::One, Blend::One},
      {3, true, false, 1, Blend::SrcAlpha, Blend::InvSrcAlpha},
      {4, false, false, 1, Blend::Zero, Blend::SrcColor},
      {4, true, true, 1, Blend::Zero, Blend::SrcColor},
      {9, false, false, 1, Blend::Zero, Blend::SrcColor},  // unknown: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.special ? " special" : "")
                                    << (c.newSubtractive ? " new_subtractive" : ""));
    TPlatformDataState& s = m_display->State();
    // Special means an alpha-only pass is in progress; otherwise the target is cleared and the
    // mode is plain.
    s.renderTargetTexture = c.special ? marker : nullptr;
    s.renderTargetMode = c.special ? kTargetAlphaOnly : kTargetPlain;
    s.newSubtractive = c.newSubtractive;
    m_display->SetBlendMode(c.mode);
    EXPECT_EQ(GetRs(dx::RenderState::AlphaBlendEnable), c.enable);
    EXPECT_EQ(GetRs(dx::RenderState::SrcBlend), uint32_t(c.source));
    EXPECT_EQ(GetRs(dx::RenderState::DestBlend), uint32_t(c.dest));
  }
  m_display->State().renderTargetTexture.reset();
}

// TextureFactor must be white in every row, while stage 0's first arguments and ops follow the
// mode, the pass, whether a texture is bound and the two new-blend flags.
TEST_F(DrawState, StageSetUpFollowsModePassTextureAndOptions) {
  auto marker = TTexture::CreateRenderTarget(4, 4, true);
  constexpr uint32_t kAr = dx::kTaAlphaReplicate;
  constexpr auto kSelect = uint32_t(dx::TexOp::SelectArg1), kModulate = uint32_t(dx::TexOp::Modulate);
  struct Case {
    const char* name;
    int mode;
    bool special, textured, newSubtractive, newRenderBlend;
    uint32_t colorArg1, colorOp, alphaArg1, alphaOp;
  } cases[] = {
      {"normal", 0, false, true, false, false, dx::kTaTexture, kModulate, dx::kTaTexture, kModulate},
      {"opaque", 1, false, true, false, false, dx::kTaTexture, kModulate, dx::kTaTFactor, kSelect},
      {"new subtract", 3, false, false, true, false, dx::kTaTexture, kModulate, dx::kTaTFactor, kSelect},
      {"pass, new subtract", 3, true, true, true, false, dx::kTaTFactor, kSelect, dx::kTaTFactor, kSelect},
      {"pass, textured", 0, true, true, false, false, dx::kTaTexture | kAr, kSelect, dx::kTaTFactor, kSelect},
      {"pass, textured, new blend", 2, true, true, false, true, dx::kTaTexture | kAr, kModulate, dx::kTaTFactor,
       kSelect},
      {"pass, untextured", 0, true, false, false, false, dx::kTaDiffuse | kAr, kSelect, dx::kTaTFactor, kSelect},
      {"pass, untextured, new blend", 0, true, false, false, true, dx::kTaDiffuse | kAr, kSelect, dx::kTaTFactor,
       kSelect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPlatformDataState& s = m_display->State();
    s.renderTargetTexture = c.special ? marker : nullptr;
    s.renderTargetMode = c.special ? kTargetAlphaOnly : kTargetPlain;
    s.newSubtractive = c.newSubtractive;
    s.newRenderBlend = c.newRenderBlend;
    // ColorArg2 is reset before each row, so the check below sees only what SetBlendMode writes in
    // the one case where it changes that argument.
    Ts(dx::StageState::ColorArg2, dx::kTaCurrent);
    // The marker target also serves as the bound texture; null makes the row untextured.
    m_renderer->SetTexture(c.textured ? marker : nullptr);
    m_display->SetBlendMode(c.mode);
    EXPECT_EQ(GetRs(dx::RenderState::TextureFactor), 0xFFFFFFFFu);
    EXPECT_EQ(GetTs(dx::StageState::ColorArg1), c.colorArg1);
    EXPECT_EQ(GetTs(dx::StageState::ColorOp), c.colorOp);
    EXPECT_EQ(GetTs(dx::StageState::AlphaArg1), c.alphaArg1);
    EXPECT_EQ(GetTs(dx::StageState::AlphaOp), c.alphaOp);
    // Only a textured pass with newRenderBlend is expected to move ColorArg2 to diffuse with alpha
    // replicated.
    if (c.special && c.textured && c.newRenderBlend) {
      EXPECT_EQ(GetTs(dx::StageState::ColorArg2), dx::kTaDiffuse | kAr);
    }
  }
  // Unbind the marker and drop it from the display state so neither holds it after the test.
  m_renderer->SetTexture(nullptr);
  m_display->State().renderTargetTexture.reset();
}

// Filter value 2 leaves all three filters at point, and the later linear call shows that the
// setter still works afterwards.
TEST_F(DrawState, FilterTwoChangesNothing) {
  m_display->SetTextureFilter(kFilterPoint);
  m_display->SetTextureFilter(2);
  EXPECT_EQ(GetTs(dx::StageState::MinFilter), uint32_t(dx::MinFilter::Point));
  EXPECT_EQ(GetTs(dx::StageState::MagFilter), uint32_t(dx::MagFilter::Point));
  EXPECT_EQ(GetTs(dx::StageState::MipFilter), uint32_t(dx::MipFilter::Point));
  m_display->SetTextureFilter(kFilterLinear);
  EXPECT_EQ(GetTs(dx::StageState::MipFilter), uint32_t(dx::MipFilter::Linear));
}

TEST_F(DrawState, BrokenIndexedVertsDrawsAtMostTheFirst65535Vertices) {
  // Triangle k lights the pixel ((k % 200) * 4, (k / 200) * 4).
  const int kVertices = 70000;
  std::vector<TVertex> vertices(kVertices);
  // The loop runs while a whole triangle fits: 3k + 2 < 70000 gives k = 0 to 23332, and the last
  // vertex is unused; the largest row index, 23332 / 200 = 116, puts the last pixel row at y =
  // 464.
  for (int k = 0; k * 3 + 2 < kVertices; ++k)
    PixelTriangle(&vertices[size_t(k) * 3], float((k % 200) * 4), float((k / 200) * 4), 0xFFFFFFFF);
  auto lit = [&](int k) { return Rgb((k % 200) * 4, (k / 200) * 4) != 0; };
  // With 65535 indexed vertices that is 21845 whole triangles, the last of them index 21844.
  const int lastDrawn = kMaxIndexedVertices / 3 - 1;  // 21844

  for (bool broken : {true, false}) {
    SCOPED_TRACE(broken ? "brokenindexedverts" : "plain");
    // The setting is read on the draw path, and this loop sets it per iteration to 1 or 0.
    testsupport::ScopedSetting setting("brokenindexedverts", broken ? "1" : "0");
    m_renderer->PushClipRect(Screen());
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    m_renderer->FillRect(Screen(), TColor(0, 0, 0, 1));
    ASSERT_TRUE(m_renderer->Begin2d());
    uint32_t indexedBefore = dx::CallCount(dx::Call::DrawIndexedPrimitive);
    // A three-vertex draw comes first, so in the broken case the index capacity can be seen at 4
    // before the large draw grows it.
    TVertexSet small(kVertexSetTransformed, vertices.data(), 3);
    m_renderer->DrawVertices(kPrimitiveTriangleList, small);
    if (broken) {
      EXPECT_EQ(m_display->State().indexCapacity, 4);
    }
    TVertexSet set(kVertexSetTransformed, vertices.data(), kVertices);
    m_renderer->DrawVertices(kPrimitiveTriangleList, set);
    m_renderer->End2d();
    m_renderer->EndDraw(false);
    // In the broken case both draws go through DrawIndexedPrimitive; the plain path uses none.
    EXPECT_EQ(dx::CallCount(dx::Call::DrawIndexedPrimitive) - indexedBefore, broken ? 2u : 0u);
    EXPECT_TRUE(lit(0));
    EXPECT_TRUE(lit(lastDrawn));
    // Triangle 21845 starts at vertex 65535, so it is lit only in the plain case.
    EXPECT_EQ(lit(lastDrawn + 1), !broken);
    EXPECT_EQ(lit(kVertices / 3 - 1), !broken);
    if (broken) {
      // The large draw grew the index capacity to its cap.
      EXPECT_EQ(m_display->State().indexCapacity, kMaxIndexedVertices);
    }
  }
}

TEST_F(DrawState, AFailedDrawMarksTheDisplayBrokenAndLaterDrawsAreSkipped) {
  TVertex quad[4];
  ScreenQuad(quad, 0, 0, 10, 10, 0xFFFFFFFF);
  TVertexSet set(kVertexSetTransformed, quad, 4);
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  // The next DrawPrimitive returns failure, which the display must treat as fatal for drawing.
  dx::InjectFault(dx::Call::DrawPrimitive, dx::Result::Fail);
  m_renderer->DrawVertices(kPrimitiveTriangleFan, set);
  EXPECT_TRUE(m_display->State().directXBroken.load());
  EXPECT_NE(Log().find("DX Error: "), std::string::npos) << Log();
  // Counts are taken after the failure so the two later draws can be shown never to reach the
  // device.
  uint32_t calls = dx::CallCount(dx::Call::DrawPrimitive);
  m_renderer->DrawVertices(kPrimitiveTriangleFan, set);
  uint16_t indices[3] = {0, 1, 2};
  m_renderer->DrawIndexedVertices(kPrimitiveTriangleList, set, indices, 3);
  EXPECT_EQ(dx::CallCount(dx::Call::DrawPrimitive), calls);
  // No indexed draw reached the device at all in this test.
  EXPECT_EQ(dx::CallCount(dx::Call::DrawIndexedPrimitive), 0u);
  m_renderer->End2d();
  m_renderer->EndDraw(false);
  // BeginDraw refuses on a broken display, even after the frame was closed normally.
  EXPECT_FALSE(m_renderer->BeginDraw(false));
}

// GetViewport returns the request as given, while the device gets it cut to the 800x600 surface;
// for example (-50,10)-(300,200) becomes x 0, y 10, width 300, height 190, and (700,-5)-(900,700)
// becomes width 100, height 600.
TEST_F(DrawState, ViewportsAreCutToTheSurfaceAndARefusedOneIsLoggedAndUndone) {
  struct Case {
    TRect request;
    uint32_t x, y, width, height;
  } cases[] = {
      {TRect(-50, 10, 300, 200), 0, 10, 300, 190},
      {TRect(700, -5, 900, 700), 700, 0, 100, 600},
      {TRect(10, 20, 30, 40), 10, 20, 20, 20},
  };
  for (const Case& c : cases) {
    m_display->SetViewport(c.request);
    dx::Viewport applied;
    Device().GetViewport(applied);
    EXPECT_EQ(m_display->GetViewport(), c.request);
    EXPECT_EQ(applied.x, c.x);
    EXPECT_EQ(applied.y, c.y);
    EXPECT_EQ(applied.width, c.width);
    EXPECT_EQ(applied.height, c.height);
  }
  // When the device refuses, the request is logged and both the stored and the applied viewport go
  // back to the last accepted one, which is the third row's.
  dx::InjectFault(dx::Call::SetViewport, dx::Result::InvalidParams);
  m_display->SetViewport(TRect(5, 6, 7, 8));
  EXPECT_NE(Log().find("Bad viewport: 5, 6, 7, 8\n"), std::string::npos) << Log();
  EXPECT_EQ(m_display->GetViewport(), TRect(10, 20, 30, 40));
  dx::Viewport applied;
  Device().GetViewport(applied);
  EXPECT_EQ(applied.x, 10u);
  EXPECT_EQ(applied.width, 20u);
}

// Without BeginDraw the fills still reach the screen, cut to the clip: the first one reaches past
// the corner of [0,400) x [0,300), so (399,299) turns green while (400,299) and (399,300) stay
// black.
TEST_F(DrawState, FillsOutsideTheDrawingBlockBlitAndStopAtTheClip) {
  m_renderer->PushClipRect(TRect(0, 0, 400, 300));
  m_renderer->FillRect(TRect(390, 290, 420, 320), TColor(0, 1, 0, 1));
  // Wholly outside the clip: nothing.
  m_renderer->FillRect(TRect(500, 0, 600, 100), TColor(1, 0, 0, 1));
  m_renderer->PopClipRect();
  EXPECT_EQ(Rgb(390, 290), 0x00FF00u);
  EXPECT_EQ(Rgb(399, 299), 0x00FF00u);
  EXPECT_EQ(Rgb(400, 299), 0u);
  EXPECT_EQ(Rgb(399, 300), 0u);
  EXPECT_EQ(Rgb(550, 50), 0u);
}

// The option reads "1" for depths 15 and 16, or whenever lowMemoryVideo is set, and "0" for 24 and
// 32.
TEST_F(DrawState, SixteenBitModeFollowsTheDepthAndTheLowMemoryFlag) {
  struct Case {
    int32_t bits;
    bool lowMemory;
    const char* answer;
  } cases[] = {{32, false, "0"}, {16, false, "1"}, {15, false, "1"}, {32, true, "1"}, {24, false, "0"}};
  for (const Case& c : cases) {
    m_display->State().bitDepth = c.bits;
    m_display->State().lowMemoryVideo = c.lowMemory;
    EXPECT_EQ(m_renderer->GetOption("16bitmode"), c.answer) << c.bits << " bits";
  }
}

// What each pass mode leaves in a 64x64 target that held opaque blue, after a half-transparent
// red quad over its left half: at a drawn and at an untouched pixel.
TEST_F(DrawState, RenderTargetModesDecideWhereThePassStartsAndWhatAlphaStays) {
  // drawnMask lets a row ignore some bits of the drawn pixel; it defaults to all 32.
  struct Case {
    int mode;
    uint32_t drawn, untouched, drawnMask = 0xFFFFFFFF;
  } cases[] = {
      {kTargetPlain, 0xFF800000, 0xFF000000},
      // The back buffer has no alpha of its own: the colour comes, the alpha is not forced.
      {kTargetKeepAlpha, 0x00800000, 0x00000000, 0x00FFFFFF},
      {kTargetOverContent, 0xFF80007F, 0xFF0000FF},
      {kTargetOverContent2, 0xFF80007F, 0xFF0000FF},
      {kTargetAlphaOnly, 0x800000FF, 0x000000FF},
  };
  // In the plain row the untouched pixel is black, so the pass started from the back buffer. In
  // the over-content rows the blue survives there and becomes 0x7F under the half-alpha red. In
  // the alpha-only row the blue stays and the alpha records the quad's 0x80.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // The back buffer starts black each time.
    m_renderer->FillRect(Screen(), TColor(0, 0, 0, 0));
    auto target = TTexture::CreateRenderTarget(64, 64, true);
    ASSERT_NE(target, nullptr);
    // With a target argument, FillRect fills the texture, not the screen.
    m_renderer->FillRect(TRect(0, 0, 64, 64), TColor(0, 0, 1, 1), target);
    ASSERT_TRUE(m_renderer->BeginRenderTarget(target, c.mode));
    ASSERT_TRUE(m_renderer->Begin2d());
    TVertex quad[4];
    ScreenQuad(quad, 0, 0, 32, 64, 0x80FF0000);
    TVertexSet set(kVertexSetTransformed, quad, 4);
    m_renderer->DrawVertices(kPrimitiveTriangleFan, set);
    m_renderer->End2d();
    m_renderer->EndRenderTarget();
    EXPECT_FALSE(m_renderer->IsDrawing());
    // The drawn pixel is read at (8,8), inside the quad's left half; the untouched one is read at
    // (48,8).
    EXPECT_EQ(TexturePixel(*target, 8, 8) & c.drawnMask, c.drawn) << std::hex << TexturePixel(*target, 8, 8);
    EXPECT_EQ(TexturePixel(*target, 48, 8), c.untouched) << std::hex << TexturePixel(*target, 48, 8);
  }
}

TEST_F(DrawState, AnAlphaPassOnASixteenBitDisplayGivesFullAlphaWhereItDrewOpaque) {
  // A 16-bit desktop and an R5G6B5 device, so the pass runs on a display whose back buffer has no
  // alpha.
  m_host.desktop.bitsPerPixel = 16;
  MakeDevice(dx::Format::R5G6B5);
  auto target = TTexture::CreateRenderTarget(16, 16, true);
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(m_renderer->BeginRenderTarget(target, kTargetAlphaOnly));
  ASSERT_TRUE(m_renderer->Begin2d());
  TVertex quad[4];
  ScreenQuad(quad, 0, 0, 8, 16, 0xFFFFFFFF);
  TVertexSet opaque(kVertexSetTransformed, quad, 4);
  m_renderer->DrawVertices(kPrimitiveTriangleFan, opaque);
  m_renderer->End2d();
  m_renderer->EndRenderTarget();
  // The target keeps four bits of alpha on such a display: all of them set.
  EXPECT_EQ(TexturePixel(*target, 2, 2) >> 28, 0xFu) << std::hex << TexturePixel(*target, 2, 2);
  // The undrawn right half keeps zero alpha.
  EXPECT_EQ(TexturePixel(*target, 12, 2) >> 24, 0u);
}

TEST_F(DrawState, CalibrationFindsMinusAHalfAndA16x16TileThenDrawsTexelExact) {
  // A start value other than the expected one, so the test can see that calibration replaced it.
  m_display->State().texelOffset = 0.25f;
  m_display->CalibrateTexelOffset();
  EXPECT_EQ(m_display->State().texelOffset, -0.5f);
  EXPECT_TRUE(m_display->State().texelOffsetCalibrated);
  // The screen is left opaque black.
  EXPECT_EQ(Pixel(400, 300), 0xFF000000u);

  // A tile of 256 distinct colours, drawn at an integer position with both filters.
  auto tile = TTexture::CreateRenderTarget(16, 16, false);
  ASSERT_NE(tile, nullptr);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  ASSERT_TRUE(tile->Lock(pixels, pitch));
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) pixels[y * pitch + x] = 0xFF000000u | (x * 16) << 16 | (y * 16) << 8 | 0x40;
  tile->Unlock();
  for (int filter : {kFilterPoint, kFilterLinear}) {
    SCOPED_TRACE(filter == kFilterPoint ? "point" : "linear");
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->SetTextureFilter(filter);
    // The checks expect texel (0,0) at pixel (100,50), so the point 108, 58 given here is the
    // tile's centre.
    tile->DrawAt(100 + 8, 50 + 8, 1, 1, 0, 0);
    m_renderer->End2d();
    m_renderer->EndDraw(false);
    // Point sampling is exact; linear sampling at texel centres may round by one level (a
    // half-pixel error would blend neighbours eight levels apart).
    const int tolerance = filter == kFilterPoint ? 0 : 1;
    int wrong = 0;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        uint32_t got = Rgb(int32_t(100 + x), int32_t(50 + y));
        // A pixel counts as wrong when red or green is off by more than the tolerance or blue is
        // not exactly 0x40.
        wrong += std::abs(int(got >> 16) - int(x * 16)) > tolerance ||
                 std::abs(int((got >> 8) & 0xFF) - int(y * 16)) > tolerance || (got & 0xFF) != 0x40;
      }
    }
    EXPECT_EQ(wrong, 0);
    // These are the pixels just left of the first column and just right of the last column, on
    // rows of the tile.
    EXPECT_EQ(Rgb(99, 50), 0u);
    EXPECT_EQ(Rgb(116, 65), 0u);
  }
  // Saves the screen under this name for inspection.
  SavePng("render_calibrated_tile");
}

TEST_F(DrawState, ACalibrationThatCannotDrawKeepsTheOffsetAndMayRunAgain) {
  m_display->State().texelOffset = 0.25f;
  // The pass cannot begin: its scene is refused.
  dx::InjectFault(dx::Call::BeginScene, dx::Result::Fail);
  m_display->CalibrateTexelOffset();
  // A pass that cannot start leaves both the offset and the flag unchanged and ends outside a
  // draw, so a second call may run.
  EXPECT_EQ(m_display->State().texelOffset, 0.25f);
  EXPECT_FALSE(m_display->State().texelOffsetCalibrated);
  EXPECT_FALSE(m_renderer->IsDrawing());
  m_display->CalibrateTexelOffset();
  // The fault applied only to the first attempt; the second call runs the pass and finds -0.5.
  EXPECT_EQ(m_display->State().texelOffset, -0.5f);
  // Once calibrated it never runs again.
  m_display->State().texelOffset = 0.25f;
  m_display->CalibrateTexelOffset();
  EXPECT_EQ(m_display->State().texelOffset, 0.25f);
}

// Aspect here is clip height over width: 600/800 = 0.75 for the full clip and 1.5 for a half-width
// one. The left half shifts the lens by m20 = 1. The lower half gives aspect 0.375 and m21 = 1,
// and narrows the field of view until tan(fov/2) halves. A centred half-width clip needs no shift.
TEST_F(DrawState, PerspectiveOffsetsTheLensForAClippedViewport) {
  const float fov = float(std::numbers::pi / 4);
  struct Case {
    TRect clip;
    float aspect, m20, m21, fov;
  } cases[] = {
      {TRect(0, 0, 800, 600), 0.75f, 0, 0, fov},
      {TRect(0, 0, 400, 600), 1.5f, 1.0f, 0, fov},
      {TRect(0, 300, 800, 600), 0.375f, 0, 1.0f, float(2 * std::atan(std::tan(fov / 2) * 0.5))},
      {TRect(200, 0, 600, 600), 1.5f, 0, 0, fov},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip.left << "," << c.clip.top << "," << c.clip.right << "," << c.clip.bottom);
    m_display->SetClipRect(c.clip);
    m_display->SetPerspective(0.1f, 1000.0f, fov, 0);
    TMat4 want;
    // TMat4 builds a matrix without lens offset; only its scale terms serve as the expected
    // values.
    want.SetPerspective(0.1f, 1000.0f, c.fov, c.aspect, 0, 0);
    dx::Matrix got;
    Device().GetTransform(dx::TransformType::Projection, got);
    EXPECT_NEAR(got[0][0], want.m[0][0], 1e-4f);
    EXPECT_NEAR(got[1][1], want.m[1][1], 1e-4f);
    EXPECT_NEAR(got[2][0], c.m20, 1e-5f);
    EXPECT_NEAR(got[2][1], c.m21, 1e-5f);
  }
}

TEST_F(DrawState, TwoDimensionalDrawsMapWorldUnitsToPixelsWithinTheClip) {
  // A texture quad placed at (0, 0) of a viewport that starts at (200, 100) and a clip
  // that cuts its first 50 columns lands at the viewport's origin, cut by the clip.
  auto texture = TTexture::CreateRenderTarget(64, 64, false);
  m_renderer->FillRect(TRect(0, 0, 64, 64), TColor(1, 1, 0, 1), texture);
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  m_renderer->PushViewport(TRect(200, 100, 400, 300));
  m_renderer->PushClipRect(TRect(250, 0, 800, 600));
  ASSERT_TRUE(m_renderer->Begin2d());
  // The texture is placed by its centre (32,32), so it covers viewport pixels 0 to 63, which is
  // screen 200 to 263 by 100 to 163.
  texture->DrawAt(32, 32, 1, 1, 0, 0);
  m_renderer->End2d();
  m_renderer->PopClipRect();
  m_renderer->PopViewport();
  m_renderer->EndDraw(false);
  // Column 249 is cut by the clip and 250 is the first drawn; 263 and 163 are the texture's last
  // column and row, and 264 and 164 lie beyond it.
  EXPECT_EQ(Rgb(249, 120), 0u);
  EXPECT_EQ(Rgb(250, 100), 0xFFFF00u);
  EXPECT_EQ(Rgb(263, 163), 0xFFFF00u);
  EXPECT_EQ(Rgb(264, 120), 0u);
  EXPECT_EQ(Rgb(250, 164), 0u);
}

}  // namespace drawstatetest
}  // namespace rendertest
