/*
 * Owns the main scene, made on first use, and an optional sub-scene that stands in front of it
 * while open. InstallSceneServices points the scene, game, metrics and script-global hooks at
 * these scenes. ShutdownSceneServices clears every hook before destroying the scenes, because a
 * hook left in place could call MainScene and create a new one.
 */
#include "game/game.h"

#include "core/prefs.h"
#include "game/gameglobals.h"
#include "game/gamehooks.h"
#include "game/gamestart.h"
#include "game/progress.h"
#include "game/scene.h"
#include "game/settings.h"
#include "game/sfx.h"
#include "online/metrics.h"

#include <memory>

namespace {

std::unique_ptr<tScene> g_mainScene;
std::unique_ptr<tScene> g_subScene;

}  // namespace

tScene& MainScene() {
  if (!g_mainScene) g_mainScene = std::make_unique<tScene>();
  return *g_mainScene;
}

tScene* GetSubScene() { return g_subScene.get(); }

tScene& OpenSubScene() {
  if (!g_subScene) g_subScene = std::make_unique<tScene>();
  return *g_subScene;
}

void CloseSubScene() { g_subScene.reset(); }

tScene& FrontScene() { return g_subScene ? *g_subScene : MainScene(); }

str FrontSceneName() {
  // Unlike FrontScene, this never creates the main scene; with no scene it gives an empty name.
  const tScene* front = g_subScene ? g_subScene.get() : g_mainScene.get();
  return front ? front->GetName() : str();
}

void InstallSceneServices() {
  tSceneHooks hooks = SceneHooks();
  hooks.FrontScene = [] { return &FrontScene(); };
  // True opens the sub-scene or reuses it, while false only reports it, which is null when it is
  // closed.
  hooks.SubScene = [](bool create) { return create ? &OpenSubScene() : GetSubScene(); };
  hooks.PlaySound = [](const str& file) { tSFXManager::Get().Play(file, false, kGroupEffects); };
  SetSceneHooks(hooks);
  SetMetricsSceneHook(FrontSceneName);
  // Window scripts see the scene in front as "scene" once one is loaded.
  SetCurrentSceneHook([]() -> baseObj* { return FrontSceneName().empty() ? nullptr : &FrontScene(); });
  tGameHooks gameHooks = GameHooks();
  // Existence is checked first, so asking about clicks never creates a main scene.
  gameHooks.FrontSceneFollowsClicks = [] { return (g_subScene || g_mainScene) && FrontScene().AnyFollowingClicks(); };
  SetGameHooks(gameHooks);
  SetSceneStartHandler([] { return MainScene().LoadSceneSpec(tGamestate::Get().GetCurrentScene()); });
}

void ShutdownSceneServices() {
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
