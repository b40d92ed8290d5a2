// The window manager: owns the screen's window tree while the program runs. It keeps the stack
// of pages (root at the bottom), routes input, queues and delivers messages, keeps the focus
// and the mouse captures, defers the deletion of windows that leave the screen and draws a
// frame when something asked for one. The host makes it before any window exists.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "windows/window.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct TInputEvent;
class TLuaFunction;
class TMessage;
class TModalWindow;
class TTexture;
class TWindowScript;

// Frame pacing of the frame step.
inline constexpr uint32_t kForegroundFrameMs = 12;
inline constexpr uint32_t kBackgroundFrameMs = 200;
// The pointer window's outline.
inline constexpr int32_t kPointerOutlineWidth = 2;

inline constexpr const char* kOverlayMouseSetting = "overlaymouse";
inline constexpr const char* kMouseUpMessageText = "mouse:up";
inline constexpr const char* kRawKeyMessagePrefix = "raw:";
inline constexpr const char* kTopModalOnlyFunction = "SetTopModalOnly";

// Something the root screen draws over its fill (a splash picture, a movie frame).
class TAttachedDrawable {
 public:
  virtual ~TAttachedDrawable() = default;
  virtual void Draw(int x, int y, int flags, const std::shared_ptr<TTexture>& target) = 0;
};

// Offered every message that has no target before the focus window sees it.
class TMessageListener {
 public:
  virtual ~TMessageListener() = default;
  // True takes the message (the manager then deletes it).
  virtual bool Accept(TMessage* message) = 0;
};

// Answers OnMouseHover for every window that does not answer it itself.
class THoverHandler {
 public:
  virtual ~THoverHandler() = default;
  virtual bool OnHover(TWindow* window, int32_t x, int32_t y) = 0;
};

class TWindowManager {
 public:
  TWindowManager();
  virtual ~TWindowManager();
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;

  // The manager owned by the application object, or null (also while it is being deleted).
  static TWindowManager* Get();

  // The window script: the end of every unclaimed message. Binding adds it to the host task
  // list, which owns it from then on.
  TWindowScript* GetWindowScript() const { return m_windowScript; }
  void BindWindowScript(TWindowScript* script);
  // Returns the previous value.
  bool SetLabelLookup(bool lookup);
  // Calls or resumes a button's script function with its message; the script takes the message.
  void RunScriptAction(TLuaFunction* function, TMessage* message);
  // Runs script text with the window as the script's current window.
  void RunScriptString(TWindow* window, const str& text);
  // Defined with the dialog and the window library.
  TWindow* ShowDialog(const str& title, const str& text, const str& buttons, const str& name);
  void RegisterWindowType(const str& name, TWindowCreator creator);

  // Everything is drawn again on the next frame step.
  void Invalidate() { m_redraw = true; }
  bool NeedsRedraw() const { return m_redraw; }

  // Pages. The root is the bottom of the stack; a pushed page becomes a child of the page
  // below it.
  TWindow* GetRootWindow() const { return m_root; }
  // The manager takes the window over, pushes it and sizes it to the viewport.
  bool SetRootWindow(TWindow* root);
  // The front of the modal stack, or null.
  TWindow* GetTopModal() const { return m_modalStack.empty() ? nullptr : m_modalStack.front(); }
  const std::deque<TWindow*>& GetModalStack() const { return m_modalStack; }
  void PushModal(TWindow* window);
  // Pops the top page; it is deleted on the next event. Nothing on an empty stack.
  void PopModal();
  // Pops pages down to the one whose name or id text is the text; nothing when no page
  // of the chain carries it.
  void DoPopModal(const str& name);

  // Focus and captures.
  TWindow* GetFocus() const { return m_focus; }
  void SetFocus(TWindow* window);
  void SetCapture(TWindow* window);
  void ReleaseCapture(TWindow* window);
  bool HasCapture(const TWindow* window) const;
  const std::vector<TWindow*>& GetCaptures() const { return m_captures; }
  // The window that last received a mouse event through the hit test.
  TWindow* GetPointerWindow() const { return m_pointerWindow; }
  // Where the pointer was last seen on the screen; false before it was seen and once it left.
  bool GetMousePosition(int32_t& x, int32_t& y) const;
  // The window of the top page under a screen point (the page itself where none of its windows
  // is), as a mouse event there would find it.
  TWindow* FindWindowAt(int32_t x, int32_t y) const;

  // Messages: the queue owns them until delivery.
  void QueueMessage(TMessage* message);
  void FlushMessages();
  void DispatchMessage(TMessage* message);
  // The end of delivery: the window script's queue takes the message, else it is deleted.
  void DeliverToScript(TMessage* message);
  size_t GetQueuedMessageCount() const { return m_messages.size(); }
  // The manager owns listeners.
  void AddMessageListener(TMessageListener* listener);
  // Not owned; null removes it.
  void SetHoverHandler(THoverHandler* handler) { m_hoverHandler = handler; }
  THoverHandler* GetHoverHandler() const { return m_hoverHandler; }

  // Windows leaving the screen: the window (and its subtree) is deleted on the next event.
  // A page, or a window holding pages of the stack, is popped instead.
  void DeferDelete(TWindow* window);
  void FlushDeferredDeletes();
  bool IsDeferred(const TWindow* window) const;
  // A window being destroyed leaves every reference.
  void ForgetWindow(TWindow* window);

  // Owned windows drawn over everything.
  void AddOverlay(TWindow* window);

  // One event from the pump; true when a window used it.
  bool HandleEvent(const TInputEvent& event);
  // Draws a frame when one was asked for, the display is done with the last one and the
  // pacing interval has passed.
  void UpdateAndDraw();
  void DrawModalStack(TDrawKind kind);

  void SetRenderTarget(std::shared_ptr<TTexture> target) { m_renderTarget = std::move(target); }
  const std::shared_ptr<TTexture>& GetRenderTarget() const { return m_renderTarget; }
  void SetOutline(bool outline) { m_outline = outline; }
  bool GetOutline() const { return m_outline; }
  void SetTopModalOnly(bool only) { m_topModalOnly = only; }

  // Set while a movie plays in its own native window: no frame is drawn then, and the cursor
  // thread reads it.
  bool IsMoviePlaying() const { return m_movie.load(); }
  void SetMoviePlaying(bool playing) { m_movie = playing; }
  bool IsSuspended() const { return m_movie.load(); }
  // While set, every mouse button and wheel message reports nothing.
  bool IsMouseBlocked() const { return m_mouseBlocked; }
  // The page on top was answered and is on its way out.
  bool IsTopPageLeaving() const;
  void SetMouseBlocked(bool blocked) { m_mouseBlocked = blocked; }
  // While set, finished frames are not shown and a new display is not refreshed.
  bool IsPresentSuppressed() const { return m_presentSuppressed; }
  void SetPresentSuppressed(bool suppressed) { m_presentSuppressed = suppressed; }

  const std::shared_ptr<TAttachedDrawable>& GetAttachedDrawable() const { return m_attached; }
  void SetAttachedDrawable(std::shared_ptr<TAttachedDrawable> drawable) { m_attached = std::move(drawable); }

  uint32_t GetLastFrameTime() const { return m_lastFrame; }

 private:
  bool HandleMouseEvent(const TInputEvent& event);
  // Appends to the deferred deletions without popping.
  void QueueDeletion(TWindow* window);
  void HandleCaptureChanged();
  bool RouteMouseTo(TWindow* window, const TInputEvent& event);
  void SetPointerWindow(TWindow* window);
  // The window script's list of current windows.
  void ResetScriptWindows(TWindow* window);
  void ForgetScriptWindows(TWindow* window);

  std::shared_ptr<TTexture> m_renderTarget;
  TWindow* m_root = nullptr;
  bool m_abortDraw = false;
  uint32_t m_lastFrame = 0;
  // Front = top page, back = root.
  std::deque<TWindow*> m_modalStack;
  std::vector<TWindow*> m_deferred;
  std::vector<TWindow*> m_overlays;
  std::atomic<bool> m_movie{false};
  bool m_topModalOnly = false;
  // Set by the pointer's own thread too, as the cursor moves.
  std::atomic<bool> m_redraw{true};
  bool m_outline = false;
  bool m_captureListChanged = false;
  TWindow* m_pointerWindow = nullptr;
  int32_t m_mouseX = 0, m_mouseY = 0;
  bool m_mouseKnown = false;
  std::vector<TWindow*> m_captures;
  TWindow* m_focus = nullptr;
  TWindowScript* m_windowScript = nullptr;
  // Whether the host task list owns the window script.
  bool m_scriptInTaskList = false;
  std::deque<TMessage*> m_messages;
  std::vector<TMessageListener*> m_listeners;
  THoverHandler* m_hoverHandler = nullptr;

  bool m_mouseBlocked = false;
  bool m_presentSuppressed = false;
  std::shared_ptr<TAttachedDrawable> m_attached;
};
