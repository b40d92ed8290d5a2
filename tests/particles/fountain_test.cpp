// End to end: the demo fountain runs on virtual time and is drawn headless through the software
// device; the picture around the spout is compared pixel for pixel with a stored one (zlib
// deflated ARGB). MG_UPDATE_GOLDEN=1 writes the picture anew; a PNG of each run is left in the
// build folder to look at.
#include "particles/function.h"
#include "particles/particlesystem.h"
#include "tests/render/renderfixture.h"
#include "tests/support/corefolders.h"
#include "tests/support/golden.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fountaintest {

constexpr int32_t kCropLeft = 320, kCropTop = 340, kCropSize = 160;
constexpr int kFrames = 90;
constexpr uint32_t kFrameMs = 16;
const uint32_t kSeed[4] = {2026, 12, 13, 1};

class Fountain : public rendertest::RenderFixture {};

TEST_F(Fountain, SeededFountainMatchesItsGoldenPicture) {
  testsupport::ScratchUserFolder user;
  std::string text = testsupport::ReadFileBytes(MG_SOURCE_DIR "/assets/fx/fountain.lua");
  ASSERT_FALSE(text.empty());
  SeedParticleRandom(kSeed);
  TLuaParticleSystem fountain;
  ASSERT_TRUE(fountain.Load(user.WriteUser("fx/fountain.lua", text)));
  for (int i = 0; i < kFrames; ++i) fountain.Update(kFrameMs);
  // 150 a second, each living 1.2 s: the first ones have expired.
  const int32_t live = fountain.GetCollection().GetLiveCount();
  EXPECT_GT(live, 170);
  EXPECT_LT(live, 190);
  EXPECT_FALSE(fountain.IsDone());

  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  m_renderer->FillRect(Screen(), TColor(0, 0, 0, 1));
  EXPECT_EQ(fountain.Draw(TVec3(400, 440, 0)), live);
  m_renderer->End2d();
  m_renderer->EndDraw(false);
  SavePng("particles_fountain");
  EXPECT_EQ(user.Log().find("Lua error"), std::string::npos) << user.Log();

  std::vector<uint32_t> px(size_t(kCropSize) * kCropSize);
  for (int32_t y = 0; y < kCropSize; ++y)
    for (int32_t x = 0; x < kCropSize; ++x) px[size_t(y) * kCropSize + x] = Pixel(kCropLeft + x, kCropTop + y);
  // Nothing is drawn outside the crop.
  int outside = 0;
  for (int32_t y = 0; y < rendertest::kScreenHeight; y += 2)
    for (int32_t x = 0; x < rendertest::kScreenWidth; x += 2) {
      bool inCrop = x >= kCropLeft && x < kCropLeft + kCropSize && y >= kCropTop && y < kCropTop + kCropSize;
      if (!inCrop) outside += Rgb(x, y) != 0;
    }
  EXPECT_EQ(outside, 0);

  const std::string path = MG_TEST_DATA_DIR "/fountain.argb.z";
  EXPECT_EQ(testsupport::CountGoldenDifferences(path, px), 0) << path;
}

}  // namespace fountaintest
