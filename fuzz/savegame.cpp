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

// The whole game as a save writes it: every value, text, book, bag, scene, flag and quest.
std::string Snapshot(tGamestate& game) {
  TPrefs copy(false);
  game.SaveGame(copy, 0, 0);
  return copy.BuildRecords();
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
    const std::string loaded = Snapshot(game);
    game.SaveGame(prefs, 0, user);
    game.Reset();
    if (!game.LoadGame(prefs, 0, user)) __builtin_trap();
    if (Snapshot(game) != loaded) __builtin_trap();
  }
  game.Reset();
  return 0;
}
