// The program in a real X window: started on a private X server, found by its title,
// captured through X and compared with the main menu the headless run shows, then closed the
// way a window manager closes it and the close question answered with Return ("yes").
#include "tests/game/support/gamefixture.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kWindowTitle = "Quillmarsh";
constexpr auto kStartTimeout = std::chrono::seconds(10);
// A loaded machine draws slowly: the window gets long to reach the menu, and a frame that has not
// changed for a while is taken as where the program came to rest.
constexpr auto kWindowTimeout = std::chrono::seconds(180);
constexpr auto kSettledAfter = std::chrono::seconds(20);
constexpr auto kExitTimeout = std::chrono::seconds(30);
// The page the headless run waits for, and how long it lets the pages over it slide in.
constexpr const char* kMenuPage = "scripts/chooseplayer.lua";
constexpr uint32_t kSettleMs = 3000;
constexpr auto kQuestionTimeout = std::chrono::seconds(10);

// Starts a program with extra environment entries; its process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& folder) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The exit status of a child, or -1000 when it did not end in time.
int WaitFor(pid_t pid, std::chrono::seconds timeout) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1000;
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

// The window's client area as 0xFFRRGGBB words, when it is mapped at the wanted size.
bool Capture(Display* display, Window window, int width, int height, std::vector<uint32_t>& pixels) {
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

class RealWindowTest : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override { GameFixture::SetUp(); }
  void TearDown() override {
    if (m_display) XCloseDisplay(m_display);
    if (m_program > 0) {
      kill(m_program, SIGKILL);
      WaitFor(m_program, std::chrono::seconds(5));
    }
    if (m_server > 0) {
      kill(m_server, SIGTERM);
      WaitFor(m_server, std::chrono::seconds(5));
    }
    GameFixture::TearDown();
  }

  // The headless game's main menu once it stands: a fresh user folder has no profile, so the
  // player chooser is open over it.
  platform::ScriptedHost::Image HeadlessFrame() {
    static platform::ScriptedHost* scripted = nullptr;
    static platform::VirtualClock* virtualClock = nullptr;
    static platform::ScriptedHost::Image shown;
    static uint32_t readySince = 0;
    scripted = &host;
    virtualClock = &clock;
    shown = platform::ScriptedHost::Image();
    readySince = 0;
    host.SetIdleHook([] {
      if (!shown.pixels.empty()) return;
      TWindowManager* manager = TWindowManager::Get();
      TWindow* top = manager ? manager->GetTopModal() : nullptr;
      uint32_t now = virtualClock->Milliseconds();
      if (!top || top->GetName() != kMenuPage) {
        readySince = 0;
        return;
      }
      if (readySince == 0) readySince = now;
      if (now - readySince < kSettleMs) return;
      shown = scripted->LastFrame();
      scripted->Push(platform::ScriptedHost::Make(platform::MessageType::Close));
    });
    ConfigureEngine();
    int exitCode = 1;
    EXPECT_TRUE(RunPlatformMain(nullptr, nullptr, "--multiple", 1, GameMain, 0, exitCode));
    host.SetIdleHook(nullptr);
    return shown;
  }

  bool StartServer(std::string& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 5; ++attempt) {
      int number = 100 + int(random() % 800);
      name = ":" + std::to_string(number);
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
      m_server = Spawn({kXvfb, name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, {});
      auto end = Clock::now() + kStartTimeout;
      while (Clock::now() < end) {
        m_display = XOpenDisplay(name.c_str());
        if (m_display) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      kill(m_server, SIGTERM);
      WaitFor(m_server, std::chrono::seconds(5));
      m_server = 0;
    }
    return false;
  }

  pid_t m_server = 0;
  pid_t m_program = 0;
  Display* m_display = nullptr;
};

TEST_F(RealWindowTest, TheWindowShowsTheHeadlessFrameAndClosesCleanly) {
  if (!fs::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  fs::path program = fs::path(MG_BINARY_DIR) / "game" / "quillmarsh";
  ASSERT_TRUE(fs::exists(program)) << program;

  platform::ScriptedHost::Image expected = HeadlessFrame();
  ASSERT_EQ(expected.width, kScreenWidth);
  ASSERT_EQ(expected.height, kScreenHeight);
  testsupport::WriteFileBytes(fs::path(MG_BINARY_DIR) / "tests" / "game" / "x11_expected.png", FramePng(expected));

  std::string displayName;
  ASSERT_TRUE(StartServer(displayName)) << "no X server came up";

  // The program's data folders go into the scratch folder, never the user's own.
  testsupport::TempFolder home("mg_x11_home_");
  fs::path suppressions = home.Root() / "lsan.supp";
  // SDL's X backend leaves D-Bus's connection behind at exit; nothing else is excused.
  testsupport::WriteFileBytes(suppressions, "leak:libdbus-1.so\n");
  std::vector<std::string> environment = {
      "DISPLAY=" + displayName,
      "SDL_VIDEODRIVER=x11",
      "SDL_AUDIODRIVER=dummy",
      // The software renderer keeps Mesa out of the process: its GL driver is unloaded at exit with
      // allocations the leak checker can no longer attribute.
      "SDL_RENDER_DRIVER=software",
      "SDL_FRAMEBUFFER_ACCELERATION=0",
      "HOME=" + home.Path(),
      "XDG_CONFIG_HOME=" + (home.Root() / "config").string(),
      "XDG_DATA_HOME=" + (home.Root() / "data").string(),
      "XDG_RUNTIME_DIR=" + home.Path(),
      "LSAN_OPTIONS=suppressions=" + suppressions.string(),
  };
  m_program = Spawn({program.string(), "--multiple"}, environment, program.parent_path());

  Window window = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> last;
  bool captured = false;
  auto end = Clock::now() + kWindowTimeout;
  auto changed = Clock::now();
  while (Clock::now() < end && !captured) {
    if (!window) window = FindNamed(m_display, DefaultRootWindow(m_display), kWindowTitle);
    if (window && Capture(m_display, window, kScreenWidth, kScreenHeight, pixels)) {
      captured = pixels == expected.pixels;
      if (pixels != last) {
        last = pixels;
        changed = Clock::now();
      } else if (Clock::now() - changed > kSettledAfter &&
                 std::any_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p != pixels[0]; })) {
        // At rest on a picture (a blank window may still be loading).
        break;
      }
    }
    if (!captured) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(window, 0u) << "no window titled " << kWindowTitle;
  size_t differing = 0;
  for (size_t i = 0; i < pixels.size() && i < expected.pixels.size(); ++i) differing += pixels[i] != expected.pixels[i];
  platform::ScriptedHost::Image shown;
  shown.width = kScreenWidth;
  shown.height = kScreenHeight;
  shown.pixels = pixels;
  testsupport::WriteFileBytes(fs::path(MG_BINARY_DIR) / "tests" / "game" / "x11_frame.png", FramePng(shown));
  EXPECT_TRUE(captured) << "the window came to rest " << differing << " pixels off the headless frame";

  Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
  Atom deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
  XEvent close = {};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = protocols;
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(deleteWindow);
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(m_display, window, False, NoEventMask, &close);
  XFlush(m_display);
  // The close is asked about first; Return answers "yes", once the question has slid in.
  std::this_thread::sleep_for(kQuestionTimeout / 5);
  XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
  XFlush(m_display);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int type : {KeyPress, KeyRelease}) {
    XEvent key = {};
    key.xkey.type = type;
    key.xkey.display = m_display;
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(m_display);
    key.xkey.time = CurrentTime;
    key.xkey.same_screen = True;
    key.xkey.keycode = XKeysymToKeycode(m_display, XK_Return);
    XSendEvent(m_display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &key);
  }
  XFlush(m_display);
  int status = WaitFor(m_program, kExitTimeout);
  EXPECT_EQ(status, 0);
  if (status != -1000) m_program = 0;
}
}
