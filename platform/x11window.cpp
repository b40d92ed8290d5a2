#include "platform/x11window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>

namespace platform::x11 {

namespace {
bool XWindowOf(SDL_Window* window, Display*& display, Window& xwindow) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return display && xwindow;
}
}  // namespace

bool WindowSize(SDL_Window* window, int& width, int& height) {
  Display* display = nullptr;
  Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return false;
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, xwindow, &root, &x, &y, &w, &h, &border, &depth) || w == 0 || h == 0) return false;
  width = int(w);
  height = int(h);
  return true;
}

bool WithoutWindowManager(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return false;
  // A window manager that follows the desktop conventions names its check window on the root.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return true;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                  &items, &after, &data);
  bool found = status == Success && type == XA_WINDOW && format == 32 && items == 1 && data;
  if (data) XFree(data);
  return !found;
}

bool SendRealGeometry(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, xwindow, &attributes)) return false;
  // A notice that was sent rather than made by the server gives the place on the root window.
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, xwindow, attributes.root, 0, 0, &x, &y, &child)) return false;
  XEvent event = {};
  event.xconfigure.type = ConfigureNotify;
  event.xconfigure.display = display;
  event.xconfigure.event = xwindow;
  event.xconfigure.window = xwindow;
  event.xconfigure.x = x;
  event.xconfigure.y = y;
  event.xconfigure.width = attributes.width;
  event.xconfigure.height = attributes.height;
  event.xconfigure.border_width = attributes.border_width;
  event.xconfigure.above = None;
  event.xconfigure.override_redirect = attributes.override_redirect;
  if (!XSendEvent(display, xwindow, False, StructureNotifyMask, &event)) return false;
  XSync(display, False);
  return true;
}

namespace {
// The watched window's id, and whether it is known to be gone. Written on the main thread,
// read in the error handler (which runs on whichever thread made the failing call).
std::atomic<unsigned long> g_watched{0};
std::atomic<bool> g_destroyed{false};
// The watched window's connection, main thread only.
Display* g_display = nullptr;

int OnXError(Display* /*display*/, XErrorEvent* error) {
  unsigned long watched = g_watched.load();
  if (watched != 0 && error->resourceid == watched &&
      (error->error_code == BadWindow || error->error_code == BadDrawable))
    g_destroyed = true;
  // Any other failed request is the caller's to notice; none is worth ending the game for.
  return 0;
}
}  // namespace

bool WatchWindow(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return false;
  g_destroyed = false;
  g_watched = xwindow;
  g_display = display;
  // Each time: the video system's own set-up may have put its handler (which exits) back.
  XSetErrorHandler(OnXError);
  return true;
}

void FollowWindow(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = 0;
  if (g_watched != 0 && XWindowOf(window, display, xwindow) && xwindow != g_watched) WatchWindow(window);
}

void ForgetWindow() {
  // Requests about a window that is gone fail only when the server answers them: with this
  // handler still in place, not at the connection's close under the video system's own (which
  // exits).
  if (g_display) XSync(g_display, False);
  g_display = nullptr;
  g_watched = 0;
  g_destroyed = false;
}

bool WindowDestroyed(const SDL_SysWMmsg* message) {
  unsigned long watched = g_watched.load();
  if (watched == 0) return false;
  if (message && message->subsystem == SDL_SYSWM_X11) {
    const XEvent& event = message->msg.x11.event;
    if (event.type == DestroyNotify && event.xdestroywindow.window == watched) g_destroyed = true;
  }
  return g_destroyed.load();
}

}  // namespace platform::x11
