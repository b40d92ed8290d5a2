#include "core/eventpump.h"
#include "core/host.h"
#include "platform/keys.h"
#include "tests/render/platformfixture.h"

namespace {

TEST_F(PlatformDisplayTest, AltEnterSwitchesTheDisplayThroughItsHandler) {
  Run([this](TPlatform* app, TPlatformData& display) {
    ASSERT_FALSE(display.IsFullScreen());
    host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyDown, platform::keys::Return, platform::kModAlt));
    TInputEvent event;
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
  std::string log = Run([](TPlatform*, TPlatformData&) {}, "--multiple -pq=1");
  EXPECT_EQ(log.find("SetDisplay Forcing Fullscreen (SMALL)"), std::string::npos) << log;
  std::string plain = Run([](TPlatform*, TPlatformData&) {}, "--multiple");
  EXPECT_NE(plain.find("SetDisplay Forcing Fullscreen (SMALL)"), std::string::npos) << plain;
}

using PlatformDisplayDeathTest = PlatformDisplayTest;

TEST_F(PlatformDisplayDeathTest, LowVideoMemoryUnderAPortalHostEndsWithMinusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(Run(
                  [](TPlatform*, TPlatformData& display) {
                    display.OnOutOfVideoMemory();
                    display.SetDisplay(800, 600, false, true, false, false);
                  },
                  "--multiple -pq=1"),
              ::testing::ExitedWithCode(255), "");
}
}
