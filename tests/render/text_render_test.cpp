// Text through the real renderer: the rasteriser calibrated against the display device, spans
// drawn as line lists into the back buffer, and written into a render-target texture's pixels.
#include "core/vfs.h"
#include "render/textlayout.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"
#include "tests/render/renderfixture.h"
#include "tests/render/textfixture.h"

#include <algorithm>
#include <memory>

namespace textrendertest {

class TextRenderTest : public rendertest::RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    ClearFileMap();
    CreateFontCache();
  }
  void TearDown() override {
    DeleteVecDraw();
    DeleteFontCache();
    RenderFixture::TearDown();
  }
  using Layout = std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)>;
  Layout Make(const char* text, const TColor& colour) {
    return Layout(TTextLayout::Create(text, 300, 100, 0, nullptr, 40, &colour), &DeleteTextLayout);
  }
};

TEST_F(TextRenderTest, CalibratesOnTheDisplayAndDrawsToTheScreen) {
  TZqMiniVecDraw* draw = CreateVecDraw(GetRendererVecDrawDevice());
  EXPECT_TRUE(draw->IsExactSpanOn());
  EXPECT_EQ(draw->GetBatchSize(), kVecBatchVertices);
  EXPECT_EQ(Log().find("called when not"), std::string::npos) << Log();

  Layout layout = Make("HIH", TColor(1, 0, 0, 1));
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  m_renderer->FillRect(Screen(), TColor(0, 0, 0, 1));
  DrawTextBlock(layout.get(), TRect(100, 100, 400, 200), 1, 0, 1, nullptr);
  m_renderer->End2d();
  m_renderer->EndDraw(false);
  SavePng("text_screen");
  int inside = 0, outside = 0;
  for (int y = 80; y < 220; ++y) {
    for (int x = 80; x < 420; ++x) {
      uint32_t p = Rgb(x, y);
      bool lit = p != 0;
      bool in = x >= 100 && x < 200 && y >= 100 && y < 150;
      (in ? inside : outside) += lit;
      if (lit) {
        EXPECT_EQ(p & 0xFFFF, 0u) << x << "," << y;
      }  // red only
    }
  }
  EXPECT_GT(inside, 300);
  EXPECT_EQ(outside, 0);
  // The stems are solid: fully covered pixels reach 254 of 255 (the ramp's top entry).
  uint32_t reddest = 0;
  for (int x = 100; x < 200; ++x) reddest = std::max(reddest, Rgb(x, 120) >> 16);
  EXPECT_GE(reddest, 0xFEu);
}

TEST_F(TextRenderTest, WritesIntoARenderTargetTexture) {
  CreateVecDraw(GetRendererVecDrawDevice());
  texttest::InvalidateCounter invalidated;
  auto texture = TTexture::CreateRenderTarget(64, 48, true);
  ASSERT_NE(texture, nullptr);
  Layout layout = Make("I", TColor(0, 0, 1, 1));
  layout->SetWriteOptions(true, false);
  DrawTextBlock(layout.get(), TRect(0, 0, 64, 48), 1, 0, 1, texture);
  EXPECT_EQ(invalidated.Count(), 1);
  // Overwrite mode: covered pixels take the ramp's colours, everything else stays clear.
  int solid = 0, other = 0;
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint32_t p = TexturePixel(*texture, x, y);
      solid += p == 0xFE0000FFu;
      other += p != 0 && (p & 0x00FFFFFFu) != 0xFF;
    }
  }
  EXPECT_GT(solid, 30);
  EXPECT_EQ(other, 0);
}

// With the font cache and the rasteriser in place, the statistics overlay writes red text on
// its black panel in the top-left 300 x 64 pixels at least. Text wider than that (figures of ten
// and seven digits) widens the panel to hold it all; nothing is drawn outside the panel.
TEST_F(TextRenderTest, StatisticsOverlayShowsItsText) {
  const struct {
    const char* sprites;
    const char* maxTextureBytes;
    bool wider;  // the text is wider than the panel's least width
  } cases[] = {{"7", "0", false}, {"2147483647", "2147483647", true}};
  CreateVecDraw(GetRendererVecDrawDevice());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sprites);
    testsupport::ScopedSetting sprites("current_sprite_count", c.sprites);
    testsupport::ScopedSetting textureBytes("max_texture_ram_allocated", c.maxTextureBytes);
    m_renderer->ToggleStatistics();
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->FillRect(Screen(), TColor(1, 1, 1, 1));
    m_renderer->End2d();
    m_renderer->EndDraw(false);
    m_renderer->ToggleStatistics();
    SavePng(c.wider ? "text_statistics_overlay_wide" : "text_statistics_overlay");
    const TRect panel = m_renderer->GetOverlayPanel();
    EXPECT_EQ(panel.left, 0);
    EXPECT_EQ(panel.top, 0);
    EXPECT_GE(panel.Height(), kOverlayPanelHeight);
    EXPECT_EQ(panel.Width() > kOverlayPanelWidth, c.wider) << panel.Width();
    EXPECT_GE(panel.Width(), kOverlayPanelWidth);
    int red = 0, other = 0, outside = 0;
    int32_t rightmostRed = -1;
    for (int32_t y = 0; y < rendertest::kScreenHeight; ++y) {
      for (int32_t x = 0; x < rendertest::kScreenWidth; ++x) {
        uint32_t rgb = Rgb(x, y);
        if (!panel.Contains(x, y)) {
          outside += rgb != 0xFFFFFFu;
        } else if (rgb != 0 && (rgb & 0xFFFF) == 0) {
          ++red;
          rightmostRed = std::max(rightmostRed, x);
        } else if (rgb != 0) {
          ++other;
        }
      }
    }
    EXPECT_GT(red, 400);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(outside, 0);
    // The long figures reach past the least width.
    EXPECT_EQ(rightmostRed >= kOverlayPanelWidth, c.wider) << rightmostRed;
  }
}

}  // namespace textrendertest
