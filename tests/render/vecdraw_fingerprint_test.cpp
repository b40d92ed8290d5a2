// The rasteriser's output, pinned bit for bit: every glyph of the built-in font and a set of
// generated shapes, drawn under each appearance setting, are hashed as the device receives them
// (vertex positions and colours, in order) and as they land in a locked target. The expected
// values were taken from the straightforward sweep; a faster one must hand over the same bytes.
#include "render/builtinfont.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include "tests/render/mvec_builder.h"
#include "tests/render/textfixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using mvectest::Outline;
using texttest::Canvas;

namespace {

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
      0x3dd9218f61d72310ull, 0x62ca2046cc8ecd01ull, 0xbb80e609e7c85778ull, 0xd05239c4729e36eull,
      0x9f59ff92206ce287ull, 0xd511ce9228679e63ull, 0xb7c76efc1b17909eull, 0x592661d895467ceull,
      0xf5ad4c61f7f899a9ull, 0xf0afb495e30d63d1ull, 0x55a12ce4bbaecf24ull, 0x24f8d1822d22320cull,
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
      {1, false, false, 0x58cc02d1455b4515ull}, {1, true, false, 0x5a01f61c222f8231ull},
      {1, false, true, 0x7ae565a6eefd41efull},  {6, false, false, 0x26ada53682c28272ull},
      {8, false, true, 0x3cb378eacb518ba3ull},  {3, true, false, 0xb8a34750445e3049ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kLooks[c.look].name) + (c.overwrite ? " overwrite" : "") +
                 (c.accumulate ? " accumulate" : ""));
    uint64_t got = CanvasHash(kLooks[c.look], c.overwrite, c.accumulate);
    EXPECT_EQ(got, c.expected) << std::hex << "0x" << got;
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
  Outline o;
  int parts = 1 + next(3);
  for (int part = 0; part < parts; ++part) {
    if (part > 0 || next(2)) o.Part();
    for (int c = next(3); c > 0; --c) o.Colour(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)));
    if (next(2))
      o.Fill(uint8_t(next(3))), o.FillB(uint8_t(next(3)));
    else
      o.Fill(uint8_t(1 + next(2)));
    for (int contour = 1 + next(3); contour > 0; --contour) {
      int range = next(10) ? 12 : 2000;
      o.Move(coord(range), coord(range));
      for (int n = 2 + next(6); n > 0; --n) {
        if (next(3))
          o.Line(coord(range), coord(range));
        else
          o.Curve(coord(range), coord(range), coord(range), coord(range));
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
      {"one pixel per unit", 4, false, 0, 0, 0, 0xa28b5257bb34ae34ull, 0x97db04f5ed92f7a9ull},
      {"quarter scale italic", 1.3f, true, 0, 0, 0, 0x63b13b58598a2cdeull, 0x5ff140b6abf8a577ull},
      {"strokes", 3, false, 0.75f, 0.4f, 0, 0x51af9ea9b270577cull, 0xadfb8d099aa886b4ull},
      {"rotated and stroked", 2.5f, false, 0.5f, 0, 45, 0x1ca4cc1b7ecf5da3ull, 0xb7bcb5174bb67fffull},
      // Tall enough for the largest shapes to cross more rows than a sweep by crossings keeps.
      {"huge", 40, false, 0, 0, 0, 0xe87541707e56c01aull, 0xc193a5915920bda9ull},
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

}  // namespace
