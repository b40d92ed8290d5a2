#include "game/state/savegame.h"

#include "core/log.h"
#include "core/prefs.h"
#include "game/app/gamehooks.h"
#include "game/state/gamestate.h"

#include <cstdio>
#include <cstring>

namespace {
// No written key can hold a byte below the space and a brace this way: reads of an absent
// entry come back as this.
constexpr const char* kAbsent = "\x01{absent}\x02";
}  // namespace

tGameScreenFlags& GameScreenFlags() {
  static tGameScreenFlags flags;
  return flags;
}

str SaveKeyPrefix(const char* format, int slot, int entry, const char* name) {
  char buffer[512];
  // The store keys are short; a long book or bag name is cut, never overrun.
  if (name)
    std::snprintf(buffer, sizeof buffer, format, slot, entry, name);
  else
    std::snprintf(buffer, sizeof buffer, format, slot, entry);
  return str(buffer);
}

bool HasEntry(const TPrefs& prefs, const str& key, int user) {
  return std::strcmp(prefs.GetString(key, str(kAbsent), user).c_str(), kAbsent) != 0;
}

tListKey ReadListKey(const TPrefs& prefs, const str& prefix, int user, str& key) {
  key = prefs.GetString(prefix + "key", str(kAbsent), user);
  if (std::strcmp(key.c_str(), kAbsent) == 0) {
    key = str();
    return tListKey::Missing;
  }
  return key.empty() ? tListKey::End : tListKey::Entry;
}

void ReportBrokenList(int user, int slot, const char* list, int entry) {
  DebugPrint("ERROR: saved game of user %d, slot %d: list %s ends without its terminator at entry %d\n", user, slot,
             list, entry);
}

int CurrentPrefsUser(const TPrefs& prefs) {
  const int user = prefs.GetInt(kCurrentUserKey, -1, kGlobalPrefsUser);
  // A number that names no profile (a damaged or hand-edited file, a profile another copy of the
  // game removed) is nobody, never a slot past the profiles.
  return user >= 0 && user < prefs.GetUserCount() ? user : -1;
}

// ---- the game state's slot

bool tGamestate::SaveGame(TPrefs& prefs, int slot, int user) {
  DebugPrint("tGamestate::SaveGame(S%d, U%d)\n", slot, user);
  int n = 0;
  for (const auto& [key, value] : m_values) {
    str prefix = SaveKeyPrefix(kValuePrefix, slot, n++);
    prefs.SetString(prefix + "key", key, user, false);
    prefs.SetInt(prefix + "value", value, user, false);
  }
  prefs.SetString(SaveKeyPrefix(kValuePrefix, slot, n) + "key", str(), user, false);
  n = 0;
  for (const auto& [key, value] : m_strings) {
    str prefix = SaveKeyPrefix(kTextPrefix, slot, n++);
    prefs.SetString(prefix + "key", key, user, false);
    prefs.SetString(prefix + "value", value, user, false);
  }
  prefs.SetString(SaveKeyPrefix(kTextPrefix, slot, n) + "key", str(), user, false);
  for (const tDiary& book : m_books) book.Save(prefs, slot, user);
  for (const tInventory& bag : m_bags) bag.Save(prefs, slot, user);
  str single = SaveKeyPrefix(kSlotPrefix, slot, 0);
  prefs.SetString(single + kSlotItemInUse, m_itemInUse, user, false);
  // Inside a sub-scene the game goes on in the main room: that room is what a load starts.
  const str& scene = m_inSubScene ? m_lastScene : m_currentScene;
  const str& lastScene = m_inSubScene ? m_mainLastScene : m_lastScene;
  prefs.SetString(single + kSlotScene, scene, user, false);
  prefs.SetString(single + kSlotLastScene, lastScene, user, false);
  // The flags go with the one write below: a write of their own would put a file on disk that
  // has the new slot with the old quests.
  const tGameScreenFlags& flags = GameScreenFlags();
  prefs.SetInt(kDiaryFlagKey, flags.diary ? 1 : 0, user, false);
  prefs.SetString(kDefaultInvTextKey, flags.defaultInvText, user, false);
  prefs.SetInt(kHudEnabledKey, flags.hudEnabled ? 1 : 0, user, false);
  m_quests.Save(prefs, slot, user);
  // The slot now holds what the running game has, whatever the file held before.
  prefs.Vouch(user);
  bool written = prefs.Save();
  if (!written) DebugPrint("ERROR: tGamestate::SaveGame(S%d, U%d): the preference file was not written\n", slot, user);
  DebugPrint("SAVED GAME IN SCENE ( %s ) LASTSCENE ( %s )\n", scene.c_str(), lastScene.c_str());
  return written;
}

namespace {

bool LoadValues(const TPrefs& prefs, int slot, int user, tGamestate::Values& values) {
  for (int n = 0;; ++n) {
    str prefix = SaveKeyPrefix(kValuePrefix, slot, n);
    str key;
    switch (ReadListKey(prefs, prefix, user, key)) {
      case tListKey::End: return true;
      case tListKey::Missing: ReportBrokenList(user, slot, "values", n); return false;
      case tListKey::Entry: values[key] = prefs.GetInt(prefix + "value", 0, user); break;
    }
  }
}

bool LoadStrings(const TPrefs& prefs, int slot, int user, tGamestate::Strings& strings) {
  for (int n = 0;; ++n) {
    str prefix = SaveKeyPrefix(kTextPrefix, slot, n);
    str key;
    switch (ReadListKey(prefs, prefix, user, key)) {
      case tListKey::End: return true;
      case tListKey::Missing: ReportBrokenList(user, slot, "texts", n); return false;
      case tListKey::Entry: strings[key] = prefs.GetString(prefix + "value", str(), user); break;
    }
  }
}

}  // namespace

namespace {

// Whether any entry of the slot is in the store, and whether all of its single entries are.
bool SlotPresent(const TPrefs& prefs, int slot, int user, bool& whole) {
  str single = SaveKeyPrefix(kSlotPrefix, slot, 0);
  const str singles[] = {single + kSlotScene, single + kSlotLastScene, single + kSlotItemInUse};
  const str heads[] = {SaveKeyPrefix(kValuePrefix, slot, 0) + "key", SaveKeyPrefix(kTextPrefix, slot, 0) + "key",
                       SaveKeyPrefix(kQuestPrefix, slot, 0) + "key"};
  bool any = false;
  whole = true;
  for (const str& key : singles) {
    bool has = HasEntry(prefs, key, user);
    any = any || has;
    whole = whole && has;
  }
  for (const str& key : heads) any = any || HasEntry(prefs, key, user);
  return any;
}

}  // namespace

bool tGamestate::LoadGame(const TPrefs& prefs, int slot, int user) { return ReadGame(prefs, slot, user, true); }

bool tGamestate::ReadGame(const TPrefs& prefs, int slot, int user, bool commit) {
  str single = SaveKeyPrefix(kSlotPrefix, slot, 0);
  tGameScreenFlags& flags = GameScreenFlags();
  // A file that failed its check may hold changed values anywhere: none of it is taken for a
  // saved game, nor for the lack of one.
  if (!prefs.IsTrusted(user)) {
    DebugPrint("ERROR: saved game of user %d, slot %d: the preference file is damaged, the game is not loaded\n", user,
               slot);
    return false;
  }
  // The screen flags are kept per user, beside the slots: an empty slot reads them too.
  auto readFlags = [&] {
    flags.diary = prefs.GetInt(kDiaryFlagKey, 1, user) != 0;
    flags.defaultInvText = prefs.GetString(kDefaultInvTextKey, str(), user);
    flags.hudEnabled = prefs.GetInt(kHudEnabledKey, 1, user) != 0;
  };
  bool whole = false;
  bool present = SlotPresent(prefs, slot, user, whole);
  // A slot never saved has no entries at all, which is no damage: it loads as an empty game.
  if (!present) {
    if (!commit) return true;
    Reset();
    readFlags();
    return true;
  }
  Values values;
  Strings strings;
  tDiary::Entries books[kBookCount];
  tInventory::Items bags[kBagCount];
  tQuestset::Entries quests;
  if (!LoadValues(prefs, slot, user, values) || !LoadStrings(prefs, slot, user, strings)) return false;
  for (int book = 0; book < kBookCount; ++book)
    if (!m_books[book].Load(prefs, slot, user, books[book])) return false;
  for (int bag = 0; bag < kBagCount; ++bag)
    if (!m_bags[bag].Load(prefs, slot, user, bags[bag])) return false;
  if (!m_quests.Load(prefs, slot, user, quests)) return false;
  // Every list came whole, yet the slot's single entries are gone: a cut file, not a game.
  if (!whole) {
    DebugPrint("ERROR: saved game of user %d, slot %d: the slot lost its scene entries, the game is not loaded\n", user,
               slot);
    return false;
  }
  if (!commit) return true;

  Reset();
  m_values = std::move(values);
  m_strings = std::move(strings);
  for (int book = 0; book < kBookCount; ++book) m_books[book].GetEntries() = std::move(books[book]);
  for (int bag = 0; bag < kBagCount; ++bag) m_bags[bag].GetItems() = std::move(bags[bag]);
  m_itemInUse = prefs.GetString(single + kSlotItemInUse, str(), user);
  m_currentScene = prefs.GetString(single + kSlotScene, str(), user);
  m_lastScene = prefs.GetString(single + kSlotLastScene, str(), user);
  readFlags();
  m_quests.GetEntries() = std::move(quests);
  return true;
}

bool tGamestate::HasSavedGame(const TPrefs& prefs, int slot, int user) {
  // A damaged game is not offered: Continue could do nothing with it. What the file held is in
  // the copy the store kept before its first rewrite, and the menu says so; a new game writes
  // over nothing that is not kept.
  if (!prefs.IsTrusted(user)) return false;
  if (prefs.GetString(SaveKeyPrefix(kSlotPrefix, slot, 0) + kSlotScene, str(), user).empty()) return false;
  tGamestate probe;
  return probe.ReadGame(prefs, slot, user, false);
}

namespace {
TPrefs* RunningPrefs() {
  auto get = GameHooks().GetPrefs;
  TPrefs* prefs = get ? get() : nullptr;
  if (!prefs) DebugPrint("ERROR: no preference store for saved games\n");
  return prefs;
}
}  // namespace

bool tGamestate::ScriptSaveGame() {
  TPrefs* prefs = RunningPrefs();
  return prefs && SaveGame(*prefs, 0, CurrentPrefsUser(*prefs));
}

bool tGamestate::ScriptLoadGame() {
  TPrefs* prefs = RunningPrefs();
  return prefs && LoadGame(*prefs, 0, CurrentPrefsUser(*prefs));
}
