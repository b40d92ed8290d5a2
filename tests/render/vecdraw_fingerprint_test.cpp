// The rasteriser's output, pinned bit for bit: every glyph of the built-in font and a set of
// generated shapes, drawn under each appearance setting, are hashed as the device receives them
// (vertex positions and colours, in order) and as they land in a locked target. The expected
// values were taken from the straightforward sweep; a faster one must hand over the same bytes.
#include "render/builtinfont.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include "tests/render/mvec_builder.h"
#include "tests/render/textfixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using mvectest::Outline;
using texttest::Canvas;

namespace vecdrawfingerprinttest {

struct Hash {
  uint64_t value = 0xcbf29ce484222325ull;
  void Add(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 0x100000001b3ull;
  }
  void Add(float f) { Add(&f, sizeof f); }
  void Add(uint32_t u) { Add(&u, sizeof u); }
};

// Hashes what the device is handed, and counts the spans.
class HashingDevice : public TVecDrawDevice {
 public:
  Hash hash;
  int vertices = 0;
  void UnbindTexture() override {}
  void DrawLineList(const TVecVertex* v, int count) override {
    for (int i = 0; i < count; ++i) {
      hash.Add(v[i].x), hash.Add(v[i].y), hash.Add(v[i].z), hash.Add(v[i].rhw);
      hash.Add(v[i].diffuse), hash.Add(v[i].specular), hash.Add(v[i].u), hash.Add(v[i].v);
    }
    vertices += count;
  }
  bool CreateCalibrationTarget(int, int) override { return false; }
  bool BeginCalibrationPass() override { return false; }
  void EndCalibrationPass() override {}
  void FillCalibrationTarget(const TRect&, const TColor&) override {}
  bool LockCalibrationTarget(TLockedPixels&) override { return false; }
  void UnlockCalibrationTarget() override {}
  void ReleaseCalibrationTarget() override {}
};

std::unique_ptr<TVecFont> BuiltinFont() {
  auto* data = new uint8_t[kBuiltinFontSize];
  std::memcpy(data, kBuiltinFontData, kBuiltinFontSize);
  return std::make_unique<TVecFont>(data, kBuiltinFontSize);
}

struct Look {
  const char* name;
  float size;  // pixels, turned into quarter pixels per unit the way the text drawer does
  float phaseX, phaseY;
  bool italic;
  float outline, embolden;
  float degrees;
};

void Apply(TZqMiniVecDraw& draw, const TVecFont& font, const Look& look) {
  float scale = kFontSizeFraction * look.size * 4 / (font.GetAscent() + font.GetDescent());
  draw.SetScale(scale, scale * 0.97f);
  draw.SetItalic(look.italic);
  draw.SetStrokes(look.outline, look.embolden);
  float radians = look.degrees * 3.14159265f / 180;
  draw.SetRotation(std::cos(radians), std::sin(radians));
  draw.SetSlotColour(kVecFillSlot, TColor(0.2f, 0.4f, 0.9f, 1), 1);
  draw.SetSlotColour(kVecOutlineSlot, TColor(1, 0.1f, 0, 0.8f), 1);
  draw.SetSlotColour(kVecBoldSlot, TColor(0, 1, 0.3f, 1), 0.9f);
}

constexpr Look kLooks[] = {
    {"12 px", 12, 0, 0, false, 0, 0, 0},
    {"16 px", 16, 0, 0, false, 0, 0, 0},
    {"32 px", 32, 0, 0, false, 0, 0, 0},
    {"9 px at quarter phases", 9, 0.25f, 0.75f, false, 0, 0, 0},
    {"16 px italic", 16, 0.5f, 0, true, 0, 0, 0},
    {"16 px outlined", 16, 0, 0.5f, false, 1, 0, 0},
    {"20 px emboldened", 20, 0.75f, 0.25f, false, 0, 0.5f, 0},
    {"14 px both strokes italic", 14, 0, 0, true, 1.5f, 0.75f, 0},
    {"24 px rotated", 24, 0.25f, 0.25f, false, 0, 0, 30},
    {"18 px rotated back outlined", 18, 0, 0, false, 1, 0, -100},
    {"96 px", 96, 0.5f, 0.5f, false, 0, 0, 0},
    {"5 px", 5, 0, 0.25f, false, 0, 0, 0},
};

// Screen hash of all glyphs; a second, warm pass must hand over the very same vertices.
uint64_t ScreenHash(const Look& look, int* vertices) {
  auto font = BuiltinFont();
  HashingDevice device;
  TZqMiniVecDraw draw(&device);
  Apply(draw, *font, look);
  uint64_t passes[2];
  for (uint64_t& pass : passes) {
    device.hash = Hash();
    draw.BeginRun(10 + look.phaseX, 300 + look.phaseY, nullptr);
    for (int i = 0; i < font->GetGlyphCount(); ++i) draw.DrawShape(font->GetOutline(i), i * 7 % 1000, i % 3);
    draw.Flush();
    pass = device.hash.value;
  }
  EXPECT_EQ(passes[0], passes[1]) << "replay differs from the first rasterisation";
  EXPECT_EQ(draw.GetRasterisedCount() + draw.GetReplayedCount(), 2 * font->GetGlyphCount());
  *vertices = device.vertices;
  return passes[0];
}

// Pixel hash of printable glyphs laid out on a canvas in one write mode.
uint64_t CanvasHash(const Look& look, bool overwrite, bool accumulate) {
  auto font = BuiltinFont();
  TZqMiniVecDraw draw(nullptr);
  Apply(draw, *font, look);
  draw.SetWriteOptions(overwrite, accumulate);
  auto canvas = std::make_shared<Canvas>(400, 300, 0x40806040);
  float cell = look.size * 1.5f;
  for (uint32_t code = 33; code < 127; ++code) {
    int i = int(code - 33);
    float x = 4 + look.phaseX + cell * float(i % 16), y = 4 + cell * float(1 + i / 16) + look.phaseY;
    draw.BeginRun(x, y, canvas);
    draw.DrawShape(font->GetOutline(font->FindGlyph(code)), 0, 0);
  }
  draw.Flush();
  Hash hash;
  hash.Add(canvas->Pixels().data(), canvas->Pixels().size() * sizeof(uint32_t));
  return hash.value;
}

TEST(VecDrawFingerprint, BuiltinGlyphsReachTheDeviceUnchanged) {
  const uint64_t expected[] = {
      0x63eb08cab2105b3ull,  0x2634ed6ba9d63c86ull, 0xaa7bcb2b9b853ce3ull, 0x4da4d532b850899full,
      0xc9f61285d8affedull,  0xfbcff473759505bdull, 0xd332846c4c8694aull,  0x52e727b7ef86c854ull,
      0xfd692620e8c2a24bull, 0xf1bfb776f4d2297dull, 0x8fcbf0fdb127aa1ull,  0x7dffee6c34710b55ull,
  };
  static_assert(std::size(expected) == std::size(kLooks));
  for (size_t i = 0; i < std::size(kLooks); ++i) {
    SCOPED_TRACE(kLooks[i].name);
    int vertices = 0;
    uint64_t got = ScreenHash(kLooks[i], &vertices);
    EXPECT_GT(vertices, 1000);
    EXPECT_EQ(got, expected[i]) << std::hex << "0x" << got;
  }
}

TEST(VecDrawFingerprint, BuiltinGlyphsLandInATargetUnchanged) {
  struct Case {
    int look;
    bool overwrite, accumulate;
    uint64_t expected;
  } cases[] = {
      {1, false, false, 0xd3928f782b59a63ull}, {1, true, false, 0x4c6d14b281b80709ull},
      {1, false, true, 0x1aa64819e7d4e71ull},  {6, false, false, 0x4f6e618c45d97f7cull},
      {8, false, true, 0x32babca89b715adaull}, {3, true, false, 0xeae982c54689f418ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kLooks[c.look].name) + (c.overwrite ? " overwrite" : "") +
                 (c.accumulate ? " accumulate" : ""));
    uint64_t got = CanvasHash(kLooks[c.look], c.overwrite, c.accumulate);
    EXPECT_EQ(got, c.expected) << std::hex << "0x" << got;
  }
}

// The outline as straight segments in pixels, curves cut into the same three pieces the
// rasteriser draws.
struct Segment {
  float x0, y0, x1, y1;
};

std::vector<Segment> Segments(const uint8_t* p, float pixelsPerUnit) {
  std::vector<Segment> out;
  auto coord = [](const uint8_t* at) { return float(int16_t(uint16_t(at[0] | at[1] << 8))) / 128; };
  float cx = 0, cy = 0;
  auto to = [&](float x, float y) {
    out.push_back({cx * pixelsPerUnit, cy * pixelsPerUnit, x * pixelsPerUnit, y * pixelsPerUnit});
    cx = x, cy = y;
  };
  for (; *p != kOpEnd; p += OutlineOpSize(*p)) {
    if (*p == kOpMove) cx = coord(p + 1), cy = coord(p + 3);
    if (*p == kOpLine) to(coord(p + 1), coord(p + 3));
    if (*p == kOpCurve) {
      float qx = coord(p + 1), qy = coord(p + 3), ex = coord(p + 5), ey = coord(p + 7), sx = cx, sy = cy;
      for (float t : {1 / 3.0f, 2 / 3.0f}) {
        float u = 1 - t;
        to(u * u * sx + 2 * u * t * qx + t * t * ex, u * u * sy + 2 * u * t * qy + t * t * ey);
      }
      to(ex, ey);
    }
  }
  return out;
}

// The area the segments enclose under the even-odd rule, in square pixels, summed over thin
// horizontal strips.
double EnclosedArea(const std::vector<Segment>& segments) {
  float top = 1e9f, bottom = -1e9f;
  for (const Segment& s : segments) top = std::min({top, s.y0, s.y1}), bottom = std::max({bottom, s.y0, s.y1});
  constexpr int kStrips = 64;
  double area = 0;
  std::vector<float> xs;
  for (float y = std::floor(top) + 0.5f / kStrips; y < bottom; y += 1.0f / kStrips) {
    xs.clear();
    for (const Segment& s : segments) {
      if ((s.y0 <= y) != (s.y1 <= y)) xs.push_back(s.x0 + (y - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) area += (xs[i + 1] - xs[i]) / kStrips;
  }
  return area;
}

// Every printable glyph, drawn on its own at a few sizes and sub-pixel phases, lights no pixel
// beyond the box its outline spans, and covers about the area the outline encloses: each glyph
// within an eighth of a pixel along its outline, all of them together within a hundredth.
TEST(VecDrawCoverage, BuiltinGlyphsStayInsideTheirOutlinesAndKeepTheirArea) {
  auto font = BuiltinFont();
  TZqMiniVecDraw draw(nullptr);
  draw.SetWriteOptions(true, false);
  draw.SetSlotColour(kVecFillSlot, TColor(1, 1, 1, 1), 1);
  // Samples per pixel from the alpha written: a count of n shows ramp entry n.
  uint8_t samples[256] = {};
  for (int n = 1; n <= 16; ++n) samples[n < 16 ? 255 * 16 * (n + 1) >> 8 : 255 * 255 >> 8] = uint8_t(n);
  const float phases[][2] = {{0, 0}, {0.25f, 0.5f}, {0.5f, 0.75f}, {0.75f, 0.25f}};
  for (float size : {11.0f, 16.0f, 22.0f}) {
    float scale = kFontSizeFraction * size * 4 / (font->GetAscent() + font->GetDescent());
    draw.SetScale(scale, scale);
    double inkTotal = 0, areaTotal = 0;
    for (uint32_t code = 33; code < 127; ++code) {
      SCOPED_TRACE(std::to_string(int(size)) + " px '" + char(code) + "'");
      const uint8_t* outline = font->GetOutline(font->FindGlyph(code));
      std::vector<Segment> segments = Segments(outline, scale / 4);
      double area = EnclosedArea(segments), perimeter = 0;
      float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
      for (const Segment& s : segments) {
        perimeter += std::hypot(s.x1 - s.x0, s.y1 - s.y0);
        left = std::min({left, s.x0, s.x1}), right = std::max({right, s.x0, s.x1});
        top = std::min({top, s.y0, s.y1}), bottom = std::max({bottom, s.y0, s.y1});
      }
      for (const auto& phase : phases) {
        auto canvas = std::make_shared<Canvas>(60, 60, 0);
        draw.BeginRun(15 + phase[0], 40 + phase[1], canvas);
        draw.DrawShape(outline, 0, 0);
        draw.Flush();
        // Crossings round to the nearest quarter pixel: an eighth of slack on either side.
        float x0 = 15 + phase[0] + left - 0.125f, x1 = 15 + phase[0] + right + 0.125f;
        float y0 = 40 + phase[1] + top - 0.125f, y1 = 40 + phase[1] + bottom + 0.125f;
        double ink = 0;
        int outside = 0;
        for (int y = 0; y < canvas->Height(); ++y) {
          for (int x = 0; x < canvas->Width(); ++x) {
            int count = samples[canvas->Alpha(x, y)];
            ink += count / 16.0;
            outside += count > 0 && (x + 1 <= x0 || x >= x1 || y + 1 <= y0 || y >= y1);
          }
        }
        EXPECT_EQ(outside, 0) << "phase " << phase[0] << "," << phase[1] << "\n"
                              << canvas->Picture(0, int(y0) - 1, 60, int(y1) + 2);
        EXPECT_LE(std::fabs(ink - area), perimeter / 8) << "phase " << phase[0] << "," << phase[1];
        inkTotal += ink, areaTotal += area;
      }
    }
    EXPECT_NEAR(inkTotal / areaTotal, 1, 0.01) << size << " px";
  }
}

// Shapes the font never has: several parts with their own colours, both fill selectors, self
// crossings, curves that turn back, pieces beyond the rows and columns the sweep keeps.
Outline RandomShape(uint32_t& seed) {
  auto next = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return int(seed >> 8) % range;
  };
  auto coord = [&](int range) { return float(next(range * 8) - range * 4) / 8; };
  // A call's arguments are drawn one statement each, the last first: the order a compiler evaluates
  // a call's arguments in is its own choice, and the shapes (with the fingerprints below) must not
  // change with the compiler.
  auto point = [&](int range) {
    const float y = coord(range);
    const float x = coord(range);
    return std::pair{x, y};
  };
  Outline o;
  int parts = 1 + next(3);
  for (int part = 0; part < parts; ++part) {
    if (part > 0 || next(2)) o.Part();
    for (int c = next(3); c > 0; --c) {
      const uint8_t b = uint8_t(next(256));
      const uint8_t g = uint8_t(next(256));
      const uint8_t r = uint8_t(next(256));
      o.Colour(r, g, b);
    }
    if (next(2))
      o.Fill(uint8_t(next(3))), o.FillB(uint8_t(next(3)));
    else
      o.Fill(uint8_t(1 + next(2)));
    for (int contour = 1 + next(3); contour > 0; --contour) {
      int range = next(10) ? 12 : 2000;
      const auto [moveX, moveY] = point(range);
      o.Move(moveX, moveY);
      for (int n = 2 + next(6); n > 0; --n) {
        if (next(3)) {
          const auto [x, y] = point(range);
          o.Line(x, y);
        } else {
          const auto [x2, y2] = point(range);
          const auto [x1, y1] = point(range);
          o.Curve(x1, y1, x2, y2);
        }
      }
    }
  }
  return o.End();
}

TEST(VecDrawFingerprint, GeneratedShapesReachTheDeviceAndTargetUnchanged) {
  HashingDevice device;
  TZqMiniVecDraw draw(&device);
  std::vector<std::vector<uint8_t>> shapes;
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) shapes.push_back(RandomShape(seed).Bytes());
  struct Case {
    const char* name;
    float scale;
    bool italic;
    float outline, embolden, degrees;
    uint64_t screen, target;
  } cases[] = {
      {"one pixel per unit", 4, false, 0, 0, 0, 0xa37107548e53f085ull, 0x61f0a0bc6688d400ull},
      {"quarter scale italic", 1.3f, true, 0, 0, 0, 0xc13d3ebed73673feull, 0x1120d706f215f263ull},
      {"strokes", 3, false, 0.75f, 0.4f, 0, 0xdd33994b398da4d4ull, 0x6aaff1cdd857941bull},
      {"rotated and stroked", 2.5f, false, 0.5f, 0, 45, 0xbf54325255d68f5full, 0x1db03e44bce72c4full},
      // Tall enough for the largest shapes to cross more rows than a sweep by crossings keeps.
      {"huge", 40, false, 0, 0, 0, 0x1199377b5c58a575ull, 0x848d4f9728e0fb73ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    draw.SetScale(c.scale, c.scale);
    draw.SetItalic(c.italic);
    draw.SetStrokes(c.outline, c.embolden);
    float radians = c.degrees * 3.14159265f / 180;
    draw.SetRotation(std::cos(radians), std::sin(radians));
    draw.SetSlotColour(kVecOutlineSlot, TColor(1, 0, 0, 1), 1);
    draw.SetSlotColour(kVecBoldSlot, TColor(0, 1, 0, 0.5f), 1);
    device.hash = Hash();
    draw.BeginRun(100.25f, 100.5f, nullptr);
    for (size_t i = 0; i < shapes.size(); ++i) draw.DrawShape(shapes[i].data(), int(i % 4), int(i % 3));
    draw.Flush();
    EXPECT_EQ(device.hash.value, c.screen) << std::hex << "screen 0x" << device.hash.value;

    auto canvas = std::make_shared<Canvas>(200, 200, 0x80402010);
    draw.SetWriteOptions(false, false);
    for (size_t i = 0; i < shapes.size(); ++i) {
      draw.BeginRun(20 + float(i % 10) * 16.5f, 20 + float(i / 10 % 10) * 16.25f, canvas);
      draw.DrawShape(shapes[i].data(), 0, 0);
    }
    draw.Flush();
    Hash pixels;
    pixels.Add(canvas->Pixels().data(), canvas->Pixels().size() * sizeof(uint32_t));
    EXPECT_EQ(pixels.value, c.target) << std::hex << "target 0x" << pixels.value;
  }
}

}  // namespace vecdrawfingerprinttest
