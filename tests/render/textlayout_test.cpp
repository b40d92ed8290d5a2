#include "render/textlayout.h"

#include "core/vfs.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"
#include "tests/render/mvec_builder.h"
#include "tests/render/textfixture.h"
#include "tests/support/corefolders.h"
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using mvectest::BuildFont;
using mvectest::Glyph;
using mvectest::Outline;
using texttest::Canvas;
using texttest::RecordingDevice;

namespace textlayouttest {

// Ascent 52 ("W") and descent 12 ("g"): at size 20 a font unit is exactly one quarter pixel.
// Letters and digits advance 16 units (4 pixels), the blank 8.
std::vector<uint8_t> TestFont(std::vector<uint32_t> extra = {}) {
  Outline bar;
  bar.Fill(1).Rect(2, -40, 14, 0).End();
  std::vector<uint32_t> codes = {' ', '/', '<', '>', '\\'};
  for (uint32_t c = '0'; c <= '9'; ++c) codes.push_back(c);
  for (uint32_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
  for (uint32_t c = 'a'; c <= 'z'; ++c) codes.push_back(c);
  codes.insert(codes.end(), extra.begin(), extra.end());
  std::sort(codes.begin(), codes.end());
  std::vector<Glyph> glyphs;
  for (uint32_t c : codes) {
    if (c == ' ')
      glyphs.push_back({c, 0, 0, 0, 0, 8, {}});
    else
      glyphs.push_back({c, 0, 16, c == 'W' ? -52.0f : -40.0f, c == 'g' ? 12.0f : 0.0f, 16, bar.Bytes()});
  }
  return BuildFont(glyphs);
}

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFileMap();
    RegisterMemoryFile("fonts/test.mvec", m_font.data(), uint32_t(m_font.size()));
    RegisterMemoryFile("fonts/default.mvec", m_fallback.data(), uint32_t(m_fallback.size()));
    CreateFontCache();
    CreateVecDraw(&m_device);
  }
  void TearDown() override {
    DeleteVecDraw();
    DeleteFontCache();
    ClearFileMap();
  }
  using Layout = std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)>;
  Layout Make(const char* text, int width = 100, int height = 100, int flags = 0, int size = 20) {
    TColor white(1, 1, 1, 1);
    return Layout(TTextLayout::Create(text, width, height, flags, "fonts/test.mvec", size, &white), &DeleteTextLayout);
  }
  // Lines joined by "/", the runs of a line by "|", each run as its bytes of the text.
  static std::string Describe(const TTextLayout& layout, const std::string& text) {
    std::string out;
    for (size_t i = 0; i < layout.GetLines().size(); ++i) {
      if (i) out += "/";
      const auto& runs = layout.GetLines()[i]->runs;
      for (size_t r = 0; r < runs.size(); ++r) {
        if (r) out += "|";
        if (runs[r].last >= runs[r].first)
          out += text.substr(size_t(runs[r].first), size_t(runs[r].last - runs[r].first + 1));
      }
    }
    return out;
  }
  const TTextRun& Run(const TTextLayout& layout, int line, int run) { return layout.GetLines()[line]->runs[run]; }

  std::vector<uint8_t> m_font = TestFont();
  std::vector<uint8_t> m_fallback = TestFont({0xE9});  // adds "é"
  RecordingDevice m_device;
};

// Decoded from buffers exactly as long as the text, so ASan sees any read past the end.
TEST(Utf8Decoding, SequencesEndAtTheTextsEnd) {
  struct Case {
    std::string bytes;
    uint32_t code;
    int next;
  } cases[] = {
      {"a", 'a', 1},
      {"\x80", 0x80, 1},  // a stray continuation byte is a character of its own
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF8\x80\x80\x80", 0, 4},  // leads above 0xF0 take four bytes too
      {"\xC3", 0x03, 1},           // cut short: ends with the text
      {"\xE2\x82", 0x82, 2},
      {"\xF0\x9F\x98", 0x7D8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    int index = 0;
    EXPECT_EQ(DecodeUtf8(buffer.data(), int(buffer.size()), index), c.code);
    EXPECT_EQ(index, c.next);
  }
}

// Speech and choices name fonts the game may not ship; with a damaged "fonts/default.mvec" they
// are laid out in the built-in font instead of in one without glyphs, which showed nothing.
TEST_F(TextLayoutTest, ADamagedFallbackFontGivesWayToTheBuiltinFont) {
  std::vector<uint8_t> damaged = m_fallback;
  damaged[4] = 0xFF;  // more glyph records than the data hold
  RegisterMemoryFile("fonts/default.mvec", damaged.data(), uint32_t(damaged.size()));
  TColor white(1, 1, 1, 1);
  Layout layout(TTextLayout::Create("Hello", 300, 100, 0, "fonts/speech.mvec", 20, &white), &DeleteTextLayout);
  ASSERT_EQ(layout->GetLines().size(), 1u);
  const TTextRun& run = Run(*layout, 0, 0);
  ASSERT_NE(run.font, nullptr);
  EXPECT_EQ(run.font->GetGlyphCount(), 468);
  TRect bounds;
  layout->GetBounds(bounds, 1.0f);
  EXPECT_GT(bounds.Width(), 0);
}

TEST_F(TextLayoutTest, TagsSplitRunsAndEndLines) {
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"ab<br>cd", "ab/cd"},
      {"ab</p>cd", "ab/cd"},
      {"ab<p>cd", "ab|cd"},
      {"a<zzz>b", "a|b"},
      {"a<b", "a<b"},          // no ">": text
      {"a\\<b>c", "a\\<b>c"},  // escaped: text
      {"ab\ncd", "ab\n/cd"},   // a line feed ends its line
      {"ab<br>", "ab"},        // nothing after the last line end
      {"<center>Title</center>body", "/Title/body"},
      {"ab<cursor>cd", "ab|cd"},
      {"ab<BR>cd", "ab/cd"},  // tag names are lower-cased
      {"a< b r >b", "a/b"},   // blanks outside quotes are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto layout = Make(c.text);
    EXPECT_EQ(Describe(*layout, c.text), c.lines);
  }
}

TEST_F(TextLayoutTest, StyleTagsSetRunFlags) {
  auto layout = Make("<b>a</b><i>b</i><u>c</u><cursor>d");
  const auto& runs = layout->GetLines()[0]->runs;
  ASSERT_EQ(runs.size(), 8u);
  struct Case {
    int run;
    bool bold, italic, underline, cursor;
  } cases[] = {{1, true, false, false, false}, {2, false, false, false, false}, {3, false, true, false, false},
               {5, false, false, true, false}, {6, false, false, false, true},  {7, false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    EXPECT_EQ(runs[c.run].bold, c.bold);
    EXPECT_EQ(runs[c.run].italic, c.italic);
    EXPECT_EQ(runs[c.run].underline, c.underline);
    EXPECT_EQ(runs[c.run].cursor, c.cursor);
  }
}

TEST_F(TextLayoutTest, LinkTagsSetIdAndColour) {
  auto layout = Make("<font color='#102030'>w<a id='L1' color='#ff0000'>x</a>y<a>z<a id='L2'>v");
  const auto& runs = layout->GetLines()[0]->runs;
  auto same = [](const TColor& c, int r, int g, int b, int a) {
    return c.r == r / 255.0f && c.g == g / 255.0f && c.b == b / 255.0f && c.a == a / 255.0f;
  };
  EXPECT_EQ(runs[2].linkId, str("L1"));
  EXPECT_TRUE(same(runs[2].linkColour, 255, 0, 0, 255));
  EXPECT_EQ(runs[3].linkId, str(""));  // "/a" clears the link, colour back to the font's
  EXPECT_TRUE(same(runs[3].linkColour, 0x10, 0x20, 0x30, 255));
  EXPECT_EQ(runs[4].linkId, str(""));  // "a" without id keeps the (empty) link, takes the font colour
  EXPECT_TRUE(same(runs[4].linkColour, 0x10, 0x20, 0x30, 255));
  EXPECT_EQ(runs[5].linkId, str("L2"));
}

TEST_F(TextLayoutTest, FontTagAttributes) {
  auto colourOf = [](const TTextRun& run) {
    return std::to_string(int(run.colour.r * 255 + 0.5f)) + "," + std::to_string(int(run.colour.g * 255 + 0.5f)) + "," +
           std::to_string(int(run.colour.b * 255 + 0.5f)) + "," + std::to_string(int(run.colour.a * 255 + 0.5f));
  };
  struct Case {
    const char* text;
    int size;
    std::string colour;
  } cases[] = {
      {"<font size=\"40\">A", 40, "255,255,255,255"},
      {"<font size='40'>A", 40, "255,255,255,255"},
      {"<font size=40>A", 20, "255,255,255,255"},  // unquoted: not found
      {"<font size='99999'>A", kMaxMarkupFontSize, "255,255,255,255"},
      {"<font color='#11223344'>A", 20, "17,34,51,68"},
      {"<font color='11223344'>A", 20, "17,34,51,68"},
      {"<font color='#112233'>A", 20, "17,34,51,255"},
      {"<font color='1122334'>A", 20, "18,35,52,255"},  // not 8 digits: the low six as RRGGBB
      {"<font size='30'><font color='#ff0000'>A", 30, "255,0,0,255"},
      {"<font size='30'></font>A", 20, "255,255,255,255"},
      {"</font></font>A", 20, "255,255,255,255"},  // never below the base
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto layout = Make(c.text);
    const TTextRun& run = layout->GetLines()[0]->runs.back();
    EXPECT_EQ(run.size, c.size);
    EXPECT_EQ(colourOf(run), c.colour);
  }
  std::vector<uint8_t> other = TestFont();
  RegisterMemoryFile("fonts/other.mvec", other.data(), uint32_t(other.size()));
  auto layout = Make("<font face='fonts/other.mvec'>A</font>B");
  EXPECT_EQ(Run(*layout, 0, 1).font, GetFontCache()->GetFont("fonts/other.mvec"));
  EXPECT_EQ(Run(*layout, 0, 2).font, GetFontCache()->GetFont("fonts/test.mvec"));
  auto kept = Make("<FONT FACE='Fonts/Other.mvec'>A");  // the value keeps its case
  EXPECT_EQ(Run(*kept, 0, 1).font, GetFontCache()->GetFont("Fonts/Other.mvec"));
}

TEST_F(TextLayoutTest, TagBufferHolds128Characters) {
  // "font", the x's and "size='40'" normalised: 128 characters fit, 129 lose the closing quote.
  for (auto [xs, size] : {std::pair{115, 40}, {116, 20}}) {
    std::string text = "<font " + std::string(size_t(xs), 'x') + " size='40'>A";
    auto layout = Make(text.c_str());
    EXPECT_EQ(layout->GetLines()[0]->runs.back().size, size) << xs;
    EXPECT_EQ(Describe(*layout, text), "|A");  // the tag is consumed whole either way
  }
}

TEST_F(TextLayoutTest, OutlineAndTabTags) {
  auto layout = Make("<outline color='#ff0000' size='3'>a<outline>b</outline>c<tab pos='50'>d");
  const auto& runs = layout->GetLines()[0]->runs;
  EXPECT_EQ(runs[1].outlineSize, 3);
  EXPECT_EQ(runs[1].outlineColour.r, 1.0f);
  EXPECT_EQ(runs[2].outlineSize, 2);
  EXPECT_EQ(runs[3].outlineSize, 0);
  EXPECT_EQ(runs[3].outlineColour.r, 0);
  EXPECT_EQ(runs[3].tab, 200);
  EXPECT_EQ(runs[4].startX, 50);
  EXPECT_EQ(runs[4].endX, 54);
}

TEST_F(TextLayoutTest, StacksNeverPassTheir32Entries) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "<font size='" + std::to_string(i) + "'>";
  text += "A";
  for (int i = 0; i < 9; ++i) text += "</font>";
  text += "B</font>C";
  for (int i = 0; i < 40; ++i) text += "<right>";
  text += "D";
  auto layout = Make(text.c_str());
  const auto& first = layout->GetLines()[0]->runs;
  EXPECT_EQ(first[40].size, 31);  // "A": the last stored entry stands for deeper ones
  EXPECT_EQ(first[49].size, 31);  // "B", index back at 31
  EXPECT_EQ(first[50].size, 30);  // "C"
  const TTextLine& last = *layout->GetLines().back();
  EXPECT_EQ(last.anchorX, 99);  // "D" right-aligned from entry 31
}

TEST_F(TextLayoutTest, WrappingTable) {
  struct Case {
    const char* text;
    int width;
    const char* lines;
  } cases[] = {
      {"abc def", 20, "abc/def"},          // at the blank
      {"abc def", 28, "abc def"},          // fits exactly
      {"abcdefghij", 20, "abcd/efgh/ij"},  // a word longer than the box breaks between characters
      {"abc", 2, "a/b/c"},                 // the first character of a line stays
      {" abcde", 20, " abcd/e"},           // a blank at pen 0 is no wrap point
      {"abc <b>def", 20, "abc/|def"},      // back into an earlier run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto layout = Make(c.text, c.width);
    EXPECT_EQ(Describe(*layout, c.text), c.lines);
  }
}

// With the flag a line may also end after a slash inside a word: the slash stays, and the latest
// wrap point of the line is taken.
TEST_F(TextLayoutTest, WrappingAfterASlash) {
  struct Case {
    const char* text;
    int flags;
    std::vector<std::string> lines;  // the runs of a line joined by "|"
    int width = 20;
  } cases[] = {
      {"ab/cdef", 0, {"ab/c", "def"}},                             // without the flag a slash is a character
      {"ab/cdef", kTextBreakAfterSlash, {"ab/", "cdef"}},          // after the slash
      {"a/b cd", kTextBreakAfterSlash, {"a/b", "cd"}},             // a later blank wins
      {"ab /cdefg", kTextBreakAfterSlash, {"ab", "/cde", "fg"}},   // a slash that starts a word is none
      {"a/b/cdefg", kTextBreakAfterSlash, {"a/b/", "cdefg"}, 28},  // the last slash that fits
      {"ab/<b>cdef", kTextBreakAfterSlash, {"ab/", "|cdef"}},      // back into an earlier run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto layout = Make(c.text, c.width, 100, c.flags);
    std::vector<std::string> lines;
    for (const auto& line : layout->GetLines()) {
      std::string runs;
      for (size_t r = 0; r < line->runs.size(); ++r) {
        const TTextRun& run = line->runs[r];
        if (r) runs += "|";
        if (run.last >= run.first)
          runs += std::string(c.text).substr(size_t(run.first), size_t(run.last - run.first + 1));
      }
      lines.push_back(runs);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(TextLayoutTest, WrapBackIntoAnEarlierRunRestoresTheFontStack) {
  const char* text = "abc <font size='20'>def</font>";
  auto layout = Make(text, 20);
  ASSERT_EQ(layout->GetLineCount(), 2);
  EXPECT_EQ(Describe(*layout, text), "abc/|def|");
  EXPECT_EQ(Run(*layout, 1, 1).depth, 1);
  EXPECT_EQ(Run(*layout, 1, 2).depth, 0);
  EXPECT_EQ(Run(*layout, 0, 0).endX, 13);  // the pen before the blank
}

TEST_F(TextLayoutTest, LegacyLineWrapKeepsTheOverflowingCharacter) {
  // The setting cannot be taken back within a process, so it is tried in a child.
  EXPECT_EXIT(
      {
        TPlatform::SetConfig("legacylinewrap", "0");
        auto layout = Make("abcdefghij", 20);
        std::exit(Describe(*layout, "abcdefghij") == "abcde/fghij" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TextLayoutTest, AlignmentAnchorsAndOffsets) {
  // "abcd": pen 68 quarter pixels (a one-pixel margin, four glyphs of four pixels).
  struct Case {
    const char* text;
    int flags;
    int anchor;
    float offset;
  } cases[] = {
      {"abcd", 0, 0, 1.5f},
      {"abcd", kTextCentre, 50, -7},
      {"abcd", kTextRight, 99, -15.5f},
      {"<center>abcd", kTextRight, 50, -7},  // the stack overrides the flags from the next line
      {"<left>abcd", kTextCentre, 0, 1.5f},
      {"<outline size='3'>abcd", 0, 3, 1.5f},
      {"<outline size='3'>abcd", kTextRight, 96, -15.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto layout = Make(c.text, 100, 100, c.flags);
    const TTextLine& line = *layout->GetLines().back();
    EXPECT_EQ(line.anchorX, c.anchor);
    EXPECT_FLOAT_EQ(line.offsetX, c.offset);
  }
}

TEST_F(TextLayoutTest, CentredTitleExample) {
  auto layout = Make("<center>Title</center>body", 100, 100, kTextRight);
  ASSERT_EQ(layout->GetLineCount(), 3);
  EXPECT_EQ(layout->GetLines()[0]->height, 0);
  EXPECT_EQ(layout->GetLines()[1]->anchorX, 50);
  EXPECT_EQ(layout->GetLines()[1]->height, 20);
  EXPECT_EQ(layout->GetLines()[2]->anchorX, 99);
}

TEST_F(TextLayoutTest, VerticalAlignmentAndHeights) {
  struct Case {
    int flags;
    int top;
    float offset;
  } cases[] = {{0, 0, 0}, {kTextMiddle, 50, -25}, {kTextBottom, 100, -50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto layout = Make("ab<br pad='10'>cd", 100, 100, c.flags);
    EXPECT_EQ(layout->GetLines()[0]->height, 30);
    EXPECT_EQ(layout->GetLines()[0]->ascent, 64);
    EXPECT_EQ(layout->GetTop(), c.top);
    EXPECT_FLOAT_EQ(layout->GetVerticalOffset(), c.offset);
    EXPECT_EQ(layout->GetBottom(), 50);
  }
  auto empty = Make("");
  EXPECT_EQ(empty->GetLineCount(), 0);
  EXPECT_EQ(empty->GetLeft(), 0);
  EXPECT_EQ(empty->GetBottom(), 0);
  auto tagOnly = Make("<b>");  // a run that read nothing has no height
  EXPECT_EQ(tagOnly->GetLines()[0]->height, 0);
}

TEST_F(TextLayoutTest, FallbackFontRunsAndMissingGlyphs) {
  const char* text =
      "a\xC3\xA9"
      "b";
  auto layout = Make(text);
  EXPECT_EQ(Describe(*layout, text), "a|\xC3\xA9|b");
  TVecFont* own = GetFontCache()->GetFont("fonts/test.mvec");
  TVecFont* fallback = GetFontCache()->GetFont("fonts/default.mvec");
  EXPECT_EQ(Run(*layout, 0, 1).font, fallback);
  EXPECT_EQ(Run(*layout, 0, 1).requested, own);
  EXPECT_EQ(Run(*layout, 0, 2).font, own);
  EXPECT_EQ(Run(*layout, 0, 2).requested, nullptr);
  EXPECT_EQ(Run(*layout, 0, 2).endX, 13);
  // In neither font: no advance at all.
  EXPECT_EQ(Make("a\xE2\x82\xAC"
                 "b")
                ->GetLines()[0]
                ->runs.back()
                .endX,
            Make("ab")->GetLines()[0]->runs.back().endX);
}

TEST_F(TextLayoutTest, ItalicShiftsThePen) {
  struct Case {
    const char* text;
    int endX;
  } cases[] = {
      {"ab", 9},
      {"a<i>b", 10},       // + a third of the descent (12 units)
      {"<i>a</i>b", 14},   // + 4, then + a third of the ascent (52 units)
      {"<i><cursor>", 0},  // a caret first in its run takes the shift back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Make(c.text)->GetLines()[0]->runs.back().endX, c.endX);
  }
}

TEST_F(TextLayoutTest, UnknownFontLogsForEveryCharacter) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  DeleteFontCache();
  auto layout = Make("ab");
  std::string text = log.Text();
  const std::string line = "ERROR: FONT missing in text when attempting to render string ab.";
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + 1), std::string::npos);
  EXPECT_EQ(layout->GetLines()[0]->runs[0].endX, 0);
}

TEST_F(TextLayoutTest, SettersLayOutOnlyOnChange) {
  auto layout = Make("ab");
  EXPECT_EQ(layout->GetFontName(), str("fonts/test.mvec"));
  layout->SetFont(nullptr);
  EXPECT_EQ(layout->GetFontName(), str("__DEFAULT"));
  layout->SetFont("");
  EXPECT_EQ(layout->GetFontName(), str("__DEFAULT"));
  layout->SetFont("fonts/test.mvec");
  layout->SetSize(40);
  EXPECT_EQ(layout->GetLines()[0]->height, 40);
  layout->SetText("ab<br>cd");
  EXPECT_EQ(layout->GetLineCount(), 2);
}

TEST_F(TextLayoutTest, BoundsAndScrollEnd) {
  auto layout = Make("abcd");
  TRect r;
  layout->GetBounds(r, 1);
  EXPECT_EQ(r, TRect(1, 0, 18, 20));
  layout->GetBounds(r, 2);
  EXPECT_EQ(r, TRect(3, 0, 37, 40));
  auto middle = Make("abcd", 100, 100, kTextMiddle);
  middle->GetBounds(r, 1);
  EXPECT_EQ(r, TRect(1, 40, 18, 60));
  Make("")->GetBounds(r, 1);
  EXPECT_EQ(r, TRect(0, 0, 0, 0));

  struct Case {
    int boxHeight, extra;
    int line;
  } cases[] = {{60, 0, 0}, {59, 0, 1}, {40, 0, 1}, {39, 0, 2}, {19, 0, 3}, {63, 1, 0}, {62, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.boxHeight << "/" << c.extra);
    EXPECT_EQ(Make("a<br>b<br>c", 100, c.boxHeight)->GetScrollEndLine(1, c.extra), c.line);
  }
  EXPECT_EQ(Make("a<br>b<br>c", 100, 60)->GetScrollEndLine(2, 0), 2);
  EXPECT_EQ(Make("", 100, 0)->GetScrollEndLine(1, 0), 0);
}

TEST_F(TextLayoutTest, LinkHitTestAndHover) {
  // Runs "ab" 0..9, "cd" 9..17, "ef" 17..25, all moved by the line offset 1.5.
  auto layout = Make("ab<a id='L'>cd</a>ef<br>gh");
  struct Case {
    float x, y;
    int extra;
    const char* link;
  } cases[] = {{10.5f, 5, 0, "L"},  {10.4f, 5, 0, ""},  {18.4f, 5, 0, "L"}, {18.5f, 5, 0, ""},
               {12, 19.9f, 0, "L"}, {12, 20, 0, ""},    {12, 0, 0, "L"},    {12, -0.1f, 0, ""},
               {12, -2, 2, "L"},    {12, -2.1f, 2, ""}, {12, 21, 2, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "/" << c.extra);
    EXPECT_EQ(layout->GetLinkAt(TVec2(c.x, c.y), c.extra), str(c.link));
  }
  TVec2 on(12, 5), off(30, 5);
  EXPECT_TRUE(layout->UpdateHoverLink(&on, 0));
  EXPECT_EQ(layout->GetHoverLink(), str("L"));
  EXPECT_FALSE(layout->UpdateHoverLink(&on, 0));
  EXPECT_TRUE(layout->UpdateHoverLink(&off, 0));
  EXPECT_TRUE(layout->UpdateHoverLink(&on, 0));
  EXPECT_TRUE(layout->UpdateHoverLink(nullptr, 0));
  EXPECT_EQ(layout->GetHoverLink(), str(""));
  // Scrolled by a line, the first line is out of reach.
  layout->SetScrollPosition(1);
  EXPECT_EQ(layout->GetLinkAt(TVec2(12, 5), 0), str(""));
}

TEST_F(TextLayoutTest, RotationSnapsNearZero) {
  auto layout = Make("ab");
  struct Case {
    float degrees;
    bool snapped;
  } cases[] = {{0.001f, true}, {0.01f, false}, {360, true}, {-0.001f, true}, {90, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    layout->SetRotation(c.degrees, 5, 6);
    EXPECT_EQ(layout->GetCosine() == 1 && layout->GetSine() == 0, c.snapped);
  }
  EXPECT_NEAR(layout->GetSine(), 1, 1e-6);
}

// Drawing: the letters are bars from x 0.5 to 3.5 pixels and 10 pixels tall above the baseline.
class TextDrawTest : public TextLayoutTest {
 protected:
  std::shared_ptr<Canvas> DrawInto(TTextLayout& layout, float x, float y, int limit = -1, float scale = 1) {
    auto canvas = std::make_shared<Canvas>(120, 120, 0);
    layout.SetWriteOptions(true, false);
    layout.DrawInto(TVec2(x, y), limit, scale, 0, 1, canvas);
    return canvas;
  }
  // Top-most and left-most lit pixel.
  static std::pair<int, int> TopLeft(const Canvas& c) {
    int top = -1, left = -1;
    for (int y = 0; y < c.Height() && top < 0; ++y) {
      for (int x = 0; x < c.Width(); ++x) {
        if (c.Alpha(x, y)) top = y;
      }
    }
    for (int x = 0; x < c.Width() && left < 0; ++x) {
      for (int y = 0; y < c.Height(); ++y) {
        if (c.Alpha(x, y)) left = x;
      }
    }
    return {left, top};
  }
};

TEST_F(TextDrawTest, GlyphsLandOnTheBaseline) {
  auto layout = Make("ab");
  auto c = DrawInto(*layout, 10, 10);
  // Baseline at 64 quarter pixels (16 pixels) below the line top; the bars stand 10 pixels.
  EXPECT_EQ(TopLeft(*c), std::make_pair(12, 16));
  EXPECT_EQ(c->Picture(10, 25, 21, 27), "..###.###..\n...........\n");
}

TEST_F(TextDrawTest, HeightLimitScrollAndScale) {
  auto layout = Make("a<br>b");
  struct Case {
    int limit;
    int lines;
  } cases[] = {{19, 0}, {20, 1}, {21, 1}, {39, 1}, {40, 2}, {-1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto canvas = DrawInto(*layout, 10, 10, c.limit);
    EXPECT_EQ(canvas->Alpha(13, 25) != 0, c.lines >= 1);
    EXPECT_EQ(canvas->Alpha(13, 45) != 0, c.lines >= 2);
  }
  layout->SetScrollPosition(1.5f);  // from line 1 on, up by half a size
  EXPECT_EQ(TopLeft(*DrawInto(*layout, 10, 10)), std::make_pair(12, 6));
  layout->SetScrollPosition(0);
  EXPECT_EQ(TopLeft(*DrawInto(*layout, 10, 10, -1, -1)).first, -1);  // a negative scale draws nothing
  EXPECT_EQ(TopLeft(*DrawInto(*layout, 10, 10, -1, 2)), std::make_pair(14, 22));
}

TEST_F(TextDrawTest, SpriteRenderTestsLinesBySize) {
  testsupport::ScopedSetting sprite("textspriterender", "1");
  auto sprites = Make("a<br>b");
  testsupport::ScopedSetting plain("textspriterender", "0");
  auto normal = Make("a<br>b");
  // Second line at scale 2: (size + 20) x 2 = 80 for sprites, height x 2 + 20 = 60 otherwise.
  EXPECT_EQ(DrawInto(*sprites, 0, 0, 70, 2)->Alpha(7, 60), 0);
  EXPECT_NE(DrawInto(*normal, 0, 0, 70, 2)->Alpha(7, 60), 0);
}

TEST_F(TextDrawTest, HoverLinkDrawsInTheLinkColour) {
  auto layout = Make("ab<a id='L' color='#ff0000'>cd</a>");
  auto before = DrawInto(*layout, 0, 0);
  EXPECT_EQ(before->At(11, 10), 0xFEFFFFFFu);
  TVec2 on(12, 5);
  layout->UpdateHoverLink(&on, 0);
  auto after = DrawInto(*layout, 0, 0);
  EXPECT_EQ(after->At(11, 10), 0xFEFF0000u);
  EXPECT_EQ(after->At(3, 10), 0xFEFFFFFFu);
}

TEST_F(TextDrawTest, CaretAndUnderline) {
  auto caret = DrawInto(*Make("ab<cursor>"), 0, 0);
  // Three quarter pixels wide at the pen: the line starts at 1.5 pixels, "ab" takes 8, so the
  // caret covers the right half of pixel 9 and a quarter of pixel 10; it reaches from 52 units
  // above the baseline (row 16) to 12 below.
  EXPECT_EQ(caret->Picture(8, 2, 11, 3), "...\n");
  EXPECT_EQ(caret->Picture(8, 3, 11, 4), ".++\n");
  EXPECT_EQ(caret->Picture(8, 18, 11, 19), ".++\n");
  EXPECT_EQ(caret->Picture(8, 19, 11, 20), "...\n");
  auto underline = DrawInto(*Make("<u>ab</u>c"), 0, 0);
  // Eight to eleven quarter pixels under the baseline, as long as "ab" from the run's start.
  EXPECT_EQ(underline->Picture(0, 17, 14, 19), "..............\n.+++++++++....\n");
}

TEST_F(TextDrawTest, RotationTurnsTheRunAboutThePivot) {
  auto layout = Make("abc");
  layout->SetRotation(90, 0, 0);
  auto c = DrawInto(*layout, 60, 10);
  // Turned a quarter clockwise about the layout's origin: the text runs downward, its tops point right.
  auto [left, top] = TopLeft(*c);
  EXPECT_EQ(left, 44);
  EXPECT_EQ(top, 11);
  EXPECT_NE(c->Alpha(50, 20), 0);
  EXPECT_EQ(c->Alpha(50, 8), 0);
}

}  // namespace textlayouttest

namespace textlayouttest {

// A small paragraph in the built-in font, compared pixel for pixel with a stored picture (zlib
// deflated ARGB). MG_UPDATE_GOLDEN=1 writes the picture anew; a PNG of each run is left in the
// build folder to look at.
TEST(TextGolden, ParagraphInTheBuiltinFont) {
  ClearFileMap();
  CreateFontCache();
  RecordingDevice device;
  CreateVecDraw(&device);
  TColor ink(0.1f, 0.1f, 0.1f, 1);
  const char* text =
      "<center><b>Quillmarsh</b></center>The <i>quick</i> brown fox <u>jumps</u> over the "
      "<font color='#c03030'>lazy</font> dog. <a id='x' color='#2040ff'>A link</a>, "
      "<outline color='#e0c000'>outlined</outline> text, <font size='24'>big</font> and a caret<cursor>";
  std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
      TTextLayout::Create(text, 300, 140, 0, nullptr, 16, &ink), &DeleteTextLayout);
  auto canvas = std::make_shared<Canvas>(320, 120, 0xFFFFFFFF);
  DrawTextBlockInto(layout.get(), TRect(10, 10, 310, 110), 1, 2, 1, canvas);
  canvas->WritePng(MG_BINARY_DIR "/text_paragraph.png");
  DeleteVecDraw();
  DeleteFontCache();

  const std::string path = MG_TEST_DATA_DIR "/paragraph.argb.z";
  const auto& px = canvas->Pixels();
  EXPECT_EQ(testsupport::CountGoldenDifferences(path, px), 0) << path;
}

}  // namespace textlayouttest
