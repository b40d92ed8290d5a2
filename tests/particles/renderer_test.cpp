// The particle collection and the 2-D particle renderer drawn headless through the software
// device: quad sizes and orientation, colours, the shared vertex storage, the triangle-list
// form and draws larger than one indexed batch.
#include "core/types.h"
#include "particles/collection.h"
#include "particles/particlesystem.h"
#include "particles/renderer.h"
#include "render/drawspec.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"

#include <limits>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace renderertest {

using testsupport::ScopedSetting;

// Reset(3, 4, nullptr) gives three blocks of four floats each, so neighbouring blocks lie four
// floats apart and the free list runs 0, 1, 2.
TEST(ParticleCollection, ResetPutsEveryBlockOnTheFreeListInAddressOrder) {
  TParticleCollection c;
  c.Reset(3, 4, nullptr);
  EXPECT_EQ(c.GetLiveCount(), 0);
  EXPECT_EQ(c.Block(1) - c.Block(0), 4);
  std::vector<int32_t> order;
  for (int32_t i = c.FirstFree(); i != TParticleCollection::kNone; i = c.Next(i)) order.push_back(i);
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(c.TakeFree(), 0);
  EXPECT_EQ(c.TakeFree(), 1);
  // TakeFree hands out the lowest free block and puts it at the head of the live list, so after
  // taking 0 then 1 the first live block is 1.
  EXPECT_EQ(c.FirstLive(), 1);
  // The caller's storage stays the caller's: resetting away from it frees nothing.
  std::vector<float> mine(8);
  c.Reset(2, 4, mine.data());
  EXPECT_EQ(c.Block(0), mine.data());
  EXPECT_EQ(c.FirstLive(), TParticleCollection::kNone);
  EXPECT_EQ(c.TakeFree(), 0);
  EXPECT_EQ(c.TakeFree(), 1);
  // With caller storage the count is fixed at two blocks; a third TakeFree returns kNone instead
  // of growing.
  EXPECT_EQ(c.TakeFree(), TParticleCollection::kNone);
  EXPECT_EQ(c.GetLiveCount(), 2);
  // Zero blocks leave the free list empty.
  c.Reset(0, 0, nullptr);
  EXPECT_EQ(c.FirstFree(), TParticleCollection::kNone);
}

class ParticleDraw : public rendertest::RenderFixture {
 protected:
  // A white opaque texture of the given size.
  std::shared_ptr<TTexture> White(uint32_t w, uint32_t h) {
    auto texture = TTexture::CreateRenderTarget(w, h, false);
    EXPECT_TRUE(texture);
    m_renderer->FillRect(TRect(0, 0, int32_t(w), int32_t(h)), TColor(1, 1, 1, 1), texture);
    return texture;
  }
  // Clears the screen to opaque black first, so any pixel with a nonzero Rgb was lit by a
  // particle; Draw's return is kept in m_drawn.
  void Frame(TLuaParticleSystem& s, const TVec3& offset = TVec3()) {
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->FillRect(Screen(), TColor(0, 0, 0, 1));
    m_drawn = s.Draw(offset);
    m_renderer->End2d();
    m_renderer->EndDraw(false);
  }
  // A system with n particles whose blocks the test then writes itself.
  static void Make(TLuaParticleSystem& s, int n) {
    std::string script = "SetNumParticles(" + std::to_string(n) + ")";
    ASSERT_TRUE(s.Load(script.c_str()));
    s.CreateParticles(float(n));
  }
  // The index is a block index in the collection, not a position in live order.
  static float* Block(TLuaParticleSystem& s, int32_t index) { return s.GetCollection().Block(index); }

  // Starts at -1 so a test whose frame never ran cannot pass a check for zero particles drawn.
  int m_drawn = -1;
};

TEST_F(ParticleDraw, NoLiveParticlesDrawNothing) {
  TLuaParticleSystem s;
  s.GetRenderer()->SetTexture(White(4, 4));
  ASSERT_TRUE(s.Load("SetNumParticles(4)"));
  Frame(s);
  EXPECT_EQ(m_drawn, 0);
  // A draw with nothing live leaves the shared vertex storage unallocated.
  EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 0);
}

// A 16 x 8 texture at scale 2 covers 32 x 16 pixels centred on (100, 200): x from 100 - 16 = 84 to
// 115, y from 200 - 8 = 192 to 207.
TEST_F(ParticleDraw, ScaleTwoCoversTwiceTheTextureCentredOnThePosition) {
  TLuaParticleSystem s;
  s.GetRenderer()->SetTexture(White(16, 8));
  Make(s, 1);
  Block(s, 0)[kAttrPosition] = 100;
  Block(s, 0)[kAttrPosition + 1] = 200;
  Block(s, 0)[kAttrScale] = 2;
  Frame(s);
  EXPECT_EQ(m_drawn, 1);
  SavePng("particles_scale2");
  // 32 x 16 pixels: columns 84..115, rows 192..207.
  int lit = 0;
  // The window holds the whole quad with margin on every side, so a count of exactly 512 also
  // shows that nothing is lit outside it.
  for (int32_t y = 180; y < 220; ++y)
    for (int32_t x = 70; x < 130; ++x) lit += Rgb(x, y) != 0;
  EXPECT_EQ(lit, 32 * 16);
  EXPECT_EQ(Rgb(84, 192), 0xFFFFFFu);
  EXPECT_EQ(Rgb(115, 207), 0xFFFFFFu);
  // One pixel past each edge must stay black.
  EXPECT_EQ(Rgb(83, 192), 0u);
  EXPECT_EQ(Rgb(116, 207), 0u);
  EXPECT_EQ(Rgb(84, 191), 0u);
  EXPECT_EQ(Rgb(84, 208), 0u);
}

TEST_F(ParticleDraw, TheDefaultUpKeepsQuadsUprightAndAQuarterTurnRotatesThem) {
  TLuaParticleSystem s;
  s.GetRenderer()->SetTexture(White(16, 8));
  Make(s, 2);
  Block(s, 0)[kAttrPosition] = 50;
  Block(s, 0)[kAttrPosition + 1] = 60;
  Block(s, 1)[kAttrUp] = 1;  // up (1, 0): the texture's top faces right
  Block(s, 1)[kAttrUp + 1] = 0;
  // The offset is added to each position and its z lands in every vertex's z.
  Frame(s, TVec3(10, 20, 0.25f));
  const TVertex* v = T2dParticleRenderer::SharedVertices();
  ASSERT_NE(v, nullptr);
  // Live order is newest first: block 1, then block 0.
  struct Expected {
    float x, y, u, v;
  };
  // Block 0 sits at (50, 60) + (10, 20) = (60, 80); a 16 x 8 quad around it spans x 52..68 and y
  // 76..84. Vertices run top-left, top-right, bottom-left, bottom-right in texture space.
  const Expected upright[4] = {{52, 76, 0, 0}, {68, 76, 1, 0}, {52, 84, 0, 1}, {68, 84, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(v[4 + i].x, upright[i].x) << i;
    EXPECT_FLOAT_EQ(v[4 + i].y, upright[i].y) << i;
    EXPECT_EQ(v[4 + i].u, upright[i].u);
    EXPECT_EQ(v[4 + i].v, upright[i].v);
    EXPECT_EQ(v[4 + i].z, 0.25f);
    EXPECT_EQ(v[4 + i].w, 0.5f);
  }
  // Block 1 has position (0, 0), so its centre is the offset (10, 20). With up (1, 0) the 16-pixel
  // width runs along y (12..28) and the 8-pixel height along x (6..14), with the v = 0 edge on the
  // right at x = 14.
  const Expected turned[4] = {{14, 12, 0, 0}, {14, 28, 1, 0}, {6, 12, 0, 1}, {6, 28, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, turned[i].x) << i;
    EXPECT_FLOAT_EQ(v[i].y, turned[i].y) << i;
  }
}

// Each channel is clamped to 0..1 and scaled by 255 with truncation, then packed as alpha, red,
// green, blue. For example, 0.5 gives 127 = 0x7F. Alpha is clamped before the draw alpha scales
// it: 5 becomes 1, times 0.5 gives 0x7F, where scaling first would give 0xFF.
TEST_F(ParticleDraw, ColoursAreClampedAndTheDrawAlphaScalesAlpha) {
  struct Case {
    float r, g, b, a, drawAlpha;
    uint32_t diffuse;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1, 0xFFFFFFFFu},  {2, -1, 0.5f, 1, 1, 0xFFFF007Fu},   {0, 0, 0, 5, 0.5f, 0x7F000000u},
      {0, 0, 0, -3, 1, 0x00000000u}, {1, 0, 0, 0.5f, 0.5f, 0x3FFF0000u},
  };
  for (const Case& c : cases) {
    // Each case uses a fresh system so no draw alpha carries over.
    TLuaParticleSystem s;
    Make(s, 1);
    float* p = Block(s, 0);
    p[kAttrColor] = c.r;
    p[kAttrColor + 1] = c.g;
    p[kAttrColor + 2] = c.b;
    p[kAttrColor + 3] = c.a;
    s.SetDrawAlpha(c.drawAlpha);
    Frame(s);
    EXPECT_EQ(T2dParticleRenderer::SharedVertices()[0].diffuse, c.diffuse) << c.r << " " << c.a;
  }
}

TEST_F(ParticleDraw, ANullTextureKeepsTheOldSize) {
  T2dParticleRenderer r;
  // Before any texture is set the size is 1.
  EXPECT_EQ(r.GetTextureSize().x, 1);
  r.SetTexture(White(16, 8));
  r.SetTexture(nullptr);
  EXPECT_EQ(r.GetTextureSize().x, 16);
  EXPECT_EQ(r.GetTextureSize().y, 8);
}

// Capacity is twice the vertices a frame needs. Three particles at four vertices need 12, so
// capacity is 24. Six particles need exactly 24 and cause no growth, while seven need 28, which
// grows capacity to 56.
TEST_F(ParticleDraw, SharedVertexStorageGrowsToTwiceTheNeedAndGoesWithTheLastRenderer) {
  {
    TLuaParticleSystem a;
    {
      TLuaParticleSystem b;
      Make(b, 3);
      Frame(b);
      EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 3 * 2 * 4);
      Make(b, 6);
      Frame(b);
      EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 3 * 2 * 4);
      Make(b, 7);
      Frame(b);
      EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 7 * 2 * 4);
    }
    // The storage is shared by every renderer, so it outlives b while a still exists.
    EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 7 * 2 * 4);
  }
  // It is released once the last renderer is gone.
  EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 0);
}

TEST_F(ParticleDraw, BrokenIndexedVertsDrawsSixVerticesPerParticle) {
  for (const char* setting : {"0", "1"}) {
    // With "1" the particles are drawn as a plain triangle list of six vertices each; with "0"
    // they are drawn indexed with four. The setting is restored at the end of each pass.
    ScopedSetting broken("brokenindexedverts", setting);
    TLuaParticleSystem s;
    s.GetRenderer()->SetTexture(White(4, 4));
    Make(s, 2);
    Block(s, 0)[kAttrPosition] = 20;
    Block(s, 0)[kAttrPosition + 1] = 20;
    Block(s, 1)[kAttrPosition] = 40;
    Block(s, 1)[kAttrPosition + 1] = 20;
    Frame(s);
    bool list = setting[0] == '1';
    EXPECT_EQ(static_cast<T2dParticleRenderer*>(s.GetRenderer())->IsIndexed(), !list);
    EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 2 * 2 * (list ? 6 : 4)) << setting;
    int lit = 0;
    for (int32_t y = 10; y < 30; ++y)
      for (int32_t x = 10; x < 50; ++x) lit += Rgb(x, y) != 0;
    // Each 4 x 4 quad lights 16 pixels, and both forms must cover the same 32.
    EXPECT_EQ(lit, 2 * 16) << setting;
  }
}

TEST_F(ParticleDraw, TwentyThousandParticlesDrawWholeAcrossBatches) {
  TLuaParticleSystem s;
  s.GetRenderer()->SetTexture(White(1, 1));
  const int n = 20000;
  Make(s, n);
  // Live order is newest first, so block n-1 is drawn first; each block gets its own pixel.
  for (int32_t i = 0; i < n; ++i) {
    // The grid has 200 columns and 100 rows on a 4-pixel pitch. A centre at 1.5 makes each 1 x 1
    // quad cover exactly one pixel, for example (797, 397) for the last block, all inside 800 x
    // 400.
    Block(s, i)[kAttrPosition] = float(i % 200) * 4 + 1.5f;
    Block(s, i)[kAttrPosition + 1] = float(i / 200) * 4 + 1.5f;
  }
  Frame(s);
  EXPECT_EQ(m_drawn, n);
  int lit = 0;
  for (int32_t y = 0; y < 400; ++y)
    for (int32_t x = 0; x < 800; ++x) lit += Rgb(x, y) != 0;
  // A lit count equal to n means no particle was lost or drawn twice across batches.
  EXPECT_EQ(lit, n);
  // Drawing starts from block n-1, so block n-kMaxParticlesPerIndexedDraw is the last one in the
  // first batch and block n-1-kMaxParticlesPerIndexedDraw is the first one in the second; block 0
  // is drawn last.
  for (int32_t i : {0, n - 1 - kMaxParticlesPerIndexedDraw, n - kMaxParticlesPerIndexedDraw, n - 1})
    EXPECT_EQ(Rgb((i % 200) * 4 + 1, (i / 200) * 4 + 1), 0xFFFFFFu) << i;
}

}  // namespace renderertest

namespace renderertest {

// Two frames of different sizes on a 24 x 8 sheet, registration points (4, 4) and (2, 1).
const char* kTwoFrames =
    "<sequence name=\"spark\" source=\"test\">"
    "<img regx=\"0\" regy=\"0\" w=\"24\" h=\"8\" name=\"sparks.png\"/>"
    "<framelist>"
    "<frame name=\"small\" x=\"0\" y=\"0\" w=\"8\" h=\"8\" regx=\"4\" regy=\"4\"/>"
    "<frame name=\"wide\" x=\"8\" y=\"0\" w=\"16\" h=\"4\" regx=\"2\" regy=\"1\"/>"
    "</framelist></sequence>";

// Ignores its coordinates, so every texel is opaque white.
uint32_t WhiteTexel(uint32_t, uint32_t) { return 0xFFFFFFFFu; }

// Serves an 8 x 6 image, a 24 x 8 sheet and the sheet's two-frame description from memory.
class ParticleTextures : public ParticleDraw {
 protected:
  void SetUp() override {
    ParticleDraw::SetUp();
    m_files.emplace_back("spark.png", testsupport::WritePng(testsupport::RgbaPng(8, 6, WhiteTexel)));
    m_files.emplace_back("sparks.png", testsupport::WritePng(testsupport::RgbaPng(24, 8, WhiteTexel)));
    m_files.emplace_back("sparks.xml", std::string(kTwoFrames));
  }
  // A list never moves its elements as more are added, so each MemoryFile keeps its address.
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(ParticleTextures, SetTextureLoadsImagesAndAnimationsAndKeepsTheOldOneOnFailure) {
  TLuaParticleSystem s;
  auto* renderer = static_cast<T2dParticleRenderer*>(s.GetRenderer());
  ASSERT_TRUE(s.Load("SetTexture('spark.png')"));
  EXPECT_EQ(renderer->GetTextureSize().x, 8);
  EXPECT_EQ(renderer->GetTextureSize().y, 6);
  // Clearing the log first means only messages from the failed load are searched.
  m_log.Clear();
  ASSERT_TRUE(s.Load("SetTexture('nothing.png')"));
  EXPECT_EQ(renderer->GetTextureSize().x, 8);
  std::string log = Log();
  EXPECT_NE(log.find("Particle texture not loaded: nothing.png\n"), std::string::npos) << log;
  // The first and last "Particle texture" lines being the same line means the failure was logged
  // exactly once.
  EXPECT_EQ(log.find("Particle texture not loaded: nothing.png\n"), log.rfind("Particle texture")) << log;
  ASSERT_TRUE(s.Load("SetTexture('sparks.xml')"));
  // The sheet loads as an animation and reports frame 0's 8 x 8 size, not the sheet's 24 x 8.
  EXPECT_EQ(renderer->GetTextureSize().x, 8);  // the current frame's size
}

TEST_F(ParticleTextures, AnimatedFramesKeepTheirRegistrationPointsAligned) {
  struct Case {
    float frame;
    float left, top, right, bottom;  // the quad
    float u0, v0, u1, v1;
  };
  // Frame 0's registration point lies on the position (100, 100): the wide frame's (2, 1) too.
  const Case cases[] = {
      {0, 96, 96, 104, 104, 0, 0, 1.0f / 3, 1},
      {1, 98, 99, 114, 103, 1.0f / 3, 0, 1, 0.5f},
      {1.9f, 98, 99, 114, 103, 1.0f / 3, 0, 1, 0.5f},
      {7, 98, 99, 114, 103, 1.0f / 3, 0, 1, 0.5f},
      {-3, 96, 96, 104, 104, 0, 0, 1.0f / 3, 1},
      {std::numeric_limits<float>::quiet_NaN(), 96, 96, 104, 104, 0, 0, 1.0f / 3, 1},
  };
  ScopedSetting animated("animatedparticles", "1");
  for (const Case& c : cases) {
    TLuaParticleSystem s;
    ASSERT_TRUE(s.Load("SetTexture('sparks.xml') SetNumParticles(1)"));
    s.CreateParticles(1);
    Block(s, 0)[kAttrPosition] = 100;
    Block(s, 0)[kAttrPosition + 1] = 100;
    Block(s, 0)[kAttrFrame] = c.frame;
    Frame(s);
    const TVertex* v = T2dParticleRenderer::SharedVertices();
    // v[0] is the top-left vertex and v[3] the bottom-right.
    EXPECT_FLOAT_EQ(v[0].x, c.left) << c.frame;
    EXPECT_FLOAT_EQ(v[0].y, c.top) << c.frame;
    EXPECT_FLOAT_EQ(v[3].x, c.right) << c.frame;
    EXPECT_FLOAT_EQ(v[3].y, c.bottom) << c.frame;
    EXPECT_FLOAT_EQ(v[0].u, c.u0) << c.frame;
    EXPECT_FLOAT_EQ(v[0].v, c.v0) << c.frame;
    EXPECT_FLOAT_EQ(v[3].u, c.u1) << c.frame;
    EXPECT_FLOAT_EQ(v[3].v, c.v1) << c.frame;
  }
  // Without the setting the quad keeps the texture's size and only the picture changes.
  ScopedSetting plain("animatedparticles", "0");
  TLuaParticleSystem s;
  ASSERT_TRUE(s.Load("SetTexture('sparks.xml') SetNumParticles(1)"));
  s.CreateParticles(1);
  Block(s, 0)[kAttrPosition] = 100;
  Block(s, 0)[kAttrPosition + 1] = 100;
  Block(s, 0)[kAttrFrame] = 1;
  Frame(s);
  const TVertex* v = T2dParticleRenderer::SharedVertices();
  // With the setting off, the quad keeps frame 0's 8 x 8 extent while u still starts at the wide
  // frame's 1/3.
  EXPECT_FLOAT_EQ(v[0].x, 96);
  EXPECT_FLOAT_EQ(v[3].x, 104);
  EXPECT_FLOAT_EQ(v[0].u, 1.0f / 3);
}

}  // namespace renderertest
