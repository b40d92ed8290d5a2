// The pointer cursor over a running scene.
#pragma once

class tScene;

constexpr const char* kSceneCursor = "cursor";
// Shown while no actor of the scene follows clicks: a click would move nobody.
constexpr const char* kSceneCursorInactive = "cursor_inactive";

// Shows the cursor of the item in use, else the hovered actor's own cursor, else the scene's.
void UpdateSceneCursor(const tScene& scene);
