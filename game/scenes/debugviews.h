// The developer displays the in-game screen's F-keys switch while "cheatmode" is on: F4 draws
// actor outlines, F5 the walk mesh, F6 the last planned path with the pointer's slide point, and
// F7 steps the speech-box view through 0, 1, 2.
#pragma once

struct tDebugDisplay {
  bool actors = false;
  bool walkMesh = false;
  bool plannedPath = false;
  int speechBoxMode = 0;
};

// Process-wide, starting all off.
inline tDebugDisplay& DebugDisplay() {
  static tDebugDisplay display;
  return display;
}
