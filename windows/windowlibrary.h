// The window script's library: the native functions scripts build and drive windows with, the
// script window types, and the library chunk that defines the script-side vocabulary
// (DoWindow, DoModal, WaitForMessage ...). Installed into every window script when it is made.
#pragma once

#include "core/str.h"
#include "windows/window.h"

class TWindowScript;

inline constexpr const char* kScreenInitChunkName = "gScreenInit";
inline constexpr const char* kUnknownLabelSuffix = "_is_not_a_TText_window_or_TButton";
inline constexpr const char* kMissingLabelSuffix = "_is_not_found";

// Functions, the six window types and the library chunk, in that order.
void InstallWindowLibrary(TWindowScript* script);

// Makes the window a child of the script's current window, initialises it from the style table
// at stackIndex and makes it current. False (and the window deleted) when there is no current
// window or the parent refuses it.
bool CreateScriptWindow(TWindowScript* script, TWindow* window, int stackIndex);

// The cross-sell page's creator, filled at process entry by the subsystem that has one; null
// until then. Binding a window script registers it as "XSellWindow" when set.
void SetCrossSellCreator(TWindowCreator creator);
TWindowCreator GetCrossSellCreator();

// The label with the first case-blind occurrence of the key's last character underlined.
str TagHotKey(const str& key, const str& label);
// Removes the first "&"; the key is "@" and the character after it, or empty.
void StripKeyFromLabel(const str& label, str& stripped, str& key);
