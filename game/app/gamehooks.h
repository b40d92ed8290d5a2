// Calls from game state into parts of the game that are built later (the image cache, the scene
// in front, the in-game screen's item strip, the award manager, the preference store). Each is a
// plain function pointer that the owner installs at start-up; an empty hook does the least.
#pragma once

#include "core/str.h"

#include <memory>

class TTexture;

struct tGameHooks {
  // The game's cached image loader; "?simple" after the name asks for plain pixels.
  std::shared_ptr<TTexture> (*LoadCachedImage)(const str& name) = nullptr;
  // Whether an actor of the front scene follows clicks; none without a scene.
  bool (*FrontSceneFollowsClicks)() = nullptr;
  // The bag's item strip on the in-game screen: the screen point at the centre of the slot of the
  // item at `position`, drawn at scroll `scrollX`; false when the screen has no such strip.
  bool (*GetInventoryLocation)(const str& bagName, int position, float scrollX, int& x, int& y) = nullptr;
  // The award manager: an award earned in the running game.
  void (*EarnAward)(const str& name) = nullptr;
  // Whether one of the current user's medal records has the name.
  bool (*HasAward)(const str& name) = nullptr;
  // The preference store of the running program (saves and profiles).
  class TPrefs* (*GetPrefs)() = nullptr;
};

void SetGameHooks(const tGameHooks& hooks);
const tGameHooks& GameHooks();
