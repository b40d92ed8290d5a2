// The read-only view of a script table that describes a window. Every getter looks its key up
// in the style, then in the global "gCurrentDefaultStyle" and that style's "parent" chain, and
// leaves the script stack as it found it.
#pragma once

#include "core/str.h"
#include "windows/luaobject.h"

struct lua_State;

// A default-style chain longer than this answers "not found": appending the current default
// style to itself makes a cycle, and a missing key must not hang the game.
inline constexpr int kMaxStyleParentSteps = 256;

inline constexpr const char* kDefaultStyleGlobal = "gCurrentDefaultStyle";

class TWindowStyle {
 public:
  // The style reads the table; it does not own it.
  explicit TWindowStyle(TLuaTable* table) : m_table(table) {}
  virtual ~TWindowStyle() = default;

  // Numbers and numeric text; 0 for any other value found.
  double GetNumber(const char* key, double fallback) const;
  // Truncated toward zero, saturating at the 32-bit limits; NaN reads 0.
  int GetInt(const char* key, int fallback) const;
  // Text and numbers; empty for any other value found.
  str GetString(const char* key, const str& fallback) const;
  // Entries 1 to 4 of a table, a missing one 0; a value that is no table gives zeros.
  TColorF GetColor(const char* key, const TColorF& fallback) const;
  bool GetBool(const char* key, bool fallback) const;
  // New wrappers the caller owns; null when the key is absent.
  TLuaTable* GetTable(const char* key) const;
  TLuaFunction* GetFunction(const char* key) const;

 private:
  // Pushes the value and answers true, or pushes nothing when the key is not found.
  bool PushValue(const char* key) const;

  TLuaTable* m_table;
};

// Converts the value on top of the stack to a flag and pops it; text and other types are false
// with a log line.
bool PopBool(lua_State* state);
