// Leaving the process with the game's scenes still standing: static destruction must not run
// the scenes' teardown against lists and stores already destroyed.
#include "game/actors/choicebox.h"
#include "game/actors/sounddirector.h"
#include "game/scenes/sceneslots.h"
#include "game/scenes/scene.h"
#include "render/sprite.h"
#include "tests/game/support/luachunk.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace exittest {

// Each case leaves a different set of scenes behind; the child exits with 0 only if static
// destruction gets through them (the sanitizer makes a bad access exit non-zero). Every child
// is a fresh process, so what earlier tests left made (the sound director) cannot hide a fault:
// a room's teardown at exit may be the first to make it.
TEST(ExitWithoutShutdown, ScenesStandingAtExitAreTornDownSafely) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    bool sub;
    bool extraSprite;
    bool directorBefore;
    const char* roomScript;
  } cases[] = {
      {"main scene only", false, false, false, nullptr},
      {"main and sub scene", true, false, false, nullptr},
      {"extra sprite", false, true, false, nullptr},
      {"sound director made before exit", false, false, true, nullptr},
      {"objects the room's scripts made", true, false, true, "a = Factory('baseObj') b = Factory('baseObj')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          InstallSceneServices();
          if (c.directorBefore) tSFXManager::Get().KillAll();
          tScene& scene = MainScene();
          scene.SetName("yard");
          if (!tChoiceHandler::Of(&scene)) std::_Exit(3);
          if (c.sub) OpenSubScene().SetName("cellar");
          if (c.extraSprite) scene.GetLayer(0)->AddChild(TSprite::Create(1, nullptr));
          if (TSprite::GetLiveCount() == 0) std::_Exit(4);
          if (c.roomScript) {
            scene.OpenScriptState();
            if (!luachunk::Run(scene.GetLuaState(), c.roomScript).empty()) std::_Exit(5);
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace exittest
