// Sprites: one task-list pass resuming fifty playing animated sprites (bench/lua/sprite_frames.lua
// runs the same loop under lua5.1 through tools/compare-lua: divide its time by 40000 passes),
// preparing one sprite's script state (the animation vocabulary and the animation's script), and
// one per-pixel hit test on a small display.
#include <benchmark/benchmark.h>

#include "core/task.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/animsprite.h"
#include "render/animtexture.h"
#include "render/asset.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/texture.h"
#include "tests/support/anmwriter.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "windows/services.h"

#include <memory>
#include <string>
#include <vector>

namespace {

namespace dx = platform::dx;

constexpr int kSprites = 50;
// Each timed pass advances the virtual clock by one 16 ms frame, the same step as the delay in the
// animation script.
constexpr uint32_t kFrameMs = 16;

// An animation of four 8 x 8 frames whose script loops over them every 16 ms. Never drawn, so
// it needs no sheet.
TAnimatedTexture::Ptr LoopingAnimation() {
  // Four 8 x 8 frames side by side at x = 0, 8, 16 and 24, with the looping script attached.
  // ReadAnm parses the serialised bytes back into the texture.
  testsupport::AnmFile file;
  for (int i = 0; i < 4; ++i) {
    testsupport::AnmFrame frame;
    frame.x = i * 8;
    frame.w = frame.h = 8;
    file.frames.push_back(frame);
  }
  file.withScript = true;
  file.script = "function Loop() delay(16); while true do frames{1,2,3,4} end end";
  const std::string bytes = file.Bytes();
  auto texture = std::make_shared<TAnimatedTexture>("bench");
  texture->ReadAnm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return texture;
}

// Installs a virtual clock that starts at 1000 and the task list that animated sprites use. The
// destructor deletes the remaining tasks before unhooking the list and the clock, in the reverse
// order of setup.
struct ScriptWorld {
  ScriptWorld() {
    platform::SetClock(&clock);
    InstallScriptHooks();
    TAnimatedSprite::SetTaskList(&tasks);
  }
  ~ScriptWorld() {
    tasks.DeleteAll();
    TAnimatedSprite::SetTaskList(nullptr);
    platform::SetClock(nullptr);
  }
  platform::VirtualClock clock{1000};
  TTaskList tasks;
};

void BM_TaskListPassFiftyPlayingSprites(benchmark::State& state) {
  ScriptWorld world;
  TAnimatedTexture::Ptr animation = LoopingAnimation();
  std::vector<TAnimatedSprite::Ptr> sprites;
  // Every sprite shares one animation and starts its Loop script, so each one has a task that the
  // pass resumes.
  for (int i = 0; i < kSprites; ++i) {
    sprites.push_back(TAnimatedSprite::Create(0));
    sprites.back()->SetTexture(animation);
    sprites.back()->Play("Loop");
  }
  for (auto _ : state) {
    world.clock.Advance(kFrameMs);
    world.tasks.Run(0);
  }
  // After timing, this checks that the last sprite is still playing, so a script that stopped
  // early does not report a falsely fast pass.
  if (!sprites.back()->IsPlaying(0)) state.SkipWithError("the sprites stopped playing");
  sprites.clear();
}
BENCHMARK(BM_TaskListPassFiftyPlayingSprites);

void BM_PrepareSpriteState(benchmark::State& state) {
  ScriptWorld world;
  TAnimatedTexture::Ptr animation = LoopingAnimation();
  for (auto _ : state) {
    // Only creation, setting the texture and preparing the script state are timed. Releasing the
    // sprite and deleting the tasks it left behind are paused.
    TAnimatedSprite::Ptr sprite = TAnimatedSprite::Create(0);
    sprite->SetTexture(animation);
    benchmark::DoNotOptimize(sprite->GetScript());
    state.PauseTiming();
    sprite.reset();
    world.tasks.DeleteAll();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareSpriteState);

void BM_PerPixelHitTest(benchmark::State& state) {
  platform::VirtualClock clock{1000};
  platform::ScriptedHost host;
  TAssetManager assets;
  // Builds a 256 x 256, 32-bit software render target and marks the display ready before any
  // texture is loaded, because the sprite is created through TTexture::Get.
  dx::ResetCard();
  platform::SetClock(&clock);
  platform::SetHost(&host);
  host.CreateMainWindow("bench", 256, 256);
  SetAssetManager(&assets);
  {
    TRenderer* renderer = TRenderer::Get();
    TPlatformDataState& s = TPlatformData::Get()->State();
    dx::Display::Create(0, s.directDraw);
    s.directDraw->SetCooperativeLevel(dx::kCoopNormal);
    dx::SurfaceDesc desc;
    desc.width = desc.height = 256;
    desc.pixelFormat = dx::DescribeFormat(dx::Format::X8R8G8B8);
    desc.caps = dx::kCapsOffscreenPlain | dx::kCaps3dDevice;
    s.directDraw->CreateSurface(desc, s.renderTarget);
    s.directDraw->CreateDevice(0, s.renderTarget, s.device);
    s.direct3d = s.directDraw;
    s.initialRenderTarget = s.renderTarget;
    s.viewport = s.screenRect = s.clipRect = s.savedViewport = TRect(0, 0, 256, 256);
    s.bitDepth = 32;
    s.displayReady = true;
    renderer->PushClipRect(TRect(0, 0, 256, 256));
    testsupport::MemoryFile picture(
        "hit.png", testsupport::WritePng(testsupport::RgbaPng(
                       64, 64, [](uint32_t x, uint32_t) { return (x < 32 ? 0u : 0xFFu) << 24 | 0xFFFFFF; })));
    TSprite::Ptr sprite = TSprite::Create(0, TTexture::Get("hit.png", 0));
    // Places the sprite at (128, 128), so the test point (140, 128) lies 12 pixels to the right of
    // that placement. The check after the loop expects that point to hit.
    sprite->m_spec.transform.rows[2] = TVec3(128, 128, 1);
    bool hit = false;
    for (auto _ : state) hit = sprite->HitTest(140, 128, TDrawSpec(), 128, 0);
    if (!hit) state.SkipWithError("the opaque half did not hit");
  }
  // Teardown runs in the reverse order of setup, and the card is reset as at the start.
  TRenderer::Release();
  SetAssetManager(nullptr);
  platform::SetHost(nullptr);
  platform::SetClock(nullptr);
  dx::ResetCard();
}
BENCHMARK(BM_PerPixelHitTest);

}  // namespace
