// Full screen on an X server without a window manager: nobody carries the request out, so the
// window keeps its size, and the whole picture must still show in it. A private X server is
// started here; the real host runs in a child process (this program again, one test only) and
// the window is read back through X.
#include "platform/host.h"

// Before the X headers, whose macros (None, Bool ...) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kChildVariable = "MG_X11_FULLSCREEN_CHILD";
constexpr const char* kTitle = "Marrowglen full screen probe";
constexpr int kWidth = 800, kHeight = 600;

// Four quadrants of their own colour, so a picture drawn larger and cropped shows one only.
uint32_t Quadrant(int x, int y) {
  static const uint32_t colours[4] = {0xFFC02020, 0xFF20C020, 0xFF2020C0, 0xFFC0C020};
  return colours[(x < kWidth / 2 ? 0 : 1) + (y < kHeight / 2 ? 0 : 2)];
}

// The child: the real host's window, switched to full screen, presenting the quadrants until
// it is ended.
TEST(X11FullScreenChild, PresentsTheQuadrants) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by X11FullScreen in a process of its own";
  platform::Host& host = platform::GetHost();
  ASSERT_TRUE(host.CreateMainWindow(kTitle, kWidth, kHeight)) << host.LastError();
  ASSERT_TRUE(host.SetFullScreen(true)) << host.LastError();
  EXPECT_TRUE(host.IsFullScreen());
  std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[size_t(y) * kWidth + x] = Quadrant(x, y);
  auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    platform::Message message;
    while (host.PeekMessage(message)) {
    }
    host.PresentFrame(frame.data(), kWidth, kHeight, kWidth);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void End(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  int status = 0;
  for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pid = 0;
}

Window FindNamed(Display* display, Window window, const char* name) {
  char* title = nullptr;
  if (XFetchName(display, window, &title) && title) {
    bool match = std::string(title) == name;
    XFree(title);
    if (match) return window;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindNamed(display, children[i], name);
  if (children) XFree(children);
  return found;
}

class X11FullScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_display) XCloseDisplay(m_display);
    End(m_program, SIGKILL);
    End(m_server, SIGTERM);
  }

  bool StartServer(std::string& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 5; ++attempt) {
      int number = 100 + int(random() % 800);
      name = ":" + std::to_string(number);
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
      // A screen twice the window's size: a picture drawn at the screen's size shows doubled.
      m_server = Spawn({kXvfb, name, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, {});
      auto end = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < end) {
        m_display = XOpenDisplay(name.c_str());
        if (m_display) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      End(m_server, SIGTERM);
    }
    return false;
  }

  pid_t m_server = 0;
  pid_t m_program = 0;
  Display* m_display = nullptr;
};

TEST_F(X11FullScreen, WithoutAWindowManagerTheWholePictureShowsInTheWindow) {
  if (!fs::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  std::string displayName;
  ASSERT_TRUE(StartServer(displayName)) << "no X server came up";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  m_program = Spawn({self, "--gtest_filter=X11FullScreenChild.PresentsTheQuadrants"},
                    {"DISPLAY=" + displayName, "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
                     "SDL_FRAMEBUFFER_ACCELERATION=0", std::string(kChildVariable) + "=1"});

  // Sample points well inside each quadrant of the window, wherever its picture lies.
  struct Probe {
    int x, y;
  } const probes[] = {{100, 100}, {700, 100}, {100, 500}, {700, 500}, {390, 290}, {410, 310}};
  std::string last = "no window";
  bool matched = false;
  auto end = Clock::now() + std::chrono::seconds(20);
  while (!matched && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Window window = FindNamed(m_display, DefaultRootWindow(m_display), kTitle);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
      continue;
    last = "window " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
    if (attributes.width != kWidth || attributes.height != kHeight) continue;
    XImage* image = XGetImage(m_display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) continue;
    matched = true;
    for (const Probe& p : probes) {
      uint32_t got = 0xFF000000 | uint32_t(XGetPixel(image, p.x, p.y) & 0xFFFFFF);
      if (got != Quadrant(p.x, p.y)) {
        matched = false;
        char text[96];
        std::snprintf(text, sizeof text, "; at %d,%d %08X, not %08X", p.x, p.y, got, Quadrant(p.x, p.y));
        last += text;
      }
    }
    XDestroyImage(image);
  }
  EXPECT_TRUE(matched) << last;
  int status = 0;
  EXPECT_EQ(waitpid(m_program, &status, WNOHANG), 0) << "the window's program ended early, status " << status;
}

}  // namespace
