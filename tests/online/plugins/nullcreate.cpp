// A plug-in that cannot make its handler.
#include "core/gamestate.h"

extern "C" TGameStateHandler* CreateHandler() { return nullptr; }

extern "C" void DestroyHandler(TGameStateHandler* handler) { delete handler; }
