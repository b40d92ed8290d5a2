// Costs of the window tree in a headless engine (scripted host, virtual clock, memory presenter):
// - a frame step over 200 windows in 5 pages, images and buttons with 1x1 textures, so the
//   walk, placement, stacks and draw calls count rather than pixels (bar: 0.25 ms on one core);
//   the pages' draw pass alone, without the frame's clear and present; the same frame with
//   40x40 textures;
// - routing one pointer move through a page of 500 windows (bar: 20 us).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "bench/windowengine.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/renderer.h"
#include "render/services.h"
#include "render/texture.h"
#include "windows/button.h"
#include "windows/image.h"
#include "windows/modalwindow.h"
#include "windows/services.h"
#include "windows/windowmanager.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 5;
constexpr int kImagesPerPage = 20;
constexpr int kButtonsPerPage = 5;  // each with three pictures: 4 windows
constexpr int kRoutingWindows = 500;
constexpr int32_t kTile = 40;

// A running engine for the length of one benchmark.
class Engine : public benchsupport::TWindowEngine {
 public:
  explicit Engine(std::function<void(TWindowManager*, platform::VirtualClock&)> body)
      : TWindowEngine("mg_bench_windows_", std::move(body)) {}
};

std::shared_ptr<TTexture> SolidTexture(int32_t side, uint32_t argb) {
  auto texture = TTexture::CreateRenderTarget(uint32_t(side), uint32_t(side), false);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  if (texture && texture->Lock(pixels, pitch)) {
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) pixels[size_t(y) * pitch + size_t(x)] = argb;
    texture->Unlock();
  }
  return texture;
}

// Five pages of 40 windows each: 20 images and 5 buttons of three pictures.
void BuildPages(TWindowManager* manager, int32_t textureSide) {
  auto texture = SolidTexture(textureSide, 0xFF406080);
  const float scale = 1.0f;
  for (int p = 0; p < kPages; ++p) {
    auto* page = new TModalWindow();
    manager->PushModal(page);
    for (int i = 0; i < kImagesPerPage; ++i) {
      auto* image = new TImage();
      image->SetTexture(texture, scale);
      image->SetPosition(20 + (i % 10) * 60 + p * 8, 20 + (i / 10) * 60 + p * 90);
      page->AddChild(image, true);
    }
    for (int b = 0; b < kButtonsPerPage; ++b) {
      auto* button = new TButton();
      for (int layer = 0; layer < 3; ++layer) {
        auto* picture = new TImage(true);
        picture->SetTexture(texture, scale);
        button->SelectLayer(layer);
        button->AddChild(picture, true);
      }
      button->FitToChildren();
      page->AddChild(button, true);
      button->SetPosition(640 + p * 8, 20 + b * 50 + p * 20);
      button->SetPressState(kButtonUp);
    }
  }
}

void FrameStep(benchmark::State& state, int32_t textureSide) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock& clock) {
    BuildPages(manager, textureSide);
    for (auto _ : state) {
      clock.Advance(kBackgroundFrameMs);
      manager->Invalidate();
      manager->UpdateAndDraw();
    }
    if (manager->NeedsRedraw()) state.SkipWithError("no frame was drawn");
  });
}

void BM_WindowsFrameStep(benchmark::State& state) { FrameStep(state, 1); }
BENCHMARK(BM_WindowsFrameStep)->Unit(benchmark::kMicrosecond);

void BM_WindowsFrameStepFullSizeTextures(benchmark::State& state) { FrameStep(state, kTile); }
BENCHMARK(BM_WindowsFrameStepFullSizeTextures)->Unit(benchmark::kMicrosecond);

// The pages' draw pass alone, inside one frame that is begun and ended outside the timing.
void BM_WindowsDrawPass(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock&) {
    BuildPages(manager, 1);
    TRenderer* renderer = TRenderer::Get();
    if (!renderer->BeginDraw(false)) {
      state.SkipWithError("no frame");
      return;
    }
    for (auto _ : state) manager->DrawModalStack(kDrawFrame);
    renderer->EndDraw(false);
  });
}
BENCHMARK(BM_WindowsDrawPass)->Unit(benchmark::kMicrosecond);

void BM_WindowsPointerMove(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock&) {
    auto* page = new TModalWindow();
    manager->PushModal(page);
    // A grid of 25 x 20 tiles; the pointer walks over them.
    for (int i = 0; i < kRoutingWindows; ++i) {
      auto* tile = new TWindow();
      tile->SetPosition((i % 25) * 32, (i / 25) * 30);
      tile->SetSize(30, 28);
      page->AddChild(tile, false);
    }
    TInputEvent event;
    event.type = kEventMouseMove;
    int step = 0;
    for (auto _ : state) {
      event.x = (step * 37) % 800;
      event.y = (step * 53) % 600;
      ++step;
      manager->HandleEvent(event);
    }
  });
}
BENCHMARK(BM_WindowsPointerMove)->Unit(benchmark::kMicrosecond);

}  // namespace
