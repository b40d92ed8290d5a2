// The scrolling credits: a text file of role|name lines and bracketed headers laid out in three
// columns that scroll up through the window once per pass and start again.
#pragma once

#include "core/str.h"
#include "windows/luaobject.h"
#include "windows/window.h"

#include <cstdint>
#include <string>

class TTextLayout;

inline constexpr int kCreditsDefaultLineHeight = 16;
// Lines of the credits file are read in pieces of at most this many bytes less one.
inline constexpr int kCreditsLineBytes = 1024;
inline constexpr uint32_t kCreditsTimerMs = 16;

// The three columns of a credits text, as the layouts get them.
struct TCreditsColumns {
  str left, centre, right;
};

// Splits the credits file into columns: "role|name" lines fill the side columns, other lines the
// centre; "[" and "]" open and close the header colour. padLines empty lines end every column.
TCreditsColumns BuildCreditsColumns(const std::string& bytes, const str& headerColour, int padLines);

class TCredits : public TWindow {
 public:
  TCredits();
  ~TCredits() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TCredits"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;

  // The scroll position in pixels this long after the first draw.
  int32_t ScrollAt(uint32_t elapsedMs) const;
  int32_t GetScrollDistance() const { return m_scrollDistance; }
  int32_t GetLineHeight() const { return m_lineHeight; }
  const str& GetHeaderColour() const { return m_headerColour; }
  TTextLayout* GetLayout(int column) const { return m_layouts[column]; }

 private:
  TTextLayout* m_layouts[3] = {nullptr, nullptr, nullptr};
  TCreditsColumns m_columns;
  uint32_t m_startTime = 0;
  bool m_started = false;
  int32_t m_lineHeight = kCreditsDefaultLineHeight;
  int32_t m_columnWidth = 0;
  int32_t m_passMs = 0;
  int32_t m_introPauseMs = 0;
  int32_t m_columnGap = 0;
  TColorF m_fontColour{1, 1, 1, 1};
  str m_headerColour;
  str m_fontName;
  str m_fileName;
  int32_t m_scrollDistance = 0;
};
