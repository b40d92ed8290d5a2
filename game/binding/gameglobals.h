// The globals every script state of the game receives: the script classes, the enumerations,
// the game state's objects, the sound director as "sfx", the current scene as "scene", and the
// game's global functions. Each state gets tables of its own for the shared objects, released
// when that state closes, so closing one state never takes another's "this".
#pragma once

class baseObj;
class dfLua;

constexpr const char* kSfxGlobal = "sfx";
constexpr const char* kSceneGlobal = "scene";

// A scene's own state leaves "scene" out: the scene binds itself there once its spec is read.
void RegisterGameGlobals(dfLua& lua, bool withScene = true);
// Whether the setting "cheatmode" is on.
bool IsCheatMode();

// The current scene's object, or null; the scenes install it.
using CurrentSceneFn = baseObj* (*)();
void SetCurrentSceneHook(CurrentSceneFn fn);
