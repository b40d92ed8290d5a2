// One diary book: entries in the order they were added, each a key, a title label and the
// string-table labels of its body pieces.
#pragma once

#include "core/str.h"
#include "game/binding/binding.h"

#include <vector>

class TPrefs;

// Body labels tried after the base label: base_0 .. base_19.
constexpr int kDiaryNumberedBodies = 20;
// A saved piece's field is "body" plus the character 48 + its index; past this many pieces the
// character would wrap round and the field would read as the bare "body".
constexpr int kMaxDiaryPieces = 208;

struct tDiaryEntry {
  str key;
  str title;
  std::vector<str> body;
  int bodycount = 0;
};

class tDiary : public baseObj {
 public:
  using Entries = std::vector<tDiaryEntry>;

  tDiary();
  static const ScriptClassDesc& StaticClassDesc();

  void SetBookName(const str& name) { m_bookName = name; }
  const str& GetBookName() const { return m_bookName; }

  int FindEntry(const str& key) const;
  void AddOrReplaceEntry(const tDiaryEntry& entry);
  void Clear();
  bool HasNewEntry() const { return m_newEntry; }
  void ClearNewEntry() { m_newEntry = false; }
  const Entries& GetEntries() const { return m_entries; }
  Entries& GetEntries() { return m_entries; }

  // Script methods.
  int AddDiaryEntry(lua_State* L);
  int AddDiaryTableEntry(lua_State* L);
  void RemoveDiaryEntry(const str& title);

  void Save(TPrefs& prefs, int slot, int user) const;
  bool Load(const TPrefs& prefs, int slot, int user, Entries& entries) const;

 private:
  Entries m_entries;
  bool m_newEntry = false;
  str m_bookName;
};
