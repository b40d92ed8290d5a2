#pragma once
// The real host on SDL2. Private to the platform: others reach it through GetHost().

#include "platform/host.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

union SDL_Event;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
struct SDL_SysWMmsg;

namespace platform {

class SdlHost final : public Host {
 public:
  SdlHost() = default;
  ~SdlHost() override;

  bool PeekMessage(Message& out) override;
  bool WaitMessage(Message& out, uint32_t timeoutMs) override;
  bool TakeQuitMessage(int32_t& exitCode) override;
  bool TakeCloseMessage() override;
  int DropWaitingClicks() override;
  void PostQuit(int32_t exitCode) override;
  void PostMessage(const Message& message) override;
  void SetTimer(uint32_t timerId, uint32_t periodMs) override;
  void KillTimer(uint32_t timerId) override;
  bool CreateMainWindow(const std::string& title, int32_t width, int32_t height) override;
  void DestroyMainWindow() override;
  bool HasMainWindow() const override { return m_window != nullptr; }
  void SetTitle(const std::string& title) override;
  void SetWindowSize(int32_t width, int32_t height) override;
  void GetWindowSize(int32_t& width, int32_t& height) const override;
  void SetLogicalSize(int32_t width, int32_t height) override;
  bool SetFullScreen(bool fullScreen) override;
  bool IsFullScreen() const override;
  bool IsForeground() const override;
  bool IsShown() const override;
  void ShowWindow() override;
  void RaiseWindow() override;
  void GetScreenSize(int32_t& width, int32_t& height) const override;
  void* NativeWindow() const override;
  void SetMouseCapture(bool capture) override;
  bool SetClipboardText(const std::string& utf8) override;
  std::string GetClipboardText() override;
  void ShowSystemCursor(bool show) override;
  bool OpenUrl(const std::string& url) override;
  std::string LastError() const override;
  bool PresentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) override;
  bool SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) override;
  void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;
  void CloseMessageBoxes() override;
  DesktopMode GetDesktopMode() const override;

 private:
  struct Timer {
    uint32_t period;
    uint32_t last;
  };
  bool EnsureVideo();
  bool TakeQueued(Message& out);
  bool TakeDueTimer(Message& out);
  uint32_t MillisecondsToNextTimer() const;
  bool Translate(const SDL_Event& event, Message& out);
  // A WindowGone message, once, when the window is known to be gone (`message`: an X event).
  bool TakeWindowGone(const SDL_SysWMmsg* message, Message& out);
  void ToLogical(int32_t& x, int32_t& y) const;
  // The size the window really has on the screen (SDL's own idea of it can be wrong).
  void DrawableSize(int& w, int& h) const;
  // Brings SDL's idea of the window's size back to the size it really has (w x h).
  void AgreeOnWindowSize(int w, int h);
  // Where the logical picture lies in a window of w x h: even scale, centred, bars beside it.
  void Letterbox(int w, int h, double& scale, double& left, double& top) const;
  void DestroyPresenter();
  void SetError(const std::string& what);

  // Read by PostMessage on other threads; m_wakeEvent is written before m_videoReady is set.
  std::atomic<bool> m_videoReady{false};
  uint32_t m_wakeEvent = 0;
  SDL_Window* m_window = nullptr;
  uint32_t m_windowId = 0;
  bool m_windowGoneReported = false;
  int32_t m_logicalWidth = 0, m_logicalHeight = 0;
  // Full screen asked for where nothing can carry it out: the window stays as it is.
  bool m_fullScreenInWindow = false;
  std::deque<Message> m_pending;  // main thread only: the rest of a multi-character text
  mutable std::mutex m_postedMutex;
  std::deque<Message> m_posted;  // PostMessage / PostQuit, from any thread
  std::map<uint32_t, Timer> m_timers;
  std::thread::id m_windowThread;  // SDL draws only from the thread that made the window
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_frameTexture = nullptr;
  int32_t m_frameWidth = 0, m_frameHeight = 0;
  // The real size last told to SDL while it believed another; told once, not on every frame.
  int m_toldWidth = 0, m_toldHeight = 0;
  SDL_Cursor* m_cursor = nullptr;
  mutable std::mutex m_errorMutex;
  std::string m_lastError;
};

}  // namespace platform
