// The game's two scene slots and what the game answers for its scenes: the main scene kept for
// the whole run, the sub-scene opened on top of it, the scene in front, the metrics' scene name
// and whether the front scene's player follows clicks. The in-game screen window builds on these.
#pragma once

#include "core/str.h"

class tScene;

// The main scene (made on first use) and the sub-scene (null when none is open).
tScene& MainScene();
// The main scene without making one: null before the first MainScene and after shutdown.
tScene* GetMainScene();
tScene* GetSubScene();
// Makes a sub-scene when none is open.
tScene& OpenSubScene();
void CloseSubScene();
// The sub-scene when one is open, else the main scene.
tScene& FrontScene();
// The name the metrics give the scene in front; empty while no scene is open.
str FrontSceneName();
// Installs the scene hooks, the metrics' scene name, the front-scene click test and the
// scene-start handler. A started game's current scene loads into the main scene at once while the
// in-game screen is open, else when it opens (LoadStartedScene).
void InstallSceneServices();
// Loads the started game's current scene into the main scene when a start waits for it; true when
// none waited or the room loaded.
bool LoadStartedScene();
// Unloads both scenes and removes what InstallSceneServices installed.
void ShutdownSceneServices();
