// Pixel hit tests on a display set up at 16 bits: alpha pictures keep four bits of alpha there,
// so an opaque pixel reads 240 and the top thresholds must be compared as 240.
#include "render/sprite.h"
#include "render/texture.h"
#include "tests/render/platformfixture.h"
#include "tests/support/imagewriters.h"

#include <string>
#include <vector>

namespace sprite16bittest {

// Columns of alpha 0xE0, 0xF0 and 0xFF, two pixels each (0xF0 and 0xFF both keep 0xF).
constexpr uint32_t kColumnAlpha[3] = {0xE0, 0xF0, 0xFF};

class Sprite16BitTest : public PlatformDisplayTest {};

TEST_F(Sprite16BitTest, AnOpaquePixelHitsAtEveryThresholdOnASixteenBitDisplay) {
  testsupport::WriteFileBytes(folder.Root() / "app" / "assets" / "columns.png",
                              testsupport::WritePng(testsupport::RgbaPng(
                                  6, 4, [](uint32_t x, uint32_t) { return kColumnAlpha[x / 2] << 24 | 0xFFFFFF; })));
  host.desktop.bitsPerPixel = 16;
  struct Case {
    int32_t column;
    int32_t threshold;
    bool hit;
  } const cases[] = {
      {2, 255, true},  {2, 241, true},  {2, 240, true}, {1, 255, true},  {1, 240, true},
      {0, 255, false}, {0, 241, false}, {0, 224, true}, {0, 225, false},
  };
  static std::vector<bool> hits;
  static std::string format;
  hits.clear();
  Run([&](TPlatform*, TPlatformData& display) {
    platform::dx::SurfaceDesc desc;
    ASSERT_TRUE(display.State().renderTarget);
    display.State().renderTarget->GetSurfaceDesc(desc);
    format = platform::dx::FormatOf(desc.pixelFormat) == platform::dx::Format::R5G6B5 ? "R5G6B5" : "other";
    TTexture::Ptr texture = TTexture::Get("columns.png", 0);
    ASSERT_NE(texture, nullptr);
    TSprite::Ptr sprite = TSprite::Create(0, texture);
    sprite->m_spec.transform.rows[2] = TVec3(100, 100, 1);
    // The picture covers 97..102 across: two pixels for each column.
    for (const Case& c : cases) hits.push_back(sprite->HitTest(97 + 2 * c.column, 100, TDrawSpec(), c.threshold, 0));
  });
  ASSERT_EQ(format, "R5G6B5");
  ASSERT_EQ(hits.size(), std::size(cases));
  for (size_t i = 0; i < hits.size(); ++i)
    EXPECT_EQ(hits[i], cases[i].hit) << "alpha " << kColumnAlpha[cases[i].column] << " threshold "
                                     << cases[i].threshold;
}

}  // namespace sprite16bittest
