// A private X server for tests that look at a real window: Xvfb started on a free display
// number, a window found by its title and read back through X. Include it after gtest and the
// project's headers: the X headers define macros (None, Bool, Status ...) that break them. For
// the same reason a test file that includes it is kept out of the unity batches
// (SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt).
#pragma once

#include "tests/support/childprocess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Sends the signal and waits a while for the child's end; the id is cleared either way.
inline void EndChild(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  WaitForChild(pid, std::chrono::seconds(5));
  pid = 0;
}

// The first window at or below `window` whose title is `name`, or 0. The title's bytes are
// compared whatever their encoding (some clients store it as UTF8_STRING, which XFetchName
// does not return).
inline Window FindNamedWindow(Display* display, Window window, const char* name) {
  XTextProperty title{};
  if (XGetWMName(display, window, &title) && title.value) {
    bool match = title.format == 8 && std::string(reinterpret_cast<const char*>(title.value), title.nitems) == name;
    XFree(title.value);
    if (match) return window;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindNamedWindow(display, children[i], name);
  if (children) XFree(children);
  return found;
}

// Presses and releases one key in the window, as a player at the keyboard would (the window is
// given the input focus first).
inline void SendKey(Display* display, Window window, KeySym keysym) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent key = {};
    key.xkey.type = type;
    key.xkey.display = display;
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.time = CurrentTime;
    key.xkey.same_screen = True;
    key.xkey.keycode = XKeysymToKeycode(display, keysym);
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &key);
  }
  XFlush(display);
}

// The window's client area as 0xFFRRGGBB words, when it is mapped at the wanted size.
inline bool CaptureWindow(Display* display, Window window, int width, int height, std::vector<uint32_t>& pixels) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  if (attributes.width != width || attributes.height != height) return false;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  pixels.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[size_t(y) * width + x] = 0xFF000000 | (XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return true;
}

// Xvfb on a display number nobody uses, with a connection to it. Stop (or the destructor)
// closes the connection and ends the server.
class PrivateXServer {
 public:
  PrivateXServer() = default;
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer() { Stop(); }

  // Starts a server with one screen of the given geometry ("1280x1024x24"); false when none
  // answered within the time allowed, after a few display numbers were tried.
  bool Start(const std::string& screen) {
    std::random_device random;
    for (int attempt = 0; attempt < 5; ++attempt) {
      int number = 100 + int(random() % 800);
      m_name = ":" + std::to_string(number);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
      m_server = SpawnChild({kXvfb, m_name, "-screen", "0", screen, "-nolisten", "tcp"}, {}, {});
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        m_display = XOpenDisplay(m_name.c_str());
        if (m_display) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EndChild(m_server, SIGTERM);
    }
    return false;
  }

  void CloseDisplay() {
    if (m_display) XCloseDisplay(m_display);
    m_display = nullptr;
  }
  void Stop() {
    CloseDisplay();
    EndChild(m_server, SIGTERM);
  }

  Display* GetDisplay() const { return m_display; }
  // The display's name, ":N", for the DISPLAY of the programs shown on it.
  const std::string& GetName() const { return m_name; }

 private:
  std::string m_name;
  pid_t m_server = 0;
  Display* m_display = nullptr;
};

}  // namespace testsupport
