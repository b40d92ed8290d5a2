/*
 * Keeps one diary book's entries for scripts and for saved games. Scripts add an entry either from
 * a base label, whose numbered variants are looked up in the string table, or from a table of
 * labels. Both routes pass each piece through AppendPiece, which drops empty pieces and caps the
 * count, and store the entry with AddOrReplaceEntry, which keys entries by their key. Save writes
 * the entries as a numbered list ended by an empty key, and Load reads such a list into a vector
 * the caller passes, leaving the book itself untouched.
 */
#include "game/state/diary.h"

#include "core/log.h"
#include "core/prefs.h"
#include "core/stringtable.h"
#include "game/binding/dispatch.h"
#include "game/state/savegame.h"
#include "game/binding/textlookup.h"

#include <algorithm>
#include <cstring>

namespace {

void RegisterDiary(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "AddDiaryEntry", &tDiary::AddDiaryEntry);
  AddMethod(lua, "AddDiaryTableEntry", &tDiary::AddDiaryTableEntry);
  AddMethod(lua, "RemoveDiaryEntry", &tDiary::RemoveDiaryEntry);
}

const ScriptClassDesc kDiaryDesc = {"tDiary", 0, []() -> baseObj* { return new tDiary(); }, RegisterDiary,
                                    &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerDiary(kDiaryDesc);

// A label counts as present only when the lookup gives a non-empty text that is not the
// missing-string marker.
bool LabelPresent(const str& label) {
  str text = GlobalLookup(label);
  return !text.empty() && std::strcmp(text.c_str(), kMissingString) != 0;
}

str PieceField(int index) { return str("body") + char('0' + index); }

// Pieces past the last one a saved game can tell apart are dropped with a log line.
void AppendPiece(tDiaryEntry& entry, const str& piece) {
  if (piece.empty()) return;  // an empty piece would end the saved body early
  if (int(entry.body.size()) >= kMaxDiaryPieces) {
    DebugPrint("ERROR: diary entry [%s] keeps at most %d pieces; [%s] dropped\n", entry.key.c_str(), kMaxDiaryPieces,
               piece.c_str());
    return;
  }
  entry.body.push_back(piece);
}

}  // namespace

const ScriptClassDesc& tDiary::StaticClassDesc() { return kDiaryDesc; }

tDiary::tDiary() { m_classDesc = &kDiaryDesc; }

// A linear search that compares keys as C strings and answers the entry's position, or -1 when no
// entry has the key.
int tDiary::FindEntry(const str& key) const {
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (std::strcmp(m_entries[i].key.c_str(), key.c_str()) == 0) return int(i);
  return -1;
}

// A new key goes to the end and raises the new-entry flag; an existing key's entry is replaced in
// place, keeping its position and leaving the flag as it was.
void tDiary::AddOrReplaceEntry(const tDiaryEntry& entry) {
  int index = FindEntry(entry.key);
  if (index < 0) {
    m_entries.push_back(entry);
    m_newEntry = true;
  } else {
    m_entries[size_t(index)] = entry;
  }
}

void tDiary::Clear() {
  m_newEntry = false;
  m_entries.clear();
}

int tDiary::AddDiaryEntry(lua_State* L) {
  if (lua_gettop(L) < 3) {
    DebugPrint("ERROR: tDiary[%s]::AddDiaryEntry needs a key, a title and a body label\n", m_bookName.c_str());
    return 0;
  }
  tDiaryEntry entry;
  // The last three stack values are read as key, title and base label, so any extra leading
  // arguments are ignored.
  entry.key = dispatch::ReadText(L, -3);
  entry.title = dispatch::ReadText(L, -2);
  str base = dispatch::ReadText(L, -1);
  if (entry.key.empty()) {
    // An empty key would end the saved book early and lose every entry after it.
    DebugPrint("ERROR: tDiary[%s]::AddDiaryEntry without a key\n", m_bookName.c_str());
    return 0;
  }
  if (LabelPresent(base)) {
    DebugPrint("BASE BODY [%s]\n", base.c_str());
    AppendPiece(entry, base);
  }
  // A missing base_0 is skipped, but any later gap stops the search. For base "d" with d, d_1 and
  // d_2 present and d_0 and d_3 missing, the pieces are d, d_1, d_2. Pieces are labels, not
  // looked-up texts.
  for (int i = 0; i < kDiaryNumberedBodies; ++i) {
    str label = str::Format("%s_%d", base.c_str(), i);
    if (!LabelPresent(label)) {
      if (i == 0) continue;
      break;
    }
    DebugPrint("AUTOADDING [%s] as diary entry\n", label.c_str());
    AppendPiece(entry, label);
  }
  AddOrReplaceEntry(entry);
  return 0;
}

int tDiary::AddDiaryTableEntry(lua_State* L) {
  if (!lua_istable(L, -1)) {
    DebugPrint("Need a table\n");
    return 0;
  }
  // The table is copied to the top of the stack before the dfLuaTable is built over the state.
  lua_pushvalue(L, -1);
  dfLua lua(L);
  dfLuaTable table(lua, "diary table entry");
  tDiaryEntry entry;
  entry.key = table.GetStringAt(1);
  entry.title = table.GetStringAt(2);
  if (entry.key.empty()) {
    DebugPrint("ERROR: tDiary[%s]::AddDiaryTableEntry without a key\n", m_bookName.c_str());
    return 0;
  }
  // Index 1 is the key and index 2 the title; pieces are read from index 3 up to the first missing
  // index.
  for (int i = 3; table.HasIndex(i); ++i) AppendPiece(entry, table.GetStringAt(i));
  AddOrReplaceEntry(entry);
  return 0;
}

void tDiary::RemoveDiaryEntry(const str& title) {
  // Removal matches titles, not keys, and drops every entry with that title.
  m_entries.erase(
      std::remove_if(m_entries.begin(), m_entries.end(),
                     [&](const tDiaryEntry& e) { return std::strcmp(e.title.c_str(), title.c_str()) == 0; }),
      m_entries.end());
}

void tDiary::Save(TPrefs& prefs, int slot, int user) const {
  int n = 0;
  for (const tDiaryEntry& entry : m_entries) {
    // Entries are numbered from 0 in book order, under this slot and this book's name.
    str prefix = SaveKeyPrefix(kDiaryPrefix, slot, n++, m_bookName.c_str());
    prefs.SetString(prefix + "key", entry.key, user, false);
    prefs.SetString(prefix + "title", entry.title, user, false);
    prefs.SetInt(prefix + "bodycount", entry.bodycount, user, false);
    int pieces = std::min(int(entry.body.size()), kMaxDiaryPieces);
    for (int j = 0; j < pieces; ++j) prefs.SetString(prefix + PieceField(j), entry.body[size_t(j)], user, false);
    // An older, longer entry of this number may have left a piece right after ours.
    prefs.SetString(prefix + PieceField(pieces), str(), user, false);
  }
  // The empty key after the last entry marks the list's end, where Load stops.
  prefs.SetString(SaveKeyPrefix(kDiaryPrefix, slot, n, m_bookName.c_str()) + "key", str(), user, false);
}

bool tDiary::Load(const TPrefs& prefs, int slot, int user, Entries& entries) const {
  // Loops until ReadListKey reports the end marker, which answers true, or a missing key, which is
  // reported and answers false. Entries go into `entries`, not into the book.
  for (int n = 0;; ++n) {
    str prefix = SaveKeyPrefix(kDiaryPrefix, slot, n, m_bookName.c_str());
    tDiaryEntry entry;
    switch (ReadListKey(prefs, prefix, user, entry.key)) {
      case tListKey::End: return true;
      case tListKey::Missing: ReportBrokenList(user, slot, m_bookName.c_str(), n); return false;
      case tListKey::Entry: break;
    }
    entry.title = prefs.GetString(prefix + "title", str(), user);
    // The unfolded count never passes the pieces an entry can hold; a damaged save says more.
    const int bodycount = prefs.GetInt(prefix + "bodycount", 0, user);
    entry.bodycount = std::clamp(bodycount, 0, kMaxDiaryPieces);
    if (entry.bodycount != bodycount)
      DebugPrint("ERROR: tDiary::Load: bodycount %d of [%s] out of range, read as %d\n", bodycount, entry.key.c_str(),
                 entry.bodycount);
    // A non-empty bare "body" field becomes the first piece; body0, body1 and so on follow up to
    // the first empty one, with the total held to kMaxDiaryPieces.
    str first = prefs.GetString(prefix + "body", str(), user);
    if (!first.empty()) entry.body.push_back(first);
    for (int j = 0; j < kMaxDiaryPieces && int(entry.body.size()) < kMaxDiaryPieces; ++j) {
      str piece = prefs.GetString(prefix + PieceField(j), str(), user);
      if (piece.empty()) break;
      entry.body.push_back(piece);
    }
    entries.push_back(entry);
  }
}
