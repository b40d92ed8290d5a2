// The main menu's pages slide in and then stand: frames are shown while they move, and none
// once they rest (an idle menu must not keep drawing and presenting the same picture).
#include "platform/keys.h"
#include "tests/game/support/gamefixture.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <string>

namespace transitiontest {

// The page a fresh installation opens with: no profile yet, so the player chooser slides in. A
// name typed there leads to the main menu, which rests (the chooser's field blinks its caret).
constexpr const char* kChooserPage = "scripts/chooseplayer.lua";
constexpr const char* kMenuPage = "scripts/mainmenu.lua";
// The slide-in is long over by then, and the quiet stretch spans many frame intervals.
constexpr uint32_t kSlideMs = 400;
constexpr uint32_t kRestAfterMs = 3000;
constexpr uint32_t kQuietMs = 2000;

class TransitionTest : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override { GameFixture::SetUp(); }
  void TearDown() override { GameFixture::TearDown(); }
};

TEST_F(TransitionTest, TheMenuPresentsWhileItSlidesAndNothingOnceItRests) {
  uint32_t shownAt = 0;
  uint32_t presentsAtShow = 0, presentsAfterSlide = 0, presentsAtRest = 0, presentsAfterQuiet = 0;
  enum { Waiting, Sliding, Naming, Settling, Quiet, Done } phase = Waiting;
  host.SetIdleHook([&] {
    TWindowManager* manager = TWindowManager::Get();
    TWindow* top = manager ? manager->GetTopModal() : nullptr;
    uint32_t now = clock.Milliseconds();
    switch (phase) {
      case Waiting:
        if (!top || top->GetName() != kChooserPage) return;
        shownAt = now;
        presentsAtShow = host.PresentCount();
        phase = Sliding;
        return;
      case Sliding:
        if (now - shownAt < kSlideMs) return;
        presentsAfterSlide = host.PresentCount();
        for (char c : std::string("Ada")) host.Push(platform::ScriptedHost::Text(uint32_t(c)));
        host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyDown, platform::keys::Return));
        host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyUp, platform::keys::Return));
        phase = Naming;
        return;
      case Naming:
        if (!top || top->GetName() != kMenuPage) return;
        shownAt = now;
        phase = Settling;
        return;
      case Settling:
        if (now - shownAt < kRestAfterMs) return;
        presentsAtRest = host.PresentCount();
        phase = Quiet;
        return;
      case Quiet:
        if (now - shownAt < kRestAfterMs + kQuietMs) return;
        presentsAfterQuiet = host.PresentCount();
        host.Push(platform::ScriptedHost::Make(platform::MessageType::Close));
        phase = Done;
        return;
      case Done: return;
    }
  });
  ConfigureEngine();
  int exitCode = 1;
  EXPECT_TRUE(RunPlatformMain(nullptr, nullptr, "--multiple", 1, GameMain, 0, exitCode));
  host.SetIdleHook(nullptr);
  ASSERT_EQ(phase, Done) << "the menu never came to rest";
  EXPECT_GT(presentsAfterSlide, presentsAtShow + 5) << "the slide showed no frames";
  EXPECT_EQ(presentsAfterQuiet, presentsAtRest) << "frames shown at rest";
}

}  // namespace transitiontest
