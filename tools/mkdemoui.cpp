// mkdemoui: draws the pictures of the window demo page and writes them as PNGs.
//
//   mkdemoui <assets folder>
//
// Writes <folder>/ui/demo/: a black backdrop the size of the screen, a panel, three button states, the three slider
// rail parts (upright: a horizontal slider lays them on their side), a knob with its rollover, and an entry field.
#include "tests/support/imagewriters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Shader = std::function<uint32_t(uint32_t x, uint32_t y)>;

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Mixes two colours channel by channel, t in [0, 1].
uint32_t Mix(uint32_t from, uint32_t to, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float a = float((from >> shift) & 0xFF), b = float((to >> shift) & 0xFF);
    out |= uint32_t(std::lround(a + (b - a) * t)) << shift;
  }
  return out;
}

// Coverage of a rounded rectangle of the image's size at a pixel centre (1 inside, 0 outside,
// a one-pixel soft edge).
float RoundedCoverage(uint32_t x, uint32_t y, uint32_t width, uint32_t height, float radius) {
  float px = float(x) + 0.5f, py = float(y) + 0.5f;
  float cx = std::clamp(px, radius, float(width) - radius), cy = std::clamp(py, radius, float(height) - radius);
  float distance = std::hypot(px - cx, py - cy);
  return std::clamp(radius - distance + 0.5f, 0.0f, 1.0f);
}

// A vertical gradient in a rounded rectangle with a lighter rim.
Shader Box(uint32_t width, uint32_t height, float radius, uint32_t top, uint32_t bottom, uint32_t rim) {
  return [=](uint32_t x, uint32_t y) {
    float cover = RoundedCoverage(x, y, width, height, radius);
    if (cover <= 0) return 0u;
    float inner = RoundedCoverage(x, y, width, height, radius) *
                  (x >= 2 && y >= 2 && x + 2 < width && y + 2 < height ? 1.0f : 0.0f);
    uint32_t body = Mix(top, bottom, float(y) / float(std::max(height - 1, 1u)));
    uint32_t colour = inner > 0 ? body : rim;
    uint32_t alpha = uint32_t(std::lround(cover * float(colour >> 24)));
    return (colour & 0xFFFFFF) | alpha << 24;
  };
}

Shader Knob(uint32_t side, uint32_t centre, uint32_t edge) {
  return [=](uint32_t x, uint32_t y) {
    float r = float(side) / 2, dx = float(x) + 0.5f - r, dy = float(y) + 0.5f - r;
    float distance = std::hypot(dx, dy);
    float cover = std::clamp(r - distance, 0.0f, 1.0f);
    if (cover <= 0) return 0u;
    uint32_t colour = Mix(centre, edge, distance / r);
    return (colour & 0xFFFFFF) | uint32_t(std::lround(cover * 255)) << 24;
  };
}

bool Write(const std::filesystem::path& folder, const char* name, uint32_t width, uint32_t height,
           const Shader& shader) {
  std::string bytes = testsupport::WritePng(testsupport::RgbaPng(width, height, shader));
  std::ofstream out(folder / name, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "mkdemoui: cannot write %s\n", (folder / name).string().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemoui <assets folder>\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "ui" / "demo";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const uint32_t rim = Argb(255, 150, 170, 200);
  bool ok = true;
  // The page covers the whole screen: the screen is filled only while no page is over it, so
  // the panel's soft corners would otherwise blend again onto every earlier frame.
  ok &= Write(folder, "backdrop.png", 800, 600, [](uint32_t, uint32_t) { return Argb(255, 0, 0, 0); });
  ok &= Write(folder, "panel.png", 520, 400, Box(520, 400, 14, Argb(255, 28, 36, 58), Argb(255, 14, 18, 30), rim));
  ok &= Write(folder, "button_up.png", 160, 40, Box(160, 40, 10, Argb(255, 70, 96, 150), Argb(255, 40, 58, 98), rim));
  ok &= Write(folder, "button_over.png", 160, 40,
              Box(160, 40, 10, Argb(255, 96, 130, 196), Argb(255, 58, 84, 140), Argb(255, 220, 230, 255)));
  ok &= Write(folder, "button_down.png", 160, 40, Box(160, 40, 10, Argb(255, 34, 48, 84), Argb(255, 58, 82, 130), rim));
  ok &= Write(folder, "rail_top.png", 12, 6, Box(12, 12, 6, Argb(255, 90, 96, 110), Argb(255, 60, 64, 74), rim));
  ok &= Write(folder, "rail_mid.png", 12, 4, [&](uint32_t x, uint32_t) {
    return x < 1 || x > 10 ? rim : Mix(Argb(255, 90, 96, 110), Argb(255, 60, 64, 74), float(x) / 11);
  });
  ok &= Write(folder, "rail_bot.png", 12, 6, [&](uint32_t x, uint32_t y) {
    return Box(12, 12, 6, Argb(255, 90, 96, 110), Argb(255, 60, 64, 74), rim)(x, y + 6);
  });
  ok &= Write(folder, "knob.png", 24, 24, Knob(24, Argb(255, 240, 240, 250), Argb(255, 140, 150, 170)));
  ok &= Write(folder, "knob_over.png", 24, 24, Knob(24, Argb(255, 255, 250, 200), Argb(255, 220, 170, 60)));
  ok &= Write(folder, "field.png", 280, 36, Box(280, 36, 6, Argb(255, 8, 10, 16), Argb(255, 20, 24, 34), rim));
  return ok ? 0 : 1;
}
