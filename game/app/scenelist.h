// The game's lists from "quest/scenelist.lua": the awards with their points, the scenes that
// scene loading searches, and the named mouse cursors. The script runs once at start-up in a
// short-lived state of its own; only the three tables it leaves behind are kept.
#pragma once

#include "core/str.h"

#include <vector>

class TZqHiscores;
struct lua_State;

constexpr const char* kSceneListScript = "quest/scenelist.lua";
constexpr const char* kDefaultSceneFolder = "quest/";
constexpr const char* kSceneScriptSuffix = ".lua";
constexpr const char* kSceneCountGlobal = "kSceneCount";
constexpr const char* kSwCursorSuffix = ".sw";
constexpr const char* kHwCursorSuffix = ".hw";
// What every earned medal carries as its game data.
constexpr const char* kMedalGameData = "unused_soec_storage";
constexpr int kAwardMedalType = 0;

struct tAwardDesc {
  str identifier;
  int points = 0;
};

struct tSceneDesc {
  str label;
  str name;
  str folder;
  // The scene's script file: folder, name and ".lua".
  str ScriptFile() const { return folder + name + kSceneScriptSuffix; }
};

// Runs the script and reads its tables; `mainState` (may be null) receives "kSceneCount".
void LoadSceneLists(lua_State* mainState);
// Reads the tables a script left in `listState`'s globals; for callers that ran it themselves.
void ReadSceneLists(lua_State* listState, lua_State* mainState);

const std::vector<tAwardDesc>& GetAwardList();
const tAwardDesc* GetAward(int index);
const std::vector<tSceneDesc>& GetSceneList();
void ClearSceneLists();

// Whether one of the current user's medals has the name.
bool IsAwardEarned(const str& identifier, const TZqHiscores& hiscores);

class tAwardsManager {
 public:
  // Records the medal and answers the points of every award the user holds, which also becomes
  // the user's score.
  static int EarnAward(const str& identifier, TZqHiscores& hiscores);
  // The points of every award the user holds.
  static int PointTotal(const TZqHiscores& hiscores);
};
