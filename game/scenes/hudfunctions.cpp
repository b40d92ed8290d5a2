#include "game/scenes/hudfunctions.h"

#include "core/host.h"
#include "core/log.h"
#include "game/state/savegame.h"
#include "script/budget.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

namespace {
tHudHooks g_hooks;

TWindow* HudWindow() {
  if (g_hooks.GetGameWindow)
    if (TWindow* game = g_hooks.GetGameWindow()) return game;
  TWindowManager* manager = TWindowManager::Get();
  return manager ? manager->GetRootWindow() : nullptr;
}

// Searches the whole tree below the window; a missing child is skipped.
constexpr int kAnyDepth = -1;

void ShowChild(TWindow* parent, const char* name, bool shown) {
  TWindow* child = parent ? parent->FindChildWindow(name, kAnyDepth) : nullptr;
  if (!child) return;
  uint32_t flags = child->GetFlags();
  child->SetFlags(shown ? flags | kWindowVisible : flags & ~kWindowVisible);
}
}  // namespace

void SetHudHooks(const tHudHooks& hooks) { g_hooks = hooks; }

TWindow* GetHudGameWindow() { return g_hooks.GetGameWindow ? g_hooks.GetGameWindow() : nullptr; }

bool IsDiaryEnabled() { return GameScreenFlags().diary; }

bool IsHUDEnabled() { return GameScreenFlags().hudEnabled; }

void SetHUDEnable(bool enable) {
  DebugPrint("SetHUDEnable(%d)\n", enable ? 1 : 0);
  GameScreenFlags().hudEnabled = enable;
  TWindow* window = HudWindow();
  ShowChild(window, kInterceptWindowName, enable);
  ShowChild(window, kHudBackgroundName, enable);
}

void SetDiaryEnable(bool enable) {
  DebugPrint("SetDiaryEnable(%d)\n", enable ? 1 : 0);
  GameScreenFlags().diary = enable;
  ShowChild(HudWindow(), kDiaryButtonName, enable);
}

void SetDefaultInventoryWindowText(const char* text) {
  DebugPrint("SetDefaultInventoryWindowText(%s)\n", text ? text : "");
  GameScreenFlags().defaultInvText = str(text ? text : "");
}

void ReportGlobalLuaError(const char* where, const char* message) {
  const char* title = where ? where : "";
  const char* text = message ? message : "";
  DebugPrint("GLOBAL LUA ERROR:%s:%s\n", title, text);
  TWindowManager* manager = TWindowManager::Get();
  // While a termination signal's quit waits for the pump, the program is ending: a dialog would only run
  // scripts that are stopped at once.
  if (!manager || IsTerminationPending()) return;
  // One dialog at a time: a handler failing every tick would otherwise stack one per tick. The
  // remembered window is only compared with the stack's entries, never used.
  static const TWindow* shown = nullptr;
  for (const TWindow* page : manager->GetModalStack())
    if (shown && page == shown) return;
  // The dialog takes its script, then its body, then its title. Its scripts run on a budget of their own: the
  // run whose error it shows may have spent all of its.
  const tScriptBudgetsSetAside setAside;
  shown = manager->ShowDialog(kErrorDialogScript, kLiteralTextMark + str(text), kLiteralTextMark + str(title), str());
}
