// Cursor images of odd sizes: the padded size rounds a side of one or three pixels up past what
// the picture's surface holds, and only the picture's own pixels may become the cursor.
#include "render/texture.h"
#include "tests/platform/softdevice_fixture.h"
#include "tests/render/platformfixture.h"
#include "tests/support/imagewriters.h"

#include <string>
#include <vector>

namespace cursorimagetest {

constexpr int kPointerX = 300, kPointerY = 200;
constexpr int kProbe = 6;  // pixels looked at from the pointer, in each direction
constexpr uint32_t kBackground = 0xFF204060;

// Opaque and different in every pixel, so a pixel read from the wrong place shows.
uint32_t Colour(uint32_t x, uint32_t y) { return 0xFF000000 | (0x30 + 0x40 * x) << 16 | (0x50 + 0x40 * y) << 8 | 0xA0; }

// An opaque pixel drawn over the screen: (screen * 0 + colour * 255) / 256 per channel.
uint32_t Drawn(uint32_t colour) {
  uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) out |= (((colour >> shift) & 255) * 255 / 256) << shift;
  return out;
}

class CursorImageTest : public PlatformDisplayTest {};

TEST_F(CursorImageTest, OnlyThePicturesOwnPixelsBecomeTheCursor) {
  struct Case {
    uint32_t width, height;
  } const cases[] = {{1, 1}, {1, 2}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::string name = "cursor" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
    testsupport::WriteFileBytes(folder.Root() / "app" / "assets" / name,
                                testsupport::WritePng(testsupport::RgbaPng(c.width, c.height, Colour)));
    std::vector<uint32_t> shown;
    size_t imagesBefore = host.cursorImages.size();
    Run([&](TPlatform* app, TPlatformData& display) {
      TTexture::Ptr texture = TTexture::Get(str(name.c_str()), kTextureRequestAlpha);
      ASSERT_NE(texture, nullptr);
      app->SetCursor(texture, 0, 0);
      display.ShowMouse(true);
      display.MoveMouse(kPointerX, kPointerY);
      ASSERT_TRUE(display.BeginDraw(false));
      display.FillRect(TRect(0, 0, 800, 600), TColor(0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1), nullptr);
      ASSERT_TRUE(display.EndDraw(true));
      platform::ScriptedHost::Image frame = host.LastFrame();
      ASSERT_EQ(frame.width, 800);
      for (int y = -kProbe; y < kProbe; ++y)
        for (int x = -kProbe; x < kProbe; ++x)
          shown.push_back(frame.pixels[size_t(kPointerY + y) * frame.width + kPointerX + x]);
      softdevicetest::WritePng(::testing::TempDir() + "cursorimage_" + name,
                               frame.pixels.data() + size_t(kPointerY - kProbe) * frame.width + kPointerX - kProbe,
                               2 * kProbe, 2 * kProbe, frame.width);
    });
    ASSERT_EQ(shown.size(), size_t(4 * kProbe * kProbe));
    std::vector<uint32_t> expected;
    for (int y = -kProbe; y < kProbe; ++y)
      for (int x = -kProbe; x < kProbe; ++x) {
        bool inside = x >= 0 && y >= 0 && uint32_t(x) < c.width && uint32_t(y) < c.height;
        expected.push_back(inside ? Drawn(Colour(uint32_t(x), uint32_t(y))) : kBackground);
      }
    EXPECT_EQ(shown, expected);

    // The image offered to the window as its own pointer holds the picture and clear padding.
    ASSERT_GT(host.cursorImages.size(), imagesBefore);
    const platform::ScriptedHost::Image& offered = host.cursorImages.back();
    ASSERT_EQ(offered.pixels.size(), size_t(offered.width) * offered.height);
    for (int32_t y = 0; y < offered.height; ++y)
      for (int32_t x = 0; x < offered.width; ++x) {
        bool inside = uint32_t(x) < c.width && uint32_t(y) < c.height;
        EXPECT_EQ(offered.pixels[size_t(y) * offered.width + x], inside ? Colour(uint32_t(x), uint32_t(y)) : 0u)
            << x << "," << y;
      }
  }
}

}  // namespace cursorimagetest
