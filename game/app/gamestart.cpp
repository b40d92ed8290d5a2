/*
 * Turns a new game, a saved slot or a scene number into the game state's current scene, then calls
 * the installed start handler, which succeeds when none is installed. StartScene records the index
 * before checking the list, so even an empty list leaves it set.
 */
#include "game/app/gamestart.h"

#include "core/gamestate.h"
#include "core/log.h"
#include "core/prefs.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/app/scenelist.h"

namespace {
int g_currentSceneIndex = 0;
SceneStartFn g_sceneStart = nullptr;

bool LoadCurrentScene() { return !g_sceneStart || g_sceneStart(); }
}  // namespace

void SetSceneStartHandler(SceneStartFn fn) { g_sceneStart = fn; }

int GetCurrentSceneIndex() { return g_currentSceneIndex; }

void SetCurrentSceneIndex(int n) { g_currentSceneIndex = n; }

bool StartScene(int n) {
  if (TGameState* state = TGameState::Get()) state->SetStateInt(kLevelStateKey, n);
  g_currentSceneIndex = n;
  const auto& scenes = GetSceneList();
  if (scenes.empty()) {
    DebugPrint("ERROR: StartScene(%d): the scene list is empty\n", n);
    return false;
  }
  // With three scenes, n = 5 or -1 picks scenes[0], yet the recorded index stays 5 or -1.
  const tSceneDesc& scene = (n >= 0 && size_t(n) < scenes.size()) ? scenes[size_t(n)] : scenes.front();
  tGamestate::Get().SetScene(scene.name, false);
  return LoadCurrentScene();
}

bool StartNewGame(TPrefs& prefs) {
  tGamestate& game = tGamestate::Get();
  game.Reset();
  // The save happens only after the first scene started; a failed start leaves the reset state
  // unsaved.
  if (!StartScene(0)) return false;
  game.SaveGame(prefs, kSaveSlot, CurrentPrefsUser(prefs));
  return true;
}

bool LoadSavedGame(TPrefs& prefs, int slot) {
  int user = CurrentPrefsUser(prefs);
  // Without a saved scene the slot would load as an empty game with no scene to show. A damaged
  // one goes on to the load, which says what is wrong with it.
  const str scene = prefs.GetString(SaveKeyPrefix(kSlotPrefix, slot, 0) + kSlotScene, str(), user);
  // Only a trusted user's slot is checked for a saved scene; others go straight to LoadGame.
  if (prefs.IsTrusted(user) && scene.empty()) {
    DebugPrint("ERROR: LoadSavedGame: user %d has no saved game in slot %d\n", user, slot);
    return false;
  }
  if (!tGamestate::Get().LoadGame(prefs, slot, user)) {
    DebugPrint("ERROR: LoadSavedGame: the saved game of user %d, slot %d did not load\n", user, slot);
    return false;
  }
  return LoadCurrentScene();
}
