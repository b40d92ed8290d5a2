#include "platform/sdlhost.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/boxprocess.h"
#include "platform/clock.h"
#include "platform/utf.h"
#include "platform/x11window.h"

extern char** environ;

namespace platform {

SdlHost::~SdlHost() {
  DestroyMainWindow();
  if (m_videoReady) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void SdlHost::SetError(const std::string& what) {
  std::lock_guard<std::mutex> lock(m_errorMutex);
  m_lastError = what;
}

std::string SdlHost::LastError() const {
  std::lock_guard<std::mutex> lock(m_errorMutex);
  return m_lastError;
}

bool SdlHost::EnsureVideo() {
  if (m_videoReady) return true;
  // Closing the window is a request the game may refuse ("really quit?"), not the end of
  // the process, so SDL must not turn it into its own quit event.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The frame is drawn in memory and only copied to the window: a GL renderer adds nothing but
  // a software GL's worker threads and tens of megabytes, and costs time on every present. The
  // environment's own choice still wins over these.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    SetError(std::string("SDL video: ") + SDL_GetError());
    return false;
  }
  m_wakeEvent = SDL_RegisterEvents(1);
  // On X the window can be destroyed by another program; only X's own events say so.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  m_videoReady = true;
  return true;
}

// ---- messages ----

bool SdlHost::TakeQueued(Message& out) {
  if (!m_pending.empty()) {
    out = m_pending.front();
    m_pending.pop_front();
    return true;
  }
  std::lock_guard<std::mutex> lock(m_postedMutex);
  if (!m_posted.empty()) {
    out = m_posted.front();
    m_posted.pop_front();
    return true;
  }
  return false;
}

bool SdlHost::TakeDueTimer(Message& out) {
  uint32_t now = GetClock().Milliseconds();
  for (auto& [id, timer] : m_timers) {
    if (now - timer.last >= timer.period) {
      timer.last = now;
      out = Message{};
      out.type = MessageType::Timer;
      out.timerId = id;
      return true;
    }
  }
  return false;
}

uint32_t SdlHost::MillisecondsToNextTimer() const {
  uint32_t now = GetClock().Milliseconds();
  uint32_t best = UINT32_MAX;
  for (const auto& [id, timer] : m_timers) {
    uint32_t elapsed = now - timer.last;
    uint32_t left = elapsed >= timer.period ? 0 : timer.period - elapsed;
    if (left < best) best = left;
  }
  return best;
}

bool SdlHost::TakeWindowGone(const SDL_SysWMmsg* message, Message& out) {
  if (!m_window || m_windowGoneReported || !x11::WindowDestroyed(message)) return false;
  m_windowGoneReported = true;
  out = Message{};
  out.type = MessageType::WindowGone;
  return true;
}

bool SdlHost::PeekMessage(Message& out) {
  if (TakeQueued(out)) return true;
  // A request about the window that failed because it is gone may be all there is to say so.
  if (TakeWindowGone(nullptr, out)) return true;
  if (m_videoReady) {
    // Not SDL_PollEvent: it stops at the end of each "poll cycle" and reports no event
    // even when one was queued after the cycle began, which would make a peek miss it.
    SDL_Event event;
    bool pumped = false;
    for (;;) {
      if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) {
        if (pumped) break;
        SDL_PumpEvents();
        pumped = true;
        continue;
      }
      if (Translate(event, out)) return true;
      if (TakeQueued(out)) return true;
    }
  }
  return TakeDueTimer(out);
}

bool SdlHost::WaitMessage(Message& out, uint32_t timeoutMs) {
  Clock& clock = GetClock();
  uint32_t start = clock.Milliseconds();
  for (;;) {
    if (PeekMessage(out)) return true;
    uint32_t elapsed = clock.Milliseconds() - start;
    if (elapsed >= timeoutMs) return false;
    uint32_t wait = timeoutMs - elapsed;
    uint32_t timer = MillisecondsToNextTimer();
    if (timer < wait) wait = timer;
    if (!m_videoReady) {
      clock.Sleep(wait);
      continue;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(wait))) {
      if (Translate(event, out)) return true;
    } else if (wait == timeoutMs - elapsed) {
      // The whole remaining time has passed inside SDL (which keeps real time even when
      // a test clock is installed).
      return false;
    }
  }
}

bool SdlHost::TakeQuitMessage(int32_t& exitCode) {
  std::lock_guard<std::mutex> lock(m_postedMutex);
  for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
    if (it->type == MessageType::Quit) {
      exitCode = it->exitCode;
      m_posted.erase(it);
      return true;
    }
  }
  return false;
}

bool SdlHost::TakeCloseMessage() {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    size_t before = m_posted.size();
    std::erase_if(m_posted, [](const Message& m) { return m.type == MessageType::Close; });
    found = m_posted.size() != before;
  }
  if (!m_videoReady) return found;
  // The events Translate turns into Close: an outside quit, or our window's close button.
  struct Filter {
    uint32_t windowId;
    bool found;
  } filter{m_windowId, false};
  SDL_PumpEvents();
  SDL_FilterEvents(
      [](void* data, SDL_Event* event) -> int {
        Filter& f = *static_cast<Filter*>(data);
        bool close =
            event->type == SDL_QUIT || (event->type == SDL_WINDOWEVENT && event->window.windowID == f.windowId &&
                                        event->window.event == SDL_WINDOWEVENT_CLOSE);
        f.found = f.found || close;
        return close ? 0 : 1;
      },
      &filter);
  return found || filter.found;
}

int SdlHost::DropWaitingClicks() {
  int dropped = int(std::erase_if(m_pending, [](const Message& m) {
    return m.type == MessageType::ButtonDown || m.type == MessageType::ButtonUp;
  }));
  if (!m_videoReady) return dropped;
  // What the window system holds but SDL has not read yet is waiting too.
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) > 0) ++dropped;
  return dropped;
}

void SdlHost::PostQuit(int32_t exitCode) {
  Message m;
  m.type = MessageType::Quit;
  m.exitCode = exitCode;
  PostMessage(m);
}

void SdlHost::PostMessage(const Message& message) {
  {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    m_posted.push_back(message);
  }
  // Wake a WaitMessage that may be sleeping inside SDL; the event itself carries nothing.
  if (m_videoReady && m_wakeEvent != static_cast<uint32_t>(-1)) {
    SDL_Event wake{};
    wake.type = m_wakeEvent;
    SDL_PushEvent(&wake);
  }
}

void SdlHost::SetTimer(uint32_t timerId, uint32_t periodMs) {
  m_timers[timerId] = Timer{periodMs, GetClock().Milliseconds()};
}

void SdlHost::KillTimer(uint32_t timerId) { m_timers.erase(timerId); }

namespace {

uint32_t Modifiers(uint16_t sdl) {
  uint32_t mods = 0;
  if (sdl & KMOD_SHIFT) mods |= kModShift;
  if (sdl & KMOD_CTRL) mods |= kModCtrl;
  if (sdl & KMOD_ALT) mods |= kModAlt;
  if (sdl & KMOD_GUI) mods |= kModGui;
  if (sdl & KMOD_CAPS) mods |= kModCapsLock;
  if (sdl & KMOD_NUM) mods |= kModNumLock;
  return mods;
}

bool Button(uint8_t sdl, MouseButton& out) {
  switch (sdl) {
    case SDL_BUTTON_LEFT: out = MouseButton::Left; return true;
    case SDL_BUTTON_RIGHT: out = MouseButton::Right; return true;
    case SDL_BUTTON_MIDDLE: out = MouseButton::Middle; return true;
    case SDL_BUTTON_X1: out = MouseButton::X1; return true;
    case SDL_BUTTON_X2: out = MouseButton::X2; return true;
    default: return false;
  }
}

}  // namespace

void SdlHost::Letterbox(int w, int h, double& scale, double& left, double& top) const {
  scale = std::min(double(w) / m_logicalWidth, double(h) / m_logicalHeight);
  left = (w - m_logicalWidth * scale) / 2;
  top = (h - m_logicalHeight * scale) / 2;
}

void SdlHost::DrawableSize(int& w, int& h) const {
  w = h = 0;
  if (!m_window) return;
  if (x11::WindowSize(m_window, w, h)) return;
  if (m_renderer)
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
  else
    SDL_GetWindowSize(m_window, &w, &h);
}

void SdlHost::AgreeOnWindowSize(int w, int h) {
  int sdlWidth = 0, sdlHeight = 0;
  SDL_GetWindowSize(m_window, &sdlWidth, &sdlHeight);
  if (w <= 0 || h <= 0 || (sdlWidth == w && sdlHeight == h)) {
    m_toldWidth = m_toldHeight = 0;
    return;
  }
  // Full screen is SDL's own bookkeeping of sizes; it is left to it.
  if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) || (m_toldWidth == w && m_toldHeight == h)) return;
  // SDL believes every ConfigureNotify, a window manager's made-up one for a size the window
  // never took included, and draws into a surface of the size it believes: only that corner of
  // the window would be drawn until the size changed again. It is told the truth the same way
  // (a request to resize would reach the window manager and could undo a resize of ours under
  // way), and reads it before this frame is drawn.
  if (!x11::SendRealGeometry(m_window)) return;
  m_toldWidth = w;
  m_toldHeight = h;
  SDL_PumpEvents();
}

void SdlHost::ToLogical(int32_t& x, int32_t& y) const {
  if (!m_window || m_logicalWidth <= 0 || m_logicalHeight <= 0) return;
  int w = 0, h = 0;
  DrawableSize(w, h);
  if (w <= 0 || h <= 0 || (w == m_logicalWidth && h == m_logicalHeight)) return;
  // The picture is scaled evenly and centred, with bars on the longer side.
  double scale = 1, left = 0, top = 0;
  Letterbox(w, h, scale, left, top);
  x = static_cast<int32_t>((x - left) / scale);
  y = static_cast<int32_t>((y - top) / scale);
}

bool SdlHost::Translate(const SDL_Event& event, Message& out) {
  out = Message{};
  switch (event.type) {
    case SDL_QUIT:
      // Only an outside request comes here (termination signals are the engine's own, see
      // platform/signals.h); treat it like the user closing the window, so the game asks.
      out.type = MessageType::Close;
      return true;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != m_windowId) return false;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out.type = MessageType::Close; return true;
        case SDL_WINDOWEVENT_EXPOSED: out.type = MessageType::Paint; return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          out.type = MessageType::Size;
          out.width = event.window.data1;
          out.height = event.window.data2;
          return true;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          out.type = MessageType::Show;
          out.shown = true;
          return true;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
          out.type = MessageType::Show;
          out.shown = false;
          return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          out.type = MessageType::Activate;
          out.active = event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          return true;
        case SDL_WINDOWEVENT_LEAVE: out.type = MessageType::MouseLeave; return true;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: out.type = MessageType::DisplayChange; return true;
        default: return false;
      }
    case SDL_DISPLAYEVENT:
      if (event.display.event == SDL_DISPLAYEVENT_NONE) return false;
      out.type = MessageType::DisplayChange;
      return true;
    case SDL_MOUSEMOTION:
      out.type = MessageType::MouseMove;
      out.x = event.motion.x;
      out.y = event.motion.y;
      ToLogical(out.x, out.y);
      out.modifiers = Modifiers(SDL_GetModState());
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (!Button(event.button.button, out.button)) return false;
      out.type = event.type == SDL_MOUSEBUTTONDOWN ? MessageType::ButtonDown : MessageType::ButtonUp;
      out.x = event.button.x;
      out.y = event.button.y;
      ToLogical(out.x, out.y);
      out.modifiers = Modifiers(SDL_GetModState());
      return true;
    case SDL_MOUSEWHEEL: {
      int32_t delta = event.wheel.y;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
      if (delta == 0) return false;  // sideways scrolling has no meaning for the game
      out.type = MessageType::Wheel;
      out.wheel = delta;
      SDL_GetMouseState(&out.x, &out.y);
      ToLogical(out.x, out.y);
      out.modifiers = Modifiers(SDL_GetModState());
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out.type = event.type == SDL_KEYDOWN ? MessageType::KeyDown : MessageType::KeyUp;
      out.key = event.key.keysym.sym;
      out.scancode = event.key.keysym.scancode;
      out.modifiers = Modifiers(event.key.keysym.mod);
      out.repeat = event.key.repeat != 0;
      return true;
    case SDL_TEXTINPUT: {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(event.text.text);
      const unsigned char* end = p + std::strlen(event.text.text);
      bool first = true;
      while (p < end) {
        Message m;
        m.type = MessageType::Text;
        m.codepoint = utf::DecodeUtf8(p, end);
        if (first)
          out = m;
        else
          m_pending.push_back(m);
        first = false;
      }
      return !first;
    }
    case SDL_SYSWMEVENT: return TakeWindowGone(event.syswm.msg, out);
    default: return false;  // includes our own wake-up event
  }
}

// ---- main window ----

bool SdlHost::CreateMainWindow(const std::string& title, int32_t width, int32_t height) {
  if (!EnsureVideo()) return false;
  DestroyMainWindow();
  m_window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN);
  if (!m_window) {
    SetError(std::string("SDL_CreateWindow: ") + SDL_GetError());
    return false;
  }
  m_windowId = SDL_GetWindowID(m_window);
  m_windowGoneReported = false;
  x11::WatchWindow(m_window);
  m_fullScreenInWindow = false;
  m_toldWidth = m_toldHeight = 0;
  m_windowThread = std::this_thread::get_id();
  m_logicalWidth = width;
  m_logicalHeight = height;
  SDL_StartTextInput();
  return true;
}

void SdlHost::DestroyMainWindow() {
  DestroyPresenter();
  if (m_cursor) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(m_cursor);
    m_cursor = nullptr;
  }
  if (m_window) {
    SDL_StopTextInput();
    SDL_DestroyWindow(m_window);
    x11::ForgetWindow();
    m_window = nullptr;
    m_windowId = 0;
  }
}

void SdlHost::SetTitle(const std::string& title) {
  if (m_window) SDL_SetWindowTitle(m_window, title.c_str());
}

void SdlHost::SetWindowSize(int32_t width, int32_t height) {
  if (m_window) SDL_SetWindowSize(m_window, width, height);
}

void SdlHost::GetWindowSize(int32_t& width, int32_t& height) const {
  width = height = 0;
  if (m_window) SDL_GetWindowSize(m_window, &width, &height);
}

void SdlHost::SetLogicalSize(int32_t width, int32_t height) {
  m_logicalWidth = width;
  m_logicalHeight = height;
}

bool SdlHost::SetFullScreen(bool fullScreen) {
  if (!m_window) {
    SetError("no main window");
    return false;
  }
  // With no window manager to carry the request out the window keeps its size, while SDL would
  // take the screen's size for it and draw the picture past the window's edges. The picture
  // stays letterboxed in the window then.
  m_fullScreenInWindow = fullScreen && x11::WithoutWindowManager(m_window);
  if (m_fullScreenInWindow) return true;
  if (SDL_SetWindowFullscreen(m_window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    SetError(std::string("SDL_SetWindowFullscreen: ") + SDL_GetError());
    return false;
  }
  return true;
}

bool SdlHost::IsFullScreen() const {
  return m_window && (m_fullScreenInWindow || (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0);
}

bool SdlHost::IsForeground() const { return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

bool SdlHost::IsShown() const {
  return m_window && (SDL_GetWindowFlags(m_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

void SdlHost::ShowWindow() {
  if (m_window) {
    SDL_ShowWindow(m_window);
    SDL_RestoreWindow(m_window);
  }
}

void SdlHost::RaiseWindow() {
  if (m_window) SDL_RaiseWindow(m_window);
}

void SdlHost::GetScreenSize(int32_t& width, int32_t& height) const {
  width = height = 0;
  SDL_DisplayMode mode;
  if (m_videoReady && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    width = mode.w;
    height = mode.h;
  }
}

void* SdlHost::NativeWindow() const { return m_window; }

// ---- input, clipboard, cursor, shell ----

void SdlHost::SetMouseCapture(bool capture) {
  if (m_videoReady) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);  // unsupported drivers just ignore it
}

bool SdlHost::SetClipboardText(const std::string& utf8) {
  if (!EnsureVideo()) return false;
  if (SDL_SetClipboardText(utf8.c_str()) != 0) {
    SetError(std::string("SDL_SetClipboardText: ") + SDL_GetError());
    return false;
  }
  return true;
}

std::string SdlHost::GetClipboardText() {
  if (!EnsureVideo() || !SDL_HasClipboardText()) return {};
  char* text = SDL_GetClipboardText();
  std::string result = text ? text : "";
  SDL_free(text);
  return result;
}

void SdlHost::ShowSystemCursor(bool show) {
  if (m_videoReady) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool SdlHost::OpenUrl(const std::string& url) {
  if (!IsWebAddress(url)) {
    SetError("not a web address: " + url);
    return false;
  }
  // An argument vector and no shell: nothing in the address can become a command.
  char program[] = "xdg-open";
  std::string argument = url;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (error != 0) {
    SetError(std::string("cannot start xdg-open: ") + strerror(error));
    return false;
  }
  // Reap the opener whenever it ends, so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// ---- the picture ----

void SdlHost::DestroyPresenter() {
  if (m_frameTexture) SDL_DestroyTexture(m_frameTexture);
  if (m_renderer) SDL_DestroyRenderer(m_renderer);
  m_frameTexture = nullptr;
  m_renderer = nullptr;
  m_frameWidth = m_frameHeight = 0;
}

bool SdlHost::PresentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
  if (!m_window || !pixels || width <= 0 || height <= 0 || pitch < width) return false;
  if (std::this_thread::get_id() != m_windowThread) return false;
  if (!m_renderer) {
    m_renderer = SDL_CreateRenderer(m_window, -1, 0);
    if (!m_renderer) {
      SetError(std::string("SDL_CreateRenderer: ") + SDL_GetError());
      return false;
    }
    // A GL renderer has SDL put a new X window, one GL can draw to, in place of the one made with
    // the window: the old one's end is not the window's.
    x11::FollowWindow(m_window);
  }
  if (!m_frameTexture || m_frameWidth != width || m_frameHeight != height) {
    if (m_frameTexture) SDL_DestroyTexture(m_frameTexture);
    m_frameTexture =
        SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!m_frameTexture) {
      SetError(std::string("SDL_CreateTexture: ") + SDL_GetError());
      m_frameWidth = m_frameHeight = 0;
      return false;
    }
    // The frame's fourth byte is whatever blending left there; the window shows colour only.
    SDL_SetTextureBlendMode(m_frameTexture, SDL_BLENDMODE_NONE);
    m_frameWidth = width;
    m_frameHeight = height;
  }
  SDL_UpdateTexture(m_frameTexture, nullptr, pixels, pitch * 4);
  // Letterboxed into what the window really is: SDL's idea of its size can be one the window
  // never took.
  int w = 0, h = 0;
  DrawableSize(w, h);
  AgreeOnWindowSize(w, h);
  // The same arithmetic as ToLogical, so a pixel and the mouse position over it agree.
  // (SDL_RenderSetLogicalSize would also rescale mouse events, which ToLogical already does.)
  SDL_Rect dest{0, 0, w, h};
  if (m_logicalWidth > 0 && m_logicalHeight > 0 && w > 0 && h > 0) {
    double scale = 1, left = 0, top = 0;
    Letterbox(w, h, scale, left, top);
    dest = {int(left), int(top), int(m_logicalWidth * scale + 0.5), int(m_logicalHeight * scale + 0.5)};
  }
  SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
  SDL_RenderClear(m_renderer);
  SDL_RenderCopy(m_renderer, m_frameTexture, nullptr, &dest);
  SDL_RenderPresent(m_renderer);
  return true;
}

bool SdlHost::SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  if (!m_videoReady) return false;
  SDL_Cursor* cursor = nullptr;
  if (pixels && width > 0 && height > 0) {
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
    if (!image) {
      SetError(std::string("SDL_CreateRGBSurfaceWithFormatFrom: ") + SDL_GetError());
      return false;
    }
    cursor = SDL_CreateColorCursor(image, hotX, hotY);
    SDL_FreeSurface(image);
    if (!cursor) {
      SetError(std::string("SDL_CreateColorCursor: ") + SDL_GetError());
      return false;
    }
  }
  SDL_SetCursor(cursor ? cursor : SDL_GetDefaultCursor());
  if (m_cursor) SDL_FreeCursor(m_cursor);
  m_cursor = cursor;
  return true;
}

void SdlHost::ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
  // Without a display (SDL's dummy or off-screen video) nobody could answer the box, and SDL
  // might still put one on an X display it finds and wait for it for ever: the callers' log
  // lines are all there is.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) driver = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) {
    SetError("no display for the message box \"" + title + "\"");
    return;
  }
  uint32_t flags = icon == BoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                   : icon == BoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                              : SDL_MESSAGEBOX_INFORMATION;
  // SDL shows the box from a process of its own: it must end when asked and with the program.
  BoxProcessScope boxProcess;
  if (SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), m_window) != 0)
    SetError(std::string("SDL_ShowSimpleMessageBox: ") + SDL_GetError());
}

void SdlHost::CloseMessageBoxes() { EndBoxProcesses(); }

DesktopMode SdlHost::GetDesktopMode() const {
  DesktopMode desktop;
  SDL_DisplayMode mode;
  int index = m_window ? std::max(0, SDL_GetWindowDisplayIndex(m_window)) : 0;
  if (m_videoReady && SDL_GetDesktopDisplayMode(index, &mode) == 0) {
    desktop.width = mode.w;
    desktop.height = mode.h;
    // A 24-bit colour desktop keeps its pixels in 32-bit words (X's usual depth 24).
    desktop.bitsPerPixel = SDL_BYTESPERPIXEL(mode.format) == 4 ? 32 : int32_t(SDL_BITSPERPIXEL(mode.format));
    // Paletted desktops do not exist under SDL2's modern drivers, but say so if one appears.
    desktop.colors = desktop.bitsPerPixel > 8 ? -1 : (1 << desktop.bitsPerPixel);
    if (mode.refresh_rate > 0) desktop.refreshRate = mode.refresh_rate;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  if (m_window && SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) == 0) {
    desktop.frameWidth = left + right;
    desktop.frameHeight = top + bottom;
  }
  return desktop;
}

// ---- the process-wide host ----

namespace {
std::atomic<Host*> g_host{nullptr};

SdlHost& RealHost() {
  static SdlHost host;
  return host;
}
}  // namespace

Host& GetHost() {
  Host* host = g_host.load(std::memory_order_acquire);
  return host ? *host : RealHost();
}

void SetHost(Host* host) { g_host.store(host, std::memory_order_release); }

bool IsWebAddress(const std::string& url) {
  auto startsWith = [&](const char* scheme) {
    size_t n = strlen(scheme);
    if (url.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace platform
