#include "game/scenes/sceneslots.h"

#include "core/log.h"
#include "core/prefs.h"
#include "game/binding/gameglobals.h"
#include "game/app/gamehooks.h"
#include "game/app/gamemain.h"
#include "game/scenes/hudfunctions.h"
#include "game/app/gamestart.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "game/app/profiles.h"
#include "game/actors/sounddirector.h"
#include "online/metrics.h"

#include <memory>

namespace {

std::unique_ptr<tScene> g_mainScene;
std::unique_ptr<tScene> g_subScene;
// A game was started and its current scene waits for the in-game screen.
bool g_startPending = false;

}  // namespace

tScene& MainScene() {
  if (!g_mainScene) g_mainScene = std::make_unique<tScene>();
  return *g_mainScene;
}

tScene* GetMainScene() { return g_mainScene.get(); }

tScene* GetSubScene() { return g_subScene.get(); }

tScene& OpenSubScene() {
  if (!g_subScene) g_subScene = std::make_unique<tScene>();
  return *g_subScene;
}

void CloseSubScene() { g_subScene.reset(); }

tScene& FrontScene() { return g_subScene ? *g_subScene : MainScene(); }

str FrontSceneName() {
  const tScene* front = g_subScene ? g_subScene.get() : g_mainScene.get();
  return front ? front->GetName() : str();
}

void InstallSceneServices() {
  tSceneHooks hooks = SceneHooks();
  hooks.FrontScene = [] { return &FrontScene(); };
  hooks.SubScene = [](bool create) { return create ? &OpenSubScene() : GetSubScene(); };
  hooks.PlaySound = [](const str& file) { tSFXManager::Get().Play(file, false, kGroupEffects); };
  hooks.GameClock = [] { return &GameClock(); };
  hooks.IsPaused = &IsPaused;
  hooks.WalkSpeedValue = [] {
    TSettings* settings = TSettings::Get();
    return settings ? int(settings->GetWalkSpeed() * kLevelScale) : 0;
  };
  hooks.IsComplete = [](tCompletion sound, bool quite) {
    tSFXManager& sfx = tSFXManager::Get();
    tVoxCompletion& tracker = sound == tCompletion::kMusic   ? sfx.GetMusicTracker()
                              : sound == tCompletion::kVoice ? sfx.GetVoiceTracker()
                                                             : sfx.GetBackgroundVoiceTracker();
    return quite ? tracker.IsComplete() : tracker.IsMostlyComplete();
  };
  hooks.SaveGame = [] { tGamestate::Get().ScriptSaveGame(); };
  SetSceneHooks(hooks);
  SetMetricsSceneHook(FrontSceneName);
  // Window scripts see the scene in front as "scene" once one is loaded.
  SetCurrentSceneHook([]() -> baseObj* { return FrontSceneName().empty() ? nullptr : &FrontScene(); });
  tGameHooks gameHooks = GameHooks();
  gameHooks.FrontSceneFollowsClicks = [] { return (g_subScene || g_mainScene) && FrontScene().AnyFollowingClicks(); };
  SetGameHooks(gameHooks);
  // A game starts from the menus, before its screen exists: the room loads when the in-game
  // screen opens, so a start never runs a room's scripts with no screen to show it.
  SetSceneStartHandler([] {
    g_startPending = true;
    if (GetHudGameWindow()) return LoadStartedScene();
    return true;
  });
}

bool LoadStartedScene() {
  if (!g_startPending) return true;
  g_startPending = false;
  // A game started or loaded from inside a sub-scene starts in its own main room, with nothing
  // of the old one on top.
  if (g_subScene) {
    DebugPrint("LoadStartedScene: closing the sub-scene %s\n", g_subScene->GetName().c_str());
    CloseSubScene();
  }
  return MainScene().LoadSceneSpec(tGamestate::Get().GetCurrentScene());
}

void ShutdownSceneServices() {
  g_startPending = false;
  SetSceneStartHandler(nullptr);
  SetMetricsSceneHook(nullptr);
  SetCurrentSceneHook(nullptr);
  tGameHooks gameHooks = GameHooks();
  gameHooks.FrontSceneFollowsClicks = nullptr;
  SetGameHooks(gameHooks);
  SetSceneHooks(tSceneHooks());
  g_subScene.reset();
  g_mainScene.reset();
}
