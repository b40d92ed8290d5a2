// Native handles on script values. A wrapper anchors its value in the state's registry under
// the wrapper's own address, so the value lives at least as long as the wrapper and the
// wrapper must never move while it anchors.
#pragma once

#include "core/str.h"
#include "core/types.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

struct TColorF {
  float r = 0, g = 0, b = 0, a = 0;
};

class TLuaObjectWrapper {
 public:
  // Anchors the value on top of the stack and pops it.
  explicit TLuaObjectWrapper(lua_State* state);
  virtual ~TLuaObjectWrapper();
  TLuaObjectWrapper(const TLuaObjectWrapper&) = delete;
  TLuaObjectWrapper& operator=(const TLuaObjectWrapper&) = delete;

  void Push() const;
  // The value's userdata pointer, null when it is no userdata; the stack is left as it was.
  void* GetUserData() const;
  lua_State* GetState() const { return m_state; }
  // For a state being closed: the registry is going, so the destructor must not touch it.
  void Detach() { m_state = nullptr; }

 protected:
  lua_State* m_state;
};

class TLuaFunction : public TLuaObjectWrapper {
 public:
  explicit TLuaFunction(lua_State* state) : TLuaObjectWrapper(state) {}

  // A protected call with no arguments and one result under "_ALERT"; the handler and the
  // result stay on the stack, so the caller restores its top. A value that is no function
  // leaves the stack alone and answers 0.
  int Call();
};

class TLuaTable : public TLuaObjectWrapper {
 public:
  explicit TLuaTable(lua_State* state) : TLuaObjectWrapper(state) {}

  // Push the entry and answer true, or push nothing and answer false when it is nil.
  bool PushField(const char* key) const;
  bool PushIndex(double index) const;

  str GetString(int index, const str& fallback) const;
  double GetNumber(int index, double fallback) const;
  double GetNumberByKey(const char* key, double fallback) const;
  // A new wrapper the caller owns, only when the entry is a table.
  TLuaTable* GetTable(const char* key) const;
  TLuaTable* GetTableAt(int index) const;
  // Entries 1 to 4 of the sub-table, each falling back to the matching component.
  TColorF GetColor(const char* key, const TColorF& fallback) const;
  TColorF GetColorAt(int index, const TColorF& fallback) const;

  // Hands the wrapper to the state's owning script, which deletes it when its call returns.
  void MakeTemporary();
};

// Copies the value at the index into a new temporary table wrapper.
TLuaTable* TableFromStack(lua_State* state, int index);

// The message a message object at the index holds; null for anything else, a foreign
// userdata included, so it is never cast blindly.
void* LuaGetObject(lua_State* state, int index);

// Temporaries of the script running on a state. A nested call takes a mark first and releases
// down to it, so the tables of calls still running stay valid.
size_t TemporaryMark(lua_State* state);
void ReleaseTemporaries(lua_State* state, size_t mark = 0);
