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
  void Invalidate() { mRedraw = true; }
  bool NeedsRedraw() const { return mRedraw; }
  void UpdateAndDraw();
  // One event from the pump; true when a window used it.
  bool HandleEvent(const TInputEvent& event);

  TWindow* GetRootWindow() const { return mRoot; }
  void SetRootWindow(TWindow* root) { mRoot = root; }

  TWindowScript* GetWindowScript() const { return mWindowScript; }
  // The manager takes the script over.
  void BindWindowScript(TWindowScript* script);
  // Returns the previous value.
  bool SetLabelLookup(bool lookup);

  // Set while a movie plays; the cursor thread reads it.
  bool IsMoviePlaying() const { return mMovie.load(); }
  void SetMoviePlaying(bool playing) { mMovie = playing; }
  // While set, every mouse button and wheel message reports nothing.
  bool IsMouseBlocked() const { return mMouseBlocked; }
  void SetMouseBlocked(bool blocked) { mMouseBlocked = blocked; }

 private:
  std::atomic<bool> mMovie{false};
  bool mMouseBlocked = false;
  bool mRedraw = true;
  TWindow* mRoot = nullptr;
  TWindowScript* mWindowScript = nullptr;
  uint32_t mLastFrame = 0;
};
