#include "render/vecfont.h"

#include "core/vfs.h"
#include "render/builtinfont.h"
#include "tests/render/mvec_builder.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using mvectest::BuildFont;
using mvectest::Glyph;
using mvectest::MakeFont;
using mvectest::Outline;

namespace vecfonttest {

// "W" sets the ascent (100), "g" the descent (20); "_" and a code past 127 hang lower and must
// not; code 200 reaches twice descent plus bottom leading.
std::vector<Glyph> MetricGlyphs() {
  Outline box;
  box.Fill(1).Rect(0, -10, 10, 0).End();
  return {
      {'W', 1, 90, -100, 0, 95, box.Bytes()}, {'_', 0, 60, 0, 50, 60, {}},
      {'g', 2, 50, -60, 20, 55, {}},          {200, 0, 40, 0, 55, 45, {}},
      {300, 0, 40, -240, 0, 45, {}},          {0x2100, 0, 40, 0, 90, 45, {}},
  };
}

TEST(VecFont, MetricsComeFromWAndTheLowestAsciiGlyph) {
  auto font = MakeFont(BuildFont(MetricGlyphs()));
  ASSERT_EQ(font->GetGlyphCount(), 6);
  EXPECT_FLOAT_EQ(font->GetAscent(), 100);
  EXPECT_FLOAT_EQ(font->GetDescent(), 20);  // not 50 ("_") nor 55 or 90 (beyond 127)
  EXPECT_FLOAT_EQ(font->GetLeading(true), 0.15f * 120 / 0.8f);
  EXPECT_FLOAT_EQ(font->GetLeading(false), 0.05f * 120 / 0.8f);
  EXPECT_FLOAT_EQ(font->GetSizeFraction(), 0.8f);
  EXPECT_FALSE(font->IsBold());
  EXPECT_FLOAT_EQ(font->GetWeightFactor(), 1.0f);
}

TEST(VecFont, FitFactorSqueezesGlyphsTallerThanTheLine) {
  auto font = MakeFont(BuildFont(MetricGlyphs()));
  float bottom = 20 + 0.05f * 120 / 0.8f, top = 100 + 0.15f * 120 / 0.8f;
  struct Case {
    uint32_t code;
    float fit;
  } cases[] = {
      {'W', 1.0f},
      {'g', 1.0f},
      {200, 1.0f / (55 / bottom)},  // 55 is exactly twice descent plus leading: one half
      {300, top / 240},
      {'_', bottom / 50},
  };
  EXPECT_FLOAT_EQ(55 / bottom, 2.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_FLOAT_EQ(font->GetFitFactor(font->FindGlyph(c.code)), c.fit);
  }
}

TEST(VecFont, AccessorsAnswerNeutralValuesOutOfRange) {
  auto font = MakeFont(BuildFont(MetricGlyphs()));
  for (int index : {-1, 6, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(font->GetOutline(index), nullptr);
    EXPECT_EQ(font->GetAdvance(index), 0);
    EXPECT_EQ(font->GetLeftExtent(index), 0);
    EXPECT_EQ(font->GetRightExtent(index), 0);
    EXPECT_EQ(font->GetFitFactor(index), 1.0f);
  }
  int w = font->FindGlyph('W');
  EXPECT_FLOAT_EQ(font->GetAdvance(w), 95);
  EXPECT_FLOAT_EQ(font->GetLeftExtent(w), 1);
  EXPECT_FLOAT_EQ(font->GetRightExtent(w), 90);
  ASSERT_NE(font->GetOutline(w), nullptr);
  EXPECT_EQ(font->GetOutline(w)[0], kOpFillA);
}

TEST(VecFont, BinarySearchFindsEveryCodeAndNothingBetween) {
  auto font = MakeFont(BuildFont(MetricGlyphs()));
  struct Case {
    uint32_t code;
    int index;
  } cases[] = {{'W', 0}, {'_', 1},  {'g', 2},  {200, 3},  {300, 4},     {0x2100, 5},
               {0, -1},  {'X', -1}, {'a', -1}, {250, -1}, {0x20FF, -1}, {0xFFFFFFFF, -1}};
  for (const Case& c : cases) EXPECT_EQ(font->FindGlyph(c.code), c.index) << c.code;
}

// Every way the data can lie about itself gives a font with no glyphs and one log line; data
// that is not "MVC4" at all is quietly empty.
TEST(VecFont, BadDataGivesAFontWithNoGlyphs) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  std::vector<uint8_t> good = BuildFont(MetricGlyphs());
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    auto d = good;
    for (size_t i = 0; i < bytes.size(); ++i) d[at + i] = bytes[i];
    return d;
  };
  size_t firstOutline = kFontHeaderSize + kGlyphRecordSize * 6;
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool logged;
  } cases[] = {
      {"empty", {}, false},
      {"other magic", patched(0, {'M', 'V', 'C', '3'}), false},
      {"only the magic", {'M', 'V', 'C', '4'}, true},
      {"count beyond the data", patched(4, {7, 0}), true},
      {"codes out of order", patched(kFontHeaderSize + kGlyphRecordSize, {'A', 0, 0, 0}), true},
      {"equal codes", patched(kFontHeaderSize + kGlyphRecordSize, {'W', 0, 0, 0}), true},
      {"offset past the end", patched(kFontHeaderSize + 14, {0xFF, 0xFF, 0, 0}), true},
      {"operand past the end", std::vector<uint8_t>(good.begin(), good.begin() + firstOutline + 4), true},
      {"no end opcode", std::vector<uint8_t>(good.begin(), good.end() - 1), true},
  };
  // The last outline is the end opcode of code 0x2100; cutting it leaves the record pointing at
  // the data's end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    auto font = MakeFont(c.data);
    EXPECT_EQ(font->GetGlyphCount(), 0);
    EXPECT_EQ(font->FindGlyph('W'), -1);
    EXPECT_EQ(font->GetAscent(), 0);
    std::string text = log.Text();
    EXPECT_EQ(text.find("bad MVC4 data") != std::string::npos, c.logged) << text;
  }
  auto null = std::make_unique<TVecFont>(nullptr, 0);
  EXPECT_EQ(null->GetGlyphCount(), 0);
}

TEST(VecFont, UnknownOpcodeEndsTheOutlineBeforeItsOperandsAreChecked) {
  Outline odd;
  odd.Fill(1).Move(0, 0).Op(42);
  auto data = BuildFont({{'W', 0, 10, -10, 0, 10, odd.Bytes()}});
  data.pop_back();  // the stray opcode is the last byte: nothing past it is read
  data.push_back(42);
  EXPECT_EQ(MakeFont(data)->GetGlyphCount(), 1);
}

TEST(BuiltinFont, HoldsTheCharacterSetWithWAt137) {
  auto font = MakeFont(std::vector<uint8_t>(kBuiltinFontData, kBuiltinFontData + kBuiltinFontSize));
  ASSERT_EQ(font->GetGlyphCount(), 468);
  const uint32_t ranges[][2] = {{0x20, 0x7E},     {0xA1, 0xFF},     {0x2C6, 0x2C6},   {0x2DC, 0x2DC},
                                {0x200E, 0x2027}, {0x202A, 0x206F}, {0x20A0, 0x20CF}, {0x2100, 0x2183}};
  int found = 0;
  for (auto& r : ranges) {
    for (uint32_t code = r[0]; code <= r[1]; ++code) found += font->FindGlyph(code) >= 0;
  }
  EXPECT_EQ(found, 468);
  EXPECT_NEAR(font->GetAscent(), 137.23, 1.0 / 128);
  EXPECT_GT(font->GetDescent(), 0);
  EXPECT_GT(font->GetAdvance(font->FindGlyph('W')), 100);
  // Its outlines use move, line, curve, fill selection and end only.
  for (int i = 0; i < font->GetGlyphCount(); ++i) {
    for (const uint8_t* p = font->GetOutline(i); *p != kOpEnd; p += OutlineOpSize(*p)) {
      ASSERT_TRUE(*p == kOpFillA || *p == kOpMove || *p == kOpLine || *p == kOpCurve) << i;
    }
  }
  std::string file = testsupport::ReadFileBytes(MG_SOURCE_DIR "/assets/fonts/default.mvec");
  EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(kBuiltinFontData), kBuiltinFontSize));
}

class FontCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearFileMap(); }
  void TearDown() override { ClearFileMap(); }
  testsupport::TempFolder m_folder;
  testsupport::LogCapture m_log{m_folder};
  TFontCache m_cache;
};

TEST_F(FontCacheTest, DefaultNameGivesTheBuiltinFont) {
  TVecFont* font = m_cache.GetFont(kDefaultFontName);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetGlyphCount(), 468);
  EXPECT_EQ(m_cache.GetFont("__DEFAULT"), font);
}

TEST_F(FontCacheTest, MissingFileFallsBackToDefaultMvecThenToTheBuiltinFont) {
  // Without "fonts/default.mvec" the built-in font serves.
  TVecFont* first = m_cache.GetFont("fonts/none.mvec");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetGlyphCount(), 468);
  EXPECT_EQ(m_cache.GetFont("fonts/none.mvec"), first);
  EXPECT_EQ(m_cache.GetFontCount(), 1u);

  // With one, it is read for every missing name; an existing name is read itself.
  auto fallback = BuildFont(MetricGlyphs());
  auto own = BuildFont({{'W', 0, 10, -50, 0, 10, {}}});
  RegisterMemoryFile("fonts/default.mvec", fallback.data(), uint32_t(fallback.size()));
  RegisterMemoryFile("fonts/own.mvec", own.data(), uint32_t(own.size()));
  EXPECT_EQ(m_cache.GetFont("fonts/other.mvec")->GetGlyphCount(), 6);
  EXPECT_EQ(m_cache.GetFont("")->GetGlyphCount(), 6);
  EXPECT_EQ(m_cache.GetFont("fonts/own.mvec")->GetGlyphCount(), 1);
  EXPECT_FLOAT_EQ(m_cache.GetFont("fonts/own.mvec")->GetAscent(), 50);
  EXPECT_EQ(m_cache.GetFont("fonts/none.mvec"), first);  // never reloaded
  EXPECT_EQ(m_log.Text().find("Font not found"), std::string::npos);
}

// A font file that opens but holds no usable glyph (it fails its check, is no "MVC4" data or is
// empty) is passed over as a missing one is: text drawn with it would be blank.
TEST_F(FontCacheTest, UnusableFilesFallBackAsMissingOnesDo) {
  auto good = BuildFont(MetricGlyphs());
  std::vector<uint8_t> failsCheck = good;
  failsCheck[4] = 0xFF;  // more glyph records than the data hold
  const std::vector<uint8_t> notMvc4 = {'M', 'V', 'C', '3', 0, 0};
  const std::vector<uint8_t> noGlyphs = BuildFont({});
  struct Case {
    const char* what;
    const std::vector<uint8_t>* fallback;  // "fonts/default.mvec"; null: missing
    const std::vector<uint8_t>* own;       // "fonts/own.mvec"
    int ownGlyphs, fallbackGlyphs;
  } cases[] = {
      {"damaged fallback", &failsCheck, &failsCheck, 468, 468},
      {"fallback of another format", &notMvc4, nullptr, 468, 468},
      {"fallback without glyphs", &noGlyphs, &noGlyphs, 468, 468},
      {"damaged own font, good fallback", &good, &failsCheck, 6, 6},
      {"damaged own font, no fallback", nullptr, &failsCheck, 468, 468},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_log.Clear();
    ClearFileMap();
    if (c.fallback) RegisterMemoryFile("fonts/default.mvec", c.fallback->data(), uint32_t(c.fallback->size()));
    if (c.own) RegisterMemoryFile("fonts/own.mvec", c.own->data(), uint32_t(c.own->size()));
    TFontCache cache;
    ASSERT_NE(cache.GetFont("fonts/own.mvec"), nullptr);
    EXPECT_EQ(cache.GetFont("fonts/own.mvec")->GetGlyphCount(), c.ownGlyphs);
    EXPECT_EQ(cache.GetFont("fonts/default.mvec")->GetGlyphCount(), c.fallbackGlyphs);
    EXPECT_EQ(m_log.Text().find("Font not found"), std::string::npos);
  }
  EXPECT_NE(m_log.Text().find("ERROR: fonts/own.mvec: the font has no glyphs, another is used"), std::string::npos)
      << m_log.Text();
}

TEST_F(FontCacheTest, NamesCompareAsBytes) {
  auto a = BuildFont({{'W', 0, 10, -10, 0, 10, {}}});
  auto b = BuildFont({{'W', 0, 10, -20, 0, 10, {}}, {'X', 0, 10, -20, 0, 10, {}}});
  RegisterMemoryFile("fonts/a.mvec", a.data(), uint32_t(a.size()));
  RegisterMemoryFile("fonts/b.mvec", b.data(), uint32_t(b.size()));
  // The file layer is case-blind, the cache is not: two names, two fonts.
  EXPECT_NE(m_cache.GetFont("fonts/a.mvec"), m_cache.GetFont("FONTS/A.MVEC"));
  EXPECT_EQ(m_cache.GetFont("fonts/b.mvec")->GetGlyphCount(), 2);
  EXPECT_EQ(m_cache.GetFontCount(), 3u);
}

}  // namespace vecfonttest
