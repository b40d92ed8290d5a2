// Text layout: a UTF-8 string with a small markup language laid out into lines of styled runs,
// hit-tested, and drawn glyph by glyph through the vector rasteriser. Layout happens when the
// text, font, size or rotation changes; drawing replays the stored lines every frame.
//
// Horizontal positions during layout are quarter pixels; stored run and line positions are
// whole pixels.
#pragma once

#include "core/str.h"
#include "core/types.h"

#include <cstdint>
#include <memory>
#include <vector>

class TVecFont;
class TPixelTarget;
class TTexture;

constexpr int kMarkupStackSize = 32;
constexpr int kMarkupTagBufferSize = 128;
// Sizes and stroke widths from markup are cut here before they reach the rasteriser, whose
// row buckets and edge store grow with them.
constexpr int kMaxMarkupFontSize = 4096;
// Other integer attributes (pad, tab position) are cut here so sums of them cannot overflow.
constexpr int kMaxMarkupInteger = 1 << 20;
constexpr int kDefaultOutlineSize = 2;
constexpr float kRotationSnap = 0.0001f;
constexpr float kEmboldenFactor = 0.0125f;

enum : int {
  kTextCentre = 1,
  kTextRight = 2,
  kTextMiddle = 4,  // the block centred vertically
  kTextBottom = 8,
  // A line may also end after a "/" inside a word, so a long path breaks between its folders.
  kTextBreakAfterSlash = 16,
};

struct TFontState {
  str face;
  int size = 0;
  TColor colour;
};

struct TMarkupState {
  TFontState fonts[kMarkupStackSize];
  int fontIndex = 0;
  bool bold = false, italic = false, underline = false;
  int align[kMarkupStackSize] = {};
  int alignIndex = 0;
  str linkId;
  TColor current;
  float outlineSize = 0;
  TColor outlineColour;

  // Pushes beyond the stack are counted but not stored; until they are popped again the last
  // stored entry stands for them.
  const TFontState& Top() const { return fonts[IndexOf(fontIndex)]; }
  int AlignTop() const { return align[IndexOf(alignIndex)]; }
  static int IndexOf(int index) { return index < kMarkupStackSize ? index : kMarkupStackSize - 1; }
  void Reset(const str& face, int size, const TColor& colour);
};

struct TTextRun {
  TVecFont* font = nullptr;
  float scale = 0;  // quarter pixels per font unit
  int size = 0;
  int ascent = 0;  // quarter pixels
  TVecFont* requested = nullptr;
  TColor colour;
  bool bold = false, italic = false, underline = false;
  bool cursor = false;
  int first = 0, last = -2;
  int startX = 0, endX = 0;
  str linkId;
  TColor linkColour;
  float outlineSize = 0;
  TColor outlineColour;
  int tab = 0;  // quarter pixels; 0 = none
  int depth = 0;
};

struct TTextLine {
  int height = 0;
  int ascent = 0;  // quarter pixels
  int anchorX = 0;
  float offsetX = 0;
  std::vector<TTextRun> runs;
};

class TTextLayout {
 public:
  static TTextLayout* Create(const str& text, int boxWidth, int boxHeight, int flags, const char* fontName, int size,
                             const TColor* colour);
  TTextLayout();
  ~TTextLayout();
  TTextLayout(const TTextLayout&) = delete;
  TTextLayout& operator=(const TTextLayout&) = delete;

  void SetText(const str& text);
  const str& GetText() const { return m_text; }
  void SetSize(int size);
  void SetFont(const char* name);
  void SetRotation(float degrees, int pivotX, int pivotY);
  int GetPivotX() const { return m_pivotX; }
  int GetPivotY() const { return m_pivotY; }
  str GetFontName() const { return m_fontName; }
  int GetLineCount() const { return int(m_lines.size()); }
  const std::vector<std::shared_ptr<TTextLine>>& GetLines() const { return m_lines; }
  // First line from which the rest fits the box; 0 when everything fits.
  int GetScrollEndLine(float scale, int extraSpacing) const;
  void GetBounds(TRect& out, float scale) const;
  str GetLinkAt(const TVec2& point, int extraSpacing) const;
  // True when the link under the point (none without a point) differs from the last one.
  bool UpdateHoverLink(const TVec2* point, int extraSpacing);
  str GetHoverLink() const { return m_hoverLink; }
  void SetScrollPosition(float position) { m_scroll = position; }
  void SetWriteOptions(bool overwrite, bool accumulate) { m_overwrite = overwrite, m_accumulate = accumulate; }
  float GetCosine() const { return m_cos; }
  float GetSine() const { return m_sin; }
  int GetLeft() const { return m_left; }
  int GetTop() const { return m_top; }
  int GetBottom() const { return m_bottom; }
  float GetVerticalOffset() const { return m_verticalOffset; }

  // Draws to the screen, or into the target texture's pixels.
  void Draw(const TVec2& position, int heightLimit, float scale, int extraSpacing, float alpha,
            const std::shared_ptr<TTexture>& target);
  // The same into any lockable pixels (null: the screen).
  void DrawInto(const TVec2& position, int heightLimit, float scale, int extraSpacing, float alpha,
                const std::shared_ptr<TPixelTarget>& target);

 private:
  void Layout();

  str m_text;
  std::unique_ptr<TMarkupState> m_markup;
  int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
  int m_boxWidth = 0, m_boxHeight = 0;
  float m_cos = 1, m_sin = 0;
  int m_pivotX = 0, m_pivotY = 0;
  bool m_overwrite = false, m_accumulate = false;
  std::vector<std::shared_ptr<TTextLine>> m_lines;
  str m_fontName;
  int m_size = 0;
  TColor m_colour;
  float m_scroll = 0;
  float m_verticalOffset = 0;
  str m_hoverLink;
  int m_flags = 0;
  bool m_spriteRender = false;
};

void DeleteTextLayout(TTextLayout* layout);
// Draws at the box's top-left, no lower than the box.
void DrawTextBlock(TTextLayout* layout, const TRect& box, float scale, int extraSpacing, float alpha,
                   const std::shared_ptr<TTexture>& target);
void DrawTextBlockInto(TTextLayout* layout, const TRect& box, float scale, int extraSpacing, float alpha,
                       const std::shared_ptr<TPixelTarget>& target);

// One character decoded from the byte at index, never reading at or past the end; the index is
// left on the character's next byte.
uint32_t DecodeUtf8(const char* text, int length, int& index);
