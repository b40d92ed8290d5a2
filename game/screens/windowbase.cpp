/*
 * The shared bases and helpers of the game's windows. Two file-level values hold the window under
 * the mouse and the scene's click-wait query. TScreenPass wraps drawing in a full-screen 2-D pass
 * and undoes only what it set up. dfWindow keeps the hover reference current, and dfModalWindow
 * turns close requests into motions of its transition panel. TScrolledWindow builds its own slider
 * in PostInit and maps the slider's 0..1 value to the content's vertical offset. At static
 * initialisation the file also adds the game's window types to the class registry.
 */
#include "game/screens/windowbase.h"

#include "core/log.h"
#include "render/renderer.h"
#include "game/screens/gamebutton.h"
#include "game/screens/gametext.h"
#include "game/screens/hudpopup.h"
#include "game/screens/iconstrip.h"
#include "game/screens/intercept.h"
#include "game/screens/menusprite.h"
#include "game/scenes/subscenewindow.h"
#include "game/actors/sounddirector.h"
#include "game/screens/transition.h"
#include "windows/message.h"
#include "windows/slider.h"
#include "windows/style.h"
#include "windows/text.h"
#include "windows/windowtypes.h"

#include <algorithm>
#include <string>

namespace {

TWindowRef g_hoverWindow(nullptr);
TClickWaitQuery g_clickWaitQuery = nullptr;

TWindow* CreateDfWindow() { return new dfWindow; }
TWindow* CreateDfModalWindow() { return new dfModalWindow; }
TWindow* CreateScrolledWindow() { return new TScrolledWindow; }

// The empty suffix comes last, so the bare name is tried only after every extension.
const str kImageSuffixes[] = {".png", ".jpg", ".jp2", ""};

}  // namespace

void SetHoverWindow(TWindow* window) { g_hoverWindow = window; }

TWindow* GetHoverWindow() { return g_hoverWindow.Get(); }

void ClearHoverWindow(TWindow* window) {
  if (window && g_hoverWindow.Get() == window) g_hoverWindow = nullptr;
}

void SetClickWaitQuery(TClickWaitQuery query) { g_clickWaitQuery = query; }

// Returns false while no query is registered.
bool IsGameWaitingForClick() { return g_clickWaitQuery && g_clickWaitQuery(); }

TScreenPass::TScreenPass() {
  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  // m_began is true only when no pass was open and Begin2d succeeded, so a pass nested inside
  // another never ends the outer one.
  m_began = !renderer->IsIn2d() && renderer->Begin2d();
  m_active = renderer->IsIn2d();
  if (!m_active) return;
  const TRect screen(0, 0, kGameScreenWidth, kGameScreenHeight);
  // The viewport is pushed before the clip, and the destructor pops them in the reverse order.
  renderer->PushViewport(screen);
  renderer->PushClipRect(screen);
}

TScreenPass::~TScreenPass() {
  TRenderer* renderer = TRenderer::Get();
  // An inactive pass pushed nothing, so it has nothing to pop.
  if (!renderer || !m_active) return;
  renderer->PopClipRect();
  renderer->PopViewport();
  if (m_began) renderer->End2d();
}

// ---- dfWindow ----------------------------------------------------------------------------

dfWindow::~dfWindow() { ClearHoverWindow(this); }

TWindowCreator dfWindow::ClassCreator() { return &CreateDfWindow; }

bool dfWindow::OnMouseMove(int32_t, int32_t) {
  // The reference is assigned only when it changes, not on every move.
  if (GetHoverWindow() != this) SetHoverWindow(this);
  return false;
}

bool dfWindow::OnMouseLeave() {
  ClearHoverWindow(this);
  return false;
}

// ---- dfModalWindow -----------------------------------------------------------------------

TWindowCreator dfModalWindow::ClassCreator() { return &CreateDfModalWindow; }

bool dfModalWindow::OnMessage(TMessage* message) {
  const str& name = message->GetName();
  // Whichever way the page goes, the answer already given stands.
  if (name == "quickclose" || name == "startclose") SetLeaving();
  if (name == "quickclose") {
    // The panel queues a close for its parent on its next timer tick. Without a panel, the base
    // modal window handles the message.
    if (tTransitionWindow* panel = tTransitionWindow::Cast(FindChildWindow(kTransitionWindowName, -1))) {
      panel->SetState(kTransitionCloseNow);
      return true;
    }
    return TModalWindow::OnMessage(message);
  }
  if (name == "startclose") {
    if (tTransitionWindow* panel = tTransitionWindow::Cast(FindChildWindow(kTransitionWindowName, -1))) {
      // The panel slides out to -width and queues its parent's close once it gets there.
      tSFXManager::Get().PlaySFX(kWindowOutSound, false);
      panel->SetState(kTransitionOut);
      return true;
    }
    DebugPrint("No transition window! Just closing!\n");
    // A close without a name is only claimed by a page, never carried out: name this page so
    // the dialog really goes.
    SendMessage(new TMessage(kMessageClose, GetIdString(), this));
    return true;
  }
  return TModalWindow::OnMessage(message);
}

// ---- TScrolledWindow ---------------------------------------------------------------------

TWindowCreator TScrolledWindow::ClassCreator() { return &CreateScrolledWindow; }

TWindow* TScrolledWindow::GetContent() const {
  // Returns null once the stored serial no longer names a child of this window.
  TWindow* content = TWindow::FindBySerial(m_contentSerial);
  return content && content->GetParent() == this ? content : nullptr;
}

TSlider* TScrolledWindow::GetSlider() const {
  TWindow* slider = TWindow::FindBySerial(m_sliderSerial);
  return slider && slider->GetParent() == this ? AsSlider(slider) : nullptr;
}

void TScrolledWindow::PostInit(const TWindowStyle& style) {
  // The content is the first child that is not a slider. This runs before the window's own slider
  // is added.
  for (TWindow* child : GetChildren()) {
    if (!AsSlider(child)) {
      m_contentSerial = child->GetSerial();
      break;
    }
  }
  TSlider* slider = new TSlider;
  if (style.GetBool("hslider", false)) {
    // The long side is sized before Init applies the style. Placement then uses the slider's size
    // after Init, putting it along the bottom or the right edge.
    slider->SetSize(Width(this), 0);
    AddChild(slider, true);
    slider->Init(style);
    slider->SetPosition(0, Height(this) - Height(slider));
  } else {
    slider->SetSize(0, Height(this));
    AddChild(slider, true);
    slider->Init(style);
    slider->SetPosition(Width(this) - Width(slider), 0);
  }
  slider->SetName("slider");
  m_sliderSerial = slider->GetSerial();
  m_snap = style.GetInt("snap", kDefaultScrollSnap);
  // The base PostInit runs only after the slider is a child.
  TWindow::PostInit(style);
}

// The vertical argument is unused; only the slider is set.
void TScrolledWindow::SetScroll(float x, float) {
  if (TSlider* slider = GetSlider()) slider->SetValue(x, false);
}

void TScrolledWindow::MoveContent(float position) {
  TWindow* content = GetContent();
  if (!content) return;
  // Content 1000 tall in a window 400 tall gives a range of 600, so position 0.5 puts the content
  // at y -300. Content no taller than the window stays at y 0, and x is always 0.
  int32_t range = Height(content) - Height(this);
  content->SetPosition(0, range > 0 ? -int32_t(float(range) * position) : 0);
}

bool TScrolledWindow::OnMessage(TMessage* message) {
  TWindow* content = GetContent();
  TSlider* slider = GetSlider();
  if (!content || !slider) return false;
  switch (message->GetType()) {
    case kMessageSliderMoved: {
      float position = slider->GetValue();
      // A slider without height has no margin to snap within.
      if (Height(slider) > 0) {
        // With a snap of 4 and a slider 200 tall, the margin is 0.02. A value of 0.99 then snaps
        // to 1.0 and 0.01 snaps to 0.
        float margin = float(m_snap) / float(Height(slider));
        if (position > 1.0f - margin)
          slider->SetValue(1.0f, true);
        else if (position < margin)
          slider->SetValue(0.0f, true);
        // The value is read again because snapping may have changed it.
        position = slider->GetValue();
      }
      content->SetScroll(position, 0.0f);
      MoveContent(position);
      return true;
    }
    case kMessagePageBack:
    case kMessagePageForward: {
      TText* text = TText::Cast(content);
      // Content that is not text handles the page message itself.
      if (!text) return content->OnMessage(message);
      // One line of text as a share of the scrollable range, the same both ways.
      int lines = std::max(text->GetLineCount(), 1);
      float lineHeight = float(text->GetTextRect().Height()) / float(lines);
      int32_t range = Height(content) - Height(this);
      float step = range > 0 ? lineHeight / float(range) : 1.0f / float(lines);
      float position = slider->GetValue() + (message->GetType() == kMessagePageForward ? step : -step);
      // The new value is clamped to 0..1, so paging past either end stops there.
      slider->SetValue(std::clamp(position, 0.0f, 1.0f), false);
      return true;
    }
    default: return false;
  }
}

// ---- Helpers -----------------------------------------------------------------------------

void Hide(TWindow* window) { SetVisible(window, false); }

void Show(TWindow* window) { SetVisible(window, true); }

void SetVisible(TWindow* window, bool visible) {
  if (!window) return;
  uint32_t flags = window->GetFlags();
  // Only the visible bit changes; the other flags are kept.
  window->SetFlags(visible ? flags | kWindowVisible : flags & ~kWindowVisible);
}

TSlider* AsSlider(TWindow* window) {
  return window && window->IsKindOf(TSlider::ClassToken()) ? static_cast<TSlider*>(window) : nullptr;
}

int32_t FindImageFrame(const TAnimatedTexture* texture, const str& name) {
  if (!texture) return -1;
  for (const str& suffix : kImageSuffixes) {
    // The first suffix that finds a frame wins, in the order of the list.
    int32_t index = texture->FindFrame(name + suffix);
    if (index >= 0) return index;
  }
  return -1;
}

TAnimatedTexture::Ptr LoadImageWithMask(const str& name) {
  str bare = name;
  // For example, "ui/panel.xml" loads "ui/panel" with the mask "ui/panel.mask".
  bare.replace(".xml", "");
  TAnimatedTexture::Ptr texture = TAnimatedTexture::Get(bare, str(), bare + ".mask");
  if (!texture) texture = TAnimatedTexture::Get(bare, str(), str());
  return texture;
}

// ---- Window types ------------------------------------------------------------------------

namespace {

// The game's window types join the registry before start-up; the game's entry hands them to the
// window script. Kept in this file, which every game screen links, so none is dropped.
const bool g_registered = [] {
  auto& registry = GetWindowClassRegistry();
  registry.push_back({"dfWindow", dfWindow::ClassCreator()});
  registry.push_back({"dfModalWindow", dfModalWindow::ClassCreator()});
  registry.push_back({"TScrolledWindow", TScrolledWindow::ClassCreator()});
  registry.push_back({"tTransitionWindow", tTransitionWindow::ClassCreator()});
  // The game's captions take the place of the plain text type.
  registry.push_back({"Text", OutlineText::ClassCreator()});
  registry.push_back({"dfText", dfText::ClassCreator()});
  registry.push_back({"dfTextX", dfTextX::ClassCreator()});
  registry.push_back({"tDFButton", tDFButton::ClassCreator()});
  registry.push_back({"tRegButton", tRegButton::ClassCreator()});
  registry.push_back({"tIntercept", tIntercept::ClassCreator()});
  registry.push_back({"tMenuSprite", tMenuSprite::ClassCreator()});
  registry.push_back({"tInvAddWindow", tInvAddWindow::ClassCreator()});
  registry.push_back({"TOverhud", TOverhud::ClassCreator()});
  registry.push_back({"tAtlasImage", tAtlasImage::ClassCreator()});
  registry.push_back({"tIcon", tIcon::ClassCreator()});
  registry.push_back({"tIconStrip", tIconStrip::ClassCreator()});
  // The sub-game window registers under a type name taken from its constant, not a literal.
  registry.push_back({kSubGameWindowType, tSubGame::ClassCreator()});
  return true;
}();

}  // namespace

// For example, a<b\c becomes a\<b\\c. Reading stops at the first zero byte.
str EscapeLabelText(const str& text) {
  std::string out;
  for (const char* p = text.c_str(); *p; ++p) {
    if (*p == '<' || *p == '\\') out += '\\';
    out += *p;
  }
  return str(out.c_str());
}
