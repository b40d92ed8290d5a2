#include "core/settings.h"

namespace Settings {
TStrMap& Map() {
  // Function-local so that static initialisers of other files may write settings, and never
  // destroyed so that static destructors of other files (sprites left at exit) may too.
  static auto* store = new TStrMap;
  return *store;
}

void Store(const str& key, const str& value) {
  auto& map = Map();
  auto it = StrMapLookup(map, key);
  if (it != map.end())
    it->second = value;
  else
    map.emplace(key, value);
}

bool Find(const str& key, str& value) {
  const auto& map = Map();
  auto it = StrMapLookup(map, key);
  if (it == map.end()) return false;
  value = it->second;
  return true;
}

void Clear() { Map().clear(); }
}
