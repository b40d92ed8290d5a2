#pragma once
// The typical 800x600 frame drawn through pixman, as a yardstick for our own rasteriser: an
// opaque background, a 512x512 layer stretched over the screen with bilinear filtering, ten
// alpha-blended 100x200 sprites and 500 additive 24x24 particles. Images are premultiplied, so
// OVER is "source alpha, inverse source alpha" and ADD is "source alpha, one".

#include <pixman.h>

#include <cstdint>
#include <vector>

namespace benchframe {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kSprites = 10, kParticles = 500;

// Where sprite i and particle i go: shared with the device benchmark so both draw the same list.
inline void SpritePosition(int i, int& x, int& y) {
  x = 20 + (i * 73) % (kWidth - 140);
  y = 30 + (i * 41) % (kHeight - 240);
}
inline void ParticlePosition(int i, float& x, float& y) {
  x = float((i * 37) % (kWidth - 24)) + 0.25f * float(i % 4);
  y = float((i * 91) % (kHeight - 24)) + 0.5f * float(i % 2);
}
inline uint32_t ParticleTint(int i) { return 0xFF000000u | uint32_t((i * 0x3A7F1) & 0xFFFFFF); }

// Test pictures, premultiplied A8R8G8B8.
inline std::vector<uint32_t> Picture(int w, int h, int kind) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t a = 255, r = uint32_t(x * 255 / w), g = uint32_t(y * 255 / h), b = uint32_t((x ^ y) & 255);
      if (kind == 1) a = uint32_t(((x / 32 + y / 32) & 1) ? 255 : 96);  // layer: patches of see-through
      if (kind == 2) {                                                  // sprite: an opaque oval, soft edge
        float dx = (x - w / 2.0f) / (w / 2.0f), dy = (y - h / 2.0f) / (h / 2.0f);
        float d = dx * dx + dy * dy;
        a = d < 0.8f ? 255u : d < 1.0f ? uint32_t((1.0f - d) * 5 * 255) : 0u;
      }
      if (kind == 3) {  // particle: a round glow
        float dx = (x - 11.5f) / 12.0f, dy = (y - 11.5f) / 12.0f;
        float d = 1.0f - (dx * dx + dy * dy);
        a = d > 0 ? uint32_t(d * 255) : 0u;
        r = g = b = 255;
      }
      r = r * a / 255, g = g * a / 255, b = b * a / 255;
      p[size_t(y) * size_t(w) + size_t(x)] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return p;
}

class PixmanFrame {
 public:
  PixmanFrame()
      : m_screenPixels(size_t(kWidth) * kHeight),
        m_backgroundPixels(Picture(kWidth, kHeight, 0)),
        m_layerPixels(Picture(512, 512, 1)),
        m_spritePixels(Picture(100, 200, 2)),
        m_particlePixels(Picture(24, 24, 3)) {
    m_screen = Make(m_screenPixels, kWidth, kHeight, PIXMAN_x8r8g8b8);
    m_background = Make(m_backgroundPixels, kWidth, kHeight, PIXMAN_x8r8g8b8);
    m_layer = Make(m_layerPixels, 512, 512, PIXMAN_a8r8g8b8);
    m_sprite = Make(m_spritePixels, 100, 200, PIXMAN_a8r8g8b8);
    m_particle = Make(m_particlePixels, 24, 24, PIXMAN_a8r8g8b8);
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(512.0 / kWidth),
                                pixman_double_to_fixed(512.0 / kHeight));
    pixman_image_set_transform(m_layer, &scale);
    pixman_image_set_filter(m_layer, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_filter(m_particle, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  ~PixmanFrame() {
    for (pixman_image_t* i : {m_screen, m_background, m_layer, m_sprite, m_particle}) pixman_image_unref(i);
  }
  PixmanFrame(const PixmanFrame&) = delete;
  PixmanFrame& operator=(const PixmanFrame&) = delete;

  void Background() {
    pixman_image_composite32(PIXMAN_OP_SRC, m_background, nullptr, m_screen, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  }
  void Layer() {
    pixman_image_composite32(PIXMAN_OP_OVER, m_layer, nullptr, m_screen, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  }
  void Sprites() {
    for (int i = 0; i < kSprites; ++i) {
      int x, y;
      SpritePosition(i, x, y);
      pixman_image_composite32(PIXMAN_OP_OVER, m_sprite, nullptr, m_screen, 0, 0, 0, 0, x, y, 100, 200);
    }
  }
  // Tinted by a solid mask; positions rounded, since pixman places images on whole pixels.
  void Particles() {
    for (int i = 0; i < kParticles; ++i) {
      float fx, fy;
      ParticlePosition(i, fx, fy);
      uint32_t t = ParticleTint(i);
      pixman_color_t c{uint16_t(((t >> 16) & 255) * 257), uint16_t(((t >> 8) & 255) * 257), uint16_t((t & 255) * 257),
                       0xFFFF};
      pixman_image_t* tint = pixman_image_create_solid_fill(&c);
      pixman_image_set_component_alpha(tint, 1);
      pixman_image_composite32(PIXMAN_OP_ADD, m_particle, tint, m_screen, 0, 0, 0, 0, int(fx + 0.5f), int(fy + 0.5f),
                               24, 24);
      pixman_image_unref(tint);
    }
  }
  void Frame() {
    Background();
    Layer();
    Sprites();
    Particles();
  }
  const uint32_t* Pixels() const { return m_screenPixels.data(); }

 private:
  static pixman_image_t* Make(std::vector<uint32_t>& pixels, int w, int h, pixman_format_code_t format) {
    return pixman_image_create_bits(format, w, h, pixels.data(), w * 4);
  }
  std::vector<uint32_t> m_screenPixels, m_backgroundPixels, m_layerPixels, m_spritePixels, m_particlePixels;
  pixman_image_t *m_screen, *m_background, *m_layer, *m_sprite, *m_particle;
};

}  // namespace benchframe
