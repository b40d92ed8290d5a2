// Copying a texture's rectangle to the back buffer or another texture: the rectangle is cut to
// the image (not to the larger surface), and only a hosted game's screen copies are stretched by
// the view scale, each edge rounded.
#include "core/host.h"
#include "core/settingkeys.h"
#include "core/vfs.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/texturedata.h"
#include "tests/render/platformfixture.h"
#include "tests/support/imagewriters.h"

#include <optional>
#include <string>
#include <vector>

namespace textureblittest {

using platform::dx::LockedRect;
using platform::dx::Surface;

// A 6 x 5 picture: its surface is 8 x 8, so cutting to the surface instead of the image shows.
constexpr uint32_t kImageWidth = 6, kImageHeight = 5;
constexpr int kArea = 40;  // the corner of the back buffer the cases look at

uint32_t Texel(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 40 + 10) << 16 | (y * 40 + 10) << 8 | 0x33; }

// The top-left kArea x kArea pixels of a surface, opaque, or cleared to 0 first.
std::vector<uint32_t> Read(Surface& surface, bool clear = false) {
  std::vector<uint32_t> out;
  LockedRect locked;
  EXPECT_EQ(surface.Lock(nullptr, locked), platform::dx::Result::Ok);
  for (int y = 0; y < kArea; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
    for (int x = 0; x < kArea; ++x) {
      if (clear) row[x] = 0;
      out.push_back(row[x] ? row[x] | 0xFF000000u : 0);
    }
  }
  surface.Unlock();
  return out;
}

// Where a copy must land: `dest` filled from `source`, `scale` times larger on each side when
// `scale` is whole (otherwise only the corners are checked); the rest of the area untouched.
void Expect(const std::vector<uint32_t>& got, TRect source, TRect dest, int scale, const char* name) {
  SCOPED_TRACE(name);
  int wrong = 0;
  for (int y = 0; y < kArea; ++y)
    for (int x = 0; x < kArea; ++x) {
      bool inside = x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom;
      uint32_t pixel = got[size_t(y) * kArea + x];
      if (!inside) {
        wrong += pixel != 0;
      } else if (scale) {
        wrong += pixel !=
                 Texel(uint32_t(source.left + (x - dest.left) / scale), uint32_t(source.top + (y - dest.top) / scale));
      } else {
        wrong += pixel == 0;
      }
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(got[size_t(dest.top) * kArea + dest.left], Texel(uint32_t(source.left), uint32_t(source.top)));
  EXPECT_EQ(got[size_t(dest.bottom - 1) * kArea + dest.right - 1],
            Texel(uint32_t(source.right - 1), uint32_t(source.bottom - 1)));
}

TEST_F(PlatformDisplayTest, BlitsCutTheRectangleToTheImageAndStretchOnlyHostedScreenCopies) {
  struct Case {
    const char* name;
    bool hosted;
    const char* scale;
    std::optional<TRect> asked;
    int32_t x, y;
    TRect source, dest;
    int wholeScale;  // 0: not a whole factor
  } cases[] = {
      {"whole image", false, "1", std::nullopt, 3, 2, {0, 0, 6, 5}, {3, 2, 9, 7}, 1},
      {"left and top before the image", false, "1", TRect(-2, -3, 3, 2), 10, 10, {0, 0, 3, 2}, {10, 10, 13, 12}, 1},
      {"right and bottom past the image, within the surface",
       false,
       "1",
       TRect(4, 3, 8, 8),
       0,
       20,
       {4, 3, 6, 5},
       {0, 20, 2, 22},
       1},
      {"a scale while not hosted", false, "2", std::nullopt, 3, 2, {0, 0, 6, 5}, {3, 2, 9, 7}, 1},
      {"hosted, scale 2", true, "2", std::nullopt, 3, 2, {0, 0, 6, 5}, {6, 4, 18, 14}, 2},
      // Edges 1.5 * 1 + 0.5 = 2, 1.5 * 3 + 0.5 = 5, 1.5 * 4 + 0.5 = 6.5 and 1.5 * 5 + 0.5 = 8, truncated.
      {"hosted, scale 1.5, edges rounded", true, "1.5", TRect(1, 1, 4, 3), 1, 3, {1, 1, 4, 3}, {2, 5, 6, 8}, 0},
  };
  Run([&](TPlatform* app, TPlatformData& display) {
    std::string png = testsupport::WritePng(testsupport::RgbaPng(kImageWidth, kImageHeight, Texel));
    RegisterMemoryFile("blit.png", png.data(), uint32_t(png.size()));
    TTexture::Ptr texture = TTexture::Get("blit.png", kTextureRequestNoAlpha);
    ASSERT_NE(texture, nullptr);
    Surface& back = *display.State().renderTarget;
    for (const Case& c : cases) {
      app->GetHost()->SetHosted(c.hosted);
      TPlatform::SetConfig(kViewportScaleSetting, c.scale);
      Read(back, true);
      texture->Blit(c.x, c.y, c.asked ? &*c.asked : nullptr, nullptr);
      Expect(Read(back), c.source, c.dest, c.wholeScale, c.name);
    }

    // Into another texture the copy keeps its size even when the screen is scaled.
    TTexture::Ptr target = TTexture::CreateRenderTarget(64, 64, false);
    ASSERT_NE(target, nullptr);
    auto* targetSurface = static_cast<TDxTextureData*>(target->GetData())->GetSurface().get();
    ASSERT_NE(targetSurface, nullptr);
    Read(*targetSurface, true);
    texture->Blit(5, 6, nullptr, target.get());
    Expect(Read(*targetSurface), {0, 0, 6, 5}, {5, 6, 11, 11}, 1, "into a texture, hosted at scale 1.5");

    // Inside a draw block or a render-target pass nothing is copied.
    app->GetHost()->SetHosted(false);
    TPlatform::SetConfig(kViewportScaleSetting, "1");
    TRenderer* renderer = TRenderer::Get();
    for (bool pass : {false, true}) {
      SCOPED_TRACE(pass ? "render-target pass" : "draw block");
      Read(back, true);
      ASSERT_TRUE(pass ? renderer->BeginRenderTarget(target, 0) : renderer->BeginDraw(false));
      texture->Blit(0, 0, nullptr, nullptr);
      if (pass)
        renderer->EndRenderTarget();
      else
        renderer->EndDraw(false);
      EXPECT_EQ(Read(back), std::vector<uint32_t>(kArea * kArea, 0));
    }
  });
}

}  // namespace textureblittest
