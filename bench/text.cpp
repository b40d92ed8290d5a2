// Text: cold rasterisation of the printable ASCII glyphs against FreeType's renderer on the same
// outlines at the same pixel size, warm replay from the span cache, relayout of 2 KB of markup,
// and drawing a warm 2 KB paragraph through the software display device.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "core/vfs.h"
#include "render/builtinfont.h"
#include "render/textlayout.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"
#include "tests/render/dxvecdevice.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kUnitsPerEm = 2048 * 137.23 / 1493;  // the converter's scale: "W" is 1493 of 2048

std::unique_ptr<TVecFont> BuiltinFont() {
  auto* data = new uint8_t[kBuiltinFontSize];
  std::memcpy(data, kBuiltinFontData, kBuiltinFontSize);
  return std::make_unique<TVecFont>(data, kBuiltinFontSize);
}

// Quarter pixels per font unit for a layout size, as the text drawer computes it.
float ScaleFor(const TVecFont& font, int size) {
  return kFontSizeFraction * size * 4 / (font.GetAscent() + font.GetDescent());
}

void DrawAscii(TZqMiniVecDraw& draw, const TVecFont& font, float scale) {
  draw.SetScale(scale, scale);
  draw.BeginRun(10, 40, nullptr);
  for (uint32_t code = 32; code < 127; ++code) {
    int glyph = font.FindGlyph(code);
    draw.DrawShape(font.GetOutline(glyph), 0, 0);
  }
  draw.Flush();
}

void BM_VecDrawColdAscii(benchmark::State& state) {
  auto font = BuiltinFont();
  TZqMiniVecDraw draw(nullptr);
  float scale = ScaleFor(*font, int(state.range(0)));
  for (auto _ : state) {
    draw.ClearCache();
    DrawAscii(draw, *font, scale);
  }
  state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_VecDrawColdAscii)->Arg(12)->Arg(16)->Arg(32);

// The peer: FreeType renders the same DejaVu Sans outlines at the same em size in pixels.
class FreeTypeAscii {
 public:
  FreeTypeAscii(const TVecFont& font, int size) {
    double em = kFontSizeFraction * double(size) * kUnitsPerEm / (font.GetAscent() + font.GetDescent());
    if (FT_Init_FreeType(&m_lib)) return;
    if (FT_New_Face(m_lib, kFontFile, 0, &m_face)) return;
    FT_Set_Char_Size(m_face, 0, FT_F26Dot6(em * 64), 72, 72);
    for (uint32_t code = 32; code < 127; ++code) {
      FT_Load_Char(m_face, code, FT_LOAD_NO_HINTING);
      FT_Glyph g;
      FT_Get_Glyph(m_face->glyph, &g);
      m_outlines.push_back(g);
    }
  }
  ~FreeTypeAscii() {
    for (FT_Glyph g : m_outlines) FT_Done_Glyph(g);
    if (m_face) FT_Done_Face(m_face);
    if (m_lib) FT_Done_FreeType(m_lib);
  }
  bool Ready() const { return m_outlines.size() == 95; }
  void Render() {
    for (FT_Glyph outline : m_outlines) {
      FT_Glyph bitmap = outline;
      FT_Glyph_To_Bitmap(&bitmap, FT_RENDER_MODE_NORMAL, nullptr, 0);
      benchmark::DoNotOptimize(bitmap);
      FT_Done_Glyph(bitmap);
    }
  }

 private:
  FT_Library m_lib = nullptr;
  FT_Face m_face = nullptr;
  std::vector<FT_Glyph> m_outlines;
};

void BM_FreeTypeRenderAscii(benchmark::State& state) {
  auto font = BuiltinFont();
  FreeTypeAscii peer(*font, int(state.range(0)));
  if (!peer.Ready()) return state.SkipWithError("no DejaVu Sans");
  for (auto _ : state) peer.Render();
  state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_FreeTypeRenderAscii)->Arg(12)->Arg(16)->Arg(32);

// The bars as ratios, each side timed in turn within every iteration, so a machine whose load
// changes while the benchmark runs weighs both alike: "cold_to_freetype" must stay under 2 and
// "cold_to_warm" over 10. Process CPU time, as the run is single-threaded.
void BM_AsciiRatios(benchmark::State& state) {
  auto font = BuiltinFont();
  FreeTypeAscii peer(*font, int(state.range(0)));
  if (!peer.Ready()) return state.SkipWithError("no DejaVu Sans");
  TZqMiniVecDraw cold(nullptr), warm(nullptr);
  float scale = ScaleFor(*font, int(state.range(0)));
  DrawAscii(warm, *font, scale);
  std::clock_t spent[3] = {};
  for (auto _ : state) {
    std::clock_t at = std::clock();
    cold.ClearCache();
    DrawAscii(cold, *font, scale);
    std::clock_t coldDone = std::clock();
    peer.Render();
    std::clock_t peerDone = std::clock();
    for (int i = 0; i < 10; ++i) DrawAscii(warm, *font, scale);  // ten, so each side takes a while
    std::clock_t warmDone = std::clock();
    spent[0] += coldDone - at, spent[1] += peerDone - coldDone, spent[2] += warmDone - peerDone;
  }
  if (spent[1] > 0 && spent[2] > 0) {
    state.counters["cold_to_freetype"] = double(spent[0]) / double(spent[1]);
    state.counters["cold_to_warm"] = 10 * double(spent[0]) / double(spent[2]);
  }
}
BENCHMARK(BM_AsciiRatios)->Arg(12)->Arg(16)->Arg(32)->MinTime(1);

void BM_VecDrawWarmAscii(benchmark::State& state) {
  auto font = BuiltinFont();
  TZqMiniVecDraw draw(nullptr);
  float scale = ScaleFor(*font, int(state.range(0)));
  DrawAscii(draw, *font, scale);
  for (auto _ : state) DrawAscii(draw, *font, scale);
  state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_VecDrawWarmAscii)->Arg(12)->Arg(16)->Arg(32);

std::string Paragraph(const char* flavour) {
  std::string text;
  while (text.size() < 2048) {
    text += "<b>Quillmarsh</b> lies under <i>the</i> fog, and the <a id='mill' color='#ff8000'>mill</a> ";
    text += flavour;
    text += " turns <font size='20' color='#80c0ff'>slowly</font> beside the <u>reeds</u>.<br>";
  }
  return text;
}

struct TextScope {
  TextScope() {
    ClearFileMap();
    CreateFontCache();
  }
  ~TextScope() {
    DeleteVecDraw();
    DeleteFontCache();
  }
};

void BM_Relayout2KMarkup(benchmark::State& state) {
  TextScope scope;
  TColor ink(1, 1, 1, 1);
  std::string a = Paragraph("wheel"), b = Paragraph("sails");
  std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
      TTextLayout::Create(a.c_str(), 500, 400, 0, nullptr, 16, &ink), &DeleteTextLayout);
  bool flip = false;
  for (auto _ : state) {
    layout->SetText((flip = !flip) ? b.c_str() : a.c_str());
    benchmark::DoNotOptimize(layout->GetLineCount());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(a.size()));
}
BENCHMARK(BM_Relayout2KMarkup)->Unit(benchmark::kMicrosecond);

void BM_DrawWarm2KParagraph(benchmark::State& state) {
  TextScope scope;
  texttest::DxVecDevice device(800, 600);
  CreateVecDraw(&device);
  TColor ink(1, 1, 1, 1);
  std::string text = Paragraph("wheel");
  std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
      TTextLayout::Create(text.c_str(), 780, 580, 0, nullptr, 16, &ink), &DeleteTextLayout);
  DrawTextBlock(layout.get(), TRect(10, 10, 790, 590), 1, 0, 1, nullptr);
  for (auto _ : state) DrawTextBlock(layout.get(), TRect(10, 10, 790, 590), 1, 0, 1, nullptr);
  state.counters["lines"] = layout->GetLineCount();
}
BENCHMARK(BM_DrawWarm2KParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace
