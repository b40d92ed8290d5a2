// Texture surfaces follow what the card says of itself: a display set up on the stand-in card
// takes pictures at their own proportions, and only a card that admits no long textures (or
// only square ones) makes them square.
#include "render/renderer.h"
#include "render/texture.h"
#include "tests/render/platformfixture.h"
#include "tests/support/imagewriters.h"

#include <ostream>
#include <string>

namespace texturecapstest {

struct Surface {
  bool square = false;  // what the display reads from the card
  uint32_t width = 0, height = 0;
  int32_t borderX = 0, borderY = 0;
  uint32_t paddedWidth = 0, paddedHeight = 0;

  bool operator==(const Surface&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Surface& s) {
    return out << (s.square ? "square " : "") << s.width << "x" << s.height << " border " << s.borderX << ","
               << s.borderY << " padded " << s.paddedWidth << "x" << s.paddedHeight;
  }
};

class TextureCapsTest : public PlatformDisplayTest {
 protected:
  void PutPicture(const std::string& name, uint32_t width, uint32_t height) {
    testsupport::WriteFileBytes(folder.Root() / "app" / "assets" / name,
                                testsupport::WritePng(testsupport::RgbaPng(width, height, [](uint32_t x, uint32_t y) {
                                  return 0xFF000000 | (x & 0xFF) << 16 | (y & 0xFF) << 8;
                                })));
  }

  // Sets the display up on the card as it is now and loads the picture.
  Surface Load(const std::string& name) {
    static Surface made;
    static std::string picture;
    made = Surface();
    picture = name;
    Run([](TPlatform*, TPlatformData&) {
      made.square = TRenderer::Get()->NeedsSquareTextures();
      TTexture::Ptr texture = TTexture::Get(str(picture.c_str()), 0);
      ASSERT_NE(texture, nullptr);
      const TTextureData& data = *texture->GetData();
      made.width = data.surfaceWidth;
      made.height = data.surfaceHeight;
      made.borderX = data.borderX;
      made.borderY = data.borderY;
      texture->GetSurfaceSize(made.paddedWidth, made.paddedHeight);
    });
    return made;
  }
};

TEST_F(TextureCapsTest, TheStandInCardKeepsPicturesAtTheirProportions) {
  PutPicture("wide.png", 300, 200);
  PutPicture("strip.png", 1024, 16);
  struct Case {
    const char* name;
    Surface expected;
  } const cases[] = {
      {"wide.png", {false, 512, 256, 106, 28, 512, 256}},
      {"strip.png", {false, 1024, 16, 0, 0, 1024, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.name), c.expected);
  }
}

TEST_F(TextureCapsTest, ACardThatAdmitsNoLongTexturesGetsSquareOnes) {
  PutPicture("wide.png", 300, 200);
  struct Case {
    uint32_t aspectRatio;
    bool squareOnly;
    Surface expected;
  } const cases[] = {
      {63, false, {true, 512, 512, 106, 156, 512, 512}},
      {64, false, {false, 512, 256, 106, 28, 512, 256}},
      {65, false, {false, 512, 256, 106, 28, 512, 256}},
      {2048, true, {true, 512, 512, 106, 156, 512, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "aspect ratio " << c.aspectRatio << (c.squareOnly ? ", square only" : ""));
    platform::dx::ResetCard();
    platform::dx::Card().maxTextureAspectRatio = c.aspectRatio;
    platform::dx::Card().squareTexturesOnly = c.squareOnly;
    EXPECT_EQ(Load("wide.png"), c.expected);
  }
}

}  // namespace texturecapstest
