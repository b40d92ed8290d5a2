#pragma once
// A host without a screen for tests: messages come from a script the test pushes, the window
// is a record of what was asked of it, and side effects (URLs, clipboard, cursor) are recorded.
// Time passes only through the installed clock: waiting on an empty queue sleeps on it, which a
// VirtualClock turns into an instant advance.

#include "platform/host.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

class ScriptedHost final : public Host {
 public:
  // --- the script ---
  void Push(const Message& message);
  // Builders for the common scripted messages.
  static Message Make(MessageType type);
  static Message MouseAt(MessageType type, int32_t x, int32_t y, uint32_t modifiers = 0);
  static Message Button(MessageType type, MouseButton button, int32_t x, int32_t y, uint32_t modifiers = 0);
  static Message Key(MessageType type, int32_t key, uint32_t modifiers = 0, bool repeat = false);
  static Message Text(uint32_t codepoint);
  static Message User(uint32_t message, uint32_t wparam, uint32_t lparam);
  size_t Pending() const;
  // Inputs that wait for a checkpoint. Whenever the queue runs dry, the first waiting input is
  // pushed once its checkpoint holds; the others keep their turn. Checkpoints run on the thread
  // that reads messages (the game's main thread), so they may look at game state.
  void PushWhen(std::function<bool()> checkpoint, const Message& message);
  size_t WaitingCount() const;
  // Runs, on the reading thread, each time the queue runs dry, before the checkpoints; it may Push.
  void SetIdleHook(std::function<void()> hook);

  // --- what tests look at or set ---
  std::vector<std::string> openedUrls;  // every accepted OpenUrl, in order
  std::string title;
  int32_t width = 0, height = 0;
  int32_t logicalWidth = 0, logicalHeight = 0;
  int32_t screenWidth = 1920, screenHeight = 1080;
  bool windowExists = false;
  bool fullScreen = false;
  bool foreground = true;
  bool shown = true;
  bool captured = false;
  int32_t mouseMode = 0;  // MouseMode's answer
  bool cursorShown = true;
  bool failCreateWindow = false;
  bool failFullScreen = false;
  int raiseCount = 0;
  std::string clipboard;
  DesktopMode desktop;        // what GetDesktopMode answers
  bool systemCursor = false;  // SetCursorImage's answer
  struct Box {
    std::string title, text;
    BoxIcon icon = BoxIcon::None;
  };
  std::vector<Box> boxes;  // every ShowMessageBox, in order
  std::atomic<int> closeBoxRequests{0};
  struct Image {
    int32_t width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<uint32_t> pixels;  // empty for the standard arrow
  };
  std::vector<Image> cursorImages;  // every SetCursorImage, in order
  // The last presented frame (alpha forced opaque, as a window shows it) and how many were
  // presented; presents may come from the cursor thread, so these copy under the lock.
  Image LastFrame() const;
  uint32_t PresentCount() const;

  // --- Host ---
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
  bool HasMainWindow() const override { return windowExists; }
  void SetTitle(const std::string& text) override { title = text; }
  void SetWindowSize(int32_t w, int32_t h) override;
  void GetWindowSize(int32_t& w, int32_t& h) const override;
  void SetLogicalSize(int32_t w, int32_t h) override;
  bool SetFullScreen(bool on) override;
  bool IsFullScreen() const override { return fullScreen; }
  bool IsForeground() const override { return foreground; }
  bool IsShown() const override { return shown; }
  void ShowWindow() override { shown = true; }
  void RaiseWindow() override;
  void GetScreenSize(int32_t& w, int32_t& h) const override;
  void* NativeWindow() const override { return nullptr; }
  void SetMouseCapture(bool capture) override { captured = capture; }
  int32_t MouseMode() const override { return mouseMode; }
  bool SetClipboardText(const std::string& utf8) override;
  std::string GetClipboardText() override { return clipboard; }
  void ShowSystemCursor(bool show) override { cursorShown = show; }
  bool OpenUrl(const std::string& url) override;
  std::string LastError() const override { return m_lastError; }
  bool PresentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) override;
  bool SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) override;
  void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;
  void CloseMessageBoxes() override { ++closeBoxRequests; }
  DesktopMode GetDesktopMode() const override { return desktop; }

 private:
  struct Timer {
    uint32_t period;
    uint32_t last;
  };
  bool TakeDueTimer(Message& out);
  bool TakeQueued(Message& out);
  // The idle hook and the first due checkpoint; true when either pushed something.
  bool RunIdle();

  struct Waiting {
    std::function<bool()> checkpoint;
    Message message;
  };

  mutable std::mutex m_mutex;
  std::deque<Message> m_queue;
  // Guarded by m_mutex; called without it, so they may push.
  std::deque<Waiting> m_waiting;
  std::function<void()> m_idle;
  bool m_inIdle = false;
  std::map<uint32_t, Timer> m_timers;
  std::string m_lastError;
  mutable std::mutex m_frameMutex;
  Image m_lastFrame;
  uint32_t m_presentCount = 0;
};

}  // namespace platform
