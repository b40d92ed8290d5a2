// The window types scripts can create by name: a process-wide list that static initialisers
// append to before start-up; the game's entry registers every entry with the manager.
#pragma once

#include "core/str.h"
#include "windows/window.h"

#include <vector>

struct TWindowClassRecord {
  str name;
  TWindowCreator creator;
};

std::vector<TWindowClassRecord>& GetWindowClassRegistry();
