#include "core/settings.h"

#include <atomic>

namespace Settings {
namespace {
constinit std::atomic<uint64_t> g_generation{1};

void Changed() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

TStrMap& Table() {
  // Function-local so that static initialisers of other files may write settings, and never
  // destroyed so that static destructors of other files (sprites left at exit) may too.
  static auto* store = new TStrMap;
  return *store;
}
}  // namespace

TStrMap& Map() {
  Changed();
  return Table();
}

uint64_t Generation() { return g_generation.load(std::memory_order_acquire); }

void Store(const str& key, const str& value) {
  auto& map = Table();
  auto it = StrMapLookup(map, key);
  if (it != map.end())
    it->second = value;
  else
    map.emplace(key, value);
  Changed();
}

bool Find(const str& key, str& value) {
  const auto& map = Table();
  auto it = StrMapLookup(map, key);
  if (it == map.end()) return false;
  value = it->second;
  return true;
}

void Clear() {
  Table().clear();
  Changed();
}
}
