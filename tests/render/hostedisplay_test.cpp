/*
 * Runs the platform layer on a scripted host to check display behaviour that depends on the host.
 * The tests cover Alt+Enter switching to full screen, -pq=1 skipping the small-desktop check, a
 * game window parented through -wnd= with a host window pair, and two runs that must exit with
 * code 255. The parented tests call RunPlatformMain with a command line and reach their body
 * through the shared Body() slot. The death tests use the threadsafe style, so the dying run
 * executes in a freshly started process.
 */
#include "core/eventpump.h"
#include "core/gamestate.h"
#include "core/host.h"
#include "platform/hostwindow.h"
#include "platform/keys.h"
#include "render/renderer.h"
#include "tests/render/platformfixture.h"

#include <cstdlib>

namespace hostedisplaytest {

TEST_F(PlatformDisplayTest, AltEnterSwitchesTheDisplayThroughItsHandler) {
  Run([this](TPlatform* app, TPlatformData& display) {
    ASSERT_FALSE(display.IsFullScreen());
    host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyDown, platform::keys::Return, platform::kModAlt));
    TInputEvent event;
    // Events are pumped until the full-screen event or a tick; a tick first means the key went
    // unhandled.
    do app->GetEvent(event);
    while (event.type != kEventFullscreen && event.type != kEventTick);
    EXPECT_EQ(event.type, kEventFullscreen);
    EXPECT_EQ(event.parameter, 1);
    EXPECT_TRUE(display.IsFullScreen());
    EXPECT_TRUE(app->IsFullscreen());
    EXPECT_TRUE(host.fullScreen);
    EXPECT_TRUE(display.IsDisplayUsable());
  });
}

TEST_F(PlatformDisplayTest, UnderAPortalHostTheDesktopSizeIsNotTested) {
  host.desktop.width = 800;
  host.desktop.height = 600;
  // With an 800x600 desktop, the forced-fullscreen message must be absent under -pq=1 and present
  // without it.
  std::string log = Run([](TPlatform*, TPlatformData&) {}, "--multiple -pq=1");
  EXPECT_EQ(log.find("SetDisplay Forcing Fullscreen (SMALL)"), std::string::npos) << log;
  std::string plain = Run([](TPlatform*, TPlatformData&) {}, "--multiple");
  EXPECT_NE(plain.find("SetDisplay Forcing Fullscreen (SMALL)"), std::string::npos) << plain;
}

// "-wnd=" with a parent window: the game's window is the parent's child and gets its display at
// the first request, the pump then runs on that display and hears the parent's messages.
TEST_F(PlatformDisplayTest, AWindowHostedByAParentGetsItsDisplayAndHearsTheParent) {
  int gameEnd = -1, hostEnd = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  platform::HostWindow parent(hostEnd);
  // The game end's handle goes on the command line in hex.
  std::string commandLine = "-wnd=" + std::string(str::Format("%x", gameEnd).c_str());
  Body() = [&](TPlatform* app, TPlatformData& display) {
    EXPECT_TRUE(app->GetHost()->IsHosted());
    EXPECT_TRUE(display.IsDisplayUsable());
    int width = 0, height = 0;
    bool fullScreen = true;
    display.GetDisplaySize(width, height, fullScreen);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_FALSE(fullScreen);
    EXPECT_EQ(host.width, 800);
    EXPECT_EQ(host.height, 600);

    // Drawn frames reach the window whole.
    uint32_t presented = host.PresentCount();
    TRenderer* renderer = TRenderer::Get();
    ASSERT_TRUE(renderer->BeginDraw(true));
    renderer->FillRect(TRect(0, 0, 800, 600), TColor(1, 0, 0, 1));
    renderer->EndDraw(true);
    EXPECT_GT(host.PresentCount(), presented);
    platform::ScriptedHost::Image frame = host.LastFrame();
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    // The pixel is checked only when the host kept pixels; index 300 * 800 + 400 is the centre
    // (400, 300).
    if (!frame.pixels.empty()) {
      EXPECT_EQ(frame.pixels[300 * 800 + 400], 0xFFFF0000u);
    }

    // The parent's message reaches the game state, and the pump never has to retry the display.
    ASSERT_EQ(parent.Send(platform::UserMessage{kWmUser, 9, 0}), platform::SendResult::Sent);
    TInputEvent event;
    int ticks = 0;
    // At most 20 events are read, stopping at three ticks, which gives the pump time to deliver
    // the parent's message.
    for (int i = 0; i < 20 && ticks < 3; ++i) {
      app->GetEvent(event);
      if (event.type == kEventTick) ++ticks;
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_STREQ(TGameState::Get()->GetState("windowmessage").c_str(), "9");
    EXPECT_TRUE(display.IsDisplayUsable());
  };
  int exitCode = 1;
  EXPECT_TRUE(RunPlatformMain(
      nullptr, nullptr, commandLine.c_str(), 1,
      [](TPlatform* app, const char*) {
        app->SetDisplayMode(800, 600, false);
        Body()(app, *TPlatformData::Get());
        return 0;
      },
      0, exitCode));
  // Body is cleared because its lambda captures this test's locals by reference.
  Body() = nullptr;
  parent.Close();
  platform::CloseHandle(gameEnd);
}

using PlatformDisplayDeathTest = PlatformDisplayTest;

TEST_F(PlatformDisplayDeathTest, LowVideoMemoryUnderAPortalHostEndsWithMinusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(Run(
                  [](TPlatform*, TPlatformData& display) {
                    // Running out of video memory and then setting the display under -pq=1 ends
                    // the process; 255 is -1 as an exit byte.
                    display.OnOutOfVideoMemory();
                    display.SetDisplay(800, 600, false, true, false, false);
                  },
                  "--multiple -pq=1"),
              ::testing::ExitedWithCode(255), "");
}

// A parent window that goes away before the display is set again ends the program, and the log
// says why in the words support staff search for.
TEST_F(PlatformDisplayDeathTest, AParentWindowLostBeforeADisplayEndsWithMinusOneAndSaysSo) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The dying run is a fresh process with a folder of its own: it logs where this one reads.
  constexpr const char* kLogFolderVariable = "MG_TEST_LOST_PARENT_DATA";
  // Only the first process sets the variable; the re-executed child inherits it, so both use the
  // same kept folder.
  if (!std::getenv(kLogFolderVariable)) setenv(kLogFolderVariable, (folder.Root() / "kept").c_str(), 1);
  const std::filesystem::path kept = std::getenv(kLogFolderVariable);
  auto dying = [&] {
    platform::OverrideAppDataFolder(false, kept.string());
    int gameEnd = -1, hostEnd = -1;
    // Exit code 3 rather than 255 if the pair cannot be made, so the expectation fails instead of
    // passing by accident.
    if (!platform::CreateHostWindowPair(gameEnd, hostEnd)) std::_Exit(3);
    std::string commandLine = "-pq=1 -wnd=" + std::string(str::Format("%x", gameEnd).c_str());
    Body() = [hostEnd](TPlatform* app, TPlatformData& display) {
      // The parent end is closed before the pump and SetDisplay run, so the parent is gone by the
      // time the display is set again.
      platform::CloseHandle(hostEnd);
      TInputEvent event;
      app->GetEvent(event);
      display.SetDisplay(800, 600, false, true, false, false);
    };
    int exitCode = 1;
    RunPlatformMain(
        nullptr, nullptr, commandLine.c_str(), 1,
        [](TPlatform* app, const char*) {
          app->SetDisplayMode(800, 600, false);
          Body()(app, *TPlatformData::Get());
          return 0;
        },
        0, exitCode);
  };
  EXPECT_EXIT(dying(), ::testing::ExitedWithCode(255), "");
  std::string log;
  // The kept tree is searched for logfile.txt; if several are found the last one wins.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kept))
    if (entry.path().filename() == "logfile.txt") log = testsupport::ReadFileBytes(entry.path());
  EXPECT_NE(log.find("Error: mExternalWindowParent is lost, exiting!"), std::string::npos) << log;
  // Unset so later tests in this process start without the folder.
  unsetenv(kLogFolderVariable);
}
}  // namespace hostedisplaytest
