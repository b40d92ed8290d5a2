// The real host's picture side under SDL's dummy video driver: frames are presented only from
// the thread that made the window, and the desktop is described.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"

namespace sdlpresentthreadstest {

class SdlPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL_VIDEODRIVER=dummy";
  }
  void TearDown() override { platform::GetHost().DestroyMainWindow(); }
  platform::Host& host = platform::GetHost();
};

TEST_F(SdlPresentTest, PresentsOnlyFromTheWindowsThreadAndOnlyWithAWindow) {
  std::vector<uint32_t> frame(8 * 6, 0xFF336699);
  EXPECT_FALSE(host.PresentFrame(frame.data(), 8, 6, 8));
  ASSERT_TRUE(host.CreateMainWindow("present", 8, 6)) << host.LastError();
  EXPECT_TRUE(host.PresentFrame(frame.data(), 8, 6, 8)) << host.LastError();
  // A frame of another size (a new display mode) replaces the streaming texture.
  std::vector<uint32_t> wide(16 * 6, 0xFF000000);
  EXPECT_TRUE(host.PresentFrame(wide.data(), 16, 6, 16)) << host.LastError();
  EXPECT_FALSE(host.PresentFrame(frame.data(), 8, 6, 4));  // pitch shorter than a row
  bool fromOther = true;
  std::thread([&] { fromOther = host.PresentFrame(frame.data(), 8, 6, 8); }).join();
  EXPECT_FALSE(fromOther);
}

TEST_F(SdlPresentTest, DesktopModeIsTheDisplaysOwn) {
  ASSERT_TRUE(host.CreateMainWindow("desktop", 8, 6)) << host.LastError();
  platform::DesktopMode mode = host.GetDesktopMode();
  EXPECT_GT(mode.width, 0);
  EXPECT_GT(mode.height, 0);
  EXPECT_GT(mode.bitsPerPixel, 8);
  EXPECT_EQ(mode.colors, -1);
}

}  // namespace sdlpresentthreadstest
