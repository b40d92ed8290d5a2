// Pointing the device itself at a texture's surface: what is drawn lands in the texture, the
// screen's sizes follow the surface and come back with the back buffer, and a card that refuses
// the surface is noted without losing the sizes in force.
#include "render/dxcontext.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "tests/render/platformfixture.h"

#include <memory>
#include <string>

namespace devicetargettest {

namespace dx = platform::dx;

// Reaches the device surface behind a render-target texture through its data object.
std::shared_ptr<dx::Surface> SurfaceOf(const TTexture::Ptr& texture) {
  return static_cast<TDxTextureData*>(texture->GetData())->GetSurface();
}

class DeviceTargetTest : public PlatformDisplayTest {};

TEST_F(DeviceTargetTest, DrawingGoesToTheSurfaceAndTheScreenComesBack) {
  std::string log = Run([](TPlatform*, TPlatformData& display) {
    TPlatformDataState& s = display.State();
    // The back buffer is kept so the test can switch back to it at the end.
    const std::shared_ptr<dx::Surface> back = s.renderTarget;
    TTexture::Ptr texture = TTexture::CreateRenderTarget(256, 128, true);
    ASSERT_NE(texture, nullptr);
    std::shared_ptr<dx::Surface> surface = SurfaceOf(texture);
    ASSERT_TRUE(surface);

    ASSERT_TRUE(display.SetDeviceRenderTarget(surface));
    EXPECT_EQ(s.renderTarget, surface);
    std::shared_ptr<dx::Surface> onDevice;
    s.device->GetRenderTarget(onDevice);
    EXPECT_EQ(onDevice, surface);
    // The screen rectangle and viewport take the surface's 256x128 size.
    EXPECT_EQ(s.screenRect, TRect(0, 0, 256, 128));
    EXPECT_EQ(s.viewport, TRect(0, 0, 256, 128));
    // The same target again asks nothing of the device.
    uint32_t calls = dx::CallCount(dx::Call::SetRenderTarget);
    EXPECT_TRUE(display.SetDeviceRenderTarget(surface));
    EXPECT_EQ(dx::CallCount(dx::Call::SetRenderTarget), calls);

    TRenderer* renderer = TRenderer::Get();
    // The clip is set to the surface's size so that the fills below cover all of it.
    renderer->PushClipRect(TRect(0, 0, 256, 128));
    ASSERT_TRUE(renderer->BeginDraw(false));
    renderer->FillRect(TRect(0, 0, 256, 128), TColor(0, 1, 0, 1));
    renderer->FillRect(TRect(200, 100, 210, 110), TColor(0, 0, 1, 1));
    renderer->EndDraw(false);
    renderer->PopClipRect();
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(texture->Lock(pixels, pitch));
    // Alpha is masked off, so only the colour channels are compared.
    EXPECT_EQ(pixels[10 * pitch + 10] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(pixels[105 * pitch + 205] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(pixels[127 * pitch + 255] & 0xFFFFFF, 0x00FF00u);
    texture->Unlock();

    ASSERT_TRUE(display.SetDeviceRenderTarget(back));
    EXPECT_EQ(s.renderTarget, back);
    // Switching back restores the 800x600 sizes of the back buffer.
    EXPECT_EQ(s.screenRect, TRect(0, 0, 800, 600));
    EXPECT_EQ(s.viewport, TRect(0, 0, 800, 600));
    EXPECT_TRUE(display.IsDisplayUsable());
  });
  EXPECT_EQ(log.find("Bad viewport"), std::string::npos) << log;
}

TEST_F(DeviceTargetTest, AViewportTheDeviceRefusesKeepsTheScreensSizes) {
  std::string log = Run([](TPlatform*, TPlatformData& display) {
    TPlatformDataState& s = display.State();
    TTexture::Ptr texture = TTexture::CreateRenderTarget(256, 128, true);
    ASSERT_NE(texture, nullptr);
    // Only the next SetViewport fails, with InvalidParams; the switch still reports success.
    dx::InjectFault(dx::Call::SetViewport, dx::Result::InvalidParams, 1);
    EXPECT_TRUE(display.SetDeviceRenderTarget(SurfaceOf(texture)));
    dx::ClearFaults();
    EXPECT_EQ(s.screenRect, TRect(0, 0, 800, 600));
    EXPECT_EQ(s.viewport, TRect(0, 0, 800, 600));
    EXPECT_TRUE(display.IsDisplayUsable());
  });
  // The refusal is logged once, where the viewport was given to the device.
  size_t first = log.find("DDERR_INVALIDPARAMS");
  EXPECT_NE(first, std::string::npos) << log;
  // A second search that starts past the first match shows the error appears only once.
  EXPECT_EQ(log.find("DDERR_INVALIDPARAMS", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("Bad viewport in switching render target!"), std::string::npos) << log;
}

TEST_F(DeviceTargetTest, ASurfaceTheCardCannotDrawIntoIsNoted) {
  // A 16-bit desktop fails once and leaves the display broken; a 32-bit desktop fails twice and
  // stays usable, yet logs only one line.
  struct Case {
    int desktopBits;
    int calls;
    bool broken;
    const char* line;
    size_t lines;
  } const cases[] = {
      {16, 1, true, "Failed to SetRenderTarget with bit depth 16", 1},
      {32, 2, false, "Failed to SetRenderTarget with alpha bit depth 32", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktopBits);
    host.desktop.bitsPerPixel = c.desktopBits;
    // Static, so the lambda, which captures nothing, can read the current case.
    static const Case* current;
    current = &c;
    std::string log = Run([](TPlatform*, TPlatformData& display) {
      TPlatformDataState& s = display.State();
      const std::shared_ptr<dx::Surface> back = s.renderTarget;
      TTexture::Ptr texture = TTexture::CreateRenderTarget(64, 64, current->desktopBits != 16);
      ASSERT_NE(texture, nullptr);
      // A count of -1 makes every SetRenderTarget fail until the faults are cleared.
      dx::InjectFault(dx::Call::SetRenderTarget, dx::Result::CurrentlyNotAvail, -1);
      for (int i = 0; i < current->calls; ++i) EXPECT_TRUE(display.SetDeviceRenderTarget(SurfaceOf(texture)));
      dx::ClearFaults();
      // After a refused switch the back buffer stays the render target and the screen keeps its
      // size.
      EXPECT_EQ(s.renderTarget, back);
      EXPECT_EQ(s.screenRect, TRect(0, 0, 800, 600));
      EXPECT_EQ(display.IsDisplayUsable(), !current->broken);
      EXPECT_EQ(display.GetContext()->HasBackBufferRejection(), current->broken);
    });
    size_t count = 0;
    // Counts every occurrence by restarting each search one character past the last match.
    for (size_t at = log.find(c.line); at != std::string::npos; at = log.find(c.line, at + 1)) ++count;
    EXPECT_EQ(count, c.lines) << log;
  }
}

}  // namespace devicetargettest
