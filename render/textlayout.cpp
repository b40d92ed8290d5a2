/*
 * Lays a UTF-8 string with inline tags out into lines of styled runs, then replays those lines
 * through the vector rasteriser. Layout reads the text once per rebuild. It keeps font, style,
 * alignment, link and outline state in TMarkupState, cuts a new run at each tag, font fallback
 * switch or wrap, and ends a line at a break tag, newline, alignment tag or overflow of the box
 * width. The text, size and font setters rebuild only on a change, while SetRotation always
 * rebuilds. Drawing, bounds, link lookup and scroll helpers only read the stored lines, so they
 * see the last rebuild.
 */
#include "render/textlayout.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

constexpr float kPi = 3.14159265358979f;

// The caret and the underline are drawn as shapes through the rasteriser, whose cache knows a
// shape by its address: they live here for the process, one caret per font height.
constexpr float kUnderlineUnits = 100;           // the bar's length in units; its x scale stretches it
// DrawInto draws this with an x scale of advance * glyphScale / kUnderlineUnits and a y scale of
// 1, so its length follows the run's glyph advances while its thickness stays fixed.
const uint8_t kUnderlineShape[] = {kOpFillA, 1,  // fill slot 1
                                   kOpMove,  0,    0,    0x00, 0x04,           // (0, 8)
                                   kOpLine,  0x00, 0x32, 0x00, 0x04,           // (100, 8)
                                   kOpLine,  0x00, 0x32, 0x80, 0x05,           // (100, 11)
                                   kOpLine,  0,    0,    0x80, 0x05,           // (0, 11)
                                   kOpLine,  0,    0,    0x00, 0x04, kOpEnd};  // back

// Builds, once per ascent and descent pair, a box 3 units wide from -ascent to descent in the
// underline's opcode layout. Each coordinate is stored as value * 128 in two bytes, low byte
// first; ascent 10 gives -1280, stored as 0x00, 0xFB. The returned pointer stays valid because map
// nodes never move and a filled vector is not touched again.
const uint8_t* CaretShape(int ascent, int descent) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> shapes;
  std::vector<uint8_t>& s = shapes[{ascent, descent}];
  if (s.empty()) {
    auto point = [&](int x, int y) {
      for (int v : {x * 128, y * 128}) s.push_back(uint8_t(v)), s.push_back(uint8_t(unsigned(v) >> 8));
    };
    s = {kOpFillA, 1, kOpMove};
    point(0, -ascent);
    for (auto [x, y] : {std::pair{3, -ascent}, {3, descent}, {0, descent}, {0, -ascent}}) {
      s.push_back(kOpLine);
      point(x, y);
    }
    s.push_back(kOpEnd);
  }
  return s.data();
}

// std::clamp works on long, so strtol results outside [low, high] become the bound before
// narrowing to int.
int ClampInt(long v, long low, long high) { return int(std::clamp(v, low, high)); }

// The tag text after "<", blanks outside quotes dropped, lower-cased except from an "=" to the
// next blank, cut at kMarkupTagBufferSize characters.
struct Tag {
  // One byte longer than ReadTag will fill and zero-initialised, so the text is always
  // NUL-terminated for the C string calls below.
  char text[kMarkupTagBufferSize + 1] = {};
  int length = 0;

  // A prefix match, needed because attributes follow the keyword with no blank (<font size="9">
  // reads as fontsize="9"). Layout therefore tests "br" before "b".
  bool Is(const char* keyword) const { return std::strncmp(text, keyword, std::strlen(keyword)) == 0; }
  // Finds the name anywhere in the tag, then takes the text between the next double quote (or else
  // single quote) and the closing quote after it; fontsize="12" gives "12" for "size".
  bool Find(const char* name, std::string& value) const {
    const char* at = std::strstr(text, name);
    if (!at) return false;
    const char* open = std::strchr(at, '"');
    if (!open) open = std::strchr(at, '\'');
    if (!open) return false;
    const char* close = std::strchr(open + 1, '"');
    if (!close) close = std::strchr(open + 1, '\'');
    if (!close) return false;
    value.assign(open + 1, close);
    return true;
  }
  // An absent attribute returns false and leaves out untouched; a present one is parsed base 10
  // and clamped, so size="99999" with a high of 4096 yields 4096.
  bool Integer(const char* name, int& out, long low, long high) const {
    std::string v;
    if (!Find(name, v)) return false;
    out = ClampInt(std::strtol(v.c_str(), nullptr, 10), low, high);
    return true;
  }
  // A leading '#' is dropped and the rest parsed as hex. With allowAlpha and exactly eight hex
  // digits, the four bytes go high to low; otherwise the low three go with 255 last. "#ff8000"
  // gives SetBytes(255, 128, 0, 255).
  bool Colour(const char* name, TColor& out, bool allowAlpha) const {
    std::string v;
    if (!Find(name, v)) return false;
    if (!v.empty() && v[0] == '#') v.erase(0, 1);
    unsigned long n = std::strtoul(v.c_str(), nullptr, 16) & 0xFFFFFFFFul;
    bool withAlpha = allowAlpha && v.size() == 8 &&
                     std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(uint8_t(c)) != 0; });
    if (withAlpha)
      out.SetBytes(int(n >> 24 & 0xFF), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF));
    else
      out.SetBytes(int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF), 255);
    return true;
  }
};

// Reads a tag at index ("<" there); false when no ">" follows, and "<" is then text.
bool ReadTag(const char* text, int length, int& index, Tag& tag) {
  // The search is bounded by the remaining length, so an unterminated "<" near the end reads
  // nothing past the text.
  const void* close = std::memchr(text + index, '>', size_t(length - index));
  if (!close) return false;
  int end = int(static_cast<const char*>(close) - text);
  bool quoted = false, keepCase = false;
  // Characters beyond the buffer are dropped, but index still moves past the ">" below, so an
  // overlong tag never spills into the text.
  for (int i = index + 1; i < end && tag.length < kMarkupTagBufferSize; ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') quoted = !quoted;
    // A blank ends a case-kept value. Outside quotes it is also left out, so <Font Size="12">
    // becomes fontsize="12".
    if (c == ' ' || c == '\t') {
      keepCase = false;
      if (!quoted) continue;
    }
    if (c == '=') keepCase = true;
    tag.text[tag.length++] = keepCase ? c : char(std::tolower(uint8_t(c)));
  }
  index = end + 1;
  return true;
}

// Quarter pixels per font unit: four times the fraction of the size spread over the font's ascent
// plus descent. Without a font, or with zero height, it is 0.
float RunScale(const TVecFont* font, int size) {
  float units = font ? font->GetAscent() + font->GetDescent() : 0;
  return units > 0 ? kFontSizeFraction * size * 4 / units : 0;
}

// Rounds the quarter-pixel pen, then divides with truncation toward zero: 10.6 gives 11, then 2;
// -5 gives -1.
int RoundQuarter(float pen) { return int(std::lround(pen)) / 4; }

}  // namespace

// A lead byte below 0xC0 is returned as its own value. Otherwise the lead's range gives the count
// of continuation bytes, and 0x3F >> more keeps its payload bits. C3 A9 gives 0x03, then 0x03 << 6
// | 0x29 = 0xE9.
uint32_t DecodeUtf8(const char* text, int length, int& index) {
  auto lead = uint8_t(text[index++]);
  if (lead < 0xC0) return lead;
  int more = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  uint32_t code = lead & (0x3F >> more);
  // A sequence cut short by the end of the text ends there.
  for (; more > 0 && index < length; --more) code = code << 6 | (uint8_t(text[index++]) & 0x3F);
  return code;
}

// Run before each layout. align[0] = -1 means no alignment tag, so the flags decide. Deeper stack
// entries are stale but are written on push before they can be read.
void TMarkupState::Reset(const str& face, int size, const TColor& colour) {
  fontIndex = 0;
  bold = italic = underline = false;
  alignIndex = 0;
  align[0] = -1;
  linkId = str();
  current = TColor();
  outlineSize = 0;
  outlineColour = TColor();
  fonts[0].face = face;
  fonts[0].size = size;
  fonts[0].colour = colour;
}

TTextLayout::TTextLayout() : m_markup(std::make_unique<TMarkupState>()) {
  // Read once per layout object; a positive value switches DrawInto's vertical placement formulas.
  m_spriteRender = std::atoi(TPlatform::GetConfig(kTextSpriteRenderSetting, "0").c_str()) > 0;
}

TTextLayout::~TTextLayout() = default;

TTextLayout* TTextLayout::Create(const str& text, int boxWidth, int boxHeight, int flags, const char* fontName,
                                 int size, const TColor* colour) {
  // The caller owns the result and frees it through DeleteTextLayout. A null or empty font name
  // falls back to the default face.
  auto* layout = new TTextLayout;
  layout->m_flags = flags;
  layout->m_fontName = (fontName && *fontName) ? fontName : kDefaultFontName;
  layout->m_size = size;
  if (colour) layout->m_colour = *colour;
  layout->m_boxWidth = boxWidth;
  layout->m_boxHeight = boxHeight;
  layout->m_text = text;
  // All fields are set first so the text is laid out once, not once per setter.
  layout->Layout();
  return layout;
}

void DeleteTextLayout(TTextLayout* layout) { delete layout; }

void TTextLayout::SetText(const str& text) {
  if (std::strcmp(text.c_str(), m_text.c_str()) == 0) return;
  m_text = text;
  Layout();
}

void TTextLayout::SetSize(int size) {
  if (size == m_size) return;
  m_size = size;
  Layout();
}

void TTextLayout::SetFont(const char* name) {
  str font = (name && *name) ? name : kDefaultFontName;
  if (std::strcmp(font.c_str(), m_fontName.c_str()) == 0) return;
  m_fontName = font;
  Layout();
}

void TTextLayout::SetRotation(float degrees, int pivotX, int pivotY) {
  float radians = degrees * kPi / 180;
  m_cos = std::cos(radians);
  m_sin = std::sin(radians);
  // A near-zero angle snaps to exactly cos 1, sin 0, so DrawInto's m_sin != 0 test skips the pivot
  // rotation.
  if (std::fabs(m_cos - 1) < kRotationSnap && std::fabs(m_sin) < kRotationSnap) m_cos = 1, m_sin = 0;
  m_pivotX = pivotX;
  m_pivotY = pivotY;
  Layout();
}

// Three nested loops: each outer pass builds a line, each middle pass a run starting from a
// snapshot of the markup state, and the inner loop reads tags and characters. Positions are in
// quarter pixels until they are stored.
void TTextLayout::Layout() {
  m_lines.clear();
  m_left = INT_MAX;
  m_right = 0;
  TMarkupState& mk = *m_markup;
  mk.Reset(m_fontName, m_size, m_colour);
  TFontCache* cache = GetFontCache();
  TVecFont* fallback = cache ? cache->GetFont(kFallbackFontFile) : nullptr;
  const char* text = m_text.c_str();
  const int length = m_text.length();
  const bool legacyWrap = IsLegacyLineWrap();
  int index = 0;
  int lineAlign = -1;  // the alignment stack's top after the last line that ended with an alignment tag
  bool useFallback = false;

  while (index < length) {
    auto line = std::make_shared<TTextLine>();
    // carried holds the part of an advance beyond a glyph's right extent. With advance 500, extent
    // 600 and scale 0.1, the pen moves 60 and carried is -10, so the pen measures to the ink and
    // the next glyph starts at +50.
    float pen = 0, carried = 0, leadIn = 0, firstOutline = 0, lastOutline = 0;
    float wrapPen = 0;
    int wrapIndex = -1;
    int wrapCut = -1;  // the first byte the line leaves out when it ends at the wrap point
    uint32_t previous = ' ';
    bool firstGlyph = true, prevItalic = false, lineDone = false, endsWithAlign = false;
    int pad = 0;
    std::vector<bool> content;  // per run of the line: read a character, a line end or a caret

    while (!lineDone) {
      TTextRun run;
      const TFontState& top = mk.Top();
      run.font = cache ? cache->GetFont(top.face) : nullptr;
      // The requested font is kept so that the run can end at the first character that font has
      // again.
      if (useFallback) run.requested = run.font, run.font = fallback;
      run.size = top.size;
      run.scale = RunScale(run.font, run.size);
      if (run.font) {
        float units = run.font->GetAscent() + run.font->GetDescent();
        // Ascent in quarter pixels, with the font's top leading added in font units before
        // scaling.
        run.ascent = int((run.font->GetAscent() + kFontLeadingTop * units / kFontSizeFraction) * run.scale);
      }
      run.colour = top.colour;
      run.bold = mk.bold, run.italic = mk.italic, run.underline = mk.underline;
      run.linkId = mk.linkId;
      run.linkColour = mk.current;
      run.outlineSize = mk.outlineSize;
      run.outlineColour = mk.outlineColour;
      run.depth = mk.fontIndex;
      run.first = index;
      run.startX = RoundQuarter(pen);
      float italicShift = 0;
      // Switching italic shifts the pen by a third of the ascent (leaving italic) or the descent
      // (entering); DrawInto applies the same shift.
      if (run.italic != prevItalic && run.font) {
        italicShift = run.scale / 3 * (prevItalic ? run.font->GetAscent() : run.font->GetDescent());
        pen += italicShift;
      }
      bool hasContent = false, readSomething = false, runDone = false, dropped = false;

      while (!runDone) {
        if (index >= length) {
          run.last = length - 1;
          lineDone = runDone = true;
          break;
        }
        int at = index;
        Tag tag;
        // A "<" with no ">" after it is not a tag and falls through to be read as text.
        if (text[at] == '<' && ReadTag(text, length, index, tag)) {
          // Every tag, known or not, ends the run, so a run carries one style throughout.
          run.last = at - 1;
          runDone = true;
          if (tag.Is("br")) {
            int extra = 0;
            // The pad is added to this line's height after the run maxima are taken.
            if (tag.Integer("pad", extra, -kMaxMarkupInteger, kMaxMarkupInteger)) pad += extra;
            hasContent = lineDone = true;
          } else if (tag.Is("/p")) {
            hasContent = lineDone = true;
          } else if (tag.Is("a")) {
            std::string id;
            if (tag.Find("id", id)) mk.linkId = str(id.c_str());
            // Without a color attribute the link takes the current font colour; link colours never
            // carry alpha.
            if (!tag.Colour("color", mk.current, false)) mk.current = mk.Top().colour;
          } else if (tag.Is("/a")) {
            mk.linkId = str();
            mk.current = mk.Top().colour;
          } else if (tag.Is("b")) {
            mk.bold = true;
          } else if (tag.Is("/b")) {
            mk.bold = false;
          } else if (tag.Is("i")) {
            mk.italic = true;
          } else if (tag.Is("/i")) {
            mk.italic = false;
          } else if (tag.Is("u")) {
            mk.underline = true;
          } else if (tag.Is("/u")) {
            mk.underline = false;
          } else if (tag.Is("cursor")) {
            run.cursor = true;
            // A caret before any character undoes the italic shift, so it sits at the run's start.
            if (!readSomething) pen -= italicShift;
            hasContent = true;
          } else if (tag.Is("center") || tag.Is("left") || tag.Is("right")) {
            int value = tag.Is("center") ? 1 : tag.Is("left") ? 0 : 2;
            // A push beyond the stack is counted but not stored, matching TMarkupState::Top.
            if (++mk.alignIndex < kMarkupStackSize) mk.align[mk.alignIndex] = value;
            // Alignment tags end the line; the new alignment applies from the next line through
            // lineAlign.
            lineDone = endsWithAlign = true;
          } else if (tag.Is("/center") || tag.Is("/left") || tag.Is("/right")) {
            if (mk.alignIndex > 0) --mk.alignIndex;
            lineDone = endsWithAlign = true;
          } else if (tag.Is("font")) {
            TFontState copy = mk.Top();
            tag.Integer("size", copy.size, 0, kMaxMarkupFontSize);
            tag.Colour("color", copy.colour, true);
            std::string face;
            if (tag.Find("face", face)) copy.face = str(face.c_str());
            // The pushed state is a copy of the top with only the given attributes replaced.
            if (++mk.fontIndex < kMarkupStackSize) mk.fonts[mk.fontIndex] = copy;
          } else if (tag.Is("/font")) {
            if (mk.fontIndex > 0) --mk.fontIndex;
          } else if (tag.Is("outline")) {
            tag.Colour("color", mk.outlineColour, false);
            int size = kDefaultOutlineSize;
            tag.Integer("size", size, 0, kMaxMarkupFontSize);
            mk.outlineSize = float(size);
          } else if (tag.Is("/outline")) {
            mk.outlineSize = 0;
            mk.outlineColour = TColor();
          } else if (tag.Is("tab")) {
            int pos = 0;
            // The position is in pixels and is stored times 4. A position of 0 reads as no tab.
            if (tag.Integer("pos", pos, -kMaxMarkupInteger, kMaxMarkupInteger)) run.tab = pos * 4;
          }
          break;
        }

        // A backslash makes the next byte plain text, so "\<" prints "<"; DrawInto skips the same
        // backslashes.
        if (text[index] == '\\' && index + 1 < length) ++index;  // the next character is literal
        uint32_t code = DecodeUtf8(text, length, index);
        readSomething = true;
        // A space records a wrap point: the pen before the space's advance, reading resumes after
        // it, and the space itself is left off the line.
        if (code == ' ') wrapPen = pen, wrapIndex = index, wrapCut = index - 1;
        // A slash counts only inside a word and only when the flag is set.
        const bool slashBreak = code == '/' && previous != ' ' && (m_flags & kTextBreakAfterSlash);
        previous = code;
        if (code == '\n') {
          hasContent = true;
          run.last = index - 1;
          lineDone = runDone = true;
          break;
        }
        // Without a font every character is skipped with no advance, and one log line is written
        // per character.
        if (!run.font) {
          LogPrintf("ERROR: FONT missing in text when attempting to render string %s.", text);
          continue;
        }
        int glyph = run.font->FindGlyph(code);
        // On the fallback, a character the requested font has ends the run before it; index goes
        // back so that character is read again in the requested font.
        if (run.requested && run.requested->FindGlyph(code) >= 0) {
          run.last = at - 1, index = at, useFallback = false, runDone = true;
          break;
        }
        if (glyph < 0) {
          // A missing glyph switches to the fallback only when that font has it; otherwise the
          // character counts as content but takes no space.
          if (!run.requested && fallback && fallback != run.font && fallback->FindGlyph(code) >= 0) {
            run.last = at - 1, index = at, useFallback = true, runDone = true;
            break;
          }
          hasContent = true;  // skipped with no advance
          continue;
        }
        hasContent = true;
        float penBefore = pen;
        pen += carried;
        carried = 0;
        float w = run.font->GetAdvance(glyph), r = run.font->GetRightExtent(glyph);
        if (w < r)
          pen += r * run.scale, carried = (w - r) * run.scale;
        else
          pen += w * run.scale;
        bool wasFirst = firstGlyph;
        if (firstGlyph) {
          // The first glyph of a line is moved so that its left ink edge lands one pixel (4
          // quarters) in.
          leadIn = 4 - run.font->GetLeftExtent(glyph) * run.scale;
          pen += leadIn;
          firstOutline = run.outlineSize;
          firstGlyph = false;
        }
        lastOutline = run.outlineSize;

        // Fit test in quarter pixels: both end outlines plus one pixel plus the pen, against four
        // times the box width. With box 100, outlines 2 and 2 and pen 390: 20 + 390 = 410 > 400,
        // so the line breaks.
        if (std::lround((firstOutline + 1 + lastOutline) * 4 + pen) <= long(m_boxWidth) * 4) {
          // A slash that fits stays on the line it ends.
          if (slashBreak) wrapPen = pen, wrapIndex = index, wrapCut = index;
          continue;
        }
        lineDone = runDone = true;
        // A wrap point at pen 0 would leave an empty line, so it is ignored.
        if (wrapIndex >= 0 && wrapPen != 0) {
          const int cut = wrapCut;
          pen = wrapPen;
          index = wrapIndex;
          if (cut >= run.first) {
            run.last = cut - 1;
          } else {
            // The wrap point lies in an earlier run: this run and every run after it go, the run
            // holding it ends there, and the tags after it are read again.
            while (!line->runs.empty() && line->runs.back().first > cut) line->runs.pop_back(), content.pop_back();
            if (!line->runs.empty()) {
              TTextRun& holder = line->runs.back();
              holder.last = cut - 1;
              holder.endX = RoundQuarter(pen);
              // Only the font depth is restored, because re-reading the font tags after the cut
              // pushes them again.
              mk.fontIndex = holder.depth;
              if (holder.last < holder.first && !holder.cursor) content.back() = false;
            }
            dropped = true;
          }
        } else if (!wasFirst && !legacyWrap) {
          pen = penBefore;
          index = at;
          run.last = at - 1;
        } else {
          run.last = index - 1;
        }
        break;
      }

      // The current run is discarded; the line ends with the runs already stored.
      if (dropped) break;
      run.endX = RoundQuarter(pen);
      if (run.tab) pen = float(run.tab);
      prevItalic = run.italic;
      line->runs.push_back(run);
      content.push_back(hasContent);
    }

    for (size_t i = 0; i < line->runs.size(); ++i) {
      TTextRun& run = line->runs[i];
      // Runs holding only tags add no height, so a style tag at a line end does not grow the line.
      if (!content[i]) run.size = run.ascent = 0;
      line->height = std::max(line->height, run.size);
      line->ascent = std::max(line->ascent, run.ascent);
    }
    int width = int(std::lround(pen));
    int m = -(width / 4);
    // Box width 200 and pen 400 give width 400 and m -100; centred lines anchor at 100 with offset
    // -50 before the lead-in.
    int align = lineAlign >= 0 ? lineAlign : (m_flags & kTextCentre) ? 1 : (m_flags & kTextRight) ? 2 : 0;
    if (align == 1) {
      line->anchorX = m_boxWidth / 2;
      line->offsetX = m * 0.5f;
    } else if (align == 2) {
      line->anchorX = m_boxWidth - int(std::lround(lastOutline)) - 1;
      line->offsetX = float(m);
    } else {
      line->anchorX = int(std::lround(firstOutline));
      line->offsetX = 0;
    }
    // The lead-in is converted from quarters to pixels, and 0.5 rounds the later truncation.
    line->offsetX += leadIn / 4 + 0.5f;
    m_left = std::min(m_left, line->anchorX);
    line->height += pad;
    m_lines.push_back(line);
    // lineAlign changes only on lines ending with an alignment tag, so other lines keep the last
    // one.
    if (endsWithAlign) lineAlign = mk.AlignTop();
  }

  int total = 0;
  for (auto& line : m_lines) total += line->height;
  if (m_flags & kTextMiddle) {
    m_top = m_boxHeight / 2;
    m_verticalOffset = -total / 2.0f;
  } else if (m_flags & kTextBottom) {
    m_top = m_boxHeight;
    m_verticalOffset = float(-total);
  } else {
    m_top = 0;
    m_verticalOffset = 0;
  }
  m_bottom = total;
  // With no lines, m_left would stay INT_MAX, so it becomes 0.
  if (m_left == INT_MAX) m_left = 0;
}

int TTextLayout::GetScrollEndLine(float scale, int extraSpacing) const {
  float sum = 0;
  for (int i = int(m_lines.size()) - 1; i >= 0; --i) {
    sum += scale * float(extraSpacing + m_lines[i]->height);
    if (sum > float(m_boxHeight)) return i + 1;
  }
  return 0;
}

void TTextLayout::GetBounds(TRect& out, float scale) const {
  int left = INT_MAX, right = INT_MIN;
  for (size_t i = size_t(std::max(0, int(m_scroll))); i < m_lines.size(); ++i) {
    const TTextLine& line = *m_lines[i];
    if (line.runs.empty()) continue;
    float base = line.anchorX + line.offsetX * scale;
    left = std::min(left, int(line.runs.front().startX * scale + base));
    right = std::max(right, int(line.runs.back().endX * scale + base));
  }
  // With no runs both sides become 0 rather than the sentinels.
  out.left = left == INT_MAX ? 0 : left;
  out.right = right == INT_MIN ? 0 : right;
  out.top = int(m_top + m_verticalOffset * scale);
  out.bottom = int(out.top + m_bottom * scale);
}

str TTextLayout::GetLinkAt(const TVec2& point, int extraSpacing) const {
  float y = m_top + m_verticalOffset;
  for (size_t i = size_t(std::max(0, int(m_scroll))); i < m_lines.size(); ++i) {
    const TTextLine& line = *m_lines[i];
    // The band reaches extraSpacing above the line top, so the gap above a line belongs to it. The
    // run ranges are half-open and unscaled.
    if (y - extraSpacing <= point.y && point.y < y + line.height) {
      for (const TTextRun& run : line.runs) {
        if (line.anchorX + run.startX + line.offsetX <= point.x && point.x < line.anchorX + run.endX + line.offsetX)
          return run.linkId;
      }
    }
    y += line.height + extraSpacing;
  }
  return str();
}

bool TTextLayout::UpdateHoverLink(const TVec2* point, int extraSpacing) {
  str link = point ? GetLinkAt(*point, extraSpacing) : str();
  // The IDs are compared as C strings; DrawInto colours runs whose ID matches the stored one.
  bool changed = std::strcmp(link.c_str(), m_hoverLink.c_str()) != 0;
  m_hoverLink = link;
  return changed;
}

void TTextLayout::Draw(const TVec2& position, int heightLimit, float scale, int extraSpacing, float alpha,
                       const std::shared_ptr<TTexture>& target) {
  DrawInto(position, heightLimit, scale, extraSpacing, alpha, MakeTexturePixelTarget(target));
}

void TTextLayout::DrawInto(const TVec2& position, int heightLimit, float scale, int extraSpacing, float alpha,
                           const std::shared_ptr<TPixelTarget>& target) {
  TZqMiniVecDraw* draw = GetVecDraw();
  // A negative scale or no rasteriser draws nothing.
  if (scale < 0 || !draw) return;
  TVec2 pos = position;
  // Only screen drawing is moved by the viewport origin; a target gets its own pixel coordinates.
  if (!target && draw->GetDevice()) {
    TRect viewport = draw->GetDevice()->GetViewport();
    pos += TVec2(float(viewport.left), float(viewport.top));
  }
  draw->SetWriteOptions(m_overwrite, m_accumulate);
  draw->SetRotation(m_cos, m_sin);
  float f = 1;
  if (IsEnabled(kViewportScaleSetting) && TPlatform::Get()) {
    float v = 1;
    if (TPlatform::Get()->GetViewportScale(v)) f = v;
  }
  const float sf = scale * f;
  // Running top of the current line. The sprite mode divides by scale, so a zero scale uses the
  // other formula.
  float z = m_spriteRender && scale != 0 ? m_top / scale + m_verticalOffset : m_verticalOffset * scale + m_top;
  int firstLine = std::max(0, int(m_scroll));
  pos.y -= m_size * (m_scroll - std::floor(m_scroll)) * scale;
  const char* text = m_text.c_str();
  const int length = m_text.length();

  for (size_t i = size_t(firstLine); i < m_lines.size(); ++i) {
    const TTextLine& line = *m_lines[i];
    float test = m_spriteRender ? (m_size + z) * scale : line.height * scale + z;
    // A negative heightLimit means no limit. Skipped lines still advance z below.
    bool skip = (heightLimit >= 0 && test > float(heightLimit)) || test < 0;
    if (!skip) {
      float penX = 0, penY = 0;
      bool prevItalic = false;
      for (const TTextRun& run : line.runs) {
        if (!run.font) continue;
        draw->SetItalic(run.italic);
        float outline = run.outlineSize * sf, embolden = 0;
        if (run.bold || run.font->IsBold()) embolden = run.size * sf * kEmboldenFactor * run.font->GetWeightFactor();
        bool hover = !m_hoverLink.empty() && std::strcmp(run.linkId.c_str(), m_hoverLink.c_str()) == 0;
        const TColor& fill = hover ? run.linkColour : run.colour;
        draw->SetSlotColour(kVecFillSlot, fill, alpha);
        // Emboldening is drawn in the fill colour on its own layer; the outline, when there is
        // one, reaches out past it by its own width.
        if (outline != 0) draw->SetSlotColour(kVecOutlineSlot, run.outlineColour, alpha), outline += embolden;
        if (embolden != 0) draw->SetSlotColour(kVecBoldSlot, fill, alpha);
        draw->SetStrokes(outline, embolden);

        // The line origin is the anchor plus its scaled offset, at the baseline, with the
        // quarter-pixel ascent turned into pixels.
        float ox = line.anchorX + line.offsetX * scale, oy = (line.ascent / 4.0f + z) * scale;
        // Rotates the origin about the pivot; the pen moves along the rotated axis below.
        if (m_sin != 0) {
          float dx = ox - m_pivotX, dy = oy - m_pivotY;
          ox = m_pivotX + dx * m_cos - dy * m_sin;
          oy = m_pivotY + dx * m_sin + dy * m_cos;
        }
        float x = pos.x + ox, y = pos.y + oy;
        // With viewport scaling the position is rounded after scaling, so runs share whole-pixel
        // origins.
        if (f != 1) x = std::round(pos.x * f) + ox * f, y = std::round(pos.y * f) + oy * f;
        draw->BeginRun(x, y, target);
        if (run.italic != prevItalic) {
          float d = run.scale * scale / 3 * (prevItalic ? run.font->GetAscent() : run.font->GetDescent());
          penX += d * m_cos, penY += d * m_sin;
        }
        prevItalic = run.italic;

        const float glyphScale = sf * run.scale;
        float startX = penX, startY = penY, advance = 0;
        // Decodes the run's bytes again with the same backslash rule. Missing glyphs are skipped
        // with no advance.
        for (int at = run.first; at <= run.last && at < length;) {
          if (text[at] == '\\' && at + 1 < length) ++at;
          uint32_t code = DecodeUtf8(text, length, at);
          int glyph = run.font->FindGlyph(code);
          if (glyph < 0) continue;
          draw->SetScale(glyphScale, glyphScale * run.font->GetFitFactor(glyph));
          draw->DrawShape(run.font->GetOutline(glyph), int(std::lround(penX)), int(penY));
          float step = run.font->GetAdvance(glyph) * glyphScale;
          penX += step * m_cos, penY += step * m_sin;
          // Kept in font units so the underline spans exactly the run's glyph advances.
          advance += run.font->GetAdvance(glyph);
        }

        // Strokes and italic are cleared so the caret and underline draw plain.
        draw->SetItalic(false);
        draw->SetStrokes(0, 0);
        // The caret sits at the pen after the run's glyphs, scaled only vertically.
        if (run.cursor) {
          draw->SetScale(1, glyphScale);
          draw->DrawShape(CaretShape(int(std::lround(run.font->GetAscent())), int(std::lround(run.font->GetDescent()))),
                          int(std::lround(penX)), int(penY));
        }
        if (run.underline && advance != 0) {
          draw->SetScale(advance * glyphScale / kUnderlineUnits, 1);
          draw->DrawShape(kUnderlineShape, int(std::lround(startX)), int(startY));
        }
        // A tab sets the pen absolutely along the rotated axis for the next run.
        if (run.tab) penX = run.tab * m_cos, penY = run.tab * m_sin;
      }
    }
    z += line.height + extraSpacing;
  }
  // One flush after every run and line has been queued.
  draw->Flush();
}

void DrawTextBlock(TTextLayout* layout, const TRect& box, float scale, int extraSpacing, float alpha,
                   const std::shared_ptr<TTexture>& target) {
  DrawTextBlockInto(layout, box, scale, extraSpacing, alpha, MakeTexturePixelTarget(target));
}

void DrawTextBlockInto(TTextLayout* layout, const TRect& box, float scale, int extraSpacing, float alpha,
                       const std::shared_ptr<TPixelTarget>& target) {
  // A null layout draws nothing; the box height becomes the height limit.
  if (!layout) return;
  layout->DrawInto(TVec2(float(box.left), float(box.top)), box.Height(), scale, extraSpacing, alpha, target);
}
