// Full screen on an X server without a window manager: nobody carries the request out, so the
// window keeps its size, and the whole picture must still show in it. A private X server is
// started here; the real host runs in a child process (this program again, one test only) and
// the window is read back through X.
#include "platform/host.h"

// Before the X headers, whose macros (None, Bool ...) would break it.
#include <gtest/gtest.h>

#include "tests/support/xserverfixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

class X11FullScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    m_x.CloseDisplay();
    testsupport::EndChild(m_program, SIGKILL);
    m_x.Stop();
  }

  testsupport::PrivateXServer m_x;
  pid_t m_program = 0;
};

TEST_F(X11FullScreen, WithoutAWindowManagerTheWholePictureShowsInTheWindow) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  // A screen twice the window's size: a picture drawn at the screen's size shows doubled.
  ASSERT_TRUE(m_x.Start("1600x1200x24")) << "no X server came up";
  Display* display = m_x.GetDisplay();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  m_program = testsupport::SpawnChild({self, "--gtest_filter=X11FullScreenChild.PresentsTheQuadrants"},
                                      {"DISPLAY=" + m_x.GetName(), "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
                                       "SDL_FRAMEBUFFER_ACCELERATION=0", std::string(kChildVariable) + "=1"},
                                      {});

  // Sample points well inside each quadrant of the window, wherever its picture lies.
  struct Probe {
    int x, y;
  } const probes[] = {{100, 100}, {700, 100}, {100, 500}, {700, 500}, {390, 290}, {410, 310}};
  std::string last = "no window";
  std::vector<uint32_t> pixels;
  bool matched = false;
  auto end = Clock::now() + std::chrono::seconds(20);
  while (!matched && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Window window = testsupport::FindNamedWindow(display, DefaultRootWindow(display), kTitle);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
    last = "window " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
    if (!testsupport::CaptureWindow(display, window, kWidth, kHeight, pixels)) continue;
    matched = true;
    for (const Probe& p : probes) {
      uint32_t got = pixels[size_t(p.y) * kWidth + p.x];
      if (got != Quadrant(p.x, p.y)) {
        matched = false;
        char text[96];
        std::snprintf(text, sizeof text, "; at %d,%d %08X, not %08X", p.x, p.y, got, Quadrant(p.x, p.y));
        last += text;
      }
    }
  }
  EXPECT_TRUE(matched) << last;
  int status = 0;
  EXPECT_EQ(waitpid(m_program, &status, WNOHANG), 0) << "the window's program ended early, status " << status;
}

}  // namespace
