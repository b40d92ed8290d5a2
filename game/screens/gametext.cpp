/*
 * Text windows for game layouts. An outlined caption puts outline markup before each label and
 * rotates the text about its centre. A box text is placed inside its parent from flag bits at both
 * init stages, and can be drawn under a full-screen clip. A passive text type ignores the pointer.
 */
#include "game/screens/gametext.h"

#include "core/log.h"
#include "render/renderer.h"
#include "windows/luaobject.h"
#include "windows/style.h"

#include <cmath>
#include <memory>

namespace {

TWindow* CreateOutlineText() { return new OutlineText; }
TWindow* CreateDfText() { return new dfText; }
TWindow* CreateDfTextX() { return new dfTextX; }

}  // namespace

uint8_t ColourByte(float component) {
  float scaled = component * 255.0f;
  // NaN reads as 0 like anything below the range.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  // Truncates: 0.5 gives 127.5 and then 127.
  return uint8_t(scaled);
}

// ---- OutlineText -------------------------------------------------------------------------

TWindowCreator OutlineText::ClassCreator() { return &CreateOutlineText; }

void OutlineText::Init(const TWindowStyle& style) {
  if (std::unique_ptr<TLuaTable> font{style.GetTable("font")}) {
    m_outlineColour = font->GetColor("outline_color", TColorF{0, 0, 0, 0});
    double size = font->GetNumberByKey("outline_size", 0);
    // Sizes that are not finite or are out of range become 0 before the int conversion, which
    // turns the outline off.
    m_outlineSize = std::isfinite(size) && std::fabs(size) < 1e6 ? int32_t(size) : 0;
  }
  m_angle = float(style.GetNumber("textangle", 0));
  TText::Init(style);
}

void OutlineText::PostInit(const TWindowStyle& style) {
  TText::PostInit(style);
  // Turns again once PostInit has laid the text out, using the text rectangle as it stands by
  // then.
  Turn();
}

str OutlineText::GetOutlinePrefix() const {
  if (m_outlineSize <= 0) return str();
  // The colour is written as three two-digit hex bytes, so r 1, g 0, b 0.5 gives ff007f; alpha is
  // not written.
  return str::Format("<outline color=\"%02x%02x%02x\" size=%d\\>", ColourByte(m_outlineColour.r),
                     ColourByte(m_outlineColour.g), ColourByte(m_outlineColour.b), int(m_outlineSize));
}

void OutlineText::SetLabel(const str& text) {
  TText::SetLabel(GetOutlinePrefix() + text);
  Turn();
}

void OutlineText::Turn() {
  TRect bounds = GetTextRect();
  // Rotates by m_angle about the centre of the text rectangle: left 10 and right 110 give a centre
  // x of 60.
  SetRotation(m_angle, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
}

// ---- dfText ------------------------------------------------------------------------------

TWindowCreator dfText::ClassCreator() { return &CreateDfText; }

void dfText::Init(const TWindowStyle& style) {
  TText::Init(style);
  m_clipped = style.GetBool("clipped", false);
  m_boxFlags = style.GetInt("box_flags", 0);
  PlaceInParent();
}

void dfText::PostInit(const TWindowStyle& style) {
  TText::PostInit(style);
  PlaceInParent();
}

void dfText::PlaceInParent() {
  const int32_t flags = m_boxFlags;
  TWindow* parent = GetParent();
  int32_t parentWidth = parent ? parent->GetWidth() : 0;
  int32_t parentHeight = parent ? parent->GetHeight() : 0;
  int32_t x = 0, y = 0;
  // The value 3 matches neither case and leaves x at 0, the same as 0 does.
  switch (flags & 3) {
    // In a parent 200 wide, a box 50 wide gets x = 75.
    case kBoxCentreX: x = (parentWidth - GetWidth()) / 2; break;
    case kBoxRight: x = parentWidth - GetWidth(); break;
    default: break;
  }
  switch (flags & 12) {
    case kBoxCentreY: y = (parentHeight - GetHeight()) / 2; break;
    case kBoxBottom: y = parentHeight - GetHeight(); break;
    default: break;
  }
  // Sets the position from the flags alone, replacing any position the style gave.
  SetPosition(x, y);
}

void dfText::Draw() {
  if (!m_clipped) {
    TText::Draw();
    return;
  }
  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  // The whole screen, so the text may run past its window.
  renderer->PushClipRect(TRect(0, 0, kGameScreenWidth, kGameScreenHeight));
  TText::Draw();
  renderer->PopClipRect();
}

// ---- dfTextX -----------------------------------------------------------------------------

TWindowCreator dfTextX::ClassCreator() { return &CreateDfTextX; }

void dfTextX::SetScroll(float x, float y) { DebugPrint("dfTextX::SetScroll(%f, %f)\n", double(x), double(y)); }
