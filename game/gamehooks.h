// Calls from game state into parts of the game that are built later (the image cache, the
// cursor, the in-game screen's item strip, the award manager, the play metrics). Each is a
// plain function pointer that the owner installs at start-up; an empty hook does the least.
#pragma once

#include "core/str.h"

#include <memory>

class TTexture;

struct tGameHooks {
  // The game's cached image loader; "?simple" after the name asks for plain pixels.
  std::shared_ptr<TTexture> (*LoadCachedImage)(const str& name) = nullptr;
  // The platform cursor; null goes to TPlatform.
  void (*SetCursor)(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) = nullptr;
  // The scene's actor that follows clicks takes its walk target anew ("SetCursorInv").
  void (*ResetFollowerTarget)() = nullptr;
  // The in-game screen's item strip: where an item's icon lies, for the fly-in animation.
  bool (*GetInventoryLocation)(const str& item, int& x, int& y) = nullptr;
  // The award manager: an award earned in the running game.
  void (*GrantAward)(const str& name) = nullptr;
  // Play metrics: a named event with a value.
  void (*RecordMetric)(const str& name, const str& value) = nullptr;
};

void SetGameHooks(const tGameHooks& hooks);
const tGameHooks& GameHooks();
