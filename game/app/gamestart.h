// The three ways a game starts: a new game, a saved game, or one scene of the list. Each leaves
// the game state's current scene set; loading the scene itself is the scene's business.
#pragma once

class TPrefs;

constexpr const char* kLevelStateKey = "level";
constexpr int kSaveSlot = 0;

// Resets the game state, starts the first scene and saves the game.
bool StartNewGame(TPrefs& prefs);
// The current user's saved game; false (and the game as it was) when there is none or it is
// damaged.
bool LoadSavedGame(TPrefs& prefs, int slot);
// Scene n of the list; an index outside the list starts the first scene.
bool StartScene(int n);
int GetCurrentSceneIndex();
void SetCurrentSceneIndex(int n);

// Called with the scene a start made current; the scenes install it.
using SceneStartFn = bool (*)();
void SetSceneStartHandler(SceneStartFn fn);
