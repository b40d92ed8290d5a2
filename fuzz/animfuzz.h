// Shared by the animation fuzz targets: a 64 x 64 pretend display made once, and one pass that
// loads an animation from a memory file with a tiny sheet beside it and draws every frame.
#pragma once

#include "core/vfs.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/animtexture.h"
#include "render/asset.h"
#include "render/drawspec.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "tests/support/imagewriters.h"

#include <cstdint>
#include <memory>
#include <string>

namespace animfuzz {

namespace dx = platform::dx;

constexpr uint32_t kSide = 64;

// The device set up the way a display set-up leaves it; false when the pretend card refuses.
inline bool MakeDisplay() {
  static platform::VirtualClock clock{1000};
  static platform::ScriptedHost host;
  static TAssetManager assets;
  platform::SetClock(&clock);
  platform::SetHost(&host);
  host.CreateMainWindow("fuzz", kSide, kSide);
  SetAssetManager(&assets);
  TRenderer* renderer = TRenderer::Get();
  TPlatformData* display = TPlatformData::Get();
  if (!display) return false;
  TPlatformDataState& s = display->State();
  std::shared_ptr<dx::Display> card;
  if (dx::Display::Create(0, card) != dx::Result::Ok) return false;
  card->SetCooperativeLevel(dx::kCoopNormal);
  dx::SurfaceDesc desc;
  desc.width = kSide;
  desc.height = kSide;
  desc.pixelFormat = dx::DescribeFormat(dx::Format::X8R8G8B8);
  desc.caps = dx::kCapsOffscreenPlain | dx::kCaps3dDevice;
  std::shared_ptr<dx::Surface> back;
  std::shared_ptr<dx::Device> device;
  if (card->CreateSurface(desc, back) != dx::Result::Ok) return false;
  if (card->CreateDevice(0, back, device) != dx::Result::Ok) return false;
  s.directDraw = card;
  s.direct3d = card;
  s.device = device;
  s.renderTarget = back;
  s.initialRenderTarget = back;
  s.viewport = s.screenRect = s.clipRect = s.savedViewport = TRect(0, 0, kSide, kSide);
  s.bitDepth = 32;
  s.displayReady = true;
  s.directXBroken = false;
  renderer->PushClipRect(TRect(0, 0, kSide, kSide));
  return true;
}

// An 8 x 8 sheet under the names the seeds use.
inline void PublishSheet() {
  static const std::string sheet = testsupport::WritePng(
      testsupport::RgbaPng(8, 8, [](uint32_t x, uint32_t y) { return (x * 32) << 24 | (y * 32) << 8 | 0xFF; }));
  for (const char* name : {"sheet.png", "fuzz/sheet.png"})
    RegisterMemoryFile(name, sheet.data(), uint32_t(sheet.size()));
}

// Loads the bytes as the animation "fuzz/anim<extension>" and draws each frame, plain and
// mirrored, with and without a frame-relative source rectangle.
inline void LoadAndDraw(const uint8_t* data, size_t size, const char* extension) {
  static const bool ready = MakeDisplay();
  static const uint8_t kNothing = 0;
  PublishSheet();
  const std::string name = std::string("fuzz/anim") + extension;
  RegisterMemoryFile(name.c_str(), size ? data : &kNothing, uint32_t(size));
  {
    TAnimatedTexture::Ptr texture = TAnimatedTexture::Get(name.c_str(), "", "");
    TRenderer* renderer = TRenderer::Get();
    if (texture && ready && renderer->BeginDraw(false)) {
      if (renderer->Begin2d()) {
        for (int32_t i = -1; i <= texture->GetFrameCount(); ++i) {
          texture->SetFrame(i);
          (void)texture->GetFrameBounds(i);
          (void)texture->GetFrameRegPoint(i);
          for (int32_t flags : {0, kDrawMirrorX | kDrawMirrorY, kDrawSourceRect}) {
            TDrawSpec spec(TVec2(32, 32), 1, 1, flags);
            spec.sourceRect = TRect(-3, 1, 5, 40);
            texture->Draw(spec);
          }
        }
        renderer->End2d();
      }
      renderer->EndDraw(false);
    }
  }
  RegisterMemoryFile(name.c_str(), nullptr, 0);
}

}  // namespace animfuzz
