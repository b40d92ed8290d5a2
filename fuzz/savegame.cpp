// Bytes as the preference file: profile values are read, every user's slot 0 is loaded, and
// what loaded is saved and loaded again, which must give the same game.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform.h"
#include "core/prefs.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"

namespace {

// The key the seeds in fuzz/corpus/savegame/ were written with.
constexpr const char* kSeedKey = "Qm7tZx2LpW9d";

bool SameBooks(const tDiary::Entries& a, const tDiary::Entries& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].title != b[i].title || a[i].bodycount != b[i].bodycount) return false;
    if (a[i].body.size() != b[i].body.size()) return false;
    for (size_t j = 0; j < a[i].body.size(); ++j)
      if (a[i].body[j] != b[i].body[j]) return false;
  }
  return true;
}

bool SameBags(const tInventory::Items& a, const tInventory::Items& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.text != ib->second.text || ia->second.cursor != ib->second.cursor ||
        ia->second.cursor_x != ib->second.cursor_x || ia->second.parameter != ib->second.parameter)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    TPlatform::SetConfig(kEncryptionKeySetting, kSeedKey);
    TPlatform::SetConfig(kInstallKeySetting, "game-a");
    TPlatform::SetConfig(kComputerIdSetting, "0123456789ABCDEF");
    return true;
  }();
  (void)configured;
  tGamestate& game = tGamestate::Get();
  TPrefs prefs(false);
  prefs.LoadBytes(std::string(reinterpret_cast<const char*>(data), size), false);
  CurrentPrefsUser(prefs);
  for (int user = -1; user <= 3; ++user) {
    game.Reset();
    if (!game.LoadGame(prefs, 0, user)) continue;
    tGamestate::Values values = game.GetValues();
    tGamestate::Strings strings = game.GetStrings();
    tDiary::Entries book = game.GetBook(0).GetEntries();
    tInventory::Items bag = game.GetBag(0).GetItems();
    size_t quests = game.GetQuests().GetCount();
    game.SaveGame(prefs, 0, user);
    game.Reset();
    if (!game.LoadGame(prefs, 0, user)) __builtin_trap();
    if (game.GetValues() != values || game.GetStrings() != strings) __builtin_trap();
    if (!SameBooks(game.GetBook(0).GetEntries(), book) || !SameBags(game.GetBag(0).GetItems(), bag)) __builtin_trap();
    if (game.GetQuests().GetCount() != quests) __builtin_trap();
  }
  game.Reset();
  return 0;
}
