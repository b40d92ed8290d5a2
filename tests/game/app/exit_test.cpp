// Leaving the process with the game's scenes still standing: static destruction must not run
// the scenes' teardown against lists and stores already destroyed.
#include "game/actors/choicebox.h"
#include "game/scenes/sceneslots.h"
#include "game/scenes/scene.h"
#include "render/sprite.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each case leaves a different set of scenes behind; the child exits with 0 only if static
// destruction gets through them (the sanitizer makes a bad access exit non-zero).
TEST(ExitWithoutShutdown, ScenesStandingAtExitAreTornDownSafely) {
  const struct {
    const char* name;
    bool sub;
    bool extraSprite;
  } cases[] = {{"main scene only", false, false}, {"main and sub scene", true, false}, {"extra sprite", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          InstallSceneServices();
          tScene& scene = MainScene();
          scene.SetName("yard");
          if (!tChoiceHandler::Of(&scene)) std::_Exit(3);
          if (c.sub) OpenSubScene().SetName("cellar");
          if (c.extraSprite) scene.GetLayer(0)->AddChild(TSprite::Create(1, nullptr));
          if (TSprite::GetLiveCount() == 0) std::_Exit(4);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
