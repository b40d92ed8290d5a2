// A renderer on a pretend card: an 800x600 back buffer with a depth buffer and a device, set
// up the way a display set-up leaves them, the asset manager, a virtual clock, a scripted
// window and the debug log, so tests can drive TRenderer and read pixels and log lines back.
#pragma once

#include "core/platform.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/asset.h"
#include "render/drawspec.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "tests/platform/softdevice_fixture.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rendertest {

namespace dx = platform::dx;

// The back buffer, the depth buffer and the main window all take this size, and Screen() is built
// from it.
constexpr int32_t kScreenWidth = 800;
constexpr int32_t kScreenHeight = 600;

// SetUp's order matters. The clock, host, window and asset manager are installed before the
// renderer and display singletons are fetched, and the device is built before the clip rectangle
// is pushed.
class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the simulated card so that surfaces and counts from an earlier test don't carry over.
    dx::ResetCard();
    platform::SetClock(&m_clock);
    platform::SetHost(&m_host);
    m_host.CreateMainWindow("render", kScreenWidth, kScreenHeight);
    SetAssetManager(&m_assets);
    // TearDown's Release drops this singleton again, so each test gets a newly made renderer.
    m_renderer = TRenderer::Get();
    m_display = TPlatformData::Get();
    ASSERT_NE(m_display, nullptr);
    MakeDevice(dx::Format::X8R8G8B8);
    // Every test starts with exactly one clip rectangle, the full screen, on the stack.
    m_renderer->PushClipRect(Screen());
    // Clears what set-up logged, so each test sees only its own lines.
    m_log.Clear();
  }

  // Undoes SetUp in reverse order, releasing the renderer before the globals it may use are unset.
  void TearDown() override {
    TRenderer::Release();
    SetAssetManager(nullptr);
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    dx::ResetCard();
  }

  static TRect Screen() { return TRect(0, 0, kScreenWidth, kScreenHeight); }

  // A windowed display of the given back-buffer format, as the display set-up leaves it.
  void MakeDevice(dx::Format format) {
    // Fills the shared display state directly with what the display set-up would make; the one
    // display object serves as both directDraw and direct3d.
    TPlatformDataState& s = m_display->State();
    std::shared_ptr<dx::Display> display;
    ASSERT_EQ(dx::Display::Create(0, display), dx::Result::Ok);
    ASSERT_EQ(display->SetCooperativeLevel(dx::kCoopNormal), dx::Result::Ok);
    dx::SurfaceDesc desc;
    desc.width = kScreenWidth;
    desc.height = kScreenHeight;
    desc.pixelFormat = dx::DescribeFormat(format);
    desc.caps = dx::kCapsOffscreenPlain | dx::kCaps3dDevice;
    std::shared_ptr<dx::Surface> back;
    ASSERT_EQ(display->CreateSurface(desc, back), dx::Result::Ok);
    dx::SurfaceDesc zd;
    zd.width = kScreenWidth;
    zd.height = kScreenHeight;
    zd.caps = dx::kCapsZBuffer;
    zd.pixelFormat = dx::DescribeFormat(dx::Format::Z16);
    std::shared_ptr<dx::Surface> z;
    ASSERT_EQ(display->CreateSurface(zd, z), dx::Result::Ok);
    // The depth surface is attached to the back buffer before the device is created on that
    // buffer.
    ASSERT_EQ(back->AddAttachedSurface(z), dx::Result::Ok);
    std::shared_ptr<dx::Device> device;
    ASSERT_EQ(display->CreateDevice(0, back, device), dx::Result::Ok);
    s.directDraw = display;
    s.direct3d = display;
    s.device = device;
    s.renderTarget = back;
    s.initialRenderTarget = back;
    // The viewport, screen, clip and saved viewport rectangles all start as the full screen.
    s.viewport = s.screenRect = s.clipRect = s.savedViewport = Screen();
    // bitDepth follows the chosen format's bit count, so 32 for X8R8G8B8.
    s.bitDepth = int32_t(desc.pixelFormat.bitCount);
    s.displayReady = true;
    s.directXBroken = false;
    // The device defaults the drawing code relies on.
    Rs(dx::RenderState::AlphaTestEnable, 1);
    Rs(dx::RenderState::AlphaRef, 1);
    Rs(dx::RenderState::AlphaFunc, uint32_t(dx::Compare::GreaterEqual));
    Rs(dx::RenderState::ZFunc, uint32_t(dx::Compare::LessEqual));
    Rs(dx::RenderState::ShadeMode, uint32_t(dx::Shade::Gouraud));
    // Stage 0's second colour and alpha arguments take the current value.
    Ts(dx::StageState::ColorArg2, dx::kTaCurrent);
    Ts(dx::StageState::AlphaArg2, dx::kTaCurrent);
  }

  dx::Device& Device() { return *m_display->State().device; }
  void Rs(dx::RenderState state, uint32_t value) { ASSERT_EQ(Device().SetRenderState(state, value), dx::Result::Ok); }
  void Ts(dx::StageState state, uint32_t value) {
    ASSERT_EQ(Device().SetTextureStageState(0, state, value), dx::Result::Ok);
  }
  uint32_t GetRs(dx::RenderState state) {
    uint32_t value = 0;
    Device().GetRenderState(state, value);
    return value;
  }
  uint32_t GetTs(dx::StageState state) {
    uint32_t value = 0;
    Device().GetTextureStageState(0, state, value);
    return value;
  }

  // The back buffer's pixel as 0xAARRGGBB.
  uint32_t Pixel(int32_t x, int32_t y) {
    // Pixel reads whatever the display state's render target is now, so during a target pass it
    // reads that target.
    dx::Surface& back = *m_display->State().renderTarget;
    dx::LockedRect locked;
    EXPECT_EQ(back.Lock(nullptr, locked), dx::Result::Ok);
    dx::SurfaceDesc desc;
    back.GetSurfaceDesc(desc);
    // The row start is y times the pitch in bytes. The column offset is x times the bytes per
    // pixel, rounded up from the bit count: 16 bits gives 2, 32 gives 4.
    uint32_t value = UnpackPixel(
        desc.pixelFormat,
        static_cast<const uint8_t*>(locked.bits) + y * locked.pitch + x * ((desc.pixelFormat.bitCount + 7) / 8), true);
    back.Unlock();
    return value;
  }
  // Masks off the top byte so only colour is compared.
  uint32_t Rgb(int32_t x, int32_t y) { return Pixel(x, y) & 0xFFFFFF; }

  // The texture's pixel through its lock.
  static uint32_t TexturePixel(TTexture& texture, uint32_t x, uint32_t y) {
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    EXPECT_TRUE(texture.Lock(pixels, pitch));
    // After a failed lock there is nothing to read, so 0 comes back without an unlock.
    if (!pixels) return 0;
    // Here pitch counts 32-bit pixels rather than bytes, since it indexes a uint32_t array.
    uint32_t value = pixels[size_t(y) * pitch + x];
    texture.Unlock();
    return value;
  }

  // Writes the back buffer to a PNG in the build folder, to look at.
  void SavePng(const std::string& name) {
    std::vector<uint32_t> pixels(size_t(kScreenWidth) * kScreenHeight);
    for (int32_t y = 0; y < kScreenHeight; ++y)
      for (int32_t x = 0; x < kScreenWidth; ++x) pixels[size_t(y) * kScreenWidth + x] = Pixel(x, y) | 0xFF000000u;
    softdevicetest::WritePng(std::string(MG_BINARY_DIR) + "/" + name + ".png", pixels.data(), kScreenWidth,
                             kScreenHeight, kScreenWidth);
  }

  std::string Log() const { return m_log.Text(); }

  // The virtual clock starts at 1000 ms and moves only when a test advances it.
  platform::VirtualClock m_clock{1000};
  platform::ScriptedHost m_host;
  TAssetManager m_assets;
  // The temp folder is declared before the log capture built on it, so it exists first and is
  // destroyed last.
  testsupport::TempFolder m_folder{"mg_render_"};
  testsupport::LogCapture m_log{m_folder};
  TRenderer* m_renderer = nullptr;
  TPlatformData* m_display = nullptr;
};

}  // namespace rendertest
