/*
 * Keeps one hook table for the whole process; SetGameHooks replaces it as a whole.
 */
#include "game/app/gamehooks.h"

namespace {
tGameHooks g_hooks;
}

void SetGameHooks(const tGameHooks& hooks) { g_hooks = hooks; }
const tGameHooks& GameHooks() { return g_hooks; }
