/*
 * Checks how the display sets itself up on a scripted desktop and a simulated card: the default
 * render states, the config values it writes, when a windowed request is forced full screen, the
 * fallback from a failed full screen to a window and then to quitting, and the low-video-memory
 * path through display.xml. Faults are injected into named device calls, and results are read back
 * through State(), the config, the log and the host's message boxes. Several tests also check that
 * SetDisplay leaves inSetDisplay cleared and the mouse mutex free, failure paths included.
 */
#include "tests/render/displayfixture.h"

#include "core/xml.h"

#include <thread>

namespace platformdatatest {
using platform::dx::Call;
using platform::dx::CallCount;
using platform::dx::Card;
using platform::dx::InjectFault;
using platform::dx::RenderState;
using platform::dx::Result;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// A windowed set-up must write dxbroken "0" and monitorfrequency "60" to the config, use 32 bits,
// and apply every row of the render-state table below.
TEST_F(DisplayTest, AWindowedDisplayIsReadyWithItsDefaults) {
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  ASSERT_TRUE(Display().IsDisplayUsable());
  EXPECT_FALSE(Display().IsFullScreen());
  EXPECT_EQ(State().screenRect, TRect(0, 0, kWidth, kHeight));
  EXPECT_EQ(State().bitDepth, 32);
  EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "0");
  EXPECT_STREQ(TPlatform::GetConfig("monitorfrequency", "").c_str(), "60");
  EXPECT_EQ(host.logicalWidth, kWidth);
  EXPECT_FALSE(State().inSetDisplay);
  EXPECT_TRUE(MouseMutexFree());

  struct {
    RenderState state;
    uint32_t value;
  } const expected[] = {
      {RenderState::Ambient, 0xFFFFFFFF},
      {RenderState::ZEnable, 1},
      {RenderState::ZWriteEnable, 1},
      {RenderState::Lighting, 1},
      {RenderState::SrcBlend, uint32_t(platform::dx::Blend::SrcAlpha)},
      {RenderState::DestBlend, uint32_t(platform::dx::Blend::InvSrcAlpha)},
      {RenderState::AlphaBlendEnable, 1},
      {RenderState::AlphaTestEnable, 1},
      {RenderState::AlphaRef, 1},
      {RenderState::AlphaFunc, uint32_t(platform::dx::Compare::GreaterEqual)},
      {RenderState::ShadeMode, uint32_t(platform::dx::Shade::Gouraud)},
  };
  // Reads each state back from the device, so a default that was never set shows up as a mismatch
  // in value.
  for (const auto& row : expected) {
    uint32_t value = 0;
    ASSERT_FALSE(platform::dx::Failed(State().device->GetRenderState(row.state, value)));
    EXPECT_EQ(value, row.value) << "render state " << uint32_t(row.state);
  }
  uint32_t colorOp = 0;
  State().device->GetTextureStageState(0, platform::dx::StageState::ColorOp, colorOp);
  EXPECT_EQ(colorOp, uint32_t(platform::dx::TexOp::Modulate));
}

TEST_F(DisplayTest, AFailingDefaultIsLoggedAndTheRestStillApplies) {
  // With a SetRenderState failure injected, the error is logged, yet AlphaRef still reads 1
  // afterwards and the display stays usable: one failed default does not stop the ones after it.
  InjectFault(Call::SetRenderState, Result::Fail, 1);
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_TRUE(Logged("DX Error: ")) << Log();
  uint32_t value = 0;
  State().device->GetRenderState(RenderState::AlphaRef, value);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(Display().IsDisplayUsable());
}

TEST_F(DisplayTest, TheMonitorFrequencyIsStored) {
  // A window runs at the desktop's rate, full screen at the mode's.
  host.desktop.refreshRate = 59;
  // The card's rate differs from the desktop's, so the stored value shows which one each mode
  // took.
  Card().monitorFrequency = 75;
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_STREQ(TPlatform::GetConfig("monitorfrequency", "").c_str(), "59");
  Display().SetDisplay(kWidth, kHeight, true, false, false, false);
  EXPECT_STREQ(TPlatform::GetConfig("monitorfrequency", "").c_str(), "75");
}

// Each case starts with a fresh display and an empty log, so Logged sees only that case's reason;
// the desktop must hold the window plus its frame, and 808x630 falls short of that.
TEST_F(DisplayTest, DesktopsThatCannotHoldTheWindowForceFullScreen) {
  struct Case {
    const char* name;
    int desktopWidth, desktopHeight, colors;
    const char* line;
  } const cases[] = {
      {"paletted", 1920, 1080, 256, "SetDisplay Forcing Fullscreen (PALLETTED)"},
      {"too small", 800, 600, -1, "SetDisplay Forcing Fullscreen (SMALL)"},
      {"just too small", kWidth + 8, kHeight + 30, -1, "SetDisplay Forcing Fullscreen (SMALL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display.reset();
    log.Clear();
    host.desktop.width = c.desktopWidth;
    host.desktop.height = c.desktopHeight;
    host.desktop.colors = c.colors;
    Display().SetDisplay(kWidth, kHeight, false, false, false, false);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_TRUE(Display().IsFullScreen());
    EXPECT_TRUE(Display().IsDisplayUsable());
  }
}

TEST_F(DisplayTest, ADesktopJustLargeEnoughKeepsTheWindow) {
  // Exactly the window plus the frame on each side is enough, which marks the boundary that the
  // "just too small" case above falls below.
  host.desktop.width = kWidth + host.desktop.frameWidth;
  host.desktop.height = kHeight + host.desktop.frameHeight;
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_FALSE(Display().IsFullScreen());
  EXPECT_FALSE(Logged("Forcing Fullscreen")) << Log();
}

TEST_F(DisplayTest, TheLowMemoryFileMakesEveryDisplayFullScreenAt16Bits) {
  // The setting is read from display.xml in the common folder at set-up time, and it forces full
  // screen, 16 bits and the 16bitmode option together.
  common.Write("display.xml", "<Settings LowMemoryVideo=\"1\"/>");
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_TRUE(Logged("Low memory video card setting enabled!")) << Log();
  EXPECT_TRUE(Logged("SetDisplay Forcing Fullscreen (MEMORY)")) << Log();
  EXPECT_TRUE(Display().IsFullScreen());
  EXPECT_EQ(State().bitDepth, 16);
  EXPECT_STREQ(Display().GetOption("16bitmode").c_str(), "1");
}

TEST_F(DisplayTest, ALowMemoryFileSayingZeroChangesNothing) {
  common.Write("display.xml", "<Settings LowMemoryVideo=\"0\"/>");
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_FALSE(State().lowMemoryVideo);
  EXPECT_FALSE(Display().IsFullScreen());
}

TEST_F(DisplayTest, TheSameModeKeepsTheDeviceAndLeavesNothingHeld) {
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  auto device = State().device;
  // The second, identical request must reuse the device and make no further DirectDrawCreate call.
  uint32_t created = CallCount(Call::DirectDrawCreate);
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_EQ(State().device, device);
  EXPECT_EQ(CallCount(Call::DirectDrawCreate), created);
  EXPECT_TRUE(Display().IsDisplayUsable());
  EXPECT_FALSE(State().inSetDisplay);
  EXPECT_TRUE(MouseMutexFree());
  // A forced call still re-creates: nothing was left behind to turn it into a no-op.
  Display().SetDisplay(kWidth, kHeight, false, true, false, false);
  EXPECT_NE(State().device, device);
}

TEST_F(DisplayTest, AFailedFullScreenFallsBackToAWindowOnce) {
  // Full-screen mode setting fails on every attempt; the display must end up windowed and usable,
  // with the explanatory box shown and fallbackInProgress cleared.
  InjectFault(Call::SetDisplayMode, Result::UnsupportedMode, -1);
  Display().SetDisplay(kWidth, kHeight, true, false, false, false);
  EXPECT_TRUE(Display().IsDisplayUsable());
  EXPECT_FALSE(Display().IsFullScreen());
  EXPECT_FALSE(State().fallbackInProgress);
  ASSERT_FALSE(host.boxes.empty());
  EXPECT_EQ(host.boxes.back().text,
            "Failed to initialize full screen mode. Your video card is not supported. Trying to run in a window.");
  EXPECT_FALSE(State().inSetDisplay);
  EXPECT_TRUE(MouseMutexFree());
}

TEST_F(DisplayTest, AQuietFallBackShowsNoBox) {
  InjectFault(Call::SetDisplayMode, Result::UnsupportedMode, -1);
  // Mark the display created once, so the adapter search shows no box either.
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  host.boxes.clear();
  // The fifth argument asks for a quiet set-up, so neither the fallback nor the adapter search may
  // show a "Failed to initialize" box.
  Display().SetDisplay(kWidth, kHeight, true, false, true, false);
  EXPECT_FALSE(Display().IsFullScreen());
  for (const auto& box : host.boxes) EXPECT_EQ(box.text.find("Failed to initialize"), std::string::npos) << box.text;
}

TEST_F(DisplayTest, ASecondFailurePostsQuitAndLeavesNothingHeld) {
  // Every device creation fails, so both the full-screen try and its window fallback fail;
  // exitCode starts at -5 so that a taken quit message must overwrite it with 0.
  InjectFault(Call::DirectDrawCreate, Result::Fail, -1);
  Display().SetDisplay(kWidth, kHeight, true, false, false, false);
  EXPECT_TRUE(Logged("ERROR FALLBACK FAILED")) << Log();
  int32_t exitCode = -5;
  EXPECT_TRUE(host.TakeQuitMessage(exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(State().quitRequested);
  EXPECT_FALSE(Display().IsDisplayUsable());
  bool errorBox = false;
  for (const auto& box : host.boxes)
    errorBox = errorBox || (box.icon == platform::BoxIcon::Error && box.text.find("Failed to initialize window.") == 0);
  EXPECT_TRUE(errorBox);
  EXPECT_FALSE(State().inSetDisplay);
  EXPECT_TRUE(MouseMutexFree());
}

TEST_F(DisplayTest, ABackgroundFailureOnlyMarksTheDisplayBroken) {
  // With the program in the background, the same failure only writes dxbroken "1": no box, no
  // quit.
  host.foreground = false;
  InjectFault(Call::DirectDrawCreate, Result::Fail, -1);
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  EXPECT_TRUE(Logged("SetDisplay marking DirectX Broken: ACTIVE, BACKGROUND")) << Log();
  EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "1");
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_FALSE(State().inSetDisplay);
}

using DisplayDeathTest = DisplayTest;

TEST_F(DisplayDeathTest, FatalDisplayErrorsEndWithMinusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        // A desktop of 16 colours cannot run the device at all.
        host.desktop.colors = 16;
        Display().SetDisplay(kWidth, kHeight, false, false, false, false);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        InjectFault(Call::DirectDrawCreate, Result::Fail, -1);
        Display().SetDisplay(kWidth, kHeight, true, false, false, false);
        // After "ERROR FALLBACK FAILED" any further set-up ends the program.
        Display().SetDisplay(kWidth, kHeight, false, true, false, false);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        // The device refused the desktop's colours: it counts as a paletted desktop.
        InjectFault(Call::CreateDevice, Result::DeviceDesktopRejected);
        Display().SetDisplay(kWidth, kHeight, false, false, false, false);
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(DisplayTest, RunningOutOfVideoMemoryReconfiguresOnTheNextSetUp) {
  // Running out of video memory writes LowMemoryVideo="1" to display.xml; the next forced set-up
  // then warns once with a "Reconfiguring" box and goes full screen at 16 bits.
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  Display().OnOutOfVideoMemory();
  EXPECT_TRUE(Logged("OutOfVideoMemory triggered!")) << Log();
  TXmlNode written("");
  ASSERT_TRUE(written.ParseFile("common:display.xml"));
  ASSERT_NE(written.FindChild("Settings"), nullptr);
  EXPECT_STREQ(written.FindChild("Settings")->GetAttribute("LowMemoryVideo").c_str(), "1");

  Display().SetDisplay(kWidth, kHeight, false, true, false, false);
  ASSERT_FALSE(host.boxes.empty());
  EXPECT_EQ(host.boxes[0].title, "Reconfiguring");
  EXPECT_EQ(host.boxes[0].icon, platform::BoxIcon::Warning);
  EXPECT_TRUE(Display().IsFullScreen());
  EXPECT_EQ(State().bitDepth, 16);
  // Shown once: the request is used up.
  host.boxes.clear();
  Display().SetDisplay(kWidth, kHeight, true, true, false, false);
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(DisplayTest, WindowedRequestsTheDesktopCannotTakeAreRefused) {
  struct Case {
    const char* name;
    int colors, desktopWidth;
    bool lowMemoryFlag;
    bool accepted;
  } const cases[] = {
      {"usable desktop", -1, 1920, false, true},
      {"paletted", 256, 1920, false, false},
      {"too small", -1, 800, false, false},
      {"low-memory flag", -1, 1920, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display.reset();
    // Each case builds a full-screen display on the default desktop, then changes the desktop and
    // re-reads it with ReadDesktopMode, because SetFullScreen checks the stored desktop rather
    // than the host.
    host.desktop = platform::DesktopMode();
    Display().SetDisplay(kWidth, kHeight, true, false, false, false);
    ASSERT_TRUE(Display().IsFullScreen());
    host.desktop.colors = c.colors;
    host.desktop.width = c.desktopWidth;
    Context().ReadDesktopMode();
    State().lowMemoryVideo = c.lowMemoryFlag;
    // SetFullScreen reports whether the switch was made; when it is refused, the display stays
    // full screen.
    EXPECT_EQ(Display().SetFullScreen(false), c.accepted);
    EXPECT_EQ(Display().IsFullScreen(), !c.accepted);
  }
}

TEST_F(DisplayTest, AWindowThatRanOutOfVideoMemoryIsRefused) {
  Display().SetDisplay(kWidth, kHeight, true, false, false, false);
  // A windowed creation that runs out of video memory leaves only full screen.
  Card().videoMemory = 1024;
  EXPECT_FALSE(Context().Create(false, kWidth, kHeight, 32, 1));
  EXPECT_TRUE(Context().IsLowVideoMemory());
  Card().videoMemory = 64u << 20;
  Display().SetDisplay(kWidth, kHeight, true, true, false, false);
  EXPECT_FALSE(Display().SetFullScreen(false));
  EXPECT_TRUE(Display().IsFullScreen());
  // A set-up asked for a window goes full screen instead.
  log.Clear();
  Display().SetDisplay(kWidth, kHeight, false, true, false, false);
  EXPECT_TRUE(Logged("SetDisplay Forcing Fullscreen (MEMORY)")) << Log();
  EXPECT_TRUE(Display().IsFullScreen());
}
}  // namespace platformdatatest
