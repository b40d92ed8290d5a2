#include "game/app/wiring.h"

#include "game/app/gamehooks.h"
#include "game/app/profiles.h"
#include "game/app/scenelist.h"
#include "game/binding/binding.h"
#include "game/scenes/hudfunctions.h"
#include "game/scenes/imagecache.h"
#include "game/scenes/sceneslots.h"
#include "script/budget.h"

namespace {
std::shared_ptr<TTexture> HookLoadImage(const str& name) { return LoadCachedImage(name); }

void HookEarnAward(const str& name) {
  if (TSettings* settings = TSettings::Get()) tAwardsManager::EarnAward(name, settings->GetHiscores());
}

bool HookHasAward(const str& name) {
  TSettings* settings = TSettings::Get();
  return settings && IsAwardEarned(name, settings->GetHiscores());
}

TPrefs* HookPrefs() {
  TSettings* settings = TSettings::Get();
  return settings ? &settings->GetPrefs() : nullptr;
}
}  // namespace

void WireGameServices() {
  tGameHooks hooks = GameHooks();
  hooks.LoadCachedImage = HookLoadImage;
  hooks.EarnAward = HookEarnAward;
  hooks.HasAward = HookHasAward;
  hooks.GetPrefs = HookPrefs;
  SetGameHooks(hooks);
  SetGlobalLuaErrorHook(ReportGlobalLuaError);
  SetScriptBudgetReport(GlobalLuaError);
}

void WireSceneServices() { InstallSceneServices(); }

void UnwireGame() {
  // The sub-scene goes first, then the main scene, each unloaded on its way. The first step's
  // hooks stay: they answer "none" once the settings are gone, and teardown may still report.
  ShutdownSceneServices();
}
