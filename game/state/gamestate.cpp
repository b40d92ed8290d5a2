/*
 * Holds the running game's state as one object reached through Get, and registers its methods for
 * scene scripts. SetScene, EnterSubScene and LeaveSubScene share the current scene, the last
 * scene, the main room's last scene and the sub-scene flag, and must keep them consistent with one
 * another. UseInventory sets the item in use and its bag, CaptureCurrentInvState copies that pair
 * aside, and ClearInvUsage and ClearCapturedUsage empty each pair. Several of the item answers
 * depend on the front-scene follow-clicks hook. Reset empties all of this state, and BindToLua
 * publishes the state with its bags, books and quests as script globals.
 */
#include "game/state/gamestate.h"

#include "core/log.h"
#include "game/screens/cursortable.h"
#include "game/binding/dispatch.h"
#include "game/binding/enums.h"
#include "game/app/gamehooks.h"
#include "online/metrics.h"

#include <cstring>

namespace {

void RegisterGamestate(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "GetLastScene", &tGamestate::GetLastScene);
  AddMethod(lua, "GetCurrentScene", &tGamestate::GetCurrentScene);
  AddMethod(lua, "SetReturnFromScene", &tGamestate::SetReturnFromScene);
  AddMethod(lua, "UseInventory", &tGamestate::UseInventory);
  AddMethod(lua, "GetInvUsage", &tGamestate::GetInvUsage);
  AddMethod(lua, "GetInvUsage_CantUse", &tGamestate::GetInvUsage_CantUse);
  AddMethod(lua, "GetString", &tGamestate::GetString);
  AddMethod(lua, "SetString", &tGamestate::SetString);
  AddMethod(lua, "Set", &tGamestate::Set);
  AddMethod(lua, "Get", &tGamestate::GetValue);
  AddMethod(lua, "SaveGame", &tGamestate::ScriptSaveGame);
  AddMethod(lua, "LoadGame", &tGamestate::ScriptLoadGame);
  AddMethod(lua, "EarnAward", &tGamestate::EarnAward);
  AddMethod(lua, "HasAward", &tGamestate::HasAward);
  AddMethod(lua, "TaskComplete", &tGamestate::TaskComplete);
}

const ScriptClassDesc kGamestateDesc = {"tGamestate", 0, []() -> baseObj* { return new tGamestate(); },
                                        RegisterGamestate, &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerGamestate(kGamestateDesc);

// False when the hook is not set, so with no hook inventory clicks are refused and the item
// answers are empty.
bool FrontSceneFollowsClicks() {
  auto follows = GameHooks().FrontSceneFollowsClicks;
  return follows && follows();
}

// Null C strings from scripts become the empty text.
str Text(const char* s) { return str(s ? s : ""); }

}  // namespace

const ScriptClassDesc& tGamestate::StaticClassDesc() { return kGamestateDesc; }

// A function-local static, built on the first call and shared for the whole run.
tGamestate& tGamestate::Get() {
  static tGamestate game;
  return game;
}

tGamestate::tGamestate() {
  m_classDesc = &kGamestateDesc;
  // Each bag gets its name and index and each book its name; BindToLua publishes them under these
  // names.
  for (int bag = 0; bag < kBagCount; ++bag) m_bags[bag].SetBag(GetBagName(bag), bag);
  for (int book = 0; book < kBookCount; ++book) m_books[book].SetBookName(GetBookName(book));
}

void tGamestate::SetScene(const str& name, bool push) {
  DebugPrint("tGamestate::SetScene(%s, pushes %s)\n", name.c_str(), m_currentScene.c_str());
  // Example: in "hall" with last "yard", EnterSubScene("chest") stores "yard" as the main room's
  // last scene, makes "hall" the last scene and "chest" the current one. A second
  // EnterSubScene("lid") leaves the last scene at "hall". LeaveSubScene then sets "hall" as a main
  // room, clearing the flag and the stored "yard".
  if (push && !m_inSubScene) m_lastScene = m_currentScene;
  if (!push) {
    // What replaces the scene is a main room: a game starting in it, or the room a sub-scene
    // returns to.
    m_inSubScene = false;
    m_mainLastScene = str();
  }
  m_currentScene = name;
}

void tGamestate::EnterSubScene(const str& name) {
  // The main room's last scene is kept only on the first entry, and before SetScene overwrites
  // m_lastScene.
  if (!m_inSubScene) m_mainLastScene = m_lastScene;
  SetScene(name, true);
  // The flag is raised after SetScene, so the first entry still makes the main room the last
  // scene.
  m_inSubScene = true;
}

void tGamestate::LeaveSubScene() {
  DebugPrint("RESTORING LASTSCENE(%s) as SCENE(replace %s)\n", m_lastScene.c_str(), m_currentScene.c_str());
  SetScene(m_lastScene, false);
}

void tGamestate::CaptureCurrentInvState() {
  DebugPrint("tGamestate::CaptureCurrentInvState()\n");
  // The captured pair survives ClearInvUsage and is emptied only by ClearCapturedUsage.
  m_capturedItem = m_itemInUse;
  m_capturedBag = m_bagInUse;
}

void tGamestate::ClearInvUsage() {
  if (!m_itemInUse.empty()) {
    DebugPrint("tGamestate::ClearInvUsage(%s)\n", m_itemInUse.c_str());
    m_itemInUse = str();
  }
  m_bagInUse = kNoBag;
}

void tGamestate::ClearCapturedUsage() {
  if (!m_capturedItem.empty()) {
    DebugPrint("tGamestate::ClearInvUsage(%s)\n", m_capturedItem.c_str());
    m_capturedItem = str();
  }
  m_capturedBag = kNoBag;
}

// The unfiltered value is available through GetCapturedItemRaw.
str tGamestate::GetCapturedItem() const { return FrontSceneFollowsClicks() ? m_capturedItem : str(); }

void tGamestate::Reset() {
  // Nothing of the last game's rooms: a new game's first room would place the player as if
  // coming back from one of them.
  m_currentScene = str();
  m_lastScene = str();
  m_inSubScene = false;
  m_mainLastScene = str();
  m_values.clear();
  m_strings.clear();
  for (tDiary& book : m_books) book.Clear();
  for (tInventory& bag : m_bags) bag.Clear();
  m_itemInUse = str();
  m_capturedItem = str();
  m_bagInUse = kNoBag;
  m_capturedBag = kNoBag;
  m_quests.Clear();
}

void tGamestate::BindToLua(dfLua& lua) {
  // Each object's Lua object is created once for this state; later calls push the existing one and
  // assign the global again. A later name overwrites an earlier global of the same name.
  auto publish = [&](baseObj& object, const char* name) {
    if (!object.GetLuaObj(lua.state())) object.CreateLuaObj(lua);
    object.GetLuaObj(lua.state())->Push(lua);
    lua.setfield(LUA_GLOBALSINDEX, name);
  };
  publish(*this, "game");
  for (tInventory& bag : m_bags) publish(bag, bag.GetName().c_str());
  for (tDiary& book : m_books) publish(book, book.GetBookName().c_str());
  publish(m_quests, "quest");
}

void tGamestate::SetReturnFromScene(const char* scene) {
  m_values[kCanReturnKey] = 1;
  // A null scene is stored as the empty text.
  m_strings[kReturnSceneKey] = Text(scene);
}

void tGamestate::UseInventory(int bag, int index) {
  const char* bagName = GetBagName(bag);
  DebugPrint("tGamestate::UseInventory(%s, %d)\n", bagName ? bagName : "(null)", index);
  if (!FrontSceneFollowsClicks()) {
    DebugPrint("Can't click inventory when not in FOLLOWCLICKSMODE\n");
    return;
  }
  // Any click in the bag already in use puts the item down, whatever the index. With no bag in use
  // m_bagInUse is kNoBag, so a click on bag -1 also lands here.
  if (bag == m_bagInUse) {
    ClearInvUsage();
    return;
  }
  if (bag < 0 || bag >= kBagCount) {
    // Only the two bags exist; anything else puts the item down rather than index past them.
    DebugPrint("ERROR: tGamestate::UseInventory: there is no bag %d\n", bag);
    ClearInvUsage();
    return;
  }
  tInventory& inventory = m_bags[bag];
  // KeyAt gives the first item for a zero or negative index and the empty text past the end; the
  // bag is marked in use even then.
  m_itemInUse = inventory.KeyAt(index);
  DebugPrint("tGamestate::UseInventory(%d, %s)\n", bag, m_itemInUse.c_str());
  m_bagInUse = bag;
  const tInvItem* item = inventory.FindItem(m_itemInUse);
  tCursorTable& cursors = tCursorTable::Get();
  // The cursor is registered once per item key, and its hot spot is clamped before use.
  if (item && !cursors.HasCursor(m_itemInUse))
    cursors.AddCursor(m_itemInUse, item->anim, item->cursor, ClampHotSpot(item->cursor_x),
                      ClampHotSpot(item->cursor_y));
}

str tGamestate::GetInvUsage() { return FrontSceneFollowsClicks() ? m_itemInUse : str(); }

str tGamestate::GetInvUsage_CantUse() {
  // Works from the captured pair and does not ask the follow-clicks hook.
  if (m_capturedBag < 0 || m_capturedBag >= kBagCount) return str();
  const tInvItem* item = m_bags[m_capturedBag].FindItem(m_capturedItem);
  return item ? item->cantuse : str();
}

str tGamestate::GetString(const char* key) {
  auto it = m_strings.find(Text(key));
  // A missing key answers the empty text without a log line.
  if (it == m_strings.end()) return str();
  DebugPrint("GAMESTATE:GetString(%s) = %s\n", key, it->second.c_str());
  return it->second;
}

void tGamestate::SetString(const char* key, const char* value) {
  if (!key || !*key) {
    // An empty key would end the saved list early and lose every text after it.
    DebugPrint("ERROR: tGamestate::SetString without a key\n");
    return;
  }
  // A null value removes the text; an empty value is stored as given.
  if (!value)
    m_strings.erase(str(key));
  else
    m_strings[str(key)] = str(value);
}

void tGamestate::Set(const char* key, int value) {
  if (!key || !*key) {
    DebugPrint("ERROR: tGamestate::Set without a key\n");
    return;
  }
  m_values[str(key)] = value;
}

int tGamestate::GetValue(const char* key) {
  auto it = m_values.find(Text(key));
  // Unset values read as 0.
  return it == m_values.end() ? 0 : it->second;
}

void tGamestate::EarnAward(const char* name) {
  // Without the hook the award is dropped without a log line.
  if (auto earn = GameHooks().EarnAward) earn(Text(name));
}

bool tGamestate::HasAward(const char* name) {
  auto has = GameHooks().HasAward;
  // False when the hook is not set.
  return has && has(Text(name));
}

// A null name is sent as the empty text.
void tGamestate::TaskComplete(const char* name) { MET_TaskEvent(kTaskMetricKind, name ? name : "", ""); }
