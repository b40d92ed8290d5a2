// The settings store: one process-wide ordered map of text keys to text values.
// TPlatform::SetConfig/GetConfig are the public face; this header holds the map
// itself and the lookup shared by every map keyed by str.
#pragma once

#include "core/str.h"

#include <cstdint>
#include <map>

using TStrMap = std::map<str, str>;

// Lower bound, then equality through str's less-than in both directions, so the
// lookup agrees with the map's own ordering under any collation.
template <class Map>
typename Map::iterator StrMapLookup(Map& map, const str& key) {
  auto it = map.lower_bound(key);
  if (it != map.end() && !(key < it->first) && !(it->first < key)) return it;
  return map.end();
}

template <class Map>
typename Map::const_iterator StrMapLookup(const Map& map, const str& key) {
  auto it = map.lower_bound(key);
  if (it != map.end() && !(key < it->first) && !(it->first < key)) return it;
  return map.end();
}

namespace Settings {
// The raw store, without the side effects of TPlatform::SetConfig.
void Store(const str& key, const str& value);
// True and the value when the key is present (an empty value counts as present).
bool Find(const str& key, str& value);
void Clear();
// The map itself; taking it counts as a change (the caller may write through it).
TStrMap& Map();
// Moves on with every change to the store, so a reader can keep a parsed value until it does.
uint64_t Generation();
}
