// The default cursor: setting none shows the arrow image from the assets at the pointer, and an
// image that will not load still leaves the code-drawn arrow.
#include "core/vfs.h"
#include "render/decodedimage.h"
#include "render/mousecursor.h"
#include "tests/platform/softdevice_fixture.h"
#include "tests/render/platformfixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace systemcursortest {

constexpr int kPointerX = 300, kPointerY = 200;

// The cursor is blended as (screen * (255 - alpha) + colour * alpha) / 256 per channel; fully
// clear pixels are not touched at all.
uint32_t Blend(uint32_t screen, uint32_t colour) {
  uint32_t alpha = colour >> 24, out = 0xFF000000;
  if (alpha == 0) return screen;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((((screen >> shift) & 255) * (255 - alpha) + ((colour >> shift) & 255) * alpha) / 256) << shift;
  return out;
}

struct Shown {
  std::vector<uint32_t> expected, drawn;  // 32 x 32 from the pointer, 0xAARRGGBB
  std::string log;
};

class SystemCursorTest : public PlatformDisplayTest {
 protected:
  // Sets no cursor image, points at (kPointerX, kPointerY) over a plain frame and shows it; the
  // expected picture is the cursor file as it decodes, or the code-drawn arrow when it does not.
  Shown Show() {
    static Shown shown;
    shown = Shown();
    shown.log = Run([this](TPlatform* app, TPlatformData& display) {
      std::vector<uint32_t> image;
      int width = 0, height = 0;
      TDecodedImage decoded;
      if (DecodePng(kSystemCursorName, kTextureSideLimit, decoded)) {
        width = int(decoded.width);
        height = int(decoded.height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const uint8_t* p = decoded.pixels.get() + (size_t(y) * decoded.side + x) * 4;
            image.push_back(uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
          }
      } else {
        BuiltInArrow(image, width, height);
      }
      app->SetCursor(nullptr, 0, 0);
      display.ShowMouse(true);
      display.MoveMouse(kPointerX, kPointerY);
      ASSERT_TRUE(display.BeginDraw(false));
      display.FillRect(TRect(0, 0, 800, 600), TColor(0.25f, 0.5f, 0.75f, 1), nullptr);
      ASSERT_TRUE(display.EndDraw(true));
      platform::ScriptedHost::Image frame = host.LastFrame();
      ASSERT_EQ(frame.width, 800);
      const uint32_t background = frame.pixels[0];
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          uint32_t colour = x < width && y < height ? image[size_t(y) * width + x] : 0;
          shown.expected.push_back(Blend(background, colour));
          shown.drawn.push_back(frame.pixels[size_t(kPointerY + y) * frame.width + kPointerX + x]);
        }
      softdevicetest::WritePng(::testing::TempDir() + "systemcursor_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png",
                               frame.pixels.data() + size_t(kPointerY - 8) * frame.width + kPointerX - 8, 48, 48,
                               frame.width);
    });
    return shown;
  }

  void PutAsset(const std::string& bytes) {
    std::ofstream out(folder.Root() / "app" / "assets" / kSystemCursorName, std::ios::binary);
    out << bytes;
  }
};

TEST_F(SystemCursorTest, WithoutAnImageTheArrowFromTheAssetsIsDrawnAtThePointer) {
  std::filesystem::copy_file(std::filesystem::path(MG_SOURCE_DIR) / "assets" / kSystemCursorName,
                             folder.Root() / "app" / "assets" / kSystemCursorName);
  Shown shown = Show();
  EXPECT_EQ(shown.drawn, shown.expected);
  // Its tip is the hot spot, drawn in the rim's black.
  EXPECT_EQ(shown.drawn[0], 0xFF000000u);
  EXPECT_EQ(shown.log.find("built-in arrow"), std::string::npos) << shown.log;
}

TEST_F(SystemCursorTest, AnImageThatWillNotLoadLeavesTheCodeDrawnArrow) {
  PutAsset("not a picture");
  Shown shown = Show();
  EXPECT_EQ(shown.drawn, shown.expected);
  EXPECT_EQ(shown.drawn[0], 0xFF000000u);
  EXPECT_NE(shown.log.find("ERROR: SetMouseTexture: cannot load __systemcursor__.png; using the built-in arrow"),
            std::string::npos)
      << shown.log;
}

}  // namespace systemcursortest
