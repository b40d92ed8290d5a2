/*
 * Holds the process-wide list of window types that scripts create by name.
 */
#include "windows/windowtypes.h"

std::vector<TWindowClassRecord>& GetWindowClassRegistry() {
  // Built on first call, so static initialisers in other files find it constructed.
  static std::vector<TWindowClassRecord> registry;
  return registry;
}
