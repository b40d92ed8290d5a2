// The window manager: owns the root window and the modal stack, routes input and
// runs the frame step. The host makes it before any window exists.
#pragma once

#include "core/types.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

struct TInputEvent;
class TTexture;
class TWindow;
class TWindowScript;

// Frame pacing of the frame step.
inline constexpr uint32_t kForegroundFrameMs = 12;
inline constexpr uint32_t kBackgroundFrameMs = 200;

// Something the root screen draws over its fill (a splash picture, a movie frame).
class TAttachedDrawable {
 public:
  virtual ~TAttachedDrawable() = default;
  virtual void Draw(int x, int y, int flags, const std::shared_ptr<TTexture>& target) = 0;
};

class TWindowManager {
 public:
  TWindowManager();
  virtual ~TWindowManager();
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;

  // The manager owned by the application object, or null.
  static TWindowManager* Get();

  // Everything is drawn again on the next frame step.
  void Invalidate() { m_redraw = true; }
  bool NeedsRedraw() const { return m_redraw; }
  // Draws a frame when one was asked for, the display is done with the last one and the
  // pacing interval has passed.
  void UpdateAndDraw();
  // One event from the pump; true when a window used it.
  bool HandleEvent(const TInputEvent& event);

  TWindow* GetRootWindow() const { return m_root; }
  // The manager takes the window over as the bottom of the modal stack.
  void SetRootWindow(TWindow* root);
  // The front of the modal stack, or null.
  TWindow* GetTopModal() const { return m_modalStack.empty() ? nullptr : m_modalStack.front(); }
  // A window being destroyed leaves the stack and every other reference.
  void ForgetWindow(TWindow* window);

  TWindowScript* GetWindowScript() const { return m_windowScript; }
  // The manager takes the script over.
  void BindWindowScript(TWindowScript* script);
  // Returns the previous value.
  bool SetLabelLookup(bool lookup);

  // Set while a movie plays; the cursor thread reads it.
  bool IsMoviePlaying() const { return m_movie.load(); }
  void SetMoviePlaying(bool playing) { m_movie = playing; }
  // While set, every mouse button and wheel message reports nothing.
  bool IsMouseBlocked() const { return m_mouseBlocked; }
  void SetMouseBlocked(bool blocked) { m_mouseBlocked = blocked; }
  // While set, finished frames are not shown and a new display is not refreshed.
  bool IsPresentSuppressed() const { return m_presentSuppressed; }
  void SetPresentSuppressed(bool suppressed) { m_presentSuppressed = suppressed; }

  const std::shared_ptr<TAttachedDrawable>& GetAttachedDrawable() const { return m_attached; }
  void SetAttachedDrawable(std::shared_ptr<TAttachedDrawable> drawable) { m_attached = std::move(drawable); }

  uint32_t GetLastFrameTime() const { return m_lastFrame; }

 private:
  void DrawModalStack(int kind);

  std::atomic<bool> m_movie{false};
  bool m_mouseBlocked = false;
  bool m_presentSuppressed = false;
  bool m_redraw = true;
  TWindow* m_root = nullptr;
  // Front = top modal window, back = root.
  std::deque<TWindow*> m_modalStack;
  std::shared_ptr<TAttachedDrawable> m_attached;
  TWindowScript* m_windowScript = nullptr;
  uint32_t m_lastFrame = 0;
};
