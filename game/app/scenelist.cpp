/*
 * Reads the award, scene and cursor lists that the list script leaves as globals, and answers
 * award questions from the high-score client's medals. LoadSceneLists runs the script in a state
 * of its own and hands that state to ReadSceneLists. ReadSceneLists reads awards, then scenes,
 * sets the scene count in the main state when one is given, then reads cursors, and finally
 * restores the list state's stack. Awards and scenes are cleared and refilled on each read, while
 * cursors are added to the cursor table. EarnAward records a medal and then adds the new point
 * total of all held awards as a score.
 */
#include "game/app/scenelist.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "game/screens/cursortable.h"
#include "online/hiscores.h"
#include "script/lua.h"
#include "windows/luaobject.h"
#include "windows/script.h"

#include <cstring>

namespace {
constexpr const char* kAwardListGlobal = "awardlist";
constexpr const char* kSceneListGlobal = "scenelist";
constexpr const char* kCursorListGlobal = "cursorlist";
// Size of the buffer that IsAwardEarned reads each medal's name into.
constexpr int kMedalNameSize = 256;

std::vector<tAwardDesc> g_awards;
std::vector<tSceneDesc> g_scenes;

// Field n of the table on top of the stack, as text; anything but text or a number is empty.
str TextAt(lua_State* L, int n) {
  lua_rawgeti(L, -1, n);
  str text;
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) text = str(lua_tostring(L, -1));
  lua_pop(L, 1);
  return text;
}

// Field n of the table on top as an integer. Anything that is not a number gives 0, so a missing
// point value counts as 0.
int IntAt(lua_State* L, int n) {
  lua_rawgeti(L, -1, n);
  int value = lua_type(L, -1) == LUA_TNUMBER ? NumberToInt(lua_tonumber(L, -1)) : 0;
  lua_pop(L, 1);
  return value;
}

// Calls `read` with entry i of the global list on top of the stack, from 1 upward, while it
// answers true.
template <class Read>
void WalkList(lua_State* L, Read read) {
  // The list ends at the first entry that `read` rejects. For example, if entry 3 is nil or of the
  // wrong type, only entries 1 and 2 are read, and anything after that gap is ignored.
  for (int i = 1;; ++i) {
    lua_rawgeti(L, -1, i);
    bool more = read(L);
    lua_pop(L, 1);
    if (!more) break;
  }
}

// Raw reads throughout: the list script may leave metatables behind, and nothing here runs
// inside a protected call.
bool PushGlobalTable(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  // A raw lookup in the globals table, so a metatable on the globals is never consulted.
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) return true;
  // Pops the non-table value so the stack is as it was. Callers pop the table only when this
  // returns true.
  lua_pop(L, 1);
  return false;
}

void ReadAwards(lua_State* L) {
  // Cleared first, so a missing table leaves the list empty rather than holding an older load.
  g_awards.clear();
  if (PushGlobalTable(L, kAwardListGlobal)) {
    WalkList(L, [](lua_State* state) {
      if (!lua_istable(state, -1)) return false;
      // Entry {identifier, points}. A non-table entry ends the list.
      g_awards.push_back({TextAt(state, 1), IntAt(state, 2)});
      return true;
    });
    lua_pop(L, 1);
  }
  // Config keys are numbered from 1 in list order. For example, the third award's identifier is
  // stored under the prefix followed by "3".
  int index = 1;
  for (const tAwardDesc& award : g_awards) {
    str key = str::Format("%s%d", kGameMedalNameSettingPrefix, index++);
    DebugPrint("TPlatform::SetConfig(%s, %s)\n", key.c_str(), award.identifier.c_str());
    TPlatform::SetConfig(key, award.identifier);
  }
}

void ReadScenes(lua_State* L) {
  g_scenes.clear();
  if (!PushGlobalTable(L, kSceneListGlobal)) {
    DebugPrint("scenelist wasn't a table\n");
    return;
  }
  WalkList(L, [](lua_State* state) {
    if (lua_type(state, -1) == LUA_TSTRING) {
      str name(lua_tostring(state, -1));
      // A bare string serves as both label and name in the default folder. For example, "hall"
      // gives the script "quest/hall.lua".
      g_scenes.push_back({name, name, kDefaultSceneFolder});
      return true;
    }
    if (!lua_istable(state, -1)) return false;
    // Table entries are laid out as [1] label, [2] folder, [3] name, which is not the struct's
    // field order. For example, {"Hall", "quest/extra/", "hall"} gives the script
    // "quest/extra/hall.lua".
    g_scenes.push_back({TextAt(state, 1), TextAt(state, 3), TextAt(state, 2)});
    return true;
  });
  lua_pop(L, 1);
}

void ReadCursors(lua_State* L) {
  if (!PushGlobalTable(L, kCursorListGlobal)) {
    DebugPrint("No cursorlist table\n");
    return;
  }
  WalkList(L, [](lua_State* state) {
    if (!lua_istable(state, -1)) return false;
    // [1] is the cursor's name and [2] is the base file name that gets both suffixes; [3] and [4]
    // are passed on as integers, 0 when they are not numbers.
    str base = TextAt(state, 2);
    tCursorTable::Get().AddCursor(TextAt(state, 1), base + kSwCursorSuffix, base + kHwCursorSuffix, IntAt(state, 3),
                                  IntAt(state, 4));
    return true;
  });
  lua_pop(L, 1);
}
}  // namespace

void ReadSceneLists(lua_State* listState, lua_State* mainState) {
  // The top is saved so that whatever the readers leave on the stack is dropped at the end.
  int top = lua_gettop(listState);
  ReadAwards(listState);
  ReadScenes(listState);
  // Set after the scenes are read, so the count is 0 when the scene table was missing.
  if (mainState) {
    lua_pushstring(mainState, kSceneCountGlobal);
    lua_pushnumber(mainState, double(g_scenes.size()));
    lua_rawset(mainState, LUA_GLOBALSINDEX);
  }
  ReadCursors(listState);
  lua_settop(listState, top);
}

void LoadSceneLists(lua_State* mainState) {
  // The script's state lasts only for this call; the readers copy every value they keep out of it.
  TScript script(nullptr);
  TScript::TRunReport report;
  if (!script.RunScript(kSceneListScript, &report)) {
    DebugPrint("ERROR: LoadSceneLists: %s %s\n", kSceneListScript, report.failure.c_str());
    DebugPrint("RunScript failed\n");
    // After a failed run the award and scene lists are empty. The cursors, the platform config and
    // the main state's count are left untouched.
    ClearSceneLists();
    return;
  }
  ReadSceneLists(script.GetState(), mainState);
}

const std::vector<tAwardDesc>& GetAwardList() { return g_awards; }

const tAwardDesc* GetAward(int index) {
  // Indices are 0-based here, unlike the config keys written in ReadAwards.
  if (index < 0 || size_t(index) >= g_awards.size()) return nullptr;
  return &g_awards[size_t(index)];
}

const std::vector<tSceneDesc>& GetSceneList() { return g_scenes; }

void ClearSceneLists() {
  g_awards.clear();
  g_scenes.clear();
}

bool IsAwardEarned(const str& identifier, const TZqHiscores& hiscores) {
  char name[kMedalNameSize];
  // Scans every medal and compares names. A medal whose read fails is skipped.
  for (int i = 0; i < hiscores.GetMedalCount(); ++i) {
    if (hiscores.GetMedal(i, name, kMedalNameSize, nullptr, 0, nullptr, 0, nullptr, 0) && identifier == name)
      return true;
  }
  return false;
}

int tAwardsManager::PointTotal(const TZqHiscores& hiscores) {
  int total = 0;
  // Points are summed per list entry, so an identifier listed twice counts twice.
  for (const tAwardDesc& award : g_awards)
    if (IsAwardEarned(award.identifier, hiscores)) total += award.points;
  return total;
}

int tAwardsManager::EarnAward(const str& identifier, TZqHiscores& hiscores) {
  DebugPrint("tAwardsManager::EarnAward(%s)\n", identifier.c_str());
  // The medal is added before the total is taken, so the new award's points are included.
  hiscores.AddMedal(identifier.c_str(), kAwardMedalType, kMedalGameData);
  int total = PointTotal(hiscores);
  // An award worth no points adds nothing to submit.
  if (total > 0) hiscores.AddScore(total, true, "");
  DebugPrint("TSettings::LogHighScore()\n");
  return total;
}
