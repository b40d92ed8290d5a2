// The typical frame drawn through TRenderer, the way windows and sprites draw it: an opaque
// 800x600 background, a 512x512 layer stretched to the screen with linear filtering, ten
// alpha-blended 100x200 sprites and 500 additive 24x24 particles, each a texture drawn from a
// TDrawSpec. Every part is also timed alone, and the same list and each part through pixman
// (bench/pixmanframe.h) beside them. Goals, on one core (taskset), with pixman in the same run:
// the frame within 1.5 times pixman's, each part within twice pixman's part.

#include <benchmark/benchmark.h>

#include "bench/pixmanframe.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/asset.h"
#include "render/drawspec.h"
#include "render/drawstate.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace dx = platform::dx;

// An RGBA PNG of the frame, to look at.
void WriteRgbaPng(const char* path, const uint32_t* pixels, int w, int h) {
  // Each PNG scanline starts with a zero byte, which selects no filtering for that row, followed
  // by four bytes per pixel.
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < w; ++x) {
      uint32_t c = pixels[y * w + x];
      // The pixel is read as 0xAARRGGBB and written in R, G, B, A order. For example, 0x80FF0000
      // gives the bytes FF 00 00 80.
      raw += {char(c >> 16), char(c >> 8), char(c), char(c >> 24)};
    }
  }
  // compressBound is the largest size compress can produce, so the buffer is big enough. compress
  // then stores the real length in size, and resize trims the string to it.
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(size);
  auto be32 = [](std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // A PNG chunk is the big-endian length of its data, then the four-byte type and the data, then a
  // CRC-32 computed over the type and data together.
  auto chunk = [&](const char* type, const std::string& data) {
    be32(png, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string header;
  be32(header, uint32_t(w));
  be32(header, uint32_t(h));
  // The length is given explicitly because the literal contains NUL bytes. The fields are bit
  // depth 8, colour type 6 (RGBA), and zero for compression, filter and interlace.
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", z);
  // IEND carries no data, so its length field is 0 and its CRC covers only the type.
  chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}
using benchframe::kHeight;
using benchframe::kWidth;

class RendererFrame {
 public:
  // Setup order follows the dependencies. The host is installed before the window is created on
  // it. The render target surface exists before the device, which is created from it.
  RendererFrame() {
    dx::ResetCard();
    platform::SetHost(&m_host);
    m_host.CreateMainWindow("bench", kWidth, kHeight);
    SetAssetManager(&m_assets);
    m_renderer = TRenderer::Get();
    TPlatformDataState& s = TPlatformData::Get()->State();
    dx::Display::Create(0, s.directDraw);
    s.directDraw->SetCooperativeLevel(dx::kCoopNormal);
    dx::SurfaceDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.pixelFormat = dx::DescribeFormat(dx::Format::X8R8G8B8);
    desc.caps = dx::kCapsOffscreenPlain | dx::kCaps3dDevice;
    s.directDraw->CreateSurface(desc, s.renderTarget);
    s.directDraw->CreateDevice(0, s.renderTarget, s.device);
    // The same display object is stored both as directDraw and as direct3d.
    s.direct3d = s.directDraw;
    s.viewport = s.screenRect = s.clipRect = TRect(0, 0, kWidth, kHeight);
    s.bitDepth = 32;
    s.displayReady = true;
    // An alpha test against reference 1 with GreaterEqual lets through only pixels with alpha of
    // at least 1, so fully transparent texels are never written.
    s.device->SetRenderState(dx::RenderState::AlphaTestEnable, 1);
    s.device->SetRenderState(dx::RenderState::AlphaRef, 1);
    s.device->SetRenderState(dx::RenderState::AlphaFunc, uint32_t(dx::Compare::GreaterEqual));
    s.device->SetTextureStageState(0, dx::StageState::ColorArg2, dx::kTaCurrent);
    s.device->SetTextureStageState(0, dx::StageState::AlphaArg2, dx::kTaCurrent);
    // One clip rectangle covering the whole target is pushed once and serves every frame drawn
    // later.
    m_renderer->PushClipRect(TRect(0, 0, kWidth, kHeight));

    // The kind argument (0 to 3) chooses which benchframe::Picture fills the texture. Only the
    // background is created without alpha.
    m_background = Texture(kWidth, kHeight, 0, false);
    m_layer = Texture(512, 512, 1, true);
    m_sprite = Texture(100, 200, 2, true);
    m_particle = Texture(24, 24, 3, true);
  }
  // Teardown runs in reverse of setup: the textures go first, then the renderer, then the asset
  // manager and the host.
  ~RendererFrame() {
    m_background.reset();
    m_layer.reset();
    m_sprite.reset();
    m_particle.reset();
    TRenderer::Release();
    SetAssetManager(nullptr);
    platform::SetHost(nullptr);
  }
  // Copying is deleted because a copy's destructor would release the renderer and clear the host
  // and asset manager while the original still uses them.
  RendererFrame(const RendererFrame&) = delete;
  RendererFrame& operator=(const RendererFrame&) = delete;

  void Background() {
    // The spec position is the texture's centre. Half the target size therefore places the
    // background exactly over the screen.
    TDrawSpec spec(TVec2(kWidth / 2.0f, kHeight / 2.0f), 1, 1, 0);
    spec.blendMode = kBlendOpaque;
    m_background->Draw(spec);
  }
  void Layer() {
    TDrawSpec spec(TVec2(kWidth / 2.0f, kHeight / 2.0f), 1, 1, 0);
    // The layer is scaled by 800/512 = 1.5625 across and 600/512 = 1.171875 down, so the 512x512
    // texture covers the screen around its centre.
    spec.transform.Scale(kWidth / 512.0f, kHeight / 512.0f);
    spec.blendMode = kBlendNormal;
    m_layer->Draw(spec);
  }
  void Sprites() {
    for (int i = 0; i < benchframe::kSprites; ++i) {
      int x, y;
      benchframe::SpritePosition(i, x, y);
      // SpritePosition gives the top-left corner, and adding half of 100x200 moves it to the
      // centre. A sprite at (0, 0) is drawn centred at (50, 100).
      TDrawSpec spec(TVec2(float(x) + 50, float(y) + 100), 1, 1, 0);
      spec.blendMode = kBlendNormal;
      m_sprite->Draw(spec);
    }
  }
  void Particles() {
    for (int i = 0; i < benchframe::kParticles; ++i) {
      float x, y;
      benchframe::ParticlePosition(i, x, y);
      uint32_t tint = benchframe::ParticleTint(i);
      TDrawSpec spec(TVec2(x + 12, y + 12), 1, 1, 0);
      // The tint's low three bytes become red, green and blue in the range 0 to 1; alpha is always
      // 1. For example, 0xFF8000 becomes (1, 0.502, 0, 1).
      spec.color = TColor(float((tint >> 16) & 255) / 255, float((tint >> 8) & 255) / 255, float(tint & 255) / 255, 1);
      spec.blendMode = kBlendAdd;
      m_particle->Draw(spec);
    }
  }

  void SavePng(const char* path) {
    dx::Surface& back = *TPlatformData::Get()->State().renderTarget;
    dx::LockedRect locked;
    // If the lock fails, no file is written.
    if (back.Lock(nullptr, locked) != dx::Result::Ok) return;
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels[size_t(y) * kWidth + size_t(x)] =
            static_cast<const uint32_t*>(locked.bits)[size_t(y) * size_t(locked.pitch / 4) + size_t(x)] | 0xFF000000u;
    back.Unlock();
    WriteRgbaPng(path, pixels.data(), kWidth, kHeight);
  }

  // One frame around a part: the frame and 2-D block, linear filtering, as windows draw.
  template <typename Part>
  void Draw(Part part) {
    // Begin and end calls nest: BeginDraw, then Begin2d, then End2d, then EndDraw. The filter is
    // set inside the 2-D block before the part draws.
    m_renderer->BeginDraw(false);
    m_renderer->Begin2d();
    m_renderer->SetTextureFilter(kFilterLinear);
    part();
    m_renderer->End2d();
    m_renderer->EndDraw(false);
  }
  void Frame() {
    Draw([this] {
      // Parts are drawn back to front: the opaque background first, then each blended layer on top
      // of what is already there.
      Background();
      Layer();
      Sprites();
      Particles();
    });
  }

 private:
  // The texture's pitch is counted in pixels, because it is added to a uint32_t pointer. That
  // pitch can exceed w, so rows are copied one at a time. If creation or the lock fails, the
  // texture is returned unfilled or null.
  std::shared_ptr<TTexture> Texture(int w, int h, int kind, bool alpha) {
    auto texture = TTexture::CreateRenderTarget(uint32_t(w), uint32_t(h), alpha);
    std::vector<uint32_t> picture = benchframe::Picture(w, h, kind);
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    if (texture && texture->Lock(pixels, pitch)) {
      for (int y = 0; y < h; ++y)
        std::memcpy(pixels + size_t(y) * pitch, &picture[size_t(y) * size_t(w)], size_t(w) * 4);
      texture->Unlock();
    }
    return texture;
  }

  platform::ScriptedHost m_host;
  TAssetManager m_assets;
  TRenderer* m_renderer = nullptr;
  std::shared_ptr<TTexture> m_background, m_layer, m_sprite, m_particle;
};

void BM_RendererFrame(benchmark::State& state) {
  // Setup happens once, outside the loop, so only the drawing is timed.
  RendererFrame frame;
  for (auto _ : state) frame.Frame();
  // MG_FRAME_PNG=<file> keeps the last frame, to look at.
  if (const char* path = std::getenv("MG_FRAME_PNG")) frame.SavePng(path);
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond);

template <void (RendererFrame::*Part)()>
void BM_RendererPart(benchmark::State& state) {
  RendererFrame frame;
  // Each part is wrapped in a complete frame, so a part's time includes the cost of beginning and
  // ending the frame.
  for (auto _ : state) frame.Draw([&] { (frame.*Part)(); });
}
BENCHMARK_TEMPLATE(BM_RendererPart, &RendererFrame::Background)
    ->Name("BM_RendererBackground")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RendererPart, &RendererFrame::Layer)->Name("BM_RendererLayer")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RendererPart, &RendererFrame::Sprites)->Name("BM_RendererSprites")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RendererPart, &RendererFrame::Particles)
    ->Name("BM_RendererParticles")
    ->Unit(benchmark::kMillisecond);

void BM_PixmanFrame(benchmark::State& state) {
  benchframe::PixmanFrame frame;
  for (auto _ : state) frame.Frame();
}
BENCHMARK(BM_PixmanFrame)->Name("BM_RendererYardstickPixmanFrame")->Unit(benchmark::kMillisecond);

// Each part through pixman alone, beside our own part above.
template <void (benchframe::PixmanFrame::*Part)()>
void BM_PixmanPart(benchmark::State& state) {
  benchframe::PixmanFrame frame;
  // The pixman parts are called directly, with no frame around them.
  for (auto _ : state) (frame.*Part)();
}
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Background)
    ->Name("BM_RendererYardstickPixmanBackground")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Layer)
    ->Name("BM_RendererYardstickPixmanLayer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Sprites)
    ->Name("BM_RendererYardstickPixmanSprites")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Particles)
    ->Name("BM_RendererYardstickPixmanParticles")
    ->Unit(benchmark::kMillisecond);

}  // namespace
