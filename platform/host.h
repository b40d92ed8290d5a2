#pragma once
// The machine's windowing side: one main window, its input as a queue of neutral messages,
// the clipboard, the system cursor and opening web pages. Everything above the platform
// reaches it through GetHost(); tests install a ScriptedHost (platform/testhost.h).
// Call it from the main thread only, except PostMessage, which any thread may use.

#include <cstdint>
#include <string>

namespace platform {

enum class MessageType : uint8_t {
  None,
  Quit,        // PostQuit was called (exitCode); the main loop should end
  Close,       // the user asked to close the window (or the process was asked to end)
  Paint,       // part of the window needs drawing again
  Size,        // the window's client area changed: width, height
  Show,        // shown: minimised/hidden (false) or restored/shown (true)
  Activate,    // active: the application gained (true) or lost (false) the keyboard focus
  MouseMove,   // x, y, modifiers
  MouseLeave,  // the pointer left the window
  ButtonDown,  // button, x, y, modifiers
  ButtonUp,    // button, x, y, modifiers
  Wheel,       // wheel (>0 away from the user), x, y, modifiers
  KeyDown,     // key, scancode, modifiers, repeat
  KeyUp,       // key, scancode, modifiers
  Text,        // codepoint: one Unicode code point per message
  Timer,       // timerId, from SetTimer
  User,        // user: a window message {message, wparam, lparam} posted for host-window integration
  Raise,       // another copy of the program asked for this window to come forward
  WindowGone,  // the main window was destroyed from outside (another program, a failing desktop)
  // The desktop's display changed: a screen was added, removed or turned, or the window moved
  // to another one; GetDesktopMode may answer differently from now on.
  DisplayChange,
};

enum class MouseButton : uint8_t { Left, Right, Middle, X1, X2 };

// Modifier bits of Message::modifiers.
constexpr uint32_t kModShift = 1;
constexpr uint32_t kModCtrl = 2;
constexpr uint32_t kModAlt = 4;
constexpr uint32_t kModGui = 8;
constexpr uint32_t kModCapsLock = 16;
constexpr uint32_t kModNumLock = 32;

// The desktop the window lives on. colors is -1 above 8 bits per pixel, else the palette size.
// frameWidth/frameHeight: what a captioned, framed window adds to its client size.
struct DesktopMode {
  int32_t width = 1920, height = 1080;
  int32_t bitsPerPixel = 32;
  int32_t colors = -1;
  int32_t refreshRate = 60;
  int32_t frameWidth = 8, frameHeight = 31;
};

enum class BoxIcon : uint8_t { None, Information, Warning, Error };

struct UserMessage {
  uint32_t message = 0;
  uint32_t wparam = 0;
  uint32_t lparam = 0;
};

struct Message {
  MessageType type = MessageType::None;
  int32_t x = 0, y = 0;    // pointer position in logical window coordinates
  uint32_t modifiers = 0;  // kMod* bits held at the time of the message
  MouseButton button = MouseButton::Left;
  int32_t wheel = 0;
  int32_t key = 0;       // key identity, see platform/keys.h
  int32_t scancode = 0;  // physical key position (USB usage id)
  bool repeat = false;   // key-down produced by auto-repeat
  uint32_t codepoint = 0;
  int32_t width = 0, height = 0;
  bool shown = true;
  bool active = true;
  uint32_t timerId = 0;
  int32_t exitCode = 0;
  UserMessage user;
};

class Host {
 public:
  virtual ~Host() = default;

  // --- messages ---
  // Takes the next message without blocking; false when none is waiting.
  virtual bool PeekMessage(Message& out) = 0;
  // Takes the next message, waiting at most timeoutMs for one; false on time-out.
  virtual bool WaitMessage(Message& out, uint32_t timeoutMs) = 0;
  // Removes a waiting Quit message (and only that); true when there was one.
  virtual bool TakeQuitMessage(int32_t& exitCode) = 0;
  // Removes waiting Close messages (and only those); true when there was one.
  virtual bool TakeCloseMessage() = 0;
  // Removes waiting mouse-button presses and releases (and only those); answers how many went.
  virtual int DropWaitingClicks() = 0;
  // Appends a Quit message with the exit code.
  virtual void PostQuit(int32_t exitCode) = 0;
  // Appends a message (normally MessageType::User); safe from any thread.
  virtual void PostMessage(const Message& message) = 0;
  // A Timer message with the id every periodMs (replaces a timer of the same id).
  virtual void SetTimer(uint32_t timerId, uint32_t periodMs) = 0;
  virtual void KillTimer(uint32_t timerId) = 0;

  // --- main window ---
  // Creates the window with a client area of width x height; its logical size starts the same.
  virtual bool CreateMainWindow(const std::string& title, int32_t width, int32_t height) = 0;
  virtual void DestroyMainWindow() = 0;
  virtual bool HasMainWindow() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Changes the client size of a windowed window.
  virtual void SetWindowSize(int32_t width, int32_t height) = 0;
  virtual void GetWindowSize(int32_t& width, int32_t& height) const = 0;
  // The coordinate space of drawing and of mouse positions (800x600 for the game). In full
  // screen the picture is scaled to the desktop keeping its aspect ratio, and mouse
  // positions are mapped back into this space.
  virtual void SetLogicalSize(int32_t width, int32_t height) = 0;
  // Full screen at the desktop's own resolution; false when the switch failed.
  virtual bool SetFullScreen(bool fullScreen) = 0;
  virtual bool IsFullScreen() const = 0;
  virtual bool IsForeground() const = 0;  // the window has the keyboard focus
  virtual bool IsShown() const = 0;       // neither hidden nor minimised
  virtual void ShowWindow() = 0;          // shows and restores the window
  virtual void RaiseWindow() = 0;         // brings it to the front and asks for focus
  virtual void GetScreenSize(int32_t& width, int32_t& height) const = 0;
  // The windowing library's own window object, for the platform's drawing backends only.
  virtual void* NativeWindow() const = 0;

  // --- input, clipboard, cursor, shell ---
  // While captured, the window keeps getting mouse messages outside its area.
  virtual void SetMouseCapture(bool capture) = 0;
  // 1: pointer moves come as distances moved (relative mode); anything else: as positions.
  // The desktop always reports positions.
  virtual int32_t MouseMode() const { return 0; }
  virtual bool SetClipboardText(const std::string& utf8) = 0;
  virtual std::string GetClipboardText() = 0;  // empty when there is no text
  virtual void ShowSystemCursor(bool show) = 0;
  // Opens an "http://" or "https://" address in the user's browser; anything else is
  // refused (false) and nothing runs.
  virtual bool OpenUrl(const std::string& url) = 0;

  // --- the picture ---
  // Shows a finished frame (0xAARRGGBB words, alpha ignored; pitch in pixels) in the window,
  // scaled into its logical size. False when nothing was shown (no window, or not the thread
  // that owns the window).
  virtual bool PresentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) = 0;
  // Makes a colour image (0xAARRGGBB, width*height, no padding) the system pointer with its hot
  // spot; null goes back to the standard arrow. False when the machine has no such pointer,
  // so the caller draws its own.
  virtual bool SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) = 0;
  // A modal box with one OK button; returns when it is closed.
  virtual void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) = 0;
  // Closes the boxes ShowMessageBox shows on other threads, whose calls then return: the
  // program was asked to end. Callable from any thread; nothing when no box is up.
  virtual void CloseMessageBoxes() = 0;
  virtual DesktopMode GetDesktopMode() const = 0;

  // Why the last failing call failed (for the caller's log line).
  virtual std::string LastError() const = 0;
};

// The host every subsystem uses: the SDL host unless a test installed another.
// SetHost(nullptr) goes back to the SDL host; the caller keeps ownership of an installed host.
Host& GetHost();
void SetHost(Host* host);

// True for the web addresses OpenUrl accepts: "http://" or "https://" (any letter case)
// followed by a host, with no blanks or control characters anywhere.
bool IsWebAddress(const std::string& url);

}  // namespace platform
