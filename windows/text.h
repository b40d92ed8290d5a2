// Windows that show laid-out text: labels, captions and paragraphs whose links press buttons of
// the same page. Labels from scripts are string-table keys unless they begin with "#" or are
// plain numbers.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "windows/window.h"

class TTextLayout;

inline constexpr int kDefaultFontSize = 16;
// A font size of 0 in a style means this.
inline constexpr int kZeroFontSize = 12;
inline constexpr float kDefaultScrollRounding = 0.5f;
// A label made only of these is a number and is shown as it is.
inline constexpr const char* kNumberLabelCharacters = "0123456789.";

class TText : public TWindow {
 public:
  // renderTargetMember: drawn in the render-target pre-pass.
  explicit TText(bool renderTargetMember = false);
  ~TText() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  // The window as a text window, or null.
  static TText* Cast(TWindow* window);
  const char* GetClassName() const override { return "TText"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  // The first shown line becomes x of the way to the last scroll line; y is not used.
  void SetScroll(float x, float y) override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseUp(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;
  virtual void SetLabel(const str& text);
  virtual str GetLabel() const;

  // Needs a width and a height; sizes the window to them and sets the label.
  bool CreateLayout(const str& text, int32_t width, int32_t height, int32_t flags, int32_t lineSpacing,
                    const str& fontName, int32_t size, const TColor& colour);
  TRect GetTextRect() const;
  int GetLineCount() const;
  void SetRotation(float degrees, int32_t pivotX, int32_t pivotY);

  TTextLayout* GetLayout() const { return m_layout; }
  float GetScaleX() const { return m_scaleX; }
  float GetScaleY() const { return m_scaleY; }
  int32_t GetLineSpacing() const { return m_lineSpacing; }
  const str& GetPressedLink() const { return m_pressedLink; }
  float GetScrollPosition() const { return m_scrollPosition; }

  // A script label as it is shown: "#" labels lose the mark, numbers stay, other labels are
  // string-table keys, all only while the manager's look-up is on.
  static str ResolveLabel(const str& label);

 protected:
  // The layout's text without the redraw rules of SetLabel.
  void SetLayoutText(const str& text);

 private:
  TTextLayout* m_layout = nullptr;
  float m_scaleX = 1.0f;
  float m_scaleY = 1.0f;
  int32_t m_lineSpacing = 0;
  float m_scrollRounding = kDefaultScrollRounding;
  float m_scrollPosition = 0.0f;
  str m_pressedLink;
};
