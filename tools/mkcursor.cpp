// mkcursor: draws the default mouse cursor and writes it as a PNG.
//
//   mkcursor <assets folder>
//
// Writes <folder>/__systemcursor__.png: a 32 x 32 arrow, tip at (0, 0) so a hot spot of (0, 0)
// points with it, black rim, white body and a soft shadow down and to the right.
#include "core/vfs.h"
#include "tests/support/imagewriters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr uint32_t kSide = 32;
constexpr float kRimWidth = 1.0f;
constexpr int kShadowOffset = 2;
constexpr uint32_t kRim = 0xFF000000, kBody = 0xFFFFFFFF, kShadow = 0x50000000, kClear = 0x00000000;

struct Point {
  float x, y;
};

// From the tip: down the left side, out to the tail, back up to the right-hand barb.
constexpr Point kArrow[] = {{0, 0}, {0, 21}, {5, 16.5f}, {8.5f, 25}, {12.5f, 23.2f}, {9.2f, 15}, {15.5f, 15}};
constexpr int kCorners = int(sizeof kArrow / sizeof kArrow[0]);

bool Inside(float x, float y) {
  bool in = false;
  for (int i = 0, j = kCorners - 1; i < kCorners; j = i++) {
    const Point &a = kArrow[i], &b = kArrow[j];
    if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
  }
  return in;
}

float DistanceToEdge(float x, float y) {
  float best = 1e9f;
  for (int i = 0, j = kCorners - 1; i < kCorners; j = i++) {
    const Point &a = kArrow[i], &b = kArrow[j];
    float dx = b.x - a.x, dy = b.y - a.y;
    float t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
  }
  return best;
}

// Sampled at pixel centres, so the tip pixel (0, 0) is part of the rim.
uint32_t Colour(uint32_t px, uint32_t py) {
  float x = float(px) + 0.5f, y = float(py) + 0.5f;
  if (Inside(x, y)) return DistanceToEdge(x, y) < kRimWidth ? kRim : kBody;
  return Inside(x - kShadowOffset, y - kShadowOffset) ? kShadow : kClear;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkcursor <assets folder>\n");
    return 2;
  }
  std::filesystem::path path = std::filesystem::path(argv[1]) / kSystemCursorName;
  std::string bytes = testsupport::WritePng(testsupport::RgbaPng(kSide, kSide, Colour));
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out || bytes.empty()) {
    std::fprintf(stderr, "mkcursor: cannot write %s\n", path.string().c_str());
    return 1;
  }
  return 0;
}
