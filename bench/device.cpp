// The software display device alone on the typical frame (see pixmanframe.h), drawn the way the
// renderer draws: untransformed vertices through the 2-D orthographic projection with the
// half-pixel texel offset, linear filtering, clamped addressing, blend modes "normal" (source
// alpha, inverse source alpha) and "add" (source alpha, one). Each part is also timed alone,
// and the same list through pixman beside it.

#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/pixmanframe.h"
#include "platform/softdevice.h"

namespace {

using namespace platform::dx;
using benchframe::kHeight;
using benchframe::kWidth;

// Draws the benchmark frame through the software device as textured quads. DeviceFrame creates a
// display, an offscreen target the frame's size and a device on it, loads four textures and sets
// render state and projection once; each part sets its blend mode and sends quads through Draw,
// whose vertices use the Lv layout of position, reserved word, diffuse, specular and one texture
// coordinate pair. Frame runs the four parts inside one scene, while ScreenFill is only timed
// alone. One static DeviceFrame and one static PixmanFrame serve all their benchmarks, so state a
// part leaves carries into the next.
struct Lv {
  float x, y, z;
  uint32_t reserved, diffuse, specular;
  float u, v;
};

class DeviceFrame {
 public:
  DeviceFrame() {
    ResetCard();
    Display::Create(0, m_display);
    m_display->SetCooperativeLevel(kCoopNormal);
    SurfaceDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.pixelFormat = DescribeFormat(Format::X8R8G8B8);
    desc.caps = kCapsOffscreenPlain | kCaps3dDevice | kCapsSystemMemory;
    m_display->CreateSurface(desc, m_target);
    m_display->CreateDevice(0, m_target, m_device);
    // Each picture sits in the top-left of a larger texture, e.g. 100x200 in 128x256; Draw's u and
    // v (100/128 = 0.78125, 200/256 = 0.78125) sample only that corner.
    m_background = Texture(kWidth, kHeight, 1024, 1024, 0);
    m_layer = Texture(512, 512, 512, 512, 1);
    m_sprite = Texture(100, 200, 128, 256, 2);
    m_particle = Texture(24, 24, 32, 32, 3);

    m_device->SetRenderState(RenderState::Lighting, 0);
    m_device->SetRenderState(RenderState::CullMode, uint32_t(Cull::None));
    m_device->SetRenderState(RenderState::ZEnable, 0);
    // Alpha testing against 1 with greater-or-equal drops texels whose alpha is 0.
    m_device->SetRenderState(RenderState::AlphaTestEnable, 1);
    m_device->SetRenderState(RenderState::AlphaRef, 1);
    m_device->SetRenderState(RenderState::AlphaFunc, uint32_t(Compare::GreaterEqual));
    // Texture colour and alpha are multiplied by the vertex diffuse, so the diffuse tints;
    // particles use this for their own tint.
    m_device->SetTextureStageState(0, StageState::ColorOp, uint32_t(TexOp::Modulate));
    m_device->SetTextureStageState(0, StageState::ColorArg1, kTaTexture);
    m_device->SetTextureStageState(0, StageState::ColorArg2, kTaCurrent);
    m_device->SetTextureStageState(0, StageState::AlphaOp, uint32_t(TexOp::Modulate));
    m_device->SetTextureStageState(0, StageState::AlphaArg1, kTaTexture);
    m_device->SetTextureStageState(0, StageState::AlphaArg2, kTaCurrent);
    m_device->SetTextureStageState(0, StageState::AddressU, uint32_t(Address::Clamp));
    m_device->SetTextureStageState(0, StageState::AddressV, uint32_t(Address::Clamp));
    m_device->SetTextureStageState(0, StageState::MagFilter, uint32_t(MagFilter::Linear));
    m_device->SetTextureStageState(0, StageState::MinFilter, uint32_t(MinFilter::Linear));
    m_device->SetTextureStageState(0, StageState::MipFilter, uint32_t(MipFilter::Linear));
    float t = -0.5f;
    // With t = -0.5 the view spans 0.5 to kWidth + 0.5 across and runs downward from 0.5 to
    // kHeight + 0.5, so y grows down and everything shifts by half a pixel.
    Matrix p = OrthoOffCenterMatrix(-t, kWidth - t, kHeight - t, -t, 0.1f, 1000.0f);
    // The depth entries are overwritten so z passes through unchanged and w stays 1; the near and
    // far planes then have no effect.
    p[2][2] = 1, p[2][3] = 0, p[3][2] = 0, p[3][3] = 1;
    m_device->SetTransform(TransformType::Projection, p);
  }

  void Background() {
    // Blending off, so texels replace the target (alpha test still applies).
    Blend(false, false);
    Draw(m_background, 0, 0, kWidth, kHeight, float(kWidth) / 1024, float(kHeight) / 1024, 0xFFFFFFFF);
  }
  void Layer() {
    Blend(true, false);
    Draw(m_layer, 0, 0, kWidth, kHeight, 1, 1, 0xFFFFFFFF);
  }
  void Sprites() {
    Blend(true, false);
    for (int i = 0; i < benchframe::kSprites; ++i) {
      int x, y;
      benchframe::SpritePosition(i, x, y);
      Draw(m_sprite, float(x), float(y), 100, 200, 100.0f / 128, 200.0f / 256, 0xFFFFFFFF);
    }
  }
  void Particles() {
    // Additive: particles add source-alpha-weighted colour onto what is there.
    Blend(true, true);
    for (int i = 0; i < benchframe::kParticles; ++i) {
      float x, y;
      benchframe::ParticlePosition(i, x, y);
      Draw(m_particle, x, y, 24, 24, 24.0f / 32, 24.0f / 32, benchframe::ParticleTint(i));
    }
  }
  // The root screen's per-frame fill of the whole viewport: an untextured opaque quad.
  void ScreenFill() {
    Blend(false, false);
    m_device->SetTexture(0, nullptr);
    Lv quad[4] = {{0, 0, 0.1f, 0, 0xFF000000, 0xFF000000, 0, 0},
                  {kWidth, 0, 0.1f, 0, 0xFF000000, 0xFF000000, 0, 0},
                  {kWidth, kHeight, 0.1f, 0, 0xFF000000, 0xFF000000, 0, 0},
                  {0, kHeight, 0.1f, 0, 0xFF000000, 0xFF000000, 0, 0}};
    // Four vertices as a fan make two triangles covering the viewport.
    m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfLVertex, quad, 4);
  }
  void Frame() {
    m_device->BeginScene();
    Background();
    Layer();
    Sprites();
    Particles();
    m_device->EndScene();
  }
  void Begin() { m_device->BeginScene(); }
  void End() { m_device->EndScene(); }

 private:
  std::shared_ptr<Surface> Texture(int w, int h, uint32_t tw, uint32_t th, int kind) {
    std::vector<uint32_t> pixels = benchframe::Picture(w, h, kind);
    // The device takes straight (not premultiplied) colour.
    for (uint32_t& p : pixels) {
      // Skips a = 0 (no division by zero) and a = 255 (already straight); others are divided by
      // alpha: 0x80402010 becomes 0x807F3F1F, since 0x40 * 255 / 128 = 127.
      uint32_t a = p >> 24;
      if (a == 0 || a == 255) continue;
      uint32_t r = std::min(255u, ((p >> 16) & 255) * 255 / a), g = std::min(255u, ((p >> 8) & 255) * 255 / a),
               b = std::min(255u, (p & 255) * 255 / a);
      p = a << 24 | r << 16 | g << 8 | b;
    }
    Format f = Format::A8R8G8B8;
    std::shared_ptr<Surface> texture;
    CreateTexture(*m_device, kTextureNoMipMap, tw, th, f, texture);
    // Loads just the w by h picture into the texture's top-left corner, point filtered.
    LoadTextureFromMemory(*m_device, *texture, 0, pixels.data(), uint32_t(w), Rect{0, 0, w, h}, TextureFilter::Point);
    return texture;
  }
  void Blend(bool on, bool add) {
    m_device->SetRenderState(RenderState::AlphaBlendEnable, on ? 1 : 0);
    // The source factor is always source alpha; only the destination switches, inverse source
    // alpha for normal and one for add, and with blending off neither is used.
    m_device->SetRenderState(RenderState::SrcBlend, uint32_t(Blend::SrcAlpha));
    m_device->SetRenderState(RenderState::DestBlend, uint32_t(add ? Blend::One : Blend::InvSrcAlpha));
  }
  void Draw(const std::shared_ptr<Surface>& texture, float x, float y, float w, float h, float u, float v,
            uint32_t color) {
    m_device->SetTexture(0, texture);
    // Corners run clockwise from top-left, texture coordinates from 0 to u across and 0 to v down;
    // specular is fixed black.
    Lv quad[4] = {{x, y, 0.1f, 0, color, 0xFF000000, 0, 0},
                  {x + w, y, 0.1f, 0, color, 0xFF000000, u, 0},
                  {x + w, y + h, 0.1f, 0, color, 0xFF000000, u, v},
                  {x, y + h, 0.1f, 0, color, 0xFF000000, 0, v}};
    m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfLVertex, quad, 4);
  }

  std::shared_ptr<Display> m_display;
  std::shared_ptr<Surface> m_target;
  std::shared_ptr<Device> m_device;
  std::shared_ptr<Surface> m_background, m_layer, m_sprite, m_particle;
};

DeviceFrame& Frame() {
  // Built on the first call and kept, so display, textures and render state are shared by every
  // device benchmark.
  static DeviceFrame frame;
  return frame;
}

void BM_DeviceFrame(benchmark::State& state) {
  for (auto _ : state) Frame().Frame();
}
BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond);

template <void (DeviceFrame::*Part)()>
void BM_DevicePart(benchmark::State& state) {
  // One scene stays open around all iterations, so scene begin and end are not counted per pass
  // and every pass draws into that scene.
  Frame().Begin();
  for (auto _ : state) (Frame().*Part)();
  Frame().End();
}
BENCHMARK_TEMPLATE(BM_DevicePart, &DeviceFrame::Background)->Name("BM_DeviceBackground")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DevicePart, &DeviceFrame::Layer)->Name("BM_DeviceLayer")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DevicePart, &DeviceFrame::Sprites)->Name("BM_DeviceSprites")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DevicePart, &DeviceFrame::Particles)->Name("BM_DeviceParticles")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DevicePart, &DeviceFrame::ScreenFill)->Name("BM_DeviceScreenFill")->Unit(benchmark::kMillisecond);

benchframe::PixmanFrame& Peer() {
  static benchframe::PixmanFrame frame;
  return frame;
}

void BM_PixmanFrame(benchmark::State& state) {
  for (auto _ : state) Peer().Frame();
}
BENCHMARK(BM_PixmanFrame)->Unit(benchmark::kMillisecond);

template <void (benchframe::PixmanFrame::*Part)()>
void BM_PixmanPart(benchmark::State& state) {
  for (auto _ : state) (Peer().*Part)();
}
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Background)
    ->Name("BM_PixmanBackground")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Layer)
    ->Name("BM_PixmanLayer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Sprites)
    ->Name("BM_PixmanSprites")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PixmanPart, &benchframe::PixmanFrame::Particles)
    ->Name("BM_PixmanParticles")
    ->Unit(benchmark::kMillisecond);

}  // namespace
