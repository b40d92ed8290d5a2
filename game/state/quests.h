// The quests the player has been given, in key order, with the one last added or moved to.
#pragma once

#include "core/str.h"
#include "game/binding/binding.h"

#include <cstdint>
#include <map>

class TPrefs;

struct tQuestEntry {
  str key;
  str anim;
  str title;
  str body;
  uint8_t complete = 0;
};

class tQuestset : public baseObj {
 public:
  using Entries = std::map<str, tQuestEntry>;

  tQuestset();
  static const ScriptClassDesc& StaticClassDesc();

  // Script methods.
  int AddQuest(lua_State* L);
  void CompleteQuest(const str& key);
  void AbandonQuest(const str& key);
  int CheckQuest(lua_State* L);
  // One entry per call toward the end (n > 0) or the beginning (n < 0), stopping at either end.
  void MoveQuest(int n);

  size_t GetCount() const { return m_entries.size(); }
  const tQuestEntry* GetAt(size_t index) const;
  const tQuestEntry* Find(const str& key) const;
  const str& GetCurrent() const { return m_current; }
  bool HasPredecessor() const;
  void Clear();
  const Entries& GetEntries() const { return m_entries; }
  Entries& GetEntries() { return m_entries; }

  void Save(TPrefs& prefs, int slot, int user) const;
  bool Load(const TPrefs& prefs, int slot, int user, Entries& entries) const;

 private:
  Entries m_entries;
  str m_current;
};
