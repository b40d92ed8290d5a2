// Cutting an image into tiles: a rectangle of one texture copied into another at a point, cut to
// both images, on pictures made here. Background images of 1024 pixels or more are shown as
// tiles made this way.
#include "render/texture.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"

#include <list>
#include <string>

namespace rendertest {
namespace actortilestest {

// Every pixel of the pictures tells where it came from.
uint32_t Texel(uint32_t x, uint32_t y) {
  return 0xFF000000u | (x * 7 & 0xFF) << 16 | (y * 5 & 0xFF) << 8 | ((x >> 8) * 16 + (y >> 8) + 1);
}

class ActorTiles : public RenderFixture {
 protected:
  TTexture::Ptr Picture(const std::string& name, uint32_t width, uint32_t height, const char* options) {
    m_files.emplace_back(name, testsupport::WritePng(testsupport::RgbaPng(width, height, Texel)));
    TTexture::Ptr texture = TTexture::Get((name + options).c_str(), 0);
    EXPECT_NE(texture, nullptr) << name;
    return texture;
  }
  // How many pixels of the target differ from the copy of `source` to (x, y); the rest must be
  // the cleared colour.
  static int Wrong(TTexture& target, TRect source, int32_t x, int32_t y) {
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    EXPECT_TRUE(target.Lock(pixels, pitch));
    if (!pixels) return -1;
    int wrong = 0;
    for (int32_t ty = 0; ty < int32_t(target.GetHeight()); ++ty)
      for (int32_t tx = 0; tx < int32_t(target.GetWidth()); ++tx) {
        const int32_t sx = source.left + tx - x, sy = source.top + ty - y;
        const bool inside = tx >= x && ty >= y && sx < source.right && sy < source.bottom;
        const uint32_t want = inside ? Texel(uint32_t(sx), uint32_t(sy)) & 0xFFFFFF : 0;
        wrong += (pixels[size_t(ty) * pitch + size_t(tx)] & 0xFFFFFF) != want;
      }
    target.Unlock();
    return wrong;
  }

  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(ActorTiles, ACopyIsCutToTheSourceImageAndToTheTarget) {
  TTexture::Ptr image = Picture("tiles/small.png", 6, 5, "");
  ASSERT_NE(image, nullptr);
  struct Case {
    const char* what;
    TRect asked;
    int32_t x, y;
    bool copied;
    TRect source;  // what lands, and where
    int32_t atX, atY;
  } cases[] = {
      {"whole image at the corner", {0, 0, 6, 5}, 0, 0, true, {0, 0, 6, 5}, 0, 0},
      {"inner rectangle moved", {1, 1, 4, 3}, 2, 3, true, {1, 1, 4, 3}, 2, 3},
      {"left and top before the image move the copy", {-2, -3, 3, 2}, 1, 1, true, {0, 0, 3, 2}, 3, 4},
      {"right and bottom past the image", {4, 3, 9, 9}, 0, 0, true, {4, 3, 6, 5}, 0, 0},
      {"running off the target's right and bottom", {0, 0, 6, 5}, 5, 6, true, {0, 0, 3, 2}, 5, 6},
      {"starting before the target's corner", {0, 0, 6, 5}, -4, -1, true, {4, 1, 6, 5}, 0, 0},
      {"past the target", {0, 0, 6, 5}, 8, 0, false, {0, 0, 0, 0}, 0, 0},
      {"outside the image", {6, 0, 9, 5}, 0, 0, false, {0, 0, 0, 0}, 0, 0},
      {"empty rectangle", {2, 2, 2, 4}, 0, 0, false, {0, 0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    TTexture::Ptr target = TTexture::CreateRenderTarget(8, 8, false);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(image->CopyRegion(c.x, c.y, c.asked, target.get()), c.copied) << c.what;
    EXPECT_EQ(Wrong(*target, c.source, c.atX, c.atY), 0) << c.what;
  }
  EXPECT_FALSE(image->CopyRegion(0, 0, TRect(0, 0, 6, 5), nullptr));
  EXPECT_FALSE(image->CopyRegion(0, 0, TRect(0, 0, 6, 5), image.get()));
}

TEST_F(ActorTiles, AWideImageLoadedForCopiesFillsTwoTiles) {
  // 2000 x 700 in tiles of at most 1024: 1024 x 700 from x 0, then 976 x 700 from x 1024.
  TTexture::Ptr image = Picture("tiles/wide.png", 2000, 700, "?slow");
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetWidth(), 2000u);
  struct Tile {
    int32_t x;
    uint32_t width;
  } tiles[] = {{0, 1024}, {1024, 976}};
  for (const Tile& tile : tiles) {
    TTexture::Ptr target = TTexture::CreateRenderTarget(tile.width, 700, image->HasAlpha());
    ASSERT_NE(target, nullptr);
    const TRect source(tile.x, 0, tile.x + int32_t(tile.width), 700);
    ASSERT_TRUE(image->CopyRegion(0, 0, source, target.get()));
    EXPECT_EQ(Wrong(*target, source, 0, 0), 0) << "tile at " << tile.x;
  }
  EXPECT_EQ(Log().find("ERROR"), std::string::npos) << Log();
}

}  // namespace actortilestest
}  // namespace rendertest
