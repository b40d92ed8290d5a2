// The game's window bases: a window that tracks the one under the mouse, a modal window that
// closes through its sliding panel, and a window that scrolls one content child with a slider of
// its own; with the small helpers the game's windows share and two image-name resolvers.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "render/animtexture.h"
#include "windows/modalwindow.h"
#include "windows/window.h"

#include <cstdint>

class TSlider;

// The game's screen.
inline constexpr int32_t kGameScreenWidth = 800;
inline constexpr int32_t kGameScreenHeight = 600;

// The scrolled window snaps its slider to an end within this many pixels of it.
inline constexpr int kDefaultScrollSnap = 4;
inline constexpr const char* kWindowOutSound = "audio/sfx/window_out.ogg";
inline constexpr const char* kTransitionWindowName = "transition";

// Text from outside (a player's name, the score service's words) as a label shows it: "<" and "\"
// would be markup, so each gets a backslash. Every label of such text goes through here.
str EscapeLabelText(const str& text);

// The window under the mouse as the game sees it. Held with its serial number, so a window that
// is gone without clearing it reads as none rather than as a dangling pointer.
void SetHoverWindow(TWindow* window);
TWindow* GetHoverWindow();
// Clears the reference only when it names this window.
void ClearHoverWindow(TWindow* window);

// Whether the game waits for a click (an actor's script asked for one): windows that take clicks
// let such a click go on to the scene. The scene registers the question; without it, never.
using TClickWaitQuery = bool (*)();
void SetClickWaitQuery(TClickWaitQuery query);
bool IsGameWaitingForClick();

// Draws inside a 2-D pass whose viewport and clip are the whole game screen, so screen
// coordinates hold whatever window draws. Ends the pass only when it began it.
class TScreenPass {
 public:
  TScreenPass();
  ~TScreenPass();
  TScreenPass(const TScreenPass&) = delete;
  TScreenPass& operator=(const TScreenPass&) = delete;
  bool IsActive() const { return m_active; }

 private:
  bool m_active = false;
  bool m_began = false;
};

class dfWindow : public TWindow {
 public:
  ~dfWindow() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "dfWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  // Both take the hover reference and let the event go on to the parent.
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;
};

class dfModalWindow : public TModalWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "dfModalWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TModalWindow::IsKindOf(token); }
  // "quickclose" and "startclose" go to the panel named "transition".
  bool OnMessage(TMessage* message) override;
};

class TScrolledWindow : public TWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TScrolledWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void PostInit(const TWindowStyle& style) override;
  // Sets the slider with notification; the slider's message scrolls the content.
  void SetScroll(float x, float y) override;
  bool OnMessage(TMessage* message) override;

  TWindow* GetContent() const;
  TSlider* GetSlider() const;
  int32_t GetSnap() const { return m_snap; }

 private:
  void MoveContent(float position);

  // Both are children, held by serial so a script that removes one leaves no dangling pointer.
  int32_t m_contentSerial = -1;
  int32_t m_sliderSerial = -1;
  int32_t m_snap = kDefaultScrollSnap;
};

// Visibility through the settable flags; a null window is ignored.
void Hide(TWindow* window);
void Show(TWindow* window);
void SetVisible(TWindow* window, bool visible);

struct TIntPoint {
  int32_t x = 0;
  int32_t y = 0;
};
inline TVec2 MakeVec2(float x, float y) { return TVec2(x, y); }
// Each coordinate truncated toward zero.
inline TIntPoint ToIntPoint(const TVec2& v) { return TIntPoint{int32_t(v.x), int32_t(v.y)}; }
inline TVec2 ToVec2(const TIntPoint& p) { return TVec2(float(p.x), float(p.y)); }
inline int32_t Width(const TWindow* window) { return window->GetRect().right - window->GetRect().left; }
inline int32_t Height(const TWindow* window) { return window->GetRect().bottom - window->GetRect().top; }
// The window when it is a slider, else null.
TSlider* AsSlider(TWindow* window);

// The first frame named name + ".png", ".jpg", ".jp2", or the name itself; -1 when none is.
int32_t FindImageFrame(const TAnimatedTexture* texture, const str& name);
// Drops every ".xml" from the name, then loads it with the mask name + ".mask", and without a
// mask when that yields nothing.
TAnimatedTexture::Ptr LoadImageWithMask(const str& name);
