// Pixels through the software device's 3-D pipeline: blending, stage set-ups, alpha test,
// filters, addressing, depth, culling, coverage rules, lines and indexed draws. Where the device
// has a specialised span, each case runs twice: once on it and once forced through the
// per-pixel path (a depth buffer with an always-passing test), and both must give the same bytes.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/platform/softdevice_fixture.h"

namespace softdevicetest {
namespace softrastertest {

enum class Path { Fast, Generic };

class RasterTest : public DeviceFixture {
 protected:
  void MakeTargetFor(Path path, uint32_t w, uint32_t h, Format f = Format::A8R8G8B8) {
    MakeTarget(w, h, f, path == Path::Generic);
    if (path == Path::Generic) {
      Rs(RenderState::ZEnable, 1);
      Rs(RenderState::ZFunc, uint32_t(Compare::Always));
    }
  }
};

struct BlendCase {
  const char* name;
  bool enable;
  Blend src, dst;
  uint32_t expected;
};

// Source 0x408040C0 over destination 0xFF204060; each sum is rounded once.
const BlendCase kBlendCases[] = {
    {"normal", true, Blend::SrcAlpha, Blend::InvSrcAlpha, 0xCF384078},
    {"add", true, Blend::SrcAlpha, Blend::One, 0xFF405090},
    {"add without alpha", true, Blend::One, Blend::One, 0xFFA080FF},
    {"subtract", true, Blend::Zero, Blend::InvSrcColor, 0xBF103018},
    {"multiply", true, Blend::Zero, Blend::SrcColor, 0x40101048},
    {"one zero", true, Blend::One, Blend::Zero, 0x408040C0},
    {"blending off", false, Blend::SrcAlpha, Blend::InvSrcAlpha, 0x408040C0},
};

TEST_F(RasterTest, EachBlendPairGivesTheSameBytesOnBothPaths) {
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const BlendCase& c : kBlendCases) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 4, 4);
      Fill(0xFF204060);
      auto texture = MakeTexture(1, 1, {0x408040C0});
      ASSERT_EQ(m_device->SetTexture(0, texture), Result::Ok);
      if (c.enable) SetBlend(c.src, c.dst);
      ASSERT_EQ(Quad(0, 0, 4, 4), Result::Ok);
      EXPECT_EQ(Pixel(1, 1), c.expected);
      // Untextured: the colour comes from the vertices instead.
      ASSERT_EQ(m_device->SetTexture(0, nullptr), Result::Ok);
      Fill(0xFF204060);
      ASSERT_EQ(Quad(0, 0, 4, 4, 0x408040C0), Result::Ok);
      EXPECT_EQ(Pixel(2, 2), c.expected);
    }
  }
}

// 16-bit targets widen each pixel, blend, and narrow it again on both paths alike.
TEST_F(RasterTest, SixteenBitTargetsGiveTheSameBytesOnBothPaths) {
  for (Format f : {Format::R5G6B5, Format::X1R5G5B5, Format::A4R4G4B4}) {
    for (const BlendCase& c : kBlendCases) {
      for (bool textured : {true, false}) {
        SCOPED_TRACE(testing::Message() << int(f) << " " << c.name << (textured ? " textured" : " untextured"));
        std::vector<uint32_t> got[2];
        for (Path path : {Path::Fast, Path::Generic}) {
          MakeTargetFor(path, 4, 4, f);
          Fill(0xFF204060);
          if (textured) {
            ASSERT_EQ(m_device->SetTexture(0, MakeTexture(1, 1, {0x408040C0})), Result::Ok);
          }
          if (c.enable) SetBlend(c.src, c.dst);
          ASSERT_EQ(Quad(0, 0, 4, 4, textured ? 0xFFFFFFFF : 0x408040C0), Result::Ok);
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) got[path == Path::Fast ? 0 : 1].push_back(Pixel(x, y));
        }
        EXPECT_EQ(got[0], got[1]);
      }
    }
  }
}

// 16-bit textures are widened a row at a time for the specialised spans: the same bytes as
// sampling each texel on the per-pixel path, magnified, minified, shifted and turned.
TEST_F(RasterTest, SixteenBitTexturesGiveTheSameBytesOnBothPaths) {
  std::vector<uint32_t> texels(16);
  for (uint32_t i = 0; i < 16; ++i) texels[i] = (0x30 + i * 13) << 24 | (i * 0x0B1D07 & 0xFFFFFF);
  struct Quad4 {
    Tl v[4];
  } quads[] = {
      {{V(0, 0, 0xFFFFFFFF, 0, 0), V(8, 0, 0xFFFFFFFF, 1, 0), V(8, 8, 0xFFFFFFFF, 1, 1), V(0, 8, 0xFFFFFFFF, 0, 1)}},
      {{V(0.3f, 1.6f, 0xC0FF8040, 0, 0), V(3.3f, 1.6f, 0xC0FF8040, 1, 0), V(3.3f, 4.6f, 0xC0FF8040, 1, 1),
        V(0.3f, 4.6f, 0xC0FF8040, 0, 1)}},
      {{V(4, 0, 0xFFFFFFFF, 0, 0), V(8, 4, 0xFFFFFFFF, 1, 0), V(4, 8, 0xFFFFFFFF, 1, 1), V(0, 4, 0xFFFFFFFF, 0, 1)}},
  };
  for (Format f : {Format::R5G6B5, Format::X1R5G5B5, Format::A4R4G4B4}) {
    for (MagFilter filter : {MagFilter::Point, MagFilter::Linear}) {
      for (const Quad4& q : quads) {
        SCOPED_TRACE(testing::Message() << int(f) << " filter " << uint32_t(filter) << " at " << q.v[0].x);
        std::vector<uint32_t> got[2];
        for (Path path : {Path::Fast, Path::Generic}) {
          MakeTargetFor(path, 8, 8);
          Fill(0xFF204060);
          ASSERT_EQ(m_device->SetTexture(0, MakeTexture(4, 4, texels, f)), Result::Ok);
          Ts(StageState::MagFilter, uint32_t(filter));
          Ts(StageState::MinFilter, uint32_t(filter));
          SetBlend(Blend::SrcAlpha, Blend::InvSrcAlpha);
          ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, q.v, 4), Result::Ok);
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) got[path == Path::Fast ? 0 : 1].push_back(Pixel(x, y));
        }
        // Fixed-point steps along the row may land a filter weight one step apart.
        for (size_t i = 0; i < got[0].size(); ++i)
          for (int shift = 0; shift < 32; shift += 8)
            ASSERT_NEAR(int((got[0][i] >> shift) & 255), int((got[1][i] >> shift) & 255), 1) << "pixel " << i;
      }
    }
  }
}

TEST_F(RasterTest, SixteenBitTargetsBlendInTheirOwnPrecision) {
  MakeTarget(4, 4, Format::R5G6B5);
  Fill(0xFF204060);
  SetBlend(Blend::SrcAlpha, Blend::One);
  ASSERT_EQ(Quad(0, 0, 4, 4, 0x408040C0), Result::Ok);
  // 0x20,0x40,0x60 stored as 5/6/5 read back as 0x21,0x41,0x63; then + (0x20,0x10,0x30).
  EXPECT_EQ(Pixel(0, 0), 0xFF425194u);
}

struct StageCase {
  const char* name;
  TexOp colorOp;
  uint32_t colorArg1, colorArg2;
  TexOp alphaOp;
  uint32_t alphaArg1;
  bool textured;
  uint32_t expected;
};

// Texel 0x80FF8040, diffuse 0xC0204080, texture factor 0xFFFFFFFF.
const StageCase kStageCases[] = {
    {"modulate both", TexOp::Modulate, kTaTexture, kTaDiffuse, TexOp::Modulate, kTaTexture, true, 0x60202020},
    {"modulate with current, factor alpha", TexOp::Modulate, kTaTexture, kTaCurrent, TexOp::SelectArg1, kTaTFactor,
     true, 0xFF202020},
    {"texture alpha as grey", TexOp::SelectArg1, kTaTexture | kTaAlphaReplicate, kTaCurrent, TexOp::SelectArg1,
     kTaTFactor, true, 0xFF808080},
    {"both alphas as grey", TexOp::Modulate, kTaTexture | kTaAlphaReplicate, kTaDiffuse | kTaAlphaReplicate,
     TexOp::SelectArg1, kTaTFactor, true, 0xFF606060},
    {"diffuse alpha as grey", TexOp::SelectArg1, kTaDiffuse | kTaAlphaReplicate, kTaCurrent, TexOp::SelectArg1,
     kTaTFactor, false, 0xFFC0C0C0},
    {"factor colour", TexOp::SelectArg1, kTaTFactor, kTaCurrent, TexOp::SelectArg1, kTaTFactor, true, 0xFFFFFFFF},
    {"no texture bound reads as white", TexOp::Modulate, kTaTexture, kTaDiffuse, TexOp::Modulate, kTaTexture, false,
     0xC0204080},
};

TEST_F(RasterTest, StageSetUpsCombineTextureDiffuseAndFactor) {
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const StageCase& c : kStageCases) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 4, 4);
      Fill(0);
      if (c.textured) {
        ASSERT_EQ(m_device->SetTexture(0, MakeTexture(1, 1, {0x80FF8040})), Result::Ok);
      }
      Ts(StageState::ColorOp, uint32_t(c.colorOp));
      Ts(StageState::ColorArg1, c.colorArg1);
      Ts(StageState::ColorArg2, c.colorArg2);
      Ts(StageState::AlphaOp, uint32_t(c.alphaOp));
      Ts(StageState::AlphaArg1, c.alphaArg1);
      Ts(StageState::AlphaArg2, kTaDiffuse);
      ASSERT_EQ(Quad(0, 0, 4, 4, 0xC0204080), Result::Ok);
      EXPECT_EQ(Pixel(1, 2), c.expected);
    }
  }
}

TEST_F(RasterTest, AlphaTestKeepsAlphaFromTheReferenceUp) {
  struct Case {
    uint32_t alpha;
    bool drawn;
  } cases[] = {{0, false}, {1, true}, {2, true}, {255, true}};
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 2, 2);
      Fill(0xFF0000FF);
      Rs(RenderState::AlphaTestEnable, 1);
      Rs(RenderState::AlphaRef, 1);
      Rs(RenderState::AlphaFunc, uint32_t(Compare::GreaterEqual));
      ASSERT_EQ(m_device->SetTexture(0, MakeTexture(1, 1, {c.alpha << 24 | 0x00FF00})), Result::Ok);
      ASSERT_EQ(Quad(0, 0, 2, 2), Result::Ok);
      EXPECT_EQ(Pixel(0, 0), c.drawn ? (c.alpha << 24 | 0x00FF00) : 0xFF0000FFu);
    }
  }
}

// Four pixels across a 2x1 black-white texture, pixel centres at u = 1/8, 3/8, 5/8, 7/8.
TEST_F(RasterTest, PointAndLinearFiltersSampleAtPixelCentres) {
  struct Case {
    MagFilter filter;
    uint8_t expected[4];
  } cases[] = {{MagFilter::Point, {0x00, 0x00, 0xFF, 0xFF}}, {MagFilter::Linear, {0x00, 0x3F, 0xBF, 0xFF}}};
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (c.filter == MagFilter::Point ? "point" : "linear")
                                      << (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 4, 1);
      ASSERT_EQ(m_device->SetTexture(0, MakeTexture(2, 1, {0xFF000000, 0xFFFFFFFF})), Result::Ok);
      Ts(StageState::MagFilter, uint32_t(c.filter));
      ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 0.5f), Result::Ok);
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, 0) & 0xFF, c.expected[x]) << "pixel " << x;
    }
  }
}

TEST_F(RasterTest, MipFilterPicksTheLevelOfTheDrawnSize) {
  // A 4x4 texture whose levels are red, green and blue.
  auto loadLevels = [&](Surface& t) {
    std::vector<uint32_t> red(16, 0xFFFF0000), green(4, 0xFF00FF00), blue(1, 0xFF0000FF);
    ASSERT_EQ(LoadTextureFromMemory(*m_device, t, 0, red.data(), 4, Rect{0, 0, 4, 4}, TextureFilter::Point),
              Result::Ok);
    ASSERT_EQ(LoadTextureFromMemory(*m_device, t, 1, green.data(), 2, Rect{0, 0, 2, 2}, TextureFilter::Point),
              Result::Ok);
    ASSERT_EQ(LoadTextureFromMemory(*m_device, t, 2, blue.data(), 1, Rect{0, 0, 1, 1}, TextureFilter::Point),
              Result::Ok);
  };
  struct Case {
    MipFilter mip;
    float size;  // drawn side in pixels
    uint32_t expected;
  } cases[] = {
      {MipFilter::Point, 4.0f, 0xFFFF0000},  {MipFilter::Point, 2.0f, 0xFF00FF00},
      {MipFilter::Point, 1.0f, 0xFF0000FF},  {MipFilter::None, 1.0f, 0xFFFF0000},
      {MipFilter::Linear, 2.0f, 0xFF00FF00}, {MipFilter::Linear, 4.0f / std::sqrt(8.0f), 0xFF007F7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mip " << uint32_t(c.mip) << " size " << c.size);
    MakeTarget(4, 4);
    uint32_t w = 4, h = 4;
    Format f = Format::A8R8G8B8;
    std::shared_ptr<Surface> t;
    ASSERT_EQ(CreateTexture(*m_device, 0, w, h, f, t), Result::Ok);
    loadLevels(*t);
    ASSERT_EQ(m_device->SetTexture(0, t), Result::Ok);
    Ts(StageState::MipFilter, uint32_t(c.mip));
    ASSERT_EQ(Quad(-0.5f, -0.5f, c.size - 0.5f, c.size - 0.5f), Result::Ok);
    uint32_t got = Pixel(0, 0);
    // Blending two levels may round either way by one.
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(int((got >> shift) & 255), int((c.expected >> shift) & 255), 1) << std::hex << got;
  }
}

// Twelve pixels over u = -1..2 of a four-texel texture: texel index i - 4 at pixel i.
TEST_F(RasterTest, AddressModesWrapMirrorAndClamp) {
  struct Case {
    Address mode;
    int expected[12];
  } cases[] = {
      {Address::Wrap, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {Address::Mirror, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}},
      {Address::Clamp, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}},
  };
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << uint32_t(c.mode) << (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 12, 1);
      ASSERT_EQ(m_device->SetTexture(0, MakeTexture(4, 1, {0xFF000000, 0xFF000001, 0xFF000002, 0xFF000003})),
                Result::Ok);
      Ts(StageState::AddressU, uint32_t(c.mode));
      ASSERT_EQ(Quad(-0.5f, -0.5f, 11.5f, 0.5f, 0xFFFFFFFF, -1.0f, 0.0f, 2.0f, 1.0f), Result::Ok);
      for (int x = 0; x < 12; ++x) EXPECT_EQ(int(Pixel(x, 0) & 0xFF), c.expected[x]) << "pixel " << x;
    }
  }
}

TEST_F(RasterTest, DepthTestLessEqualAndWriteSwitch) {
  MakeTarget(2, 2, Format::A8R8G8B8, true);
  Rs(RenderState::ZEnable, 1);
  Rs(RenderState::ZFunc, uint32_t(Compare::LessEqual));
  ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, 0, 1.0f), Result::Ok);
  struct Step {
    float z;
    bool write;
    uint32_t color;
    uint32_t after;
  } steps[] = {
      {0.5f, true, 0xFFFF0000, 0xFFFF0000},   // nearer than the cleared far plane
      {0.5f, true, 0xFF00FF00, 0xFF00FF00},   // equal depth passes
      {0.6f, true, 0xFF0000FF, 0xFF00FF00},   // farther: rejected
      {0.4f, false, 0xFFFFFFFF, 0xFFFFFFFF},  // nearer, but leaves the depth at 0.5
      {0.45f, true, 0xFF808080, 0xFF808080},  // so this one still passes
  };
  for (const Step& s : steps) {
    Rs(RenderState::ZWriteEnable, s.write ? 1 : 0);
    ASSERT_EQ(Quad(0, 0, 2, 2, s.color, 0, 0, 1, 1, s.z), Result::Ok);
    EXPECT_EQ(Pixel(1, 1), s.after) << "z " << s.z;
  }
}

TEST_F(RasterTest, CullModesDropOneWinding) {
  // On screen, with y downward: (0,0) (4,0) (0,4) turns clockwise.
  Tl cw[3] = {V(0, 0), V(4, 0), V(0, 4)};
  Tl ccw[3] = {V(4, 4), V(4, 0), V(0, 4)};
  struct Case {
    Cull mode;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{Cull::None, true, true}, {Cull::Cw, false, true}, {Cull::Ccw, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(uint32_t(c.mode));
    MakeTarget(4, 4);
    Fill(0);
    Rs(RenderState::CullMode, uint32_t(c.mode));
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, cw, 3), Result::Ok);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, ccw, 3), Result::Ok);
    EXPECT_EQ(Pixel(0, 0) != 0, c.cwDrawn);
    EXPECT_EQ(Pixel(3, 3) != 0, c.ccwDrawn);
  }
}

TEST_F(RasterTest, FlatShadingTakesTheFirstVertexColour) {
  MakeTarget(4, 4);
  Tl tri[3] = {V(0, 0, 0xFFFF0000), V(8, 0, 0xFF00FF00), V(0, 8, 0xFF0000FF)};
  for (Shade mode : {Shade::Flat, Shade::Gouraud}) {
    Rs(RenderState::ShadeMode, uint32_t(mode));
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, tri, 3), Result::Ok);
    if (mode == Shade::Flat)
      EXPECT_EQ(Pixel(2, 1), 0xFFFF0000u);
    else  // five eighths red, a quarter green, an eighth blue
      EXPECT_EQ(Pixel(2, 1), 0xFF9F4020u);
  }
}

TEST_F(RasterTest, QuadEdgesFollowTheTopLeftRule) {
  struct Case {
    float x0, y0, x1, y1;
    std::vector<std::string> coverage;
  } cases[] = {
      // Edges through pixel centres: left and top included, right and bottom not.
      {1, 1, 3, 3, {".....", ".##..", ".##..", ".....", "....."}},
      // Edges between centres.
      {0.5f, 0.5f, 2.5f, 3.5f, {".....", ".##..", ".##..", ".##..", "....."}},
      // Narrower than a pixel, covering no centre.
      {1.1f, 0, 1.9f, 5, {".....", ".....", ".....", ".....", "....."}},
      // Reaching past the target: clipped.
      {-3, -3, 2, 1, {"##...", ".....", ".....", ".....", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    MakeTarget(5, 5);
    Fill(0);
    ASSERT_EQ(Quad(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF), Result::Ok);
    EXPECT_EQ(Coverage(0), c.coverage);
  }
}

// Screen-aligned quads are walked as one rectangle; drawn as two separate triangles instead they
// must cover the same pixels with the same colours (within one step of rounding).
TEST_F(RasterTest, RectanglesMatchTheirTwoTriangles) {
  std::vector<uint32_t> texels(64);
  for (uint32_t i = 0; i < 64; ++i) texels[i] = (i * 37 % 256) << 24 | i * 0x040302;
  struct Case {
    float x0, y0, x1, y1, u0, v0, u1, v1;
  } cases[] = {
      {0.3f, 0.7f, 9.6f, 7.2f, 0, 0, 1, 1},                // magnified, fractional edges
      {-2.5f, 1.5f, 11.5f, 3.5f, 0.1f, 0.2f, 0.9f, 0.6f},  // partly outside
      {2, 2, 5, 5, 1, 1, 0, 0},                            // mirrored, minified
      {1.5f, 0.5f, 9.5f, 8.5f, 0, 0, 1, 1},                // texel for texel
  };
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 10, 9);
      ASSERT_EQ(m_device->SetTexture(0, MakeTexture(8, 8, texels)), Result::Ok);
      Ts(StageState::MagFilter, uint32_t(MagFilter::Linear));
      Ts(StageState::MinFilter, uint32_t(MinFilter::Linear));
      SetBlend(Blend::SrcAlpha, Blend::InvSrcAlpha);
      Tl v[4] = {V(c.x0, c.y0, 0xC080FF40, c.u0, c.v0), V(c.x1, c.y0, 0xC080FF40, c.u1, c.v0),
                 V(c.x1, c.y1, 0xC080FF40, c.u1, c.v1), V(c.x0, c.y1, 0xC080FF40, c.u0, c.v1)};
      Fill(0xFF102030);
      ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, v, 4), Result::Ok);
      std::vector<uint32_t> rectangle;
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) rectangle.push_back(Pixel(x, y));
      Fill(0xFF102030);
      Tl list[6] = {v[0], v[1], v[2], v[0], v[2], v[3]};
      ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, list, 6), Result::Ok);
      for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 10; ++x) {
          uint32_t a = rectangle[size_t(y * 10 + x)], b = Pixel(x, y);
          ASSERT_EQ(a == 0xFF102030u, b == 0xFF102030u) << "coverage differs at " << x << "," << y;
          for (int shift = 0; shift < 32; shift += 8)
            ASSERT_NEAR(int((a >> shift) & 255), int((b >> shift) & 255), 1) << x << "," << y;
        }
      }
    }
  }
}

// Additive drawing shows every pixel drawn twice (2) and every hole (0) inside a polygon that
// is cut into triangles along edges at awkward sub-pixel positions.
TEST_F(RasterTest, SharedEdgesAreDrawnExactlyOnce) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coord(0.0f, 32.0f);
  for (int round = 0; round < 40; ++round) {
    MakeTarget(32, 32);
    Fill(0);
    SetBlend(Blend::One, Blend::One);
    // A convex polygon: points on an ellipse at random angles, fanned from a random inner point.
    float cx = 8 + coord(random) / 2, cy = 8 + coord(random) / 2;
    std::vector<float> angles;
    // Spread out, so the inner point stays inside and no two triangles overlap.
    for (int i = 0; i < 7; ++i)
      angles.push_back(float(i) * 0.8975979f + std::uniform_real_distribution<float>(0, 0.8f)(random));
    std::vector<Tl> fan{V(cx + 0.37f, cy + 0.21f, 0x01010101)};
    for (float a : angles) fan.push_back(V(cx + 7.3f * std::cos(a), cy + 6.1f * std::sin(a), 0x01010101));
    fan.push_back(fan[1]);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, fan.data(), uint32_t(fan.size())),
              Result::Ok);
    // Inside test with a margin, so only clear-cut pixels are judged.
    auto inside = [&](float px, float py) {
      for (size_t i = 1; i + 1 < fan.size(); ++i) {
        float ex = fan[i + 1].x - fan[i].x, ey = fan[i + 1].y - fan[i].y;
        float cross = ex * (py - fan[i].y) - ey * (px - fan[i].x);
        float len = std::hypot(ex, ey);
        if (len > 0 && cross / len < 0.01f) return false;
      }
      return true;
    };
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        uint32_t v = Pixel(x, y) & 0xFF;
        ASSERT_LE(v, 1u) << "drawn twice at " << x << "," << y << " round " << round;
        if (inside(float(x), float(y))) {
          ASSERT_EQ(v, 1u) << "hole at " << x << "," << y << " round " << round;
        }
      }
    }
  }
}

// Sprites and particles are screen-aligned quads at any sub-pixel position, drawn at their size
// or a simple multiple of it. Random ones of those, in every blend, stage set-up, filter and
// alpha test, partly outside the texture's edges and the target's, give the same bytes on the
// specialised spans as on the per-pixel path.
TEST_F(RasterTest, RandomScreenAlignedQuadsGiveTheSameBytesOnBothPaths) {
  struct Stage {
    TexOp colorOp;
    uint32_t colorArg2;
    TexOp alphaOp;
    uint32_t alphaArg1;
  };
  const Stage stages[] = {
      {TexOp::Modulate, kTaDiffuse, TexOp::Modulate, kTaTexture},
      {TexOp::SelectArg1, kTaDiffuse, TexOp::SelectArg1, kTaTexture},
      {TexOp::Modulate, kTaCurrent, TexOp::SelectArg1, kTaTFactor},
  };
  const float scales[] = {1, 1, 1, 2, 0.5f};
  std::mt19937 random(20261213);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  // Texels of clear, solid, faint (beside the alpha test's low references) and any alpha, as
  // sprite borders and glows have.
  auto texel = [&] {
    uint32_t kind = random() % 4, rgb = random() & 0xFFFFFF;
    uint32_t alpha = kind == 0 ? 0u : kind == 1 ? 255u : kind == 2 ? 1 + random() % 2 : random() & 255;
    return alpha << 24 | rgb;
  };
  const int kWidth = 40, kHeight = 12;
  for (int round = 0; round < 250; ++round) {
    Format targetFormat = pick(4) == 0 ? Format::R5G6B5 : Format::A8R8G8B8;
    Format textureFormat = pick(4) == 0 ? Format::X8R8G8B8 : Format::A8R8G8B8;
    // A picture of any size inside its power-of-two texture, as images are loaded.
    int pw = 1 + pick(30), ph = 1 + pick(10);
    int tw = 1, th = 1;
    while (tw < pw) tw *= 2;
    while (th < ph) th *= 2;
    std::vector<uint32_t> texels(size_t(tw * th));
    for (uint32_t& t : texels) t = texel();
    float scale = scales[pick(5)];
    bool linear = pick(3) != 0;
    // Quarter pixels, half pixels most often (where texels meet pixels exactly). Point sampling
    // keeps pixel centres off texel edges, where the per-pixel path's float steps may land
    // either side.
    auto position = [&](int whole) {
      const float any[] = {0.5f, 0.5f, 0.0f, 0.25f, 0.75f}, offEdges[] = {0.5f, 0.25f, 0.75f};
      float fraction = linear ? any[pick(5)] : offEdges[pick(scale < 1 ? 2 : 3) + (scale < 1 ? 1 : 0)];
      return float(whole) + fraction;
    };
    float x0 = position(pick(kWidth + 8) - 8), y0 = position(pick(kHeight + 4) - 4);
    float x1 = x0 + float(pw) * scale, y1 = y0 + float(ph) * scale;
    // From up to two texels outside the texture, so that clamping shows.
    int left = pick(tw - pw + 5) - 2, top = pick(th - ph + 5) - 2;
    float u0 = float(left) / float(tw), v0 = float(top) / float(th);
    float u1 = float(left + pw) / float(tw), v1 = float(top + ph) / float(th);
    uint32_t diffuse = pick(2) ? 0xFFFFFFFF : uint32_t(random());
    const BlendCase& blend = kBlendCases[pick(int(std::size(kBlendCases)))];
    const Stage& stage = stages[pick(int(std::size(stages)))];
    bool alphaTest = pick(2);
    uint32_t alphaRef = pick(2) ? random() & 255 : uint32_t(pick(3)), background = random();
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << pw << "x" << ph << " of " << tw << "x" << th
                                    << " at " << x0 << "," << y0 << " scale " << scale << " uv " << u0 << "," << v0
                                    << " " << blend.name << (linear ? " linear" : " point") << " diffuse " << std::hex
                                    << diffuse << " ref " << (alphaTest ? alphaRef : 0));
    std::vector<uint8_t> got[2];
    for (Path path : {Path::Fast, Path::Generic}) {
      MakeTargetFor(path, kWidth, kHeight, targetFormat);
      Fill(background);
      ASSERT_EQ(m_device->SetTexture(0, MakeTexture(uint32_t(tw), uint32_t(th), texels, textureFormat)), Result::Ok);
      Ts(StageState::MagFilter, uint32_t(linear ? MagFilter::Linear : MagFilter::Point));
      Ts(StageState::MinFilter, uint32_t(linear ? MinFilter::Linear : MinFilter::Point));
      Ts(StageState::ColorOp, uint32_t(stage.colorOp));
      Ts(StageState::ColorArg2, stage.colorArg2);
      Ts(StageState::AlphaOp, uint32_t(stage.alphaOp));
      Ts(StageState::AlphaArg1, stage.alphaArg1);
      Rs(RenderState::TextureFactor, 0xC0FFFFFF);
      if (blend.enable) SetBlend(blend.src, blend.dst);
      if (alphaTest) {
        Rs(RenderState::AlphaTestEnable, 1);
        Rs(RenderState::AlphaRef, alphaRef);
        Rs(RenderState::AlphaFunc, uint32_t(Compare::GreaterEqual));
      }
      ASSERT_EQ(Quad(x0, y0, x1, y1, diffuse, u0, v0, u1, v1), Result::Ok);
      LockedRect locked;
      ASSERT_EQ(m_target->Lock(nullptr, locked), Result::Ok);
      const auto* bits = static_cast<const uint8_t*>(locked.bits);
      size_t rowBytes = size_t(kWidth) * size_t(BytesPerPixel(targetFormat));
      for (int y = 0; y < kHeight; ++y)
        got[path == Path::Fast ? 0 : 1].insert(got[path == Path::Fast ? 0 : 1].end(), bits + y * locked.pitch,
                                               bits + y * locked.pitch + rowBytes);
      m_target->Unlock();
    }
    ASSERT_EQ(got[0].size(), got[1].size());
    auto differ = std::mismatch(got[0].begin(), got[0].end(), got[1].begin());
    if (differ.first != got[0].end()) {
      size_t at = size_t(differ.first - got[0].begin()) / size_t(BytesPerPixel(targetFormat));
      FAIL() << "pixel " << at % kWidth << "," << at / kWidth << ": " << int(*differ.first) << " against "
             << int(*differ.second);
    }
  }
}

TEST_F(RasterTest, LinesLightOnePixelPerStepWithoutTheirEnd) {
  struct Case {
    float x0, y0, x1, y1;
    std::vector<std::string> coverage;
  } cases[] = {
      {0, 0, 4, 0, {"####.", ".....", ".....", ".....", "....."}},
      {4, 0, 0, 0, {"####.", ".....", ".....", ".....", "....."}},
      {2, 0, 2, 4, {"..#..", "..#..", "..#..", "..#..", "....."}},
      {0, 0, 4, 4, {"#....", ".#...", "..#..", "...#.", "....."}},
      {0, 0, 4, 2, {"#....", ".##..", "...#.", ".....", "....."}},
      {-2, 1, 9, 1, {".....", "#####", ".....", ".....", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    MakeTarget(5, 5);
    Fill(0);
    Tl line[2] = {V(c.x0, c.y0), V(c.x1, c.y1)};
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::LineList, kFvfTlVertex, line, 2), Result::Ok);
    EXPECT_EQ(Coverage(0), c.coverage);
  }
}

// Text draws rows of one-colour horizontal lines; they take a walk of their own, which must
// give the bytes of the per-pixel path in every blend and target format, alpha test included.
TEST_F(RasterTest, HorizontalLinesGiveTheSameBytesOnBothPaths) {
  for (Format f : {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::A4R4G4B4}) {
    for (const BlendCase& c : kBlendCases) {
      for (uint32_t alphaRef : {0u, 0x41u}) {
        SCOPED_TRACE(testing::Message() << int(f) << " " << c.name << " ref " << alphaRef);
        std::vector<uint32_t> got[2];
        for (Path path : {Path::Fast, Path::Generic}) {
          MakeTargetFor(path, 8, 3, f);
          Fill(0xFF204060);
          if (c.enable) SetBlend(c.src, c.dst);
          if (alphaRef) {
            Rs(RenderState::AlphaTestEnable, 1);
            Rs(RenderState::AlphaFunc, uint32_t(Compare::GreaterEqual));
            Rs(RenderState::AlphaRef, alphaRef);
          }
          Tl line[2] = {V(0.75f, 1.25f, 0x408040C0), V(6.25f, 1.25f, 0x408040C0)};
          ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::LineList, kFvfTlVertex, line, 2), Result::Ok);
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 8; ++x) got[path == Path::Fast ? 0 : 1].push_back(Pixel(x, y));
        }
        EXPECT_EQ(got[0], got[1]);
        if (f == Format::A8R8G8B8) {
          EXPECT_EQ(got[0][8 + 3], alphaRef ? 0xFF204060 : c.expected);
        }
      }
    }
  }
}

TEST_F(RasterTest, IndexedDrawsMatchTheirPlainForm) {
  MakeTarget(6, 6);
  Fill(0);
  Tl v[4] = {V(1, 1, 0xFFFF0000), V(5, 1, 0xFF00FF00), V(5, 5, 0xFF0000FF), V(1, 5, 0xFFFFFFFF)};
  ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, v, 4), Result::Ok);
  std::vector<uint32_t> plain;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) plain.push_back(Pixel(x, y));
  Fill(0);
  const uint16_t list[6] = {0, 1, 2, 0, 2, 3};
  ASSERT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, v, 4, list, 6), Result::Ok);
  std::vector<uint32_t> indexed;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) indexed.push_back(Pixel(x, y));
  EXPECT_EQ(indexed, plain);
  const uint16_t bad[3] = {0, 1, 4};
  EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, v, 4, bad, 3),
            Result::InvalidParams);
}

TEST_F(RasterTest, ViewportClipsDrawingAndRejectsRectanglesOutsideTheTarget) {
  MakeTarget(6, 6);
  Fill(0);
  ASSERT_EQ(m_device->SetViewport(Viewport{2, 1, 3, 2, 0, 1}), Result::Ok);
  ASSERT_EQ(Quad(-10, -10, 20, 20), Result::Ok);
  EXPECT_EQ(Coverage(0), (std::vector<std::string>{"......", "..###.", "..###.", "......", "......", "......"}));
  EXPECT_EQ(m_device->SetViewport(Viewport{4, 0, 3, 6, 0, 1}), Result::InvalidParams);
  Viewport kept;
  m_device->GetViewport(kept);
  EXPECT_EQ(kept.x, 2u);
  EXPECT_EQ(kept.width, 3u);
}

// The 2-D projection the engine sets: a 16x16 texture drawn at its size through the
// orthographic matrix with the texel offset t lands texel-exact only at t = -0.5.
TEST_F(RasterTest, OrthographicDrawIsTexelExactAtHalfPixelOffset) {
  std::vector<uint32_t> texels(256);
  for (uint32_t i = 0; i < 256; ++i) texels[i] = 0xFF000000 | i * 0x010203;
  struct Case {
    float offset;
    MagFilter filter;
    bool exact;
  } cases[] = {{-0.5f, MagFilter::Point, true},
               {-0.5f, MagFilter::Linear, true},
               {0.0f, MagFilter::Linear, false},
               {-0.4f, MagFilter::Linear, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " filter " << uint32_t(c.filter));
    MakeTarget(16, 16);
    ASSERT_EQ(m_device->SetTexture(0, MakeTexture(16, 16, texels)), Result::Ok);
    Ts(StageState::MagFilter, uint32_t(c.filter));
    float t = c.offset;
    Matrix p = OrthoOffCenterMatrix(-t, 16 - t, 16 - t, -t, 0.1f, 1000.0f);
    p[2][2] = 1, p[2][3] = 0, p[3][2] = 0, p[3][3] = 1;
    ASSERT_EQ(m_device->SetTransform(TransformType::Projection, p), Result::Ok);
    Lv quad[4] = {{0, 0, 0.1f, 0, 0xFFFFFFFF, 0, 0, 0},
                  {16, 0, 0.1f, 0, 0xFFFFFFFF, 0, 1, 0},
                  {16, 16, 0.1f, 0, 0xFFFFFFFF, 0, 1, 1},
                  {0, 16, 0.1f, 0, 0xFFFFFFFF, 0, 0, 1}};
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfLVertex, quad, 4), Result::Ok);
    bool exact = true;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) exact = exact && Pixel(x, y) == texels[size_t(y * 16 + x)];
    EXPECT_EQ(exact, c.exact);
  }
}

// A wall turned away from the eye: its texture's middle lands where the wall's middle projects
// (the screen's centre), not half-way between its projected edges.
TEST_F(RasterTest, PerspectiveDrawsInterpolateTextureInDepth) {
  MakeTarget(64, 8);
  ASSERT_EQ(m_device->SetTexture(0, MakeTexture(2, 1, {0xFF000000, 0xFFFFFFFF})), Result::Ok);
  Matrix p{};
  float n = 0.1f, f = 100.0f;
  p[0][0] = 1, p[1][1] = 1, p[2][2] = f / (f - n), p[2][3] = 1, p[3][2] = -n * f / (f - n);
  ASSERT_EQ(m_device->SetTransform(TransformType::Projection, p), Result::Ok);
  Lv wall[4] = {{-1, -1, 1, 0, 0xFFFFFFFF, 0, 0, 0},
                {1, -1, 3, 0, 0xFFFFFFFF, 0, 1, 0},
                {1, 1, 3, 0, 0xFFFFFFFF, 0, 1, 1},
                {-1, 1, 1, 0, 0xFFFFFFFF, 0, 0, 1}};
  ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfLVertex, wall, 4), Result::Ok);
  // The edges project to x = 0 and x = 42.7; the middle to x = 32.
  EXPECT_EQ(Pixel(30, 4), 0xFF000000u);
  EXPECT_EQ(Pixel(34, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(44, 4), 0u);
}

TEST_F(RasterTest, TrianglesReachingBehindTheEyeAreCutAtTheNearPlane) {
  MakeTarget(32, 32);
  Matrix p{};
  float n = 1.0f, f = 100.0f;
  p[0][0] = 1, p[1][1] = 1, p[2][2] = f / (f - n), p[2][3] = 1, p[3][2] = -n * f / (f - n);
  ASSERT_EQ(m_device->SetTransform(TransformType::Projection, p), Result::Ok);
  // A floor strip from in front of the eye to behind it.
  Lv floor[3] = {{-0.5f, -1, 4, 0, 0xFFFFFFFF, 0, 0, 0},
                 {0.5f, -1, 4, 0, 0xFFFFFFFF, 0, 0, 0},
                 {0, -1, -4, 0, 0xFFFFFFFF, 0, 0, 0}};
  ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfLVertex, floor, 3), Result::Ok);
  EXPECT_EQ(Pixel(16, 31), 0xFFFFFFFFu);  // the near part, low on the screen
  EXPECT_EQ(Pixel(16, 2), 0u);            // nothing wraps round from behind the eye
}

// Vertices with normals are lit; with no lights set they show the material's emissive part plus
// its ambient part under the ambient light. With lighting off they are white.
TEST_F(RasterTest, LitVerticesTakeTheMaterialUnderTheAmbientLight) {
  struct Case {
    bool lighting;
    uint32_t ambient;
    uint32_t expected;
  } cases[] = {{true, 0xFFFFFFFF, 0x80FF4080}, {true, 0xFF808080, 0x80C02040}, {false, 0xFF808080, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ambient << " lighting " << c.lighting);
    MakeTarget(4, 4);
    Fill(0);
    Rs(RenderState::Lighting, c.lighting ? 1 : 0);
    Rs(RenderState::Ambient, c.ambient);
    Material m;
    m.diffuse = {0, 0, 0, 128.0f / 255};
    m.ambient = {0.5f, 0.25f, 0.5f, 1};
    m.emissive = {0.5f, 0, 0, 0};
    ASSERT_EQ(m_device->SetMaterial(m), Result::Ok);
    Matrix p = OrthoOffCenterMatrix(0, 4, 4, 0, 0, 1);
    ASSERT_EQ(m_device->SetTransform(TransformType::Projection, p), Result::Ok);
    // x y z, normal, u v
    float v[4][8] = {{0, 0, 0.5f, 0, 0, -1, 0, 0},
                     {4, 0, 0.5f, 0, 0, -1, 0, 0},
                     {4, 4, 0.5f, 0, 0, -1, 0, 0},
                     {0, 4, 0.5f, 0, 0, -1, 0, 0}};
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfVertex, v, 4), Result::Ok);
    EXPECT_EQ(Pixel(2, 2), c.expected);
  }
}

// Vertices from a broken caller: huge, infinite or undefined coordinates and texture
// coordinates. Nothing may crash, hang or draw outside the viewport.
TEST_F(RasterTest, HostileVerticesStayInsideTheViewport) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Tl v[3];
  } cases[] = {
      {"huge", {V(-1e30f, -1e30f), V(1e30f, 0), V(0, 1e30f)}},
      {"infinite", {V(-inf, 0), V(inf, 2), V(3, inf)}},
      {"undefined", {V(nan, 1), V(4, 4), V(1, 6)}},
      {"huge texture coordinates",
       {V(0, 0, 0xFFFFFFFF, -1e30f, 1e30f), V(8, 0, 0xFFFFFFFF, 1e30f, 0), V(0, 8, 0xFFFFFFFF, nan, inf)}},
      {"sliver", {V(0, 0), V(1e-20f, 8), V(2e-20f, 16)}},
  };
  for (Path path : {Path::Fast, Path::Generic}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::Fast ? " fast" : " generic"));
      MakeTargetFor(path, 8, 8);
      Fill(0);
      ASSERT_EQ(m_device->SetViewport(Viewport{2, 2, 4, 4, 0, 1}), Result::Ok);
      ASSERT_EQ(m_device->SetTexture(0, MakeTexture(2, 2, {0xFFFFFFFF, 0xFF808080, 0xFF404040, 0xFF202020})),
                Result::Ok);
      for (Address mode : {Address::Wrap, Address::Mirror, Address::Clamp}) {
        Ts(StageState::AddressU, uint32_t(mode));
        Ts(StageState::MagFilter, uint32_t(mode == Address::Clamp ? MagFilter::Linear : MagFilter::Point));
        EXPECT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, c.v, 3), Result::Ok);
        EXPECT_EQ(m_device->DrawPrimitive(PrimitiveType::LineList, kFvfTlVertex, c.v, 2), Result::Ok);
        Tl quad[4] = {c.v[0], c.v[1], c.v[2], c.v[0]};
        EXPECT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, quad, 4), Result::Ok);
      }
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          if (x < 2 || x >= 6 || y < 2 || y >= 6) {
            ASSERT_EQ(Pixel(x, y), 0u) << x << "," << y;
          }
    }
  }
}

TEST_F(RasterTest, DrawsOutsideASceneAreRefused) {
  MakeTarget(2, 2);
  ASSERT_EQ(m_device->EndScene(), Result::Ok);
  EXPECT_EQ(Quad(0, 0, 2, 2), Result::SceneNotInScene);
  EXPECT_EQ(m_device->EndScene(), Result::SceneNotInScene);
  ASSERT_EQ(m_device->BeginScene(), Result::Ok);
  EXPECT_EQ(m_device->BeginScene(), Result::SceneInScene);
}

}  // namespace softrastertest
}  // namespace softdevicetest

namespace softdevicetest {
namespace softrastertest {

// A small scene through every kind of draw, written to the build folder to be looked at:
// a Gouraud triangle, a magnified checker with linear filtering, additive glows, a line fan.
TEST_F(RasterTest, SceneIsWrittenForLooking) {
  MakeTarget(128, 96);
  Fill(0xFF202830);
  Tl tri[3] = {V(4, 90, 0xFFFF0000), V(64, 4, 0xFF00FF00), V(124, 90, 0xFF0000FF)};
  ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, tri, 3), Result::Ok);
  std::vector<uint32_t> checker(16);
  for (int i = 0; i < 16; ++i) checker[size_t(i)] = ((i / 4 + i % 4) & 1) ? 0xFFFFFFFF : 0x80000000;
  ASSERT_EQ(m_device->SetTexture(0, MakeTexture(4, 4, checker)), Result::Ok);
  Ts(StageState::MagFilter, uint32_t(MagFilter::Linear));
  SetBlend(Blend::SrcAlpha, Blend::InvSrcAlpha);
  ASSERT_EQ(Quad(8.5f, 8.5f, 56.5f, 56.5f), Result::Ok);
  std::vector<uint32_t> glow(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float d = 1.0f - ((x - 3.5f) * (x - 3.5f) + (y - 3.5f) * (y - 3.5f)) / 16.0f;
      glow[size_t(y * 8 + x)] = uint32_t(std::max(0.0f, d) * 255) << 24 | 0xFFFFFF;
    }
  ASSERT_EQ(m_device->SetTexture(0, MakeTexture(8, 8, glow)), Result::Ok);
  SetBlend(Blend::SrcAlpha, Blend::One);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(Quad(70.0f + float(i * 4), 10.0f + float(i * 3), 86.0f + float(i * 4), 26.0f + float(i * 3),
                   0xFF000000 | uint32_t(i * 0x151A07)),
              Result::Ok);
  ASSERT_EQ(m_device->SetTexture(0, nullptr), Result::Ok);
  Rs(RenderState::AlphaBlendEnable, 0);
  for (int i = 0; i < 8; ++i) {
    float a = float(i) * 0.19634954f;
    Tl line[2] = {V(100, 90, 0xFFFFFF00), V(100 - 40 * std::cos(a), 90 - 40 * std::sin(a), 0xFFFF00FF)};
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::LineList, kFvfTlVertex, line, 2), Result::Ok);
  }
  EXPECT_EQ(Pixel(0, 0), 0xFF202830u);    // untouched background
  EXPECT_EQ(Pixel(60, 90), 0xFFFF00FFu);  // the level line's first pixel: its magenta end
  LockedRect lr;
  ASSERT_EQ(m_target->Lock(nullptr, lr), Result::Ok);
  EXPECT_TRUE(WritePng(std::string(MG_BINARY_DIR) + "/softdevice_scene.png", static_cast<const uint32_t*>(lr.bits), 128,
                       96, lr.pitch / 4));
  m_target->Unlock();
}

}  // namespace softrastertest
}  // namespace softdevicetest
