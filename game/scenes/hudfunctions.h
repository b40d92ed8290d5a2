// The script functions over the in-game screen's flags (HUD, diary button, default inventory
// text) and the game's script error report. They act on the in-game screen window when one is
// open, else on the window manager's root window.
#pragma once

#include "core/str.h"

class TWindow;

constexpr const char* kInterceptWindowName = "INTERCEPTSPEC";
constexpr const char* kHudBackgroundName = "HUDBG";
constexpr const char* kDiaryButtonName = "DiaryButton";
constexpr const char* kErrorDialogScript = "scripts/ok.lua";
// A leading "#" shows a dialog text as it is instead of looking it up as a label.
constexpr const char* kLiteralTextMark = "#";

// What the in-game screen provides once it exists; an empty hook means there is none.
struct tHudHooks {
  // The in-game screen window, or null while none is open.
  TWindow* (*GetGameWindow)() = nullptr;
};
void SetHudHooks(const tHudHooks& hooks);
// The in-game screen window, or null.
TWindow* GetHudGameWindow();

bool IsDiaryEnabled();
bool IsHUDEnabled();
void SetHUDEnable(bool enable);
void SetDiaryEnable(bool enable);
void SetDefaultInventoryWindowText(const char* text);
// Logs the error and shows it to the player; installed as the game's error report.
void ReportGlobalLuaError(const char* where, const char* message);
