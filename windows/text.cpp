/*
 * A text window backed by a text layout that it creates, replaces and deletes. Init reads the
 * font, label, flags, padding and an optional rotation from the style, and lets the base Init set
 * the size. It then builds the layout, looking the label up in the string table when label lookup
 * is on. Mouse handlers track the hovered and pressed links in the layout, and a release on the
 * pressed link presses the button of that name in the enclosing modal page. Button labels are read
 * and written through a child text window named "label".
 */
#include "windows/text.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/stringtable.h"
#include "render/drawspec.h"
#include "render/textlayout.h"
#include "render/vecfont.h"
#include "windows/button.h"
#include "windows/modalwindow.h"
#include "windows/placement.h"
#include "windows/style.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <cstring>
#include <memory>

namespace {

TWindow* CreateText() { return new TText(false); }

void Redraw() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

bool IsNumberLabel(const str& label) {
  // An empty label would count as a number, but ResolveLabel returns empty labels before asking.
  return std::strspn(label.c_str(), kNumberLabelCharacters) == size_t(label.length());
}

bool LabelLookupOn() {
  TWindowManager* manager = TWindowManager::Get();
  return manager && manager->GetWindowScript() && manager->GetWindowScript()->GetLabelLookup();
}

}  // namespace

TWindowCreator TText::ClassCreator() { return &CreateText; }

TText* TText::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<TText*>(window) : nullptr;
}

TText::TText(bool renderTargetMember) {
  if (renderTargetMember) AddFlags(kWindowRenderTargetMember);
}

TText::~TText() { DeleteTextLayout(m_layout); }

// Checked in order: an empty label or lookup turned off returns the label as given; a leading '#'
// is stripped and the table skipped, so "#Score" gives "Score"; a label made only of number
// characters is kept; anything else goes through the string table, and stays as given when there
// is no platform or table.
str TText::ResolveLabel(const str& label) {
  if (label.empty() || !LabelLookupOn()) return label;
  if (label.c_str()[0] == '#') return str(label.c_str() + 1);
  if (IsNumberLabel(label)) return label;
  TPlatform* app = TPlatform::Get();
  TStringTable* table = app ? app->GetStringTable() : nullptr;
  return table ? table->GetString(label) : label;
}

void TText::Init(const TWindowStyle& style) {
  str fontName = kDefaultFontName;
  int32_t size = kDefaultFontSize;
  TColorF colour{0, 1, 0, 1};
  // The font entry is a list of name, size and colour; the wrapper is freed at the end of the
  // block. Without one, the colour is opaque green.
  if (std::unique_ptr<TLuaTable> font{style.GetTable("font")}) {
    fontName = font->GetString(1, kDefaultFontName);
    size = NumberToInt(font->GetNumber(2, kDefaultFontSize));
    colour = font->GetColorAt(3, colour);
  }
  if (size == 0) size = kZeroFontSize;

  const str name = style.GetString("name", str());
  const str label = ResolveLabel(style.GetString("label", str()));
  const int32_t defaultFlags = style.GetInt("defflags", 0);
  // "flags" falls back to "defflags", which falls back to 0.
  const int32_t flags = style.GetInt("flags", defaultFlags);
  const int32_t padding = style.GetInt("padding", 0);
  const double rotation = style.GetNumber("rotation", 0);
  TPlacementInput origin;
  origin.x = style.GetInt("rotationOriginX", 0);
  origin.y = style.GetInt("rotationOriginY", 0);
  origin.align = style.GetInt("rotationAlign", 0);

  // The base Init sets the size, so the zero-size check below must follow it.
  TWindow::Init(style);

  if (GetWidth() == 0 || GetHeight() == 0) {
    LogPrintf("ERROR: Attempting to create text window of size(0,0): named '%s', label '%s'", name.c_str(),
              label.c_str());
    // Returning here leaves no layout, and every method below then does nothing or returns empty.
    return;
  }
  // The style's padding is used as the spacing between lines.
  m_lineSpacing = padding;
  CreateLayout(label, GetWidth(), GetHeight(), flags, m_lineSpacing, fontName, size,
               TColor(colour.r, colour.g, colour.b, colour.a));
  // The pivot is placed the way a child of this size would be placed in the parent, using the
  // rotation origin and alignment from the style.
  if (rotation != 0) {
    origin.w = GetWidth();
    origin.h = GetHeight();
    // Negative origins stay as they are: the align bits always count as given here.
    if (origin.align == kAlignAbsent) origin.align = 0;
    if (TWindow* parent = GetParent()) {
      origin.hasParent = true;
      origin.parentWidth = parent->GetWidth();
      origin.parentHeight = parent->GetHeight();
    }
    TPlacementResult at = ComputePlacement(origin);
    SetRotation(float(rotation), at.x, at.y);
  }
}

bool TText::CreateLayout(const str& text, int32_t width, int32_t height, int32_t flags, int32_t lineSpacing,
                         const str& fontName, int32_t size, const TColor& colour) {
  // A zero size fails and keeps the old layout. Otherwise the layout is made with empty text, and
  // SetLabel then fills it in.
  if (width == 0 || height == 0) return false;
  DeleteTextLayout(m_layout);
  m_layout = TTextLayout::Create(str(), width, height, flags, fontName.c_str(), size, &colour);
  m_lineSpacing = lineSpacing;
  SetSize(width, height);
  SetLabel(text);
  // True only if the layout could be created; the size is set either way.
  return m_layout != nullptr;
}

void TText::SetLayoutText(const str& text) {
  // Text equal to the current text changes nothing, and replacing empty text asks for no redraw.
  if (!m_layout || text == m_layout->GetText()) return;
  if (!m_layout->GetText().empty()) Redraw();
  m_layout->SetText(text);
}

void TText::SetLabel(const str& text) { SetLayoutText(text); }

str TText::GetLabel() const { return m_layout ? m_layout->GetText() : str(); }

TRect TText::GetTextRect() const {
  TRect bounds;
  if (m_layout) m_layout->GetBounds(bounds, 1.0f);
  return bounds;
}

int TText::GetLineCount() const { return m_layout ? m_layout->GetLineCount() : 0; }

void TText::SetRotation(float degrees, int32_t pivotX, int32_t pivotY) {
  if (m_layout) m_layout->SetRotation(degrees, pivotX, pivotY);
}

void TText::Draw() {
  if (!m_layout) return;
  T2dScope scope;
  DrawTextBlock(m_layout, GetLocalRect(), m_scaleX, m_lineSpacing, 1.0f, nullptr);
}

void TText::SetScroll(float x, float /*y*/) {
  if (!m_layout) return;
  const float end = float(m_layout->GetScrollEndLine(m_scaleX, m_lineSpacing));
  // x is the scroll fraction: an end line of 10, m_scrollRounding of 0.5 and x of 0.5 give 5.25. y
  // is ignored.
  const float position = (end + m_scrollRounding) * x;
  if (position == m_scrollPosition) return;
  m_scrollPosition = position;
  m_layout->SetScrollPosition(position);
  Redraw();
}

bool TText::OnMouseDown(int32_t x, int32_t y) {
  if (!m_layout) return false;
  // The press is taken only when it lands on a link, which is kept until the release.
  m_pressedLink = m_layout->GetLinkAt(TVec2(float(x), float(y)), m_lineSpacing);
  return !m_pressedLink.empty();
}

bool TText::OnMouseMove(int32_t x, int32_t y) {
  if (!m_layout) return false;
  TVec2 point{float(x), float(y)};
  // Nothing is redrawn or captured unless the layout returns true.
  if (!m_layout->UpdateHoverLink(&point, m_lineSpacing)) return false;
  Redraw();
  if (TWindowManager* manager = TWindowManager::Get()) manager->SetCapture(this);
  return true;
}

bool TText::OnMouseLeave() {
  // A null point clears the hover state.
  if (m_layout) m_layout->UpdateHoverLink(nullptr, m_lineSpacing);
  Redraw();
  if (TWindowManager* manager = TWindowManager::Get()) manager->ReleaseCapture(this);
  return true;
}

bool TText::OnMouseUp(int32_t x, int32_t y) {
  if (m_pressedLink.empty()) return false;
  const str link = m_pressedLink;
  // Cleared before the check, so any release ends the press; the button fires only when the
  // release is over the same link.
  m_pressedLink = str();
  if (m_layout && m_layout->GetLinkAt(TVec2(float(x), float(y)), m_lineSpacing) == link) {
    TModalWindow* page = GetModalWindow();
    // The link text is the name of the target window, searched in the enclosing modal page.
    TWindow* target = page ? page->FindChildWindow(link, -1) : nullptr;
    if (!target) {
      LogPrintf("ERROR: Command window %s not found", link.c_str());
    } else if (TButton* button = TButton::Cast(target)) {
      button->Press();
    } else {
      LogPrintf("ERROR: Command window %s not a derived class of TButton", link.c_str());
    }
  }
  return true;
}

// A button's label is the text window named "label" inside it.
void TButton::SetLabel(const str& text) {
  if (TText* label = TText::Cast(FindChildWindow("label", -1))) label->SetLabel(text);
}

str TButton::GetLabel() {
  // Empty when the button has no text child named "label".
  TText* label = TText::Cast(FindChildWindow("label", -1));
  return label ? label->GetLabel() : str();
}
