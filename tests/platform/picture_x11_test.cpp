// The whole picture shows in a real X window whatever the window system says about its size: full
// screen on a server without a window manager (nobody carries the request out, so the window keeps
// its size), and a notice of a size the window never took. A private X server is started here; the
// real host runs in a child process (this program again, one test only) and the window is read
// back through X.
#include "platform/host.h"

// Before the X headers, whose macros (None, Bool ...) would break it.
#include <gtest/gtest.h>

#include "tests/support/tempfolder.h"
#include "tests/support/xserverfixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace picturex11test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// "fullscreen", "windowed" or "resting": how the child shows its window.
constexpr const char* kChildVariable = "MG_X11_PICTURE_CHILD";
constexpr const char* kTitle = "Marrowglen picture probe";
constexpr int kWidth = 800, kHeight = 600;
// Every wait ends as soon as what it waits for is seen; the limit only catches a hang. A software
// GL renderer under the sanitizers on a busy machine takes tens of seconds for its first frame.
constexpr std::chrono::seconds kPatience{180};
// Once frames are coming, the child reads its messages and presents every 40 ms: hearing of a
// notice and drawing the whole picture again after it take a few frames.
constexpr std::chrono::seconds kRedrawPatience{30};

// Four quadrants of their own colour, so a picture drawn larger and cropped shows one only.
uint32_t Quadrant(int x, int y) {
  static const uint32_t colours[4] = {0xFFC02020, 0xFF20C020, 0xFF2020C0, 0xFFC0C020};
  return colours[(x < kWidth / 2 ? 0 : 1) + (y < kHeight / 2 ? 0 : 2)];
}

// The child: the real host's window, presenting the quadrants until it is ended. Standard error
// says what happened: "size WxH" for each size change the host reports, "window gone" when it
// reports the window's end, "shown 0" or "shown 1" when it is hidden or shown, "presented 10" after
// ten frames. It presents until the test ends it, or its parent is gone; "resting", it stops after
// those ten frames and only reads its messages, as a program with nothing new to show asks nothing
// of its window.
TEST(X11PictureChild, PresentsTheQuadrants) {
  const char* mode = std::getenv(kChildVariable);
  if (!mode) GTEST_SKIP() << "run by X11Picture in a process of its own";
  platform::Host& host = platform::GetHost();
  ASSERT_TRUE(host.CreateMainWindow(kTitle, kWidth, kHeight)) << host.LastError();
  if (std::strcmp(mode, "fullscreen") == 0) {
    ASSERT_TRUE(host.SetFullScreen(true)) << host.LastError();
    EXPECT_TRUE(host.IsFullScreen());
  }
  std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[size_t(y) * kWidth + x] = Quadrant(x, y);
  const bool resting = std::strcmp(mode, "resting") == 0;
  const pid_t parent = getppid();
  auto end = Clock::now() + 2 * kPatience;
  for (int presented = 0; Clock::now() < end && getppid() == parent;) {
    platform::Message message;
    while (host.PeekMessage(message)) {
      if (message.type == platform::MessageType::Size)
        std::fprintf(stderr, "size %dx%d\n", message.width, message.height);
      if (message.type == platform::MessageType::WindowGone) std::fprintf(stderr, "window gone\n");
      if (message.type == platform::MessageType::Show) std::fprintf(stderr, "shown %d\n", int(message.shown));
    }
    if (resting && presented >= 10) {
      // Nothing drawn: no request about the window fails when it is gone.
    } else if (host.PresentFrame(frame.data(), kWidth, kHeight, kWidth)) {
      if (++presented == 10) std::fprintf(stderr, "presented 10\n");
    } else if (presented == 0) {
      std::fprintf(stderr, "cannot present: %s\n", host.LastError().c_str());
    }
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

class X11Picture : public ::testing::Test {
 protected:
  // The window looked at may be replaced by another while it is looked for: a request about it
  // that fails only means looking again, never the end of this process.
  void SetUp() override {
    m_previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    m_x.CloseDisplay();
    testsupport::EndChild(m_program, SIGKILL);
    m_x.Stop();
    XSetErrorHandler(m_previousHandler);
  }

  // Starts the child on the private server, its standard error going to the scratch folder.
  void StartChild(const char* mode, const std::string& renderer = "software") {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    m_program =
        testsupport::SpawnChild({self, "--gtest_filter=X11PictureChild.PresentsTheQuadrants"},
                                {"DISPLAY=" + m_x.GetName(), "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=" + renderer,
                                 "SDL_FRAMEBUFFER_ACCELERATION=0", std::string(kChildVariable) + "=" + mode},
                                {}, ChildErrors());
  }
  fs::path ChildErrors() const { return m_scratch.Root() / "child.txt"; }
  // Whether a line the child wrote starts with `line`.
  bool ChildSaid(const std::string& line) const {
    std::ifstream in(ChildErrors());
    for (std::string read; std::getline(in, read);)
      if (read.compare(0, line.size(), line) == 0) return true;
    return false;
  }
  bool WaitUntilChildSays(const std::string& line, std::chrono::seconds timeout) const {
    auto end = Clock::now() + timeout;
    while (!ChildSaid(line) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ChildSaid(line);
  }
  // The child's last lines, for a failure's message.
  std::string ChildTail() const {
    std::ifstream in(ChildErrors());
    std::vector<std::string> lines;
    for (std::string read; std::getline(in, read);) lines.push_back(read);
    std::string tail = "; the child said:";
    for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) tail += "\n  " + lines[i];
    return tail;
  }

  // Waits until every sample point, well inside each quadrant wherever the picture lies, shows its
  // colour; `window` is found by its title. `last` says what was seen when it never did.
  bool WaitForQuadrants(std::chrono::seconds timeout, Window& window, std::string& last) {
    struct Probe {
      int x, y;
    } const probes[] = {{100, 100}, {700, 100}, {100, 500}, {700, 500}, {390, 290}, {410, 310}};
    Display* display = m_x.GetDisplay();
    last = "no window";
    std::vector<uint32_t> pixels;
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!window) window = testsupport::FindNamedWindow(display, DefaultRootWindow(display), kTitle);
      XWindowAttributes attributes;
      if (window && !XGetWindowAttributes(display, window, &attributes)) window = 0;
      if (!window || attributes.map_state != IsViewable) continue;
      last = "window " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
      if (!testsupport::CaptureWindow(display, window, kWidth, kHeight, pixels)) continue;
      bool matched = true;
      for (const Probe& p : probes) {
        uint32_t got = pixels[size_t(p.y) * kWidth + p.x];
        if (got != Quadrant(p.x, p.y)) {
          matched = false;
          char text[96];
          std::snprintf(text, sizeof text, "; at %d,%d %08X, not %08X", p.x, p.y, got, Quadrant(p.x, p.y));
          last += text;
        }
      }
      if (matched) return true;
    }
    return false;
  }

  void ExpectChildStillRunning() {
    int status = 0;
    EXPECT_EQ(waitpid(m_program, &status, WNOHANG), 0) << "the window's program ended early, status " << status;
  }

  XErrorHandler m_previousHandler = nullptr;
  testsupport::TempFolder m_scratch{"mg_x11_picture_"};
  testsupport::PrivateXServer m_x;
  pid_t m_program = 0;
};

TEST_F(X11Picture, FullScreenWithoutAWindowManagerShowsTheWholePictureInTheWindow) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  // A screen twice the window's size: a picture drawn at the screen's size shows doubled.
  ASSERT_TRUE(m_x.Start("1600x1200x24")) << "no X server came up";
  StartChild("fullscreen");
  Window window = 0;
  std::string last;
  EXPECT_TRUE(WaitForQuadrants(kPatience, window, last)) << last;
  ExpectChildStillRunning();
}

// A window manager may describe a size the window never took, in a ConfigureNotify it sends
// itself (one that refuses a resize should describe the size the window kept): wrong in both
// dimensions or in one only, one notice after another. The window stays 800x600, and all of it
// must still be drawn after each.
TEST_F(X11Picture, ANoticeOfASizeTheWindowNeverTookLeavesNoPartUndrawn) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(m_x.Start("1280x1024x24")) << "no X server came up";
  StartChild("windowed");
  Window window = 0;
  std::string last;
  ASSERT_TRUE(WaitForQuadrants(kPatience, window, last)) << last;

  Display* display = m_x.GetDisplay();
  const struct { int width, height; } notices[] = {{600, 450}, {600, kHeight}, {kWidth, 450}};
  for (const auto& size : notices) {
    const std::string said = "size " + std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE("a notice of " + said);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    int x = 0, y = 0;
    Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child));
    XEvent notice = {};
    notice.xconfigure.type = ConfigureNotify;
    notice.xconfigure.event = window;
    notice.xconfigure.window = window;
    notice.xconfigure.x = x;
    notice.xconfigure.y = y;
    notice.xconfigure.width = size.width;
    notice.xconfigure.height = size.height;
    XSendEvent(display, window, False, StructureNotifyMask, &notice);
    XFlush(display);
    ASSERT_TRUE(WaitUntilChildSays(said, kRedrawPatience)) << "the program never heard of the size" << ChildTail();

    // The window has no background: what the program no longer draws stays as anything else left
    // it. Painted black here, as an exposure shows it on many servers.
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    XFillRectangle(display, window, gc, 0, 0, kWidth, kHeight);
    XFreeGC(display, gc);
    XFlush(display);
    ASSERT_TRUE(WaitForQuadrants(kRedrawPatience, window, last)) << last;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, kWidth);
    EXPECT_EQ(attributes.height, kHeight);
  }
  ExpectChildStillRunning();
}

// With a GL renderer SDL puts a new X window in place of the one it made first, and destroys that
// one: the window itself lives on, shows the picture and is not reported gone.
TEST_F(X11Picture, WithAGlRendererThePictureShowsAndTheWindowLivesOn) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(m_x.Start("1280x1024x24")) << "no X server came up";
  StartChild("windowed", "opengl");
  const auto end = Clock::now() + kPatience;
  while (!ChildSaid("presented 10") && !ChildSaid("cannot present") && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ChildSaid("cannot present")) GTEST_SKIP() << "no GL renderer on this machine";
  ASSERT_TRUE(ChildSaid("presented 10")) << "no ten frames were presented";
  Window window = 0;
  std::string last;
  EXPECT_TRUE(WaitForQuadrants(kPatience, window, last)) << last;
  EXPECT_FALSE(ChildSaid("window gone"));
  ExpectChildStillRunning();
}

// Another client destroys the hidden window (as a minimised one is) of a program that draws
// nothing more. No request of the program's own fails to tell it (the video system's answers to
// the window's being unmapped came while it still existed): only the server's notice of the
// window's end does.
TEST_F(X11Picture, AHiddenWindowDestroyedFromOutsideIsReportedGone) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(m_x.Start("1280x1024x24")) << "no X server came up";
  StartChild("resting");
  Window window = 0;
  std::string last;
  ASSERT_TRUE(WaitForQuadrants(kPatience, window, last)) << last;
  ASSERT_TRUE(WaitUntilChildSays("presented 10", kRedrawPatience)) << ChildTail();
  EXPECT_FALSE(ChildSaid("window gone"));

  Display* display = m_x.GetDisplay();
  XUnmapWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(WaitUntilChildSays("shown 0", kRedrawPatience)) << ChildTail();
  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_TRUE(WaitUntilChildSays("window gone", kRedrawPatience)) << "the window's end was not noticed" << ChildTail();
  ExpectChildStillRunning();
}

}  // namespace picturex11test
