// Portal hosts: the game embedded in a portal's page or program (MSN, Zylom).
#pragma once

#include "core/gamestate.h"

#include <cstdint>

// Switches the MSN portal mode on and appends a portal handler to the game state.
void EnableMsnHandler();
// The same for the Zylom portal mode.
void EnableZylomHandler();
bool IsZylomMode();
bool IsMsnMode();
// Total milliseconds the portal kept the game suspended (0 without a portal).
uint32_t GetPortalPauseTime();

// The handler a portal mode installs.
class TMsnZylomHandler : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char* value) override;
};
