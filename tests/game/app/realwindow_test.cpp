// The program in a real X window: started on a private X server, found by its title,
// captured through X and compared with the main menu the headless run shows, then closed the
// way a window manager closes it and the close question answered with Return ("yes").
#include "tests/game/support/gamefixture.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include "tests/support/xserverfixture.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Quillmarsh";
// A loaded machine draws slowly: the window gets long to reach the menu, and a frame that has not
// changed for a while is taken as where the program came to rest.
constexpr auto kWindowTimeout = std::chrono::seconds(180);
constexpr auto kSettledAfter = std::chrono::seconds(20);
constexpr auto kExitTimeout = std::chrono::seconds(30);
// The page the headless run waits for, and how long it lets the pages over it slide in.
constexpr const char* kMenuPage = "scripts/chooseplayer.lua";
constexpr uint32_t kSettleMs = 3000;
constexpr auto kQuestionTimeout = std::chrono::seconds(30);
// The sound every page makes as it opens, in the program's log.
constexpr const char* kPageSound = "PlaySFX(audio/sfx/window_in)";

size_t Occurrences(const fs::path& file, const std::string& text) {
  const std::string bytes = testsupport::ReadFileBytes(file);
  size_t count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
  return count;
}

class RealWindowTest : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override { GameFixture::SetUp(); }
  void TearDown() override {
    m_x.CloseDisplay();
    testsupport::EndChild(m_program, SIGKILL);
    m_x.Stop();
    GameFixture::TearDown();
  }

  // The headless game's main menu once it stands: a fresh user folder has no profile, so the
  // player chooser is open over it. Empty when it did not stand within the window's time; `seen`
  // says what page was on top then.
  platform::ScriptedHost::Image HeadlessFrame(std::string& seen) {
    static platform::ScriptedHost* scripted = nullptr;
    static platform::VirtualClock* virtualClock = nullptr;
    static platform::ScriptedHost::Image shown;
    static uint32_t readySince = 0;
    static Clock::time_point giveUpAt;
    static std::string* top = nullptr;
    scripted = &host;
    virtualClock = &clock;
    shown = platform::ScriptedHost::Image();
    readySince = 0;
    giveUpAt = Clock::now() + kWindowTimeout;
    top = &seen;
    seen = "no page";
    host.SetIdleHook([] {
      if (!shown.pixels.empty() || giveUpAt == Clock::time_point()) return;
      TWindowManager* manager = TWindowManager::Get();
      TWindow* page = manager ? manager->GetTopModal() : nullptr;
      *top = page ? page->GetName().c_str() : "no page";
      if (Clock::now() > giveUpAt) {
        giveUpAt = Clock::time_point();
        scripted->PostQuit(1);
        return;
      }
      uint32_t now = virtualClock->Milliseconds();
      if (!page || page->GetName() != kMenuPage) {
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

  testsupport::PrivateXServer m_x;
  pid_t m_program = 0;
};

TEST_F(RealWindowTest, TheWindowShowsTheHeadlessFrameAndClosesCleanly) {
  if (!fs::exists(testsupport::kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  fs::path program = fs::path(MG_BINARY_DIR) / "game" / "quillmarsh";
  ASSERT_TRUE(fs::exists(program)) << program;

  std::string seen;
  platform::ScriptedHost::Image expected = HeadlessFrame(seen);
  ASSERT_EQ(expected.width, kScreenWidth) << "the headless run never stood at the menu; on top: " << seen;
  ASSERT_EQ(expected.height, kScreenHeight);
  testsupport::WriteFileBytes(fs::path(MG_BINARY_DIR) / "tests" / "game" / "x11_expected.png", FramePng(expected));

  ASSERT_TRUE(m_x.Start("1280x1024x24")) << "no X server came up";
  Display* display = m_x.GetDisplay();

  // The program's data folders go into the scratch folder, never the user's own.
  testsupport::TempFolder home("mg_x11_home_");
  fs::path suppressions = home.Root() / "lsan.supp";
  // SDL's X backend leaves D-Bus's connection behind at exit; nothing else is excused.
  testsupport::WriteFileBytes(suppressions, "leak:libdbus-1.so\n");
  std::vector<std::string> environment = {
      "DISPLAY=" + m_x.GetName(),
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
  m_program = testsupport::SpawnChild({program.string(), "--multiple"}, environment, program.parent_path());

  Window window = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> last;
  bool captured = false;
  auto end = Clock::now() + kWindowTimeout;
  auto changed = Clock::now();
  while (Clock::now() < end && !captured) {
    if (!window) window = testsupport::FindNamedWindow(display, DefaultRootWindow(display), kWindowTitle);
    if (window && testsupport::CaptureWindow(display, window, kScreenWidth, kScreenHeight, pixels)) {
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

  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XEvent close = {};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = protocols;
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(deleteWindow);
  close.xclient.data.l[1] = CurrentTime;
  const fs::path log = home.Root() / "data" / "Tallowick" / "quillmarsh" / "logfile.txt";
  const size_t pages = Occurrences(log, kPageSound);
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
  // The close is asked about first: the question opens as every page does, with its sound.
  const auto asked = Clock::now() + kQuestionTimeout;
  while (Occurrences(log, kPageSound) == pages && Clock::now() < asked)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(Occurrences(log, kPageSound), pages) << "no question\n" << testsupport::ReadFileBytes(log);
  // Return answers "yes" once the question has slid in: pressed until the program ends. Keys sent
  // after it has gone fail at the server, which must not end this process.
  XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int status = testsupport::kChildStillRunning;
  const auto ended = Clock::now() + kExitTimeout;
  while (status == testsupport::kChildStillRunning && Clock::now() < ended) {
    testsupport::SendKey(display, window, XK_Return);
    status = testsupport::WaitForChild(m_program, std::chrono::milliseconds(200));
  }
  XSync(display, False);
  XSetErrorHandler(before);
  EXPECT_EQ(status, 0) << testsupport::ReadFileBytes(log);
  if (status != testsupport::kChildStillRunning) m_program = 0;
}
}
