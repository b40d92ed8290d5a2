/*
 * A slider window whose knob is a child TImage placed along the rail from a value between 0 and 1.
 * Init reads the style once, loads the rail and knob textures, sets the starting value and adds
 * the knob as a child. It then sizes the slider across the rail and places the knob. The mouse
 * handlers drag the knob under capture, swap the knob picture on rollover, and send the parent
 * messages for moves, releases and clicks on either side of the knob. Draw stretches the three
 * rail textures into the rects from GetRailRects, turning them on their side for a horizontal
 * slider.
 */
#include "windows/slider.h"

#include "render/drawspec.h"
#include "render/texture.h"
#include "windows/image.h"
#include "windows/message.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

TWindow* CreateSlider() { return new TSlider(); }

TWindowManager* Manager() { return TWindowManager::Get(); }

// Truncated toward zero, so a 37-pixel side at scale 1.5 gives 55; a missing texture counts as 0.
int32_t ScaledSize(const std::shared_ptr<TTexture>& texture, bool height, float scale) {
  if (!texture) return 0;
  return int32_t(float(height ? texture->GetHeight() : texture->GetWidth()) * scale);
}

}  // namespace

TWindowCreator TSlider::ClassCreator() { return &CreateSlider; }

TSlider* TSlider::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<TSlider*>(window) : nullptr;
}

// The knob exists from construction, so m_knob is non-null; the tree owns it once AddChild
// succeeds.
TSlider::TSlider() : m_knob(new TImage(false)) {}

TSlider::~TSlider() {
  // A knob in the tree goes with the children; one that never joined is ours alone.
  if (m_knob && !m_knob->GetParent()) delete m_knob;
}

void TSlider::Init(const TWindowStyle& style) {
  if (m_initialised) return;
  m_initialised = true;
  const int32_t w = style.GetInt("w", 0);
  const int32_t h = style.GetInt("h", 0);
  // Any hslider value except a negative number decides, since a found non-number reads 0. Without
  // one, the shape decides: w 200 and h 20 is horizontal, while a square or a 0 by 0 slider is
  // vertical.
  if (style.GetNumber("hslider", -1) >= 0)
    m_horizontal = style.GetBool("hslider", false);
  else
    m_horizontal = h < w;

  const str railNames[3] = {style.GetString("railtop", str()), style.GetString("railmid", str()),
                            style.GetString("railbot", str())};
  const str knobName = style.GetString("sliderimage", str());
  const str rollName = style.GetString("sliderrollimage", str());
  m_scale = float(style.GetNumber("scale", 1.0));
  m_crossOffset = style.GetInt("yoffset", 0);
  const float value = float(style.GetNumber("value", 0));

  for (int i = 0; i < 3; ++i)
    m_rail[i] = railNames[i].empty() ? nullptr : TTexture::Get(railNames[i], kTextureRequestAlpha);
  m_knobImage = knobName.empty() ? nullptr : TTexture::Get(knobName, kTextureRequestAlpha);
  m_knobRollImage = rollName.empty() ? nullptr : TTexture::Get(rollName, kTextureRequestAlpha);

  // The name and the placement now, not first in PostInit: the knob below is set against the
  // slider's length, and against a length of 0 a starting value would put it off the rail.
  TWindow::Init(style);
  m_knob->SetTexture(m_knobImage, m_scale);
  m_rollover = false;
  // Not silent, so a parent that is already attached hears of the starting value.
  SetValue(value, false);

  if (!m_knob->GetParent()) {
    // Thickness is only computed when the knob joins the tree, after SetTexture has sized it.
    if (AddChild(m_knob, true)) ComputeThickness();
  }
  PlaceKnob();
}

// Rail pictures stand upright, so their width is their size across the rail. For example, rails 12
// wide and a knob 16 tall with yoffset -3 give max(12, 3 + 16) = 19. Only the cross side of the
// slider changes.
void TSlider::ComputeThickness() {
  int32_t thickness = 0;
  for (const auto& image : m_rail) thickness = std::max(thickness, ScaledSize(image, false, m_scale));
  const int32_t knobAcross = m_horizontal ? m_knob->GetHeight() : m_knob->GetWidth();
  thickness = std::max(thickness, std::abs(m_crossOffset) + knobAcross);
  m_thickness = thickness;
  if (m_horizontal)
    SetSize(GetWidth(), thickness);
  else
    SetSize(thickness, GetHeight());
}

// The knob travels the length minus its own length: value 0.5, width 200 and a knob 20 wide put it
// at x 90.
void TSlider::PlaceKnob() {
  if (!m_knob) return;
  if (m_horizontal)
    m_knob->SetPosition(int32_t(m_value * float(GetWidth() - m_knob->GetWidth())), m_crossOffset);
  else
    m_knob->SetPosition(m_crossOffset, int32_t(m_value * float(GetHeight() - m_knob->GetHeight())));
}

void TSlider::SetValue(float value, bool silent) {
  // std::clamp passes NaN through unchanged, because every comparison with it is false, so NaN has
  // to be replaced first.
  if (std::isnan(value)) value = 0.0f;
  m_value = std::clamp(value, 0.0f, 1.0f);
  PlaceKnob();
  if (!silent) Notify(kMessageSliderMoved);
}

void TSlider::Notify(int32_t type) {
  // Without a parent, no message is made or sent. The message carries the slider's name.
  if (TWindow* parent = GetParent()) parent->SendMessage(new TMessage(type, GetName(), nullptr));
}

void TSlider::ShowKnob(bool rollover) {
  // An unchanged state skips the texture swap and the redraw.
  if (rollover == m_rollover) return;
  m_rollover = rollover;
  // Without a rollover picture the knob keeps its own: an empty one would shrink it to nothing
  // under the pointer, where it could no longer be grabbed.
  m_knob->SetTexture(rollover && m_knobRollImage ? m_knobRollImage : m_knobImage, m_scale);
  PlaceKnob();
  if (TWindowManager* manager = Manager()) manager->Invalidate();
}

bool TSlider::OnKnob(int32_t x, int32_t y) const { return m_knob && m_knob->GetRect().Contains(x, y); }

bool TSlider::OnMouseDown(int32_t x, int32_t y) {
  if (!m_knob) return false;
  if (OnKnob(x, y)) {
    m_dragging = 1;
    if (TWindowManager* manager = Manager()) manager->SetCapture(this);
    return true;
  }
  const TRect& knob = m_knob->GetRect();
  // Only the position along the rail is compared with the knob's leading edge; every other click
  // off the knob pages forward. The value itself is not changed here.
  const bool before = m_horizontal ? x < knob.left : y < knob.top;
  Notify(before ? kMessagePageBack : kMessagePageForward);
  return true;
}

bool TSlider::OnMouseMove(int32_t x, int32_t y) {
  if (!m_knob) return false;
  // The rollover picture shows while the pointer is on the knob or a drag is going on; capture is
  // held while the pointer is inside or dragging.
  ShowKnob(OnKnob(x, y) || m_dragging);
  if (GetLocalRect().Contains(x, y) || m_dragging) {
    if (TWindowManager* manager = Manager()) manager->SetCapture(this);
  } else {
    if (TWindowManager* manager = Manager()) manager->ReleaseCapture(this);
    ShowKnob(false);
  }
  if (!m_dragging) return false;
  // A rail without length reads NaN here, which SetValue turns into 0.
  const float along = m_horizontal ? float(x) / float(GetWidth()) : float(y) / float(GetHeight());
  SetValue(along, false);
  return true;
}

bool TSlider::OnMouseUp(int32_t x, int32_t y) {
  if (!m_dragging) return false;
  m_dragging = 0;
  // The drag ends even if the pointer is outside, and capture is kept only while the pointer is
  // still inside.
  ShowKnob(OnKnob(x, y));
  if (!GetLocalRect().Contains(x, y)) {
    if (TWindowManager* manager = Manager()) manager->ReleaseCapture(this);
    ShowKnob(false);
  }
  Notify(kMessageSliderReleased);
  return true;
}

bool TSlider::OnMouseLeave() {
  // During a drag, leaving is ignored, so capture keeps the drag going.
  if (m_dragging) return true;
  if (m_knob) ShowKnob(false);
  if (TWindowManager* manager = Manager()) manager->ReleaseCapture(this);
  return true;
}

void TSlider::GetRailRects(TRect out[3]) const {
  const int32_t length = m_horizontal ? GetWidth() : GetHeight();
  const int32_t startLength = ScaledSize(m_rail[0], true, m_scale);
  const int32_t endLength = ScaledSize(m_rail[2], true, m_scale);
  // The two ends take their picture's scaled height as their length, and the middle gets the rest.
  // For example, a length of 200 with ends of 10 and 8 gives 10, 182 and 8, starting at 0, 10 and
  // 192.
  const int32_t lengths[3] = {startLength, length - startLength - endLength, endLength};
  int32_t along = 0;
  for (int i = 0; i < 3; ++i) {
    out[i] = TRect();
    const int32_t across = ScaledSize(m_rail[i], false, m_scale);
    // Each piece is centred across m_thickness.
    const int32_t offset = (m_thickness - across) / 2;
    if (m_rail[i] && lengths[i] > 0) {
      out[i] = m_horizontal ? TRect(along, offset, along + lengths[i], offset + across)
                            : TRect(offset, along, offset + across, along + lengths[i]);
    }
    // A negative middle length is empty and moves the far end nowhere, so the far end starts right
    // after the start end.
    along += std::max(lengths[i], 0);
  }
}

void TSlider::Draw() {
  T2dScope scope;
  TRect rects[3];
  GetRailRects(rects);
  for (int i = 0; i < 3; ++i) {
    const std::shared_ptr<TTexture>& image = m_rail[i];
    if (!image || rects[i].IsEmpty() || image->GetWidth() == 0 || image->GetHeight() == 0) continue;
    // The picture's width maps across the rail and its height along it, so the two factors stretch
    // it to fill the rect.
    const float across = float(m_horizontal ? rects[i].Height() : rects[i].Width()) / float(image->GetWidth());
    const float along = float(m_horizontal ? rects[i].Width() : rects[i].Height()) / float(image->GetHeight());
    TDrawSpec spec;
    spec.flags = kDrawAnchor;
    spec.anchor = TVec2(0, 0);
    spec.alpha = float(m_railAlpha) / 255.0f;
    // The pictures stand upright; a horizontal rail lays them on their side (x across becomes y).
    if (m_horizontal)
      spec.transform = TMat3(0, across, 0, along, 0, 0, float(rects[i].left), float(rects[i].top), 1);
    else
      spec.transform = TMat3(across, 0, 0, 0, along, 0, float(rects[i].left), float(rects[i].top), 1);
    image->Draw(spec);
  }
}
