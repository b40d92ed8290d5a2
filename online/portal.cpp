#include "online/portal.h"

namespace {
bool gMsnMode = false;
bool gZylomMode = false;
uint32_t gPauseTotal = 0;
}

void EnableMsnHandler() {
  gMsnMode = true;
  TGameState::AddHandler(new TMsnZylomHandler());
}

void EnableZylomHandler() {
  gZylomMode = true;
  TGameState::AddHandler(new TMsnZylomHandler());
}

bool IsZylomMode() { return gZylomMode; }

bool IsMsnMode() { return gMsnMode; }

uint32_t GetPortalPauseTime() { return gPauseTotal; }

bool TMsnZylomHandler::OnEvent(const char* /*key*/, const char* /*value*/) {
  // Nothing talks to a portal yet: every event goes on to the next handler.
  return false;
}
