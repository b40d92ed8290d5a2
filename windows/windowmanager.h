// The window manager: owns the root window and the modal stack, routes input and
// runs the frame step. The host makes it before any window exists.
#pragma once

#include <atomic>
#include <cstdint>

struct TInputEvent;
class TWindow;
class TWindowScript;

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
  void UpdateAndDraw();
  // One event from the pump; true when a window used it.
  bool HandleEvent(const TInputEvent& event);

  TWindow* GetRootWindow() const { return m_root; }
  void SetRootWindow(TWindow* root) { m_root = root; }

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

 private:
  std::atomic<bool> m_movie{false};
  bool m_mouseBlocked = false;
  bool m_redraw = true;
  TWindow* m_root = nullptr;
  TWindowScript* m_windowScript = nullptr;
  uint32_t m_lastFrame = 0;
};
