// Text inside the running engine: the display's start and first mode make the font cache and
// the calibrated rasteriser, its stop frees them, and a hosted window's viewport scale reaches
// the glyphs.
#include "core/host.h"
#include "render/textlayout.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"
#include "tests/render/platformfixture.h"
#include "tests/render/textfixture.h"

#include <memory>

namespace textdisplaytest {

TEST_F(PlatformDisplayTest, TheDisplayOwnsTheFontCacheAndTheCalibratedRasteriser) {
  bool cache = false, calibrated = false;
  Run([&](TPlatform*, TPlatformData&) {
    cache = GetFontCache() != nullptr;
    calibrated = GetVecDraw() && GetVecDraw()->IsExactSpanOn() && GetVecDraw()->GetBatchSize() == kVecBatchVertices;
  });
  EXPECT_TRUE(cache);
  EXPECT_TRUE(calibrated);
  EXPECT_EQ(GetFontCache(), nullptr);
  EXPECT_EQ(GetVecDraw(), nullptr);
}

std::vector<uint32_t> DrawAt(TTextLayout* layout, int x, int y, float scale) {
  auto canvas = std::make_shared<texttest::Canvas>(160, 120);
  DrawTextBlockInto(layout, TRect(x, y, x + 100, y + 100), scale, 0, 1, canvas);
  return canvas->Pixels();
}

TEST_F(PlatformDisplayTest, AHostedViewportScaleEnlargesGlyphsAndTheirPlace) {
  struct Case {
    const char* name;
    bool hosted;
    const char* setting;
    bool scaled;
  } cases[] = {
      {"hosted and on", true, "2", true},
      // The setting is both the switch (as a whole number) and the factor.
      {"hosted, setting off", true, "0", false},
      {"not hosted", false, "2", false},
  };
  Run([&](TPlatform* app, TPlatformData&) {
    TColor ink(1, 1, 1, 1);
    std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
        TTextLayout::Create("Hg", 100, 100, 0, nullptr, 20, &ink), &DeleteTextLayout);
    ASSERT_NE(layout, nullptr);
    const std::vector<uint32_t> plain = DrawAt(layout.get(), 10, 10, 1);
    // At twice the size and twice the place is where a factor of 2 must land, pixel for pixel.
    const std::vector<uint32_t> doubled = DrawAt(layout.get(), 20, 20, 2);
    ASSERT_NE(plain, doubled);
    for (const Case& c : cases) {
      app->GetHost()->SetHosted(c.hosted);
      TPlatform::SetConfig("viewportscale", c.setting);
      EXPECT_EQ(DrawAt(layout.get(), 10, 10, 1), c.scaled ? doubled : plain) << c.name;
    }
    app->GetHost()->SetHosted(false);
    TPlatform::SetConfig("viewportscale", "1");
  });
}
}  // namespace textdisplaytest
