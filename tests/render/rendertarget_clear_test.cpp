// Render targets start transparent black: when made, and again when the device comes back
// after pixels were written into them.
#include "render/texture.h"
#include "tests/render/renderfixture.h"

#include <cstdint>

namespace rendertargetcleartest {

using TargetClear = rendertest::RenderFixture;

// Pixels of the target's surface that are not transparent black (a target without alpha reads
// back opaque).
int NonZero(TTexture& target, bool alpha) {
  const uint32_t mask = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  if (!target.Lock(pixels, pitch)) return -1;
  uint32_t width = 0, height = 0;
  target.GetSurfaceSize(width, height);
  int count = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) count += (pixels[size_t(y) * pitch + x] & mask) != 0;
  target.Unlock();
  return count;
}

void Scribble(TTexture& target) {
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  ASSERT_TRUE(target.Lock(pixels, pitch));
  uint32_t width = 0, height = 0;
  target.GetSurfaceSize(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) pixels[size_t(y) * pitch + x] = 0xFF336699u;
  target.Unlock();
}

TEST_F(TargetClear, TargetsStartClearAndComeBackClear) {
  const struct {
    uint32_t width, height;
    bool alpha;
  } cases[] = {{8, 8, false}, {8, 8, true}, {300, 70, false}, {300, 70, true}, {1024, 512, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.alpha ? " alpha" : ""));
    TTexture::Ptr target = TTexture::CreateRenderTarget(c.width, c.height, c.alpha);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(NonZero(*target, c.alpha), 0);
    Scribble(*target);
    EXPECT_GT(NonZero(*target, c.alpha), 0);
    target->ReleaseDeviceResources();
    target->RestoreDeviceResources();
    EXPECT_EQ(NonZero(*target, c.alpha), 0);
  }
}

}  // namespace rendertargetcleartest
