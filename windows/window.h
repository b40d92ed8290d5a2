// The window tree's nodes: a rectangle in the parent's coordinates, owned children (front =
// topmost), a name, flags, a serial number and an optional timer. The virtual operations are
// how the manager draws windows, routes input to them and hands them messages, and how window
// scripts initialise them from a style table.
#pragma once

#include "core/str.h"
#include "core/task.h"
#include "core/types.h"
#include "windows/message.h"

#include <cstdint>
#include <vector>

class TModalWindow;
class TWindow;
class TWindowAnim;
class TWindowStyle;
struct TInputEvent;

// Window flags. Bits 0-7 are fixed at construction; SetFlags changes only bits 8-15.
inline constexpr uint32_t kWindowModal = 0x1;
inline constexpr uint32_t kWindowFocusable = 0x2;
inline constexpr uint32_t kWindowRenderTargetMember = 0x4;
// Starts a radio group among its siblings.
inline constexpr uint32_t kWindowGroupStart = 0x8;
inline constexpr uint32_t kWindowVisible = 0x100;
inline constexpr uint32_t kWindowDrawnToTarget = 0x400;
inline constexpr uint32_t kWindowOpaque = 0x800;

inline constexpr uint32_t kWindowInitialFlags = kWindowVisible;
inline constexpr uint32_t kWindowFixedFlagsMask = 0xFF;
inline constexpr uint32_t kWindowSettableFlagsMask = 0xFF00;

// Deeper trees are refused: the tree walks recurse once per level.
inline constexpr int kMaxWindowDepth = 256;

// Scripts name windows by this when they have no name: "%8x" of the serial number.
inline constexpr int kWindowIdTextLength = 8;

// Draw passes: 0 the frame, 1 the render-target pre-pass, 2 the frame after a pre-pass.
enum TDrawKind : int { kDrawFrame = 0, kDrawRenderTarget = 1, kDrawAfterRenderTarget = 2 };

// The creator of a script-creatable class doubles as its class token; classes scripts cannot
// create use a function that answers its own address, so calling it makes no window.
using TWindowCreator = TWindow* (*)();

// A visitor over a window's direct children (WalkSpider); false stops the walk.
class TWindowSpider {
 public:
  virtual ~TWindowSpider() = default;
  virtual bool Visit(TWindow* window) = 0;
};

class TWindow {
 public:
  TWindow();
  virtual ~TWindow();
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }

  // The virtual operations, in their fixed order; subclasses append after the last.
  virtual const char* GetClassName() const { return "TWindow"; }
  virtual bool IsKindOf(TClassToken token) const { return token == ClassToken(); }
  // False refuses the attachment (AddChild with init takes the child out again).
  virtual bool OnAttach() { return true; }
  virtual bool SpareQuery1() { return false; }
  // Reads "name" and applies the placement.
  virtual void Init(const TWindowStyle& style);
  // "fit", then the placement again (which fills in only what is still zero).
  virtual void PostInit(const TWindowStyle& style);
  virtual void Draw() {}
  // After the children are drawn.
  virtual void PostDraw() {}
  // The window takes the child over; the newest child is the front (drawn on top, hit first).
  // With init the child's OnAttach may refuse; false then and the child is not listed.
  virtual bool AddChild(TWindow* child, bool init);
  virtual void RemoveChild(TWindow* child);
  // Every window inside a page that was just popped hears this, children first.
  virtual void OnModalPopped() {}
  virtual void SetScroll(float /*x*/, float /*y*/) {}
  // True claims the message.
  virtual bool OnMessage(TMessage* /*message*/) { return false; }
  // True keeps the timer running.
  virtual bool OnTimer() { return false; }
  // Points are in the window's own coordinates; true means handled.
  virtual bool OnMouseDown(int32_t /*x*/, int32_t /*y*/) { return false; }
  virtual bool OnMouseButton(int32_t /*x*/, int32_t /*y*/, int32_t /*button*/) { return false; }
  virtual bool OnMouseUp(int32_t /*x*/, int32_t /*y*/) { return false; }
  virtual bool OnMouseMove(int32_t /*x*/, int32_t /*y*/) { return false; }
  virtual bool OnMouseLeave() { return false; }
  virtual bool SpareQuery2() { return false; }
  virtual bool OnChar(uint8_t /*character*/) { return false; }
  // One character as UTF-8.
  virtual bool OnText(const str& /*text*/) { return false; }
  // Modifiers: 1 shift, 2 control, 4 alt.
  virtual bool OnKeyDown(uint8_t /*key*/, int32_t /*modifiers*/) { return false; }
  virtual bool OnKeyUp(uint8_t /*key*/) { return false; }
  // Asks the manager's hover handler; false without one.
  virtual bool OnMouseHover(int32_t x, int32_t y);
  virtual void OnFocus(TWindow* /*previous*/) {}
  virtual void SpareNotice(int32_t /*value*/) {}

  // Serial number and the id text ("%8x" of it).
  int32_t GetSerial() const { return m_serial; }
  str GetIdString() const;
  static str MakeIdString(int32_t serial);
  // The live window with this serial number, or null once it is destroyed.
  static TWindow* FindBySerial(int32_t serial);

  const str& GetName() const { return m_name; }
  void SetName(const str& name) { m_name = name; }
  // The name when it is set, else the id text: how a message names its window.
  bool IsNamed(const str& text) const { return m_name == text || GetIdString() == text; }

  uint32_t GetFlags() const { return m_flags; }
  // Keeps bits 0-7, takes bits 8-15 from the value, drops the rest; then tells the page
  // whether the window now covers it.
  void SetFlags(uint32_t flags);
  bool HasFlags(uint32_t bits) const { return (m_flags & bits) == bits; }
  bool IsVisible() const { return (m_flags & kWindowVisible) != 0; }
  // Construction-time bits, without the masking of SetFlags (subclass constructors).
  void AddFlags(uint32_t bits) { m_flags |= bits; }
  void ClearFlags(uint32_t bits) { m_flags &= ~bits; }

  // Rectangle in the parent's coordinates.
  const TRect& GetRect() const { return m_rect; }
  int32_t GetWidth() const { return m_rect.Width(); }
  int32_t GetHeight() const { return m_rect.Height(); }
  TRect GetLocalRect() const { return TRect(0, 0, GetWidth(), GetHeight()); }
  TRect GetScreenRect() const;
  void LocalToScreen(int32_t& x, int32_t& y) const;
  void ScreenToLocal(int32_t& x, int32_t& y) const;
  void ParentToLocal(int32_t& x, int32_t& y) const;
  void LocalToParent(int32_t& x, int32_t& y) const;
  // Keeps the size.
  void SetPosition(int32_t x, int32_t y);
  // Keeps the top-left corner.
  void SetSize(int32_t width, int32_t height);
  // The size becomes the largest right and bottom of the direct children (never smaller).
  void FitToChildren();
  // Places the window from "x", "y", "w", "h" and "align" of the style.
  void ApplyPlacement(const TWindowStyle& style);

  TWindow* GetParent() const { return m_parent; }
  // Front = topmost (newest) child.
  const std::vector<TWindow*>& GetChildren() const { return m_children; }
  bool HasChild(const TWindow* child) const;
  // Levels from the top of the tree (a window without parent is at depth 1).
  int GetDepth() const;
  // Levels below this window, counting itself (a leaf is 1).
  int GetSubtreeDepth() const;
  bool IsAncestorOf(const TWindow* window) const;
  // The first ancestor with the modal flag, when it is a TModalWindow; else null.
  TModalWindow* GetModalWindow() const;
  // This window when it is a page, else its containing page.
  TModalWindow* GetOwnPage();

  // Depth -1 is unlimited, 0 finds nothing; the first match in list order wins.
  TWindow* FindChildWindow(const str& name, int depth);
  // The deepest window under a point in this window's coordinates.
  TWindow* FindChildAt(int32_t x, int32_t y, int depth);
  // The first child from 'start' toward the back that shows under the point, or this window.
  TWindow* HitTestChildren(int32_t x, int32_t y, size_t start);
  // Visits the direct children front to back (reverse: back to front); a visit may remove the
  // visited child.
  void WalkSpider(TWindowSpider& spider, bool reverse);
  // Removes the children and queues them for deletion on the next event.
  void DeleteChildren();

  // Draws the window and its subtree; false when nothing was attempted.
  bool DrawTree(TDrawKind kind);
  // Routes one input event here and onward; points of mouse events in this window's
  // coordinates. True when a window handled it.
  bool OnEvent(const TInputEvent& event, bool focusDone);
  // Delivers a message upward; the call owns it.
  void SendMessage(TMessage* message);

  // Timers run on the containing page's clock and task list.
  void StartTimer(uint32_t delay, bool repeat, bool fromNow, bool catchUp);
  void StopTimer();
  TWindowAnim* GetTimerTask() const { return m_timer; }

 private:
  friend class TWindowAnim;
  // Tells the containing page whether this window covers it (opaque and its full size).
  void UpdateOpaqueState(const TWindow* sizeOf);

  TWindow* m_parent = nullptr;
  std::vector<TWindow*> m_children;
  TRect m_rect;
  str m_name;
  uint32_t m_flags = kWindowInitialFlags;
  int32_t m_serial;
  TWindowAnim* m_timer = nullptr;
};

// The timer task of a window: its step is the window's OnTimer; it ends once the window
// forgets it.
class TWindowAnim : public TAnimTask {
 public:
  TWindowAnim(TWindow* window, TClock* clock);
  ~TWindowAnim() override;
  bool Animate() override;
  TWindow* GetWindow() const { return m_window; }
  void ClearWindow() { m_window = nullptr; }

 private:
  TWindow* m_window;
};
