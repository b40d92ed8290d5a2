/*
 * Keeps the quests a script hands it in a map ordered by key, plus a current key that AddQuest
 * sets and MoveQuest and AbandonQuest shift one entry at a time. AddQuest and CheckQuest read the
 * Lua stack themselves; the other script methods take plain arguments. Save writes the entries in
 * key order, numbered from 0, then an entry with an empty key as terminator. Load reads them back
 * into the caller's map until that terminator, and returns false when a key is absent before it.
 */
#include "game/state/quests.h"

#include "core/log.h"
#include "core/prefs.h"
#include "game/binding/dispatch.h"
#include "game/state/savegame.h"
#include "game/binding/textlookup.h"

#include <cstring>
#include <iterator>

namespace {

void RegisterQuestset(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "AddQuest", &tQuestset::AddQuest);
  AddMethod(lua, "CompleteQuest", &tQuestset::CompleteQuest);
  AddMethod(lua, "AbandonQuest", &tQuestset::AbandonQuest);
  AddMethod(lua, "CheckQuest", &tQuestset::CheckQuest);
  AddMethod(lua, "MoveQuest", &tQuestset::MoveQuest);
}

const ScriptClassDesc kQuestsetDesc = {"tQuestset", 0, []() -> baseObj* { return new tQuestset(); }, RegisterQuestset,
                                       &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerQuestset(kQuestsetDesc);

bool IsText(lua_State* L, int index) {
  int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

str TextAt(lua_State* L, int index) { return dispatch::ReadText(L, index); }

}  // namespace

const ScriptClassDesc& tQuestset::StaticClassDesc() { return kQuestsetDesc; }

tQuestset::tQuestset() { m_classDesc = &kQuestsetDesc; }

int tQuestset::AddQuest(lua_State* L) {
  // Four arguments are needed: key at -4, title at -3, body at -2 and anim at -1. Only the top
  // three have their type checked here.
  if (lua_gettop(L) <= 3) {
    DebugPrint("Insufficient params for AddQuest()\n");
    return 0;
  }
  if (!IsText(L, -1) || !IsText(L, -2) || !IsText(L, -3)) {
    DebugPrint("AddQuest params wrong (key, text, animfile)\n");
    dfLua(L).stackdump("AddQuest");
    return 0;
  }
  str key = TextAt(L, -4);
  if (key.empty()) {
    // An empty key would end the saved quest list early and lose every quest after it.
    DebugPrint("ERROR: tQuestset::AddQuest without a key\n");
    return 0;
  }
  tQuestEntry entry;
  entry.key = key;
  // Title and body go through SceneLookupOrKey, while anim is stored exactly as given.
  entry.title = SceneLookupOrKey(TextAt(L, -3));
  entry.body = SceneLookupOrKey(TextAt(L, -2));
  entry.anim = TextAt(L, -1);
  // A key that is already present is replaced whole, so its complete flag goes back to 0.
  m_entries[key] = entry;
  m_current = key;
  return 0;
}

void tQuestset::CompleteQuest(const str& key) {
  auto it = m_entries.find(key);
  if (it == m_entries.end()) {
    DebugPrint("tQuestset::CompleteQuest(%s) failed\n", key.c_str());
    return;
  }
  it->second.complete = 1;
}

void tQuestset::AbandonQuest(const str& key) {
  // Abandoning the current quest first moves current to the entry before it, or to the one after
  // it when it is first. With a single entry, MoveQuest stays put, so current names the erased key
  // and the next MoveQuest starts from the first entry.
  if (!m_current.empty() && std::strcmp(key.c_str(), m_current.c_str()) == 0 && m_entries.count(key))
    MoveQuest(HasPredecessor() ? -1 : 1);
  m_entries.erase(key);
}

int tQuestset::CheckQuest(lua_State* L) {
  if (lua_gettop(L) == 0) {
    DebugPrint("Insufficient params for CheckQuest()\n");
    return 0;
  }
  // Only a string key is accepted. The one value returned is nil for an unknown key, otherwise
  // "complete" or "active".
  if (lua_type(L, -1) == LUA_TSTRING) {
    const tQuestEntry* entry = Find(TextAt(L, -1));
    if (!entry)
      lua_pushnil(L);
    else
      lua_pushstring(L, entry->complete ? "complete" : "active");
  } else {
    DebugPrint("CheckQuest params wrong (key)\n");
    dfLua(L).stackdump("CheckQuest");
    lua_pushnil(L);
  }
  return 1;
}

void tQuestset::MoveQuest(int n) {
  if (m_entries.empty()) {
    m_current = str();
    return;
  }
  // A current key that is not in the map lands on the first entry whatever n is. An n of 0 keeps
  // the current entry.
  auto it = m_entries.find(m_current);
  if (it == m_entries.end()) {
    it = m_entries.begin();
  } else if (n > 0) {
    if (std::next(it) != m_entries.end()) ++it;
  } else if (n < 0) {
    if (it != m_entries.begin()) --it;
  }
  m_current = it->first;
}

const tQuestEntry* tQuestset::GetAt(size_t index) const {
  if (index >= m_entries.size()) return nullptr;
  // The walk from the beginning makes this linear in index.
  return &std::next(m_entries.begin(), long(index))->second;
}

const tQuestEntry* tQuestset::Find(const str& key) const {
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : &it->second;
}

bool tQuestset::HasPredecessor() const {
  auto it = m_entries.find(m_current);
  return it != m_entries.end() && it != m_entries.begin();
}

void tQuestset::Clear() {
  m_entries.clear();
  m_current = str();
}

void tQuestset::Save(TPrefs& prefs, int slot, int user) const {
  int n = 0;
  for (const auto& [key, entry] : m_entries) {
    // The prefix has no separator before the field name: slot 2, entry 0 gives "Q:S2:I0key".
    str prefix = SaveKeyPrefix(kQuestPrefix, slot, n++);
    prefs.SetString(prefix + "key", key, user, false);
    prefs.SetString(prefix + "anim", entry.anim, user, false);
    prefs.SetString(prefix + "title", entry.title, user, false);
    prefs.SetString(prefix + "body", entry.body, user, false);
    prefs.SetInt(prefix + "complete", entry.complete ? 1 : 0, user, false);
  }
  // The terminator takes the number just past the last entry, which is 0 for an empty set.
  prefs.SetString(SaveKeyPrefix(kQuestPrefix, slot, n) + "key", str(), user, false);
}

bool tQuestset::Load(const TPrefs& prefs, int slot, int user, Entries& entries) const {
  // Entries go into the caller's map, not m_entries. On false, the map keeps whatever entries were
  // read before the break.
  for (int n = 0;; ++n) {
    str prefix = SaveKeyPrefix(kQuestPrefix, slot, n);
    str key;
    switch (ReadListKey(prefs, prefix, user, key)) {
      case tListKey::End: return true;
      case tListKey::Missing: ReportBrokenList(user, slot, "quests", n); return false;
      case tListKey::Entry: break;
    }
    tQuestEntry entry;
    entry.key = key;
    entry.anim = prefs.GetString(prefix + "anim", str(), user);
    entry.title = prefs.GetString(prefix + "title", str(), user);
    entry.body = prefs.GetString(prefix + "body", str(), user);
    entry.complete = prefs.GetInt(prefix + "complete", 0, user) != 0;
    entries[key] = entry;
  }
}
