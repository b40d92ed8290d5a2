// The rasteriser's device needs, met by the software display device directly: line lists into
// an off-screen screen surface, and a real 800 x 512 render target for the calibration. Tests
// and benchmarks use it until text draws through the renderer.
#pragma once

#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/vecdraw.h"

#include <memory>

namespace texttest {

// Holds its own host, display, screen surface, calibration target and device. A scene stays open
// from construction to destruction, and each calibration pass closes and reopens it around its own
// target.
class DxVecDevice : public TVecDrawDevice {
 public:
  DxVecDevice(int width, int height) {
    using namespace platform::dx;
    // The process-wide host points at this object's m_host until the destructor clears it.
    platform::SetHost(&m_host);
    m_host.CreateMainWindow("text", 32, 32);
    Display::Create(0, m_display);
    m_display->SetCooperativeLevel(kCoopNormal);
    // The screen is an off-screen surface made by Make, not the window.
    m_screen = Make(width, height);
    m_display->CreateDevice(0, m_screen, m_device);
    // Culling and lighting are off so lines draw whatever their winding and keep their vertex
    // colours.
    m_device->SetRenderState(RenderState::CullMode, uint32_t(Cull::None));
    m_device->SetRenderState(RenderState::Lighting, 0);
    // Text spans carry their coverage in the alpha: blended over what is there.
    m_device->SetRenderState(RenderState::AlphaBlendEnable, 1);
    m_device->SetRenderState(RenderState::SrcBlend, uint32_t(Blend::SrcAlpha));
    m_device->SetRenderState(RenderState::DestBlend, uint32_t(Blend::InvSrcAlpha));
    // Stage 0 takes colour and alpha straight from the diffuse colour, with no texture.
    m_device->SetTextureStageState(0, StageState::ColorOp, uint32_t(TexOp::SelectArg1));
    m_device->SetTextureStageState(0, StageState::ColorArg1, kTaDiffuse);
    m_device->SetTextureStageState(0, StageState::AlphaOp, uint32_t(TexOp::SelectArg1));
    m_device->SetTextureStageState(0, StageState::AlphaArg1, kTaDiffuse);
    m_device->BeginScene();
  }
  ~DxVecDevice() override {
    m_device->EndScene();
    // The device is released before the surfaces it draws to, and the host is cleared last.
    m_device.reset();
    m_target.reset();
    m_screen.reset();
    m_display.reset();
    platform::SetHost(nullptr);
  }

  void UnbindTexture() override { m_device->SetTexture(0, nullptr); }
  void DrawLineList(const TVecVertex* vertices, int count) override {
    // count is the number of vertices, two for each line.
    m_device->DrawPrimitive(platform::dx::PrimitiveType::LineList, platform::dx::kFvfTlVertex, vertices,
                            uint32_t(count));
  }
  bool CreateCalibrationTarget(int width, int height) override {
    // Any earlier target is replaced; a failed CreateSurface leaves null and returns false.
    m_target = Make(width, height);
    return m_target != nullptr;
  }
  bool BeginCalibrationPass() override {
    // The screen's scene is ended before the target switch; false means the new scene did not
    // begin and the pass must not draw.
    m_device->EndScene();
    m_device->SetRenderTarget(m_target);
    return m_device->BeginScene() == platform::dx::Result::Ok;
  }
  void EndCalibrationPass() override {
    m_device->EndScene();
    // Returns drawing to the screen and reopens its scene, keeping the constructor's open-scene
    // state.
    m_device->SetRenderTarget(m_screen);
    m_device->BeginScene();
  }
  void FillCalibrationTarget(const TRect& r, const TColor& c) override {
    platform::dx::Rect rect{r.left, r.top, r.right, r.bottom};
    platform::dx::BltFx fx;
    fx.fillColor = uint32_t(TColor32(c));
    // A colour-fill blit that waits for completion, outside the device's draw calls.
    m_target->Blt(&rect, nullptr, nullptr, platform::dx::kBltColorFill | platform::dx::kBltWait, &fx);
  }
  bool LockCalibrationTarget(TLockedPixels& out) override { return Lock(*m_target, out); }
  void UnlockCalibrationTarget() override { m_target->Unlock(); }
  void ReleaseCalibrationTarget() override { m_target.reset(); }

  // The screen surface, for reading back what was drawn.
  bool LockScreen(TLockedPixels& out) { return Lock(*m_screen, out); }
  void UnlockScreen() { m_screen->Unlock(); }
  // Clears only the colour target; the depth value 1.0 is passed but unused without kClearZbuffer.
  void ClearScreen(uint32_t argb) { m_device->Clear(platform::dx::kClearTarget, argb, 1.0f); }

 private:
  std::shared_ptr<platform::dx::Surface> Make(int width, int height) {
    using namespace platform::dx;
    SurfaceDesc desc;
    desc.width = uint32_t(width);
    desc.height = uint32_t(height);
    desc.pixelFormat = DescribeFormat(Format::A8R8G8B8);
    // A plain off-screen surface that the device can also render to, so it serves as screen or as
    // calibration target.
    desc.caps = kCapsOffscreenPlain | kCaps3dDevice;
    std::shared_ptr<Surface> s;
    m_display->CreateSurface(desc, s);
    return s;
  }
  static bool Lock(platform::dx::Surface& s, TLockedPixels& out) {
    platform::dx::LockedRect lr;
    // On failure out is left untouched.
    if (platform::dx::Failed(s.Lock(nullptr, lr))) return false;
    platform::dx::SurfaceDesc d;
    s.GetSurfaceDesc(d);
    // lr.pitch is in bytes, so dividing by 4 gives the pixels per row of these 32-bit surfaces.
    out = TLockedPixels{static_cast<uint32_t*>(lr.bits), lr.pitch / 4, int(d.width), int(d.height)};
    return true;
  }

  platform::ScriptedHost m_host;
  std::shared_ptr<platform::dx::Display> m_display;
  std::shared_ptr<platform::dx::Surface> m_screen, m_target;
  std::shared_ptr<platform::dx::Device> m_device;
};

}  // namespace texttest
