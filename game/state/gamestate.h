// The player's progress in the running game: the story's named numbers and texts, the scenes,
// the item picked for use, the two bags, the three diary books and the quests. There is one, for
// the whole run; scene scripts see it as "game", the bags and books under their names and the
// quests as "quest".
#pragma once

#include "core/str.h"
#include "game/binding/binding.h"
#include "game/state/diary.h"
#include "game/state/inventory.h"
#include "game/state/quests.h"

#include <cstdint>
#include <map>

class TPrefs;

constexpr int kBagCount = 2;
constexpr int kBookCount = 3;
constexpr int kNoBag = -1;
constexpr const char* kCanReturnKey = "canreturnfromscene";
constexpr const char* kReturnSceneKey = "returnfromscene";
constexpr const char* kTaskMetricKind = "scripted-task";

class tGamestate : public baseObj {
 public:
  using Values = std::map<str, int32_t>;
  using Strings = std::map<str, str>;

  tGamestate();
  static const ScriptClassDesc& StaticClassDesc();
  static tGamestate& Get();

  // A push makes the current scene the last one; while a sub-scene is open the last scene stays
  // the main room's, so that closing the sub-scene returns there. Without a push the scene is a
  // main room, and no sub-scene is open.
  void SetScene(const str& name, bool push);
  // A sub-scene opens over the main room (pushing it, once) or closes, restoring the main room.
  void EnterSubScene(const str& name);
  void LeaveSubScene();
  bool InSubScene() const { return m_inSubScene; }
  void CaptureCurrentInvState();
  void ClearInvUsage();
  void ClearCapturedUsage();
  // The captured item while an actor of the front scene follows clicks, else the empty text.
  str GetCapturedItem() const;
  const str& GetCapturedItemRaw() const { return m_capturedItem; }
  int GetCapturedBag() const { return m_capturedBag; }
  const str& GetItemInUse() const { return m_itemInUse; }
  int GetBagInUse() const { return m_bagInUse; }
  void Reset();
  // Publishes every object of the game state as the state's globals.
  void BindToLua(dfLua& lua);

  bool SaveGame(TPrefs& prefs, int slot, int user);
  // Reads the whole slot first: a broken one is reported and leaves the running game as it was.
  bool LoadGame(const TPrefs& prefs, int slot, int user);
  // Whether the slot holds a game that LoadGame would take: a damaged one is not offered.
  static bool HasSavedGame(const TPrefs& prefs, int slot, int user);

  tInventory& GetBag(int bag) { return m_bags[bag]; }
  tDiary& GetBook(int book) { return m_books[book]; }
  tQuestset& GetQuests() { return m_quests; }
  const Values& GetValues() const { return m_values; }
  const Strings& GetStrings() const { return m_strings; }

  // Script methods.
  str GetLastScene() { return m_lastScene; }
  str GetCurrentScene() { return m_currentScene; }
  void SetReturnFromScene(const char* scene);
  void UseInventory(int bag, int index);
  str GetInvUsage();
  str GetInvUsage_CantUse();
  str GetString(const char* key);
  void SetString(const char* key, const char* value);
  void Set(const char* key, int value);
  int GetValue(const char* key);
  bool ScriptSaveGame();
  bool ScriptLoadGame();
  void EarnAward(const char* name);
  bool HasAward(const char* name);
  void TaskComplete(const char* name);

 private:
  // LoadGame's reading and checking; only with `commit` does the game take what was read.
  bool ReadGame(const TPrefs& prefs, int slot, int user, bool commit);

  str m_currentScene;
  str m_lastScene;
  bool m_inSubScene = false;
  // The main room's last scene while a sub-scene has pushed the main room over it: a save
  // records the main room as it was entered.
  str m_mainLastScene;
  Values m_values;
  Strings m_strings;
  tInventory m_bags[kBagCount];
  int32_t m_bagInUse = kNoBag;
  str m_itemInUse;
  int32_t m_capturedBag = kNoBag;
  str m_capturedItem;
  tDiary m_books[kBookCount];
  tQuestset m_quests;
};
