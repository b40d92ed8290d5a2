// mkdemo: paints, composes and writes every picture, animation sheet, sound and walk-mesh
// description of the demo game, all procedural.
//
//   mkdemo <assets folder>
//
// Writes under <folder>: quest/ (the rooms' art, the HUD atlas, item icons, party script is
// hand-written beside them), cursor/ (the pointer images), audio/ (music, click sounds, voice
// lines). The walk meshes come out as mkwalk descriptions (".walk"); turn each into its
// ".dverts"/".dmesh" pair with `mkwalk <x>.walk <x>`.
//
// Everything is small on purpose: pictures are JPEG where nothing shows through them, PNG with
// flat areas elsewhere, and sounds are short mono clips at low rates.
#include "tests/support/imagewriters.h"
#include "tools/audiowriter.h"
#include "tools/walkwriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr float kPi = 3.14159265f;

// ---- painting ------------------------------------------------------------------------------

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

Rgba Rgb(float r, float g, float b, float a = 255) { return {r, g, b, a}; }

Rgba Mix(const Rgba& p, const Rgba& q, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

Rgba Shade(const Rgba& c, float factor) { return {c.r * factor, c.g * factor, c.b * factor, c.a}; }

// A repeatable hash of a lattice point, in [0, 1).
float Hash(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 0xFFFFFF) / float(0x1000000);
}

// Smooth value noise with lattice cells of the given size, in [0, 1).
float Noise(float x, float y, float cell, uint32_t seed) {
  float fx = x / cell, fy = y / cell;
  int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  float tx = fx - float(ix), ty = fy - float(iy);
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  float a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed), c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

class Canvas {
 public:
  Canvas(int width, int height, Rgba fill = Rgba()) : m_w(width), m_h(height), m_px(size_t(width * height), fill) {}
  int W() const { return m_w; }
  int H() const { return m_h; }
  Rgba& At(int x, int y) { return m_px[size_t(y * m_w + x)]; }
  const Rgba& At(int x, int y) const { return m_px[size_t(y * m_w + x)]; }

  // Paints c over the pixel with coverage in [0, 1] (source over).
  void Blend(int x, int y, const Rgba& c, float cover) {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h || cover <= 0) return;
    Rgba& d = At(x, y);
    float sa = std::clamp(c.a / 255 * cover, 0.0f, 1.0f), da = d.a / 255;
    float oa = sa + da * (1 - sa);
    if (oa <= 0) {
      d = Rgba();
      return;
    }
    d.r = (c.r * sa + d.r * da * (1 - sa)) / oa;
    d.g = (c.g * sa + d.g * da * (1 - sa)) / oa;
    d.b = (c.b * sa + d.b * da * (1 - sa)) / oa;
    d.a = oa * 255;
  }
  // Every pixel whose centre lies within the bounds gets the shader's colour at the coverage
  // that the signed distance (negative inside) gives it: a one-pixel soft edge.
  void Shape(float x0, float y0, float x1, float y1, const std::function<float(float, float)>& distance,
             const std::function<Rgba(float, float)>& colour) {
    int ix0 = std::max(0, int(std::floor(x0)) - 1), iy0 = std::max(0, int(std::floor(y0)) - 1);
    int ix1 = std::min(m_w - 1, int(std::ceil(x1)) + 1), iy1 = std::min(m_h - 1, int(std::ceil(y1)) + 1);
    for (int y = iy0; y <= iy1; ++y)
      for (int x = ix0; x <= ix1; ++x) {
        float px = float(x) + 0.5f, py = float(y) + 0.5f;
        float cover = std::clamp(0.5f - distance(px, py), 0.0f, 1.0f);
        if (cover > 0) Blend(x, y, colour(px, py), cover);
      }
  }
  void Ellipse(float cx, float cy, float rx, float ry, const Rgba& c) {
    Ellipse(cx, cy, rx, ry, [c](float, float) { return c; });
  }
  void Ellipse(float cx, float cy, float rx, float ry, const std::function<Rgba(float, float)>& colour) {
    Shape(
        cx - rx, cy - ry, cx + rx, cy + ry,
        [=](float x, float y) {
          float dx = (x - cx) / rx, dy = (y - cy) / ry;
          return (std::sqrt(dx * dx + dy * dy) - 1) * std::min(rx, ry);
        },
        colour);
  }
  void Rect(float x0, float y0, float x1, float y1, const Rgba& c) {
    Rect(x0, y0, x1, y1, [c](float, float) { return c; });
  }
  void Rect(float x0, float y0, float x1, float y1, const std::function<Rgba(float, float)>& colour) {
    Shape(
        x0, y0, x1, y1, [=](float x, float y) { return std::max(std::max(x0 - x, x - x1), std::max(y0 - y, y - y1)); },
        colour);
  }
  // A round-ended stroke from a to b.
  void Line(float ax, float ay, float bx, float by, float width, const Rgba& c) {
    float r = width / 2;
    Shape(
        std::min(ax, bx) - r, std::min(ay, by) - r, std::max(ax, bx) + r, std::max(ay, by) + r,
        [=](float x, float y) {
          float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
          float t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
          return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - r;
        },
        [c](float, float) { return c; });
  }
  void Polygon(const std::vector<std::pair<float, float>>& points, const Rgba& c) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const auto& [x, y] : points) {
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    Shape(
        x0, y0, x1, y1,
        [&points](float x, float y) {
          bool in = false;
          float best = 1e9f;
          for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            auto [ax, ay] = points[i];
            auto [bx, by] = points[j];
            if ((ay > y) != (by > y) && x < ax + (y - ay) * (bx - ax) / (by - ay)) in = !in;
            float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
            float t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
            best = std::min(best, std::hypot(x - (ax + t * dx), y - (ay + t * dy)));
          }
          return in ? -best : best;
        },
        [c](float, float) { return c; });
  }
  // Copies another canvas in at (x, y), blending.
  void Paste(const Canvas& from, int x, int y) {
    for (int j = 0; j < from.H(); ++j)
      for (int i = 0; i < from.W(); ++i) Blend(x + i, y + j, from.At(i, j), 1);
  }
  Canvas Crop(int x, int y, int w, int h) const {
    Canvas out(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.At(i, j) = At(x + i, y + j);
    return out;
  }
  uint32_t Argb(int x, int y) const {
    const Rgba& c = At(x, y);
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))); };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
  }

 private:
  int m_w, m_h;
  std::vector<Rgba> m_px;
};

// ---- writing -------------------------------------------------------------------------------

bool g_ok = true;
fs::path g_root;

void Save(const std::string& name, const std::string& bytes) {
  fs::path path = g_root / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out || bytes.empty()) {
    std::fprintf(stderr, "mkdemo: cannot write %s\n", path.string().c_str());
    g_ok = false;
  }
}

void SavePng(const std::string& name, const Canvas& c) {
  Save(name, testsupport::WritePng(testsupport::RgbaPng(
                 uint32_t(c.W()), uint32_t(c.H()), [&](uint32_t x, uint32_t y) { return c.Argb(int(x), int(y)); })));
}

void SaveJpeg(const std::string& name, const Canvas& c, int quality) {
  std::vector<uint8_t> samples;
  samples.reserve(size_t(c.W() * c.H() * 3));
  for (int y = 0; y < c.H(); ++y)
    for (int x = 0; x < c.W(); ++x) {
      uint32_t argb = c.Argb(x, y);
      samples.push_back(uint8_t(argb >> 16));
      samples.push_back(uint8_t(argb >> 8));
      samples.push_back(uint8_t(argb));
    }
  Save(name, testsupport::WriteJpeg(uint32_t(c.W()), uint32_t(c.H()), 3, samples, quality));
}

// ---- the meadow --------------------------------------------------------------------------

constexpr int kMeadowW = 1600, kMeadowH = 600;
// The pond's water; the walk mesh leaves out the cells around it.
constexpr float kPondX = 718, kPondY = 440, kPondRx = 150, kPondRy = 24;
// The wall with the gate, and the lane behind it.
constexpr float kWallX0 = 1430, kWallX1 = 1470, kGateY0 = 385, kGateY1 = 470;

// A tree of w x h drawn with a margin of kTreeMargin on each side and above, so that no crown
// reaches the picture's edge (the room's picture would show it cut off by a straight line).
constexpr int kTreeMargin = 30;

Canvas Tree(int w, int h, uint32_t seed) {
  const float m = float(kTreeMargin);
  Canvas c(w + 2 * kTreeMargin, h + kTreeMargin);
  c.Rect(m + float(w) / 2 - 7, m + float(h) * 0.55f, m + float(w) / 2 + 7, m + float(h), Rgb(90, 62, 40));
  for (int i = 0; i < 7; ++i) {
    float cx = float(w) * (0.25f + 0.5f * Hash(i, 1, seed)), cy = float(h) * (0.22f + 0.3f * Hash(i, 2, seed));
    float r = float(w) * (0.2f + 0.12f * Hash(i, 3, seed));
    c.Ellipse(m + cx, m + cy, r, r * 0.9f, Rgb(40 + 20 * Hash(i, 4, seed), 95 + 25 * Hash(i, 5, seed), 45));
  }
  return c;
}

void Meadow() {
  Canvas bg(kMeadowW, kMeadowH);
  const Rgba skyTop = Rgb(120, 172, 230), skyLow = Rgb(214, 230, 242);
  const Rgba hill = Rgb(96, 140, 96), grassFar = Rgb(118, 172, 74), grassNear = Rgb(74, 132, 46);
  for (int y = 0; y < kMeadowH; ++y)
    for (int x = 0; x < kMeadowW; ++x) {
      float fx = float(x), fy = float(y);
      float hillTop = 292 + 24 * std::sin(fx / 170) + 14 * std::sin(fx / 61 + 1);
      float grassTop = 340 + 8 * std::sin(fx / 230);
      Rgba c;
      if (fy < hillTop)
        c = Mix(skyTop, skyLow, fy / 300);
      else if (fy < grassTop)
        c = Shade(hill, 0.92f + 0.08f * Noise(fx, fy, 24, 3));
      else
        c = Shade(Mix(grassFar, grassNear, (fy - grassTop) / 260), 0.9f + 0.1f * Noise(fx, fy, 18, 7));
      bg.At(x, y) = c;
    }
  // Clouds, then trees along the far edge of the grass.
  for (int i = 0; i < 6; ++i) {
    float cx = 120 + 270 * float(i) + 60 * Hash(i, 0, 11), cy = 70 + 60 * Hash(i, 1, 11);
    for (int k = 0; k < 4; ++k)
      bg.Ellipse(cx + 28 * float(k) - 40, cy + 6 * std::sin(float(k)), 34, 18, Rgb(250, 252, 255, 220));
  }
  const int treeX[] = {60, 300, 520, 1020, 1180, 1330};
  for (int i = 0; i < 6; ++i)
    bg.Paste(Tree(110, 150, uint32_t(i + 1)), treeX[i] - kTreeMargin, 205 - kTreeMargin + int(20 * Hash(i, 9, 5)));
  // The pond: a muddy rim, the water darkening toward the middle, a few glints and reeds.
  bg.Ellipse(kPondX, kPondY, kPondRx + 9, kPondRy + 7, Rgb(88, 96, 58));
  bg.Ellipse(kPondX, kPondY, kPondRx, kPondRy, [](float x, float y) {
    float dx = (x - kPondX) / kPondRx, dy = (y - kPondY) / kPondRy;
    return Mix(Rgb(92, 150, 196), Rgb(42, 86, 138), 1 - std::sqrt(dx * dx + dy * dy));
  });
  for (int i = 0; i < 5; ++i) {
    float x = kPondX - 90 + 40 * float(i), y = kPondY - 10 + 12 * Hash(i, 4, 2);
    bg.Line(x, y, x + 22, y, 2, Rgb(200, 225, 245, 180));
  }
  for (int i = 0; i < 14; ++i) {
    float x = kPondX - kPondRx - 4 + (i < 7 ? 0 : 2 * kPondRx) + 8 * float(i % 7) * (i < 7 ? 1 : -1);
    float top = kPondY - 36 - 14 * Hash(i, 3, 4);
    bg.Line(x, kPondY + 8, x + 3 * (Hash(i, 6, 4) - 0.5f), top, 2, Rgb(70, 110, 40));
    if (i % 3 == 0) bg.Ellipse(x, top + 6, 2.5f, 6, Rgb(110, 70, 40));
  }
  // The wall that crosses the meadow, a gap where the gate stands, and the lane behind it
  // with the hatch down to the cellar.
  for (int y = 300; y < kMeadowH; ++y)
    for (int x = int(kWallX1); x < kMeadowW; ++x) {
      if (y < 340 + 8 * std::sin(float(x) / 230)) continue;
      bg.At(x, y) = Shade(Rgb(150, 126, 90), 0.9f + 0.1f * Noise(float(x), float(y), 10, 21));
    }
  bg.Rect(kWallX0, 300, kWallX1, kMeadowH, Rgb(86, 84, 76));
  bg.Rect(kWallX0 - 2, kGateY0, kWallX1 + 2, kGateY1, Rgb(150, 126, 90));
  for (int row = 0; row < 15; ++row) {
    float y0 = 300 + 20 * float(row);
    if (y0 >= kGateY0 - 20 && y0 < kGateY1) continue;
    for (int col = 0; col < 3; ++col) {
      float x0 = kWallX0 + (row % 2 ? 20 * float(col) - 10 : 20 * float(col));
      float shade = 0.8f + 0.2f * Hash(row, col, 8);
      bg.Rect(std::max(x0, kWallX0) + 1, y0 + 1, std::min(x0 + 20, kWallX1) - 1, y0 + 19,
              Shade(Rgb(160, 160, 150), shade));
    }
  }
  bg.Rect(1500, 396, 1580, 438, Rgb(60, 40, 24));
  for (int i = 0; i < 4; ++i) bg.Rect(1503 + 19 * float(i), 399, 1519 + 19 * float(i), 435, Rgb(126, 86, 50));
  bg.Rect(1536, 414, 1546, 420, Rgb(40, 40, 40));
  SaveJpeg("quest/meadow/meadow.jpg", bg, 72);

  // The gate, closed: planks on two rails; open: its edge against the wall, swung back.
  Canvas closed(40, 100);
  for (int i = 0; i < 4; ++i)
    closed.Rect(1 + 10 * float(i), 2, 9 + 10 * float(i), 99, Shade(Rgb(136, 92, 52), 0.85f + 0.15f * Hash(i, 0, 1)));
  closed.Rect(0, 18, 40, 28, Rgb(100, 66, 36));
  closed.Rect(0, 70, 40, 80, Rgb(100, 66, 36));
  closed.Ellipse(33, 50, 3, 3, Rgb(50, 50, 50));
  SavePng("quest/meadow/gate_closed.png", closed);
  Canvas open(40, 100);
  open.Rect(0, 2, 7, 99, Rgb(100, 66, 36));
  open.Rect(1, 4, 6, 97, Rgb(136, 92, 52));
  SavePng("quest/meadow/gate_open.png", open);

  // The key: a ring, a shaft and two teeth, gold with a darker rim.
  Canvas key(28, 14);
  key.Ellipse(6, 7, 5.5f, 5.5f, Rgb(150, 110, 20));
  key.Ellipse(6, 7, 4, 4, Rgb(240, 200, 70));
  key.Ellipse(6, 7, 2, 2, Rgba());
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 28; ++x)
      if (std::hypot(float(x) + 0.5f - 6, float(y) + 0.5f - 7) < 2) key.At(x, y) = Rgba();
  key.Rect(11, 5.5f, 27, 8.5f, Rgb(230, 190, 60));
  key.Rect(21, 8.5f, 23.5f, 12.5f, Rgb(220, 180, 50));
  key.Rect(25, 8.5f, 27, 11, Rgb(220, 180, 50));
  SavePng("quest/meadow/key.png", key);

  // The key's sparkle: a soft four-pointed star.
  Canvas spark(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      float dx = std::fabs(float(x) + 0.5f - 8), dy = std::fabs(float(y) + 0.5f - 8);
      float glow = std::max(0.0f, 1 - std::hypot(dx, dy) / 8);
      float rays = std::max(0.0f, 1 - std::min(dx, dy) / 1.5f) * std::max(0.0f, 1 - std::max(dx, dy) / 8);
      float a = std::clamp(glow * glow + rays, 0.0f, 1.0f);
      spark.At(x, y) = Rgb(255, 250, 220, 255 * a);
    }
  SavePng("quest/meadow/spark.png", spark);
}

// ---- the heron ---------------------------------------------------------------------------

constexpr int kHeronW = 64, kHeronH = 120;

// pose 0 stands, 1 dips its head, 2 opens its beak.
Canvas Heron(int pose) {
  Canvas c(kHeronW, kHeronH);
  const Rgba grey = Rgb(150, 164, 182), dark = Rgb(70, 80, 96), legs = Rgb(200, 170, 90);
  c.Line(28, 80, 26, 118, 2.5f, legs);
  c.Line(36, 80, 38, 118, 2.5f, legs);
  c.Line(20, 118, 32, 118, 2, legs);
  c.Line(34, 118, 46, 118, 2, legs);
  c.Ellipse(32, 68, 18, 15, grey);
  c.Polygon({{18, 66}, {4, 84}, {24, 78}}, dark);
  float headX = pose == 1 ? 44 : 40, headY = pose == 1 ? 30 : 22;
  c.Line(40, 60, headX, headY + 6, 6, grey);
  c.Ellipse(headX, headY, 8, 6.5f, Rgb(236, 238, 242));
  c.Line(headX - 6, headY - 3, headX - 14, headY + 1, 2, dark);
  c.Ellipse(headX + 2, headY - 1, 1.5f, 1.5f, Rgb(20, 20, 20));
  if (pose == 2) {
    c.Polygon({{headX + 6, headY - 2}, {headX + 24, headY - 7}, {headX + 6, headY + 1}}, Rgb(235, 190, 60));
    c.Polygon({{headX + 6, headY + 2}, {headX + 22, headY + 7}, {headX + 6, headY + 4}}, Rgb(215, 170, 50));
  } else {
    c.Polygon({{headX + 6, headY - 2}, {headX + 24, headY + 1}, {headX + 6, headY + 3}}, Rgb(235, 190, 60));
  }
  return c;
}

void HeronSheet() {
  Canvas sheet(kHeronW * 3, kHeronH);
  for (int pose = 0; pose < 3; ++pose) sheet.Paste(Heron(pose), kHeronW * pose, 0);
  SavePng("quest/meadow/heron.png", sheet);
  std::string xml = "<sequence name=\"heron\" source=\"mkdemo\"><img name=\"heron.png\"/><framelist>";
  for (int pose = 0; pose < 3; ++pose)
    xml += "<frame x=\"" + std::to_string(kHeronW * pose) + "\" y=\"0\" w=\"64\" h=\"120\" regx=\"32\" regy=\"118\"/>";
  xml +=
      "</framelist><script>\n"
      "function DoStandS() while true do delay(1400) frames{1} delay(300) frames{2} end end\n"
      "function DoStand() DoStandS() end\n"
      "function DoTalkS() delay(160) while true do frames{3, 1} end end\n"
      "function DoTalk() DoTalkS() end\n"
      "</script></sequence>\n";
  Save("quest/meadow/heron.xml", xml);
}

// ---- Vesna -------------------------------------------------------------------------------

constexpr int kHeroW = 48, kHeroH = 96;
enum Facing { kSouth, kNorth, kEast };

// step 0 stands; 1..4 are the walk's phases; talk opens the mouth.
Canvas Hero(Facing facing, int step, bool talk) {
  Canvas c(kHeroW, kHeroH);
  const Rgba skin = Rgb(238, 198, 166), hair = Rgb(112, 62, 30), dress = Rgb(186, 52, 64), boots = Rgb(60, 40, 30);
  float swing = step == 0 ? 0 : std::sin(float(step - 1) * kPi / 2) * 5;
  float lift = step == 0 ? 0 : std::fabs(std::cos(float(step - 1) * kPi / 2)) * 2;
  if (facing == kEast) {
    c.Line(24, 62, 24 + swing, 92 - lift, 5, boots);
    c.Line(24, 62, 24 - swing, 92, 5, Shade(boots, 0.8f));
    c.Line(24 + swing + 1, 92 - lift, 29 + swing, 92 - lift, 4, boots);
    c.Line(24 - swing + 1, 92, 29 - swing, 92, 4, Shade(boots, 0.8f));
  } else {
    c.Line(20, 62, 20 - swing * 0.3f, 92 - (swing > 0 ? lift : 0), 5, boots);
    c.Line(28, 62, 28 + swing * 0.3f, 92 - (swing < 0 ? lift : 0), 5, boots);
  }
  c.Polygon({{17, 34}, {31, 34}, {38, 68}, {10, 68}}, dress);
  c.Rect(16, 44, 32, 47, Shade(dress, 0.7f));
  if (facing == kEast) {
    c.Line(25, 38, 25 + swing * 0.8f, 58, 4.5f, skin);
  } else {
    c.Line(16, 37, 13 - swing * 0.3f, 58, 4.5f, skin);
    c.Line(32, 37, 35 + swing * 0.3f, 58, 4.5f, skin);
  }
  c.Rect(21, 28, 27, 35, skin);
  c.Ellipse(24, 20, 10, 11, skin);
  switch (facing) {
    case kSouth:
      c.Ellipse(24, 14, 11, 7, hair);
      c.Line(14, 14, 14, 28, 4, hair);
      c.Line(34, 14, 34, 28, 4, hair);
      c.Ellipse(20, 20, 1.6f, 1.8f, Rgb(30, 30, 40));
      c.Ellipse(28, 20, 1.6f, 1.8f, Rgb(30, 30, 40));
      if (talk)
        c.Ellipse(24, 26, 2.5f, 2, Rgb(120, 30, 40));
      else
        c.Line(22, 26, 26, 26, 1.2f, Rgb(150, 60, 60));
      break;
    case kNorth:
      c.Ellipse(24, 19, 11, 12, hair);
      c.Line(24, 26, 24, 44, 5, hair);
      break;
    case kEast:
      c.Ellipse(21, 15, 10, 8, hair);
      c.Line(14, 16, 12, 34, 5, hair);
      c.Ellipse(29, 19, 1.6f, 1.8f, Rgb(30, 30, 40));
      c.Ellipse(34, 22, 2, 1.6f, skin);
      break;
  }
  return c;
}

void HeroSheet() {
  // Frames, counting from 1 as the animation scripts do: 1 stands S, 2-5 walk S, 6 stands N,
  // 7-10 walk N, 11 stands E, 12-15 walk E, 16 talks S. West is East mirrored.
  std::vector<Canvas> frames;
  for (Facing facing : {kSouth, kNorth, kEast})
    for (int step = 0; step <= 4; ++step) frames.push_back(Hero(facing, step, false));
  frames.push_back(Hero(kSouth, 0, true));
  Canvas sheet(kHeroW * int(frames.size()), kHeroH);
  std::string xml = "<sequence name=\"vesna\" source=\"mkdemo\"><img name=\"vesna.png\"/><framelist>";
  for (size_t i = 0; i < frames.size(); ++i) {
    sheet.Paste(frames[i], kHeroW * int(i), 0);
    xml += "<frame x=\"" + std::to_string(kHeroW * int(i)) + "\" y=\"0\" w=\"48\" h=\"96\" regx=\"24\" regy=\"94\"/>";
  }
  SavePng("quest/vesna/vesna.png", sheet);
  // The walk's pace follows the player's walking speed.
  xml +=
      "</framelist><script>\n"
      "function Pace() return 130 / (walkspeed or 1) end\n"
      "function DoStandS() frames{1} end\n"
      "function DoStandN() frames{6} end\n"
      "function DoStandE() frames{11} end\n"
      "function DoStand() frames{1} end\n"
      "function DoWalkS() delay(Pace()) while true do frames{2, 3, 4, 5} end end\n"
      "function DoWalkN() delay(Pace()) while true do frames{7, 8, 9, 10} end end\n"
      "function DoWalkE() delay(Pace()) while true do frames{12, 13, 14, 15} end end\n"
      "function DoWalk() DoWalkS() end\n"
      "function DoTalkS() delay(150) while true do frames{16, 1} end end\n"
      "function DoTalk() DoTalkS() end\n"
      "</script></sequence>\n";
  Save("quest/vesna/vesna.xml", xml);
}

// ---- the cellar and the chest --------------------------------------------------------------

constexpr int kChestX = 560, kChestY = 300, kChestW = 120, kChestH = 120;
constexpr float kLanternX = 120, kLanternY = 230;

Rgba CellarWall(int x, int y) {
  // Courses of stone 40 high, blocks 70 wide, every other course shifted; mortar between.
  int course = y / 40, offset = course % 2 ? 35 : 0;
  int block = (x + offset) / 70;
  bool mortar = y % 40 < 3 || (x + offset) % 70 < 3;
  float tone = 0.75f + 0.25f * Hash(block, course, 31);
  Rgba stone = Shade(Rgb(124, 112, 100), tone * (0.92f + 0.08f * Noise(float(x), float(y), 8, 33)));
  return mortar ? Rgb(70, 62, 56) : stone;
}

Rgba CellarFloor(int x, int y) {
  int row = (y - 360) / 44, col = (x + (row % 2) * 50) / 100;
  bool joint = (y - 360) % 44 < 2 || (x + (row % 2) * 50) % 100 < 2;
  float tone = 0.8f + 0.2f * Hash(col, row, 41);
  return joint ? Rgb(50, 46, 42) : Shade(Rgb(104, 98, 92), tone);
}

// The cellar's own light falls off away from the lantern; the light map tints actors the same way.
float LanternLight(float x, float y) {
  float d = std::hypot(x - kLanternX, (y - kLanternY) * 0.8f);
  return std::clamp(1.15f - d / 760, 0.35f, 1.0f);
}

void Chest(Canvas& c, int x0, int y0, bool open) {
  const Rgba wood = Rgb(128, 80, 40), band = Rgb(70, 70, 78), dark = Rgb(30, 18, 10);
  float bodyTop = float(y0) + 60, x1 = float(x0 + kChestW) - 6, xs = float(x0) + 6;
  c.Rect(xs, bodyTop, x1, float(y0 + kChestH) - 4, wood);
  for (int i = 0; i < 3; ++i)
    c.Rect(xs, bodyTop + 8 + 18 * float(i), x1, bodyTop + 10 + 18 * float(i), Shade(wood, 0.8f));
  c.Rect(xs + 14, bodyTop, xs + 22, float(y0 + kChestH) - 4, band);
  c.Rect(x1 - 22, bodyTop, x1 - 14, float(y0 + kChestH) - 4, band);
  if (open) {
    c.Rect(xs + 2, bodyTop - 4, x1 - 2, bodyTop + 6, dark);
    c.Rect(xs, float(y0) + 4, x1, bodyTop - 6, Shade(wood, 0.7f));
    c.Rect(xs + 8, float(y0) + 10, x1 - 8, bodyTop - 12, Rgb(80, 50, 30));
  } else {
    c.Ellipse((xs + x1) / 2, bodyTop, (x1 - xs) / 2, 22, Shade(wood, 1.1f));
    c.Rect(xs, bodyTop, x1, bodyTop + 4, band);
    c.Rect((xs + x1) / 2 - 6, bodyTop - 2, (xs + x1) / 2 + 6, bodyTop + 12, Rgb(200, 170, 60));
  }
}

void Cellar() {
  Canvas room(800, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) room.At(x, y) = y < 360 ? CellarWall(x, y) : CellarFloor(x, y);
  room.Rect(0, 352, 800, 362, Rgb(60, 54, 48));
  // Stairs coming down on the left, the lantern's bracket and flame.
  for (int i = 0; i < 6; ++i)
    room.Rect(20, 160 + 34 * float(i), 80 + 16 * float(i), 190 + 34 * float(i),
              Rgb(112 - 6 * float(i), 92 - 4 * float(i), 74 - 4 * float(i)));
  room.Line(kLanternX, kLanternY - 40, kLanternX, kLanternY - 18, 3, Rgb(40, 40, 40));
  room.Rect(kLanternX - 10, kLanternY - 18, kLanternX + 10, kLanternY + 16, Rgb(50, 50, 50));
  room.Ellipse(kLanternX, kLanternY, 6, 11, Rgb(255, 214, 110));
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      float light = LanternLight(float(x), float(y));
      Rgba& p = room.At(x, y);
      p = Rgb(p.r * light * 1.05f, p.g * light, p.b * (0.7f + 0.3f * light));
    }
  room.Ellipse(kLanternX, kLanternY, 16, 20, Rgb(255, 210, 130, 70));

  // The atlas holds the room; the chest, shut and open, is a picture of its own with the
  // lantern's light already on it.
  SaveJpeg("quest/cellar/cellar.jpg", room, 75);
  Save("quest/cellar/cellar.xml",
       "<sequence name=\"cellar\" source=\"mkdemo\"><img name=\"cellar.jpg\" w=\"800\" h=\"600\"/><framelist>"
       "<frame name=\"cellar_bg\" x=\"0\" y=\"0\" w=\"800\" h=\"600\" regx=\"0\" regy=\"0\"/>"
       "</framelist></sequence>\n");
  for (int i = 0; i < 2; ++i) {
    Canvas chest(kChestW, kChestH);
    Chest(chest, 0, 0, i == 1);
    for (int y = 0; y < kChestH; ++y)
      for (int x = 0; x < kChestW; ++x) {
        Rgba& p = chest.At(x, y);
        float light = LanternLight(float(kChestX + x), float(kChestY + y));
        p = Rgb(p.r * light, p.g * light, p.b * light, p.a);
      }
    SavePng(i ? "quest/cellar/chest_open.png" : "quest/cellar/chest_closed.png", chest);
  }

  // A barrel in the middle of the floor, drawn above actors that stand behind it: a room-sized
  // picture, clear but for the barrel, whose empty rows cost next to nothing.
  Canvas barrel(800, 600);
  const float bx = 415, top = 350, bottom = 440;
  barrel.Shape(
      bx - 34, top, bx + 34, bottom,
      [=](float x, float y) {
        float bulge = 30 + 5 * std::sin((y - top) / (bottom - top) * kPi);
        return std::max(std::fabs(x - bx) - bulge, std::max(top - y, y - bottom));
      },
      [=](float x, float y) {
        float light = LanternLight(x, y) * (1 - 0.45f * std::fabs(x - bx) / 36);
        bool hoop = std::fmod(y - top, 30.0f) < 4;
        return hoop ? Rgb(60 * light, 60 * light, 66 * light) : Rgb(150 * light, 96 * light, 52 * light);
      });
  barrel.Ellipse(bx, top + 2, 30, 6, Rgb(70, 46, 26));
  SavePng("quest/cellar/barrel.png", barrel);

  // The light map: room-sized, warm by the lantern, cool and dim across the room.
  Canvas light(800, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      float l = LanternLight(float(x), float(y));
      light.At(x, y) = Rgb(255 * l, 236 * l, (170 + 60 * (1 - l)) * l);
    }
  SaveJpeg("quest/cellar/light.jpg", light, 80);

  // Inside the chest (the sub-scene): old planks, a folded letter lying on them.
  Canvas inside(400, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      int plank = y / 50;
      bool seam = y % 50 < 2;
      float grain = 0.85f + 0.15f * Noise(float(x) * 0.2f, float(y) * 3, 6, uint32_t(plank + 50));
      inside.At(x, y) = seam ? Rgb(40, 24, 12) : Shade(Rgb(120, 76, 40), grain);
    }
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      float edge = std::min({float(x), float(y), 399.0f - float(x), 299.0f - float(y)});
      if (edge < 24) inside.At(x, y) = Shade(inside.At(x, y), 0.5f + 0.5f * edge / 24);
    }
  // The close-up covers the room down to the bar: the planks in the middle, the room around them
  // darkened, so the player sees it cannot be clicked while the chest is open.
  Canvas closeUp(800, 504, Rgb(0, 0, 0, 150));
  closeUp.Paste(inside, 200, 120);
  SavePng("quest/chest/inside.png", closeUp);
  Canvas letter(90, 60);
  letter.Polygon({{4, 10}, {84, 4}, {88, 52}, {8, 58}}, Rgb(236, 226, 196));
  letter.Line(8, 10, 46, 34, 1.5f, Rgb(180, 168, 140));
  letter.Line(84, 5, 46, 34, 1.5f, Rgb(180, 168, 140));
  letter.Ellipse(46, 36, 7, 7, Rgb(170, 30, 30));
  SavePng("quest/chest/letter.png", letter);
}

// ---- HUD atlas, icons, award, quest picture, cursors -----------------------------------------

Canvas KeyIcon(int side) {
  Canvas c(side, side);
  float s = float(side) / 48;
  c.Ellipse(14 * s, 24 * s, 9 * s, 9 * s, Rgb(150, 110, 20));
  c.Ellipse(14 * s, 24 * s, 6.5f * s, 6.5f * s, Rgb(240, 200, 70));
  c.Ellipse(14 * s, 24 * s, 3 * s, 3 * s, Rgb(150, 110, 20));
  c.Rect(21 * s, 21 * s, 44 * s, 27 * s, Rgb(230, 190, 60));
  c.Rect(34 * s, 27 * s, 38 * s, 34 * s, Rgb(220, 180, 50));
  c.Rect(40 * s, 27 * s, 44 * s, 32 * s, Rgb(220, 180, 50));
  return c;
}

Canvas LetterIcon(int side) {
  Canvas c(side, side);
  float s = float(side) / 48;
  c.Rect(5 * s, 12 * s, 43 * s, 38 * s, Rgb(236, 226, 196));
  c.Line(6 * s, 13 * s, 24 * s, 27 * s, 1.5f * s, Rgb(160, 148, 120));
  c.Line(42 * s, 13 * s, 24 * s, 27 * s, 1.5f * s, Rgb(160, 148, 120));
  c.Ellipse(24 * s, 28 * s, 4 * s, 4 * s, Rgb(170, 30, 30));
  return c;
}

// The award's medal: ribbons, a gold disc and a star. One not yet earned is the same medal
// greyed and faint, so the awards screen tells them apart at a glance.
Canvas Medal(int side, bool earned = true) {
  Canvas c(side, side);
  float m = float(side) / 2;
  auto tone = [earned](const Rgba& colour) {
    if (earned) return colour;
    float grey = 0.3f * colour.r + 0.59f * colour.g + 0.11f * colour.b;
    return Rgb(grey * 0.7f, grey * 0.7f, grey * 0.74f, 150);
  };
  c.Polygon({{m - 16, 0}, {m - 4, 0}, {m + 6, m}, {m - 6, m}}, tone(Rgb(40, 80, 170)));
  c.Polygon({{m + 16, 0}, {m + 4, 0}, {m - 6, m}, {m + 6, m}}, tone(Rgb(200, 40, 50)));
  c.Ellipse(m, m * 1.3f, m * 0.62f, m * 0.62f, tone(Rgb(150, 110, 20)));
  c.Ellipse(m, m * 1.3f, m * 0.5f, m * 0.5f, tone(Rgb(245, 205, 80)));
  std::vector<std::pair<float, float>> star;
  for (int i = 0; i < 10; ++i) {
    float r = (i % 2 ? 0.12f : 0.3f) * m, a = -kPi / 2 + float(i) * kPi / 5;
    star.push_back({m + r * std::cos(a), m * 1.3f + r * std::sin(a)});
  }
  c.Polygon(star, tone(Rgb(255, 245, 200)));
  return c;
}

// The close button of a close-up: a round plate with an arrow pointing back.
Canvas BackButton(int side) {
  Canvas c(side, side);
  float m = float(side) / 2;
  c.Ellipse(m, m, m - 1, m - 1, Rgb(196, 160, 96));
  c.Ellipse(m, m, m - 4, m - 4, Rgb(70, 56, 42));
  c.Polygon(
      {{m - 9, m}, {m + 1, m - 9}, {m + 1, m - 4}, {m + 9, m - 4}, {m + 9, m + 4}, {m + 1, m + 4}, {m + 1, m + 9}},
      Rgb(236, 214, 160));
  return c;
}

struct AtlasFrame {
  std::string name;
  int x, y;
  Canvas picture;
};

void Hud() {
  const Rgba panel = Rgb(46, 38, 30, 235), rim = Rgb(196, 160, 96), light = Rgb(236, 214, 160);
  std::vector<AtlasFrame> frames;
  // The bar along the bottom of the screen that holds the bag strip and the buttons.
  Canvas bar(800, 90);
  bar.Rect(0, 4, 800, 90, panel);
  bar.Rect(0, 2, 800, 5, rim);
  bar.Rect(150, 18, 650, 78, Rgb(28, 22, 18, 240));
  bar.Rect(150, 16, 650, 18, Shade(rim, 0.7f));
  frames.push_back({"hud_bar", 0, 0, bar});
  // The diary: a closed book; the "new entry" form glows.
  for (int glow = 0; glow < 2; ++glow) {
    Canvas book(64, 64);
    if (glow) book.Ellipse(32, 32, 31, 31, Rgb(255, 230, 140, 120));
    book.Rect(12, 10, 52, 56, Rgb(110, 40, 36));
    book.Rect(16, 12, 50, 54, Rgb(150, 58, 50));
    book.Rect(12, 10, 17, 56, Rgb(80, 28, 24));
    book.Rect(26, 24, 44, 30, light);
    frames.push_back({glow ? "diary_new" : "diary", 64 * glow, 90, book});
  }
  // Arrows either side of the strip, and the two round buttons.
  for (int right = 0; right < 2; ++right) {
    Canvas arrow(32, 48);
    float tip = right ? 28 : 4, back = right ? 6 : 26;
    arrow.Polygon({{back, 4}, {tip, 24}, {back, 44}}, rim);
    frames.push_back({right ? "arrow_right" : "arrow_left", 128 + 32 * right, 90, arrow});
  }
  for (int which = 0; which < 2; ++which) {
    Canvas button(48, 48);
    button.Ellipse(24, 24, 22, 22, rim);
    button.Ellipse(24, 24, 19, 19, Rgb(70, 56, 42));
    if (which == 0) {
      button.Line(16, 16, 32, 32, 4, light);
      button.Line(32, 16, 16, 32, 4, light);
    } else {
      button.Polygon({{30, 12}, {14, 24}, {30, 36}}, light);
    }
    frames.push_back({which ? "return" : "bye", 192 + 48 * which, 90, button});
  }
  // The frame of the answer box.
  Canvas box(560, 120);
  box.Rect(0, 0, 560, 120, Rgb(30, 24, 20, 220));
  box.Rect(0, 0, 560, 3, rim);
  box.Rect(0, 117, 560, 120, rim);
  frames.push_back({"choicebox", 0, 154, box});
  frames.push_back({"key", 288, 90, KeyIcon(48)});
  frames.push_back({"letter", 336, 90, LetterIcon(48)});

  Canvas sheet(800, 274);
  std::string xml = "<sequence name=\"pieces\" source=\"mkdemo\"><img name=\"pieces.png\"/><framelist>";
  for (const AtlasFrame& f : frames) {
    sheet.Paste(f.picture, f.x, f.y);
    xml += "<frame name=\"" + f.name + "\" x=\"" + std::to_string(f.x) + "\" y=\"" + std::to_string(f.y) + "\" w=\"" +
           std::to_string(f.picture.W()) + "\" h=\"" + std::to_string(f.picture.H()) + "\" regx=\"0\" regy=\"0\"/>";
  }
  xml += "</framelist></sequence>\n";
  SavePng("quest/hud/pieces.png", sheet);
  Save("quest/hud/pieces.xml", xml);

  // Items: the strip's icon (their pointers are with the other cursors).
  SavePng("quest/hud/key.png", KeyIcon(48));
  SavePng("quest/hud/letter.png", LetterIcon(48));
  // The awards' pictures: the popup shows an award's own, the awards screen the same one once it
  // is earned and the locked one until then.
  SavePng("quest/hud/award_gate.png", Medal(96));
  SavePng("quest/hud/award_letter.png", Medal(96));
  SavePng("quest/hud/award_locked.png", Medal(96, false));
  SavePng("quest/chest/back.png", BackButton(40));
  Canvas questGate(96, 96);
  questGate.Rect(20, 10, 76, 92, Rgb(136, 92, 52));
  for (int i = 1; i < 4; ++i) questGate.Rect(20 + 14 * float(i) - 1, 10, 20 + 14 * float(i) + 1, 92, Rgb(90, 60, 34));
  questGate.Ellipse(66, 52, 4, 4, Rgb(50, 50, 50));
  SavePng("quest/hud/quest_gate.png", questGate);
}

// Arrow tips at (0, 0) of a 32 x 32 picture; the hot spots in the scene list match.
Canvas Arrow(const Rgba& body) {
  Canvas c(32, 32);
  std::vector<std::pair<float, float>> shape = {{0, 0},         {0, 21},    {5, 16.5f}, {8.5f, 25},
                                                {12.5f, 23.2f}, {9.2f, 15}, {15.5f, 15}};
  std::vector<std::pair<float, float>> shadow;
  for (auto [x, y] : shape) shadow.push_back({x + 2, y + 2});
  c.Polygon(shadow, Rgb(0, 0, 0, 80));
  c.Polygon(shape, Rgb(0, 0, 0));
  std::vector<std::pair<float, float>> inner = {{1.5f, 3.5f},   {1.5f, 17.5f}, {5.3f, 14.2f}, {9.2f, 22.5f},
                                                {10.8f, 21.8f}, {7, 13.5f},    {12, 13.5f}};
  c.Polygon(inner, body);
  return c;
}

// An hourglass, hot spot in its middle (16, 16).
Canvas Hourglass() {
  Canvas c(32, 32);
  c.Rect(7, 2, 25, 5, Rgb(60, 40, 20));
  c.Rect(7, 27, 25, 30, Rgb(60, 40, 20));
  c.Polygon({{9, 5}, {23, 5}, {17, 16}, {23, 27}, {9, 27}, {15, 16}}, Rgb(0, 0, 0));
  c.Polygon({{11, 6.5f}, {21, 6.5f}, {16.5f, 15}, {16.5f, 17}, {21, 25.5f}, {11, 25.5f}, {15.5f, 17}, {15.5f, 15}},
            Rgb(240, 236, 220));
  c.Polygon({{12, 25.5f}, {20, 25.5f}, {16, 20}}, Rgb(220, 180, 80));
  return c;
}

// A pointing hand, the finger tip at (9, 1).
Canvas Hand() {
  Canvas c(32, 32);
  const Rgba ink = Rgb(0, 0, 0), skin = Rgb(250, 236, 220);
  c.Line(9, 3, 9, 18, 6.5f, ink);
  c.Rect(5, 14, 26, 30, ink);
  c.Ellipse(15.5f, 14, 4, 4, ink);
  c.Ellipse(20.5f, 15, 4, 4, ink);
  c.Line(9, 3, 9, 18, 3.5f, skin);
  c.Rect(6.5f, 15.5f, 24.5f, 28.5f, skin);
  c.Line(15.5f, 14, 15.5f, 18, 2, Rgb(180, 160, 140));
  c.Line(20.5f, 15, 20.5f, 18, 2, Rgb(180, 160, 140));
  return c;
}

// The way out of a room: an open doorway with an arrow going through it, hot spot in the middle
// (16, 16).
Canvas Exit() {
  Canvas c(32, 32);
  const Rgba ink = Rgb(0, 0, 0), light = Rgb(255, 250, 230);
  c.Rect(3, 3, 19, 30, ink);
  c.Rect(5.5f, 5.5f, 16.5f, 30, Rgb(60, 44, 30));
  std::vector<std::pair<float, float>> arrow = {{8, 13}, {18, 13}, {18, 7}, {30, 16}, {18, 25}, {18, 19}, {8, 19}};
  c.Polygon(arrow, ink);
  std::vector<std::pair<float, float>> inner = {{10, 14.8f},    {19.8f, 14.8f}, {19.8f, 10.6f}, {27, 16},
                                                {19.8f, 21.4f}, {19.8f, 17.2f}, {10, 17.2f}};
  c.Polygon(inner, light);
  return c;
}

void Cursors() {
  SavePng("cursor/exit.sw.png", Exit());
  SavePng("cursor/exit.hw.png", Exit());
  SavePng("cursor/cursor.png", Arrow(Rgb(255, 255, 255)));
  SavePng("cursor/cursor.sw.png", Arrow(Rgb(255, 255, 255)));
  SavePng("cursor/cursor.hw.png", Arrow(Rgb(255, 250, 230)));
  SavePng("cursor/inactive.sw.png", Hourglass());
  SavePng("cursor/inactive.hw.png", Hourglass());
  SavePng("cursor/hand.sw.png", Hand());
  SavePng("cursor/hand.hw.png", Hand());
  // The pointer while an item is in hand: the item itself, drawn small.
  SavePng("cursor/key.sw.png", KeyIcon(32));
  SavePng("cursor/key.hw.png", KeyIcon(32));
  SavePng("cursor/letter.sw.png", LetterIcon(32));
  SavePng("cursor/letter.hw.png", LetterIcon(32));
}

// ---- sounds ------------------------------------------------------------------------------

constexpr int kMusicRate = 16000, kSfxRate = 16000, kVoiceRate = 8000;

std::vector<int16_t> ToPcm(const std::vector<float>& wave) {
  std::vector<int16_t> out;
  out.reserve(wave.size());
  for (float v : wave) out.push_back(int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 30000)));
  return out;
}

// A plucked note: a few harmonics under a quick attack and an exponential fall.
void Note(std::vector<float>& wave, int rate, float start, float length, float frequency, float volume) {
  size_t first = size_t(start * float(rate)), count = size_t(length * float(rate));
  for (size_t i = 0; i < count && first + i < wave.size(); ++i) {
    float t = float(i) / float(rate);
    float envelope = std::min(1.0f, t / 0.01f) * std::exp(-3.2f * t / length);
    float phase = 2 * kPi * frequency * t;
    wave[first + i] +=
        volume * envelope * (std::sin(phase) + 0.35f * std::sin(2 * phase) + 0.12f * std::sin(3 * phase));
  }
}

std::vector<float> Tune(const std::vector<float>& notes, float beat, float base, float volume) {
  std::vector<float> wave(size_t(float(notes.size()) * beat * kMusicRate), 0.0f);
  for (size_t i = 0; i < notes.size(); ++i) {
    if (notes[i] < 0) continue;
    float frequency = base * std::pow(2.0f, notes[i] / 12);
    Note(wave, kMusicRate, float(i) * beat, beat * 1.8f, frequency, volume);
    if (i % 4 == 0) Note(wave, kMusicRate, float(i) * beat, beat * 3.5f, frequency / 2, volume * 0.6f);
  }
  return wave;
}

std::vector<float> Blip(float from, float to, float seconds, float volume) {
  std::vector<float> wave(size_t(seconds * kSfxRate));
  float phase = 0;
  for (size_t i = 0; i < wave.size(); ++i) {
    float t = float(i) / float(wave.size());
    phase += 2 * kPi * (from + (to - from) * t) / kSfxRate;
    wave[i] = volume * std::sin(phase) * (1 - t) * std::min(1.0f, t * 40);
  }
  return wave;
}

// Speech-like babble: a buzz through two moving vowel resonances, in syllables, with a pitch
// that rises and falls over the line.
std::vector<float> Babble(int syllables, float pitch, uint32_t seed) {
  const float syllable = 0.2f;
  std::vector<float> wave(size_t(float(syllables) * syllable * kVoiceRate + kVoiceRate * 0.15f), 0.0f);
  float phase = 0, low = 0, band = 0;
  for (size_t i = 0; i < wave.size(); ++i) {
    float t = float(i) / kVoiceRate;
    int s = int(t / syllable);
    float within = t / syllable - float(s);
    float gate = s < syllables ? std::sin(kPi * std::min(1.0f, within * 1.25f)) : 0.0f;
    float f0 = pitch * (1 + 0.15f * std::sin(t * 3.1f) + 0.1f * (Hash(s, 1, seed) - 0.5f));
    phase += f0 / kVoiceRate;
    phase -= std::floor(phase);
    float source = 2 * phase - 1;
    float formant = 500 + 900 * Hash(s, 2, seed);
    float f = 2 * std::sin(kPi * formant / kVoiceRate);
    low += f * band;
    band += f * (source - low - 0.35f * band);
    wave[i] = 0.5f * band * gate;
  }
  return wave;
}

void Sounds() {
  // Two short loops: a light tune for the meadow, a slow low one for the cellar.
  const std::vector<float> meadow = {0, 4, 7, 4, 9, 7, 4, 2, 0, 4, 7, 12, 11, 7, 4, -1};
  Save("audio/music/meadow.ogg",
       audiowriter::EncodeVorbis(ToPcm(Tune(meadow, 0.25f, 392, 0.22f)), kMusicRate, 1, 0.0f));
  const std::vector<float> cellar = {0, -1, 3, -1, 7, 5, 3, -1, 0, -1, -2, -1, 0, -1, -1, -1};
  Save("audio/music/cellar.ogg", audiowriter::EncodeVorbis(ToPcm(Tune(cellar, 0.3f, 196, 0.25f)), kMusicRate, 1, 0.0f));
  Save("audio/sfx/clicksound_actor.ogg",
       audiowriter::EncodeVorbis(ToPcm(Blip(900, 1300, 0.08f, 0.5f)), kSfxRate, 1, 0.0f));
  Save("audio/sfx/clicksound_ground_valid.ogg",
       audiowriter::EncodeVorbis(ToPcm(Blip(600, 500, 0.06f, 0.4f)), kSfxRate, 1, 0.0f));
  Save("audio/sfx/clicksound_ground_edge.ogg",
       audiowriter::EncodeVorbis(ToPcm(Blip(300, 200, 0.1f, 0.4f)), kSfxRate, 1, 0.0f));
  Save("audio/sfx/pickup.ogg", audiowriter::EncodeVorbis(ToPcm(Blip(700, 1600, 0.18f, 0.45f)), kSfxRate, 1, 0.0f));
  Save("audio/sfx/gate.ogg", audiowriter::EncodeVorbis(ToPcm(Blip(180, 120, 0.35f, 0.5f)), kSfxRate, 1, 0.0f));
  // The heron's first line is Vorbis, its question Speex. A voiced line's subtitle lasts as long as
  // its voice, so each voice is long enough to read its line at 15 characters a second, speaker's
  // name and all: 57 characters want 3.8 s (19 syllables, 3.95 s), 77 want 5.13 s (26, 5.35 s).
  Save("audio/vox/heron_hello.ogg", audiowriter::EncodeVorbis(ToPcm(Babble(19, 150, 5)), kVoiceRate, 1, 0.0f));
  Save("audio/vox/heron_ask.spx", audiowriter::EncodeSpeex(ToPcm(Babble(26, 170, 9)), kVoiceRate, 1));
}

// ---- walk meshes -------------------------------------------------------------------------

// A grid over the given column and row edges with shared corners; `cell` names each cell's
// label ("-" leaves it out of the mesh, "" leaves it unlabelled) and its depth.
struct Cell {
  std::string label;
  int depth = 0;
};

std::string GridWalk(int version, const std::vector<int>& xs, const std::vector<int>& ys,
                     const std::function<Cell(int, int, int, int)>& cell, const std::vector<std::string>& extra = {}) {
  std::string out = "# made by mkdemo\nversion " + std::to_string(version) + "\n";
  std::map<std::pair<int, int>, int> index;
  std::vector<std::pair<int, int>> order;
  std::string tris;
  auto vertex = [&](int x, int y) {
    auto [it, added] = index.emplace(std::make_pair(x, y), int(order.size()));
    if (added) order.push_back({x, y});
    return it->second;
  };
  for (size_t j = 0; j + 1 < ys.size(); ++j)
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      Cell c = cell(xs[i], ys[j], xs[i + 1], ys[j + 1]);
      if (c.label == "-") continue;
      int a = vertex(xs[i], ys[j]), b = vertex(xs[i + 1], ys[j]), d = vertex(xs[i + 1], ys[j + 1]),
          e = vertex(xs[i], ys[j + 1]);
      std::string tail = " " + (c.label.empty() ? std::string("-") : c.label) + " " + std::to_string(c.depth) + "\n";
      tris += "t " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + tail;
      tris += "t " + std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(e) + tail;
    }
  for (const auto& [x, y] : order) out += "v " + std::to_string(x) + " " + std::to_string(y) + "\n";
  for (const std::string& line : extra) out += line + "\n";
  return out + tris;
}

// A zone: one rectangle and its "walkto" vertex.
std::string ZoneWalk(int x0, int y0, int x1, int y1, int walkX, int walkY) {
  return "# made by mkdemo\nversion 1\nv " + std::to_string(x0) + " " + std::to_string(y0) + "\nv " +
         std::to_string(x1) + " " + std::to_string(y0) + "\nv " + std::to_string(x1) + " " + std::to_string(y1) +
         "\nv " + std::to_string(x0) + " " + std::to_string(y1) + "\nv " + std::to_string(walkX) + " " +
         std::to_string(walkY) + " walkto\nt 0 1 2\nt 0 2 3\n";
}

// An actor's halo, in the picture's own pixels: the picture is drawn at the actor's scale and the
// halo, its walk-to point with it, is placed at the same scale.
std::string HaloWalk(int x0, int y0, int x1, int y1, int walkX, int walkY) {
  return ZoneWalk(x0, y0, x1, y1, walkX, walkY);
}

void Meshes() {
  // The meadow: open grass from the left edge to the wall, a hole where the pond lies, the gate's
  // cells in the wall (labelled "gate"), and the lane behind it. The grass ends below the feet of
  // the trees along its far edge: a click on the sky takes Vesna to the grass in front of them, not
  // among them, drawn over a tree she would stand behind.
  std::vector<int> xs = {20,  100, 180,  260,  340,  420,  500,  560,          640,          720,  800,
                         880, 960, 1040, 1120, 1200, 1280, 1360, int(kWallX0), int(kWallX1), 1540, 1590};
  std::vector<int> ys = {int(kGateY0), 410, 440, int(kGateY1), 485, 500};
  Save("quest/meadow/ground.walk", GridWalk(1, xs, ys, [](int x0, int y0, int, int) -> Cell {
         // The hole reaches below the water's rim, so nobody seems to wade along its near shore.
         if (x0 >= 560 && x0 < 880 && y0 >= 410 && y0 < 485) return {"-"};
         if (x0 == int(kWallX0)) return {y0 >= kGateY0 && y0 < kGateY1 ? "gate" : "-"};
         return {x0 >= int(kWallX1) ? "lane" : ""};
       }));
  Save("quest/meadow/zone_pond.walk", ZoneWalk(575, 418, 862, 462, 700, 492));
  Save("quest/meadow/zone_lane.walk", ZoneWalk(1475, 360, 1590, 500, 1540, 440));
  // Halos, relative to their actors: the heron's point is its feet (its frames hang from there), the
  // others' their picture's corner; each covers its picture, the key's with room to spare.
  // Whoever talks to the heron stands clear of it, beside it on the grass.
  Save("quest/meadow/halo_heron.walk", HaloWalk(-28, -103, 32, 2, 60, 24));
  Save("quest/meadow/halo_gate.walk", HaloWalk(0, 0, 40, 100, -18, 48));
  Save("quest/meadow/halo_key.walk", HaloWalk(-6, -10, 34, 24, 8, 7));

  // The cellar: a version-2 mesh whose rows behind the barrel draw actors at depth 200 and the
  // rows in front at 400; the barrel's own foot is left out.
  std::vector<int> cxs = {90, 160, 240, 320, 380, 450, 520, 600, 680, 730};
  std::vector<int> cys = {380, 410, 440, 470, 500};
  Save("quest/cellar/ground.walk", GridWalk(2, cxs, cys, [](int x0, int y0, int, int) -> Cell {
         if (x0 == 380 && y0 == 410) return {"-"};
         // The floor the chest stands on: nobody stands in it or behind it.
         if (x0 >= kChestX - 40 && x0 < kChestX + kChestW && y0 < 440) return {"-"};
         return {y0 < 440 ? "back" : "front", y0 < 440 ? 200 : 400};
       }));
  // The stairs back up to the meadow.
  Save("quest/cellar/zone_stairs.walk", ZoneWalk(20, 160, 160, 379, 120, 395));
  // Vesna opens the chest from its left, clear of its picture.
  Save("quest/cellar/halo_chest.walk", HaloWalk(0, 0, 120, 120, -42, 150));
  // Inside the chest: the letter's click area and the close button's.
  Save("quest/chest/halo_letter.walk", HaloWalk(0, 0, 90, 60, 27, 18));
  Save("quest/chest/halo_back.walk", HaloWalk(0, 0, 40, 40, 12, 12));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo <assets folder>\n");
    return 2;
  }
  g_root = argv[1];
  Meadow();
  HeronSheet();
  HeroSheet();
  Cellar();
  Hud();
  Cursors();
  Sounds();
  Meshes();
  return g_ok ? 0 : 1;
}
