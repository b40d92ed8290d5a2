// What the display side asks of the window toolkit, which sits above it: every call goes through the window
// services the toolkit registers, and answers the least when no manager or service is there.
#pragma once

class TWindowManager;

namespace windowlink {

TWindowManager* CurrentWindowManager();
// Redraw everything on the next frame step.
void InvalidateWindows();
bool IsPresentSuppressed();
bool IsMoviePlaying();

}  // namespace windowlink
