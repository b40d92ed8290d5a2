#include "platform/x11window.h"

#include <SDL.h>
#include <SDL_syswm.h>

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

}  // namespace platform::x11
