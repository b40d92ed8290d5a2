/*
 * Wraps script values in native objects anchored in the state's registry, and gives each state a
 * list of temporary table wrappers. The list lives in a registry userdata whose collector, run
 * when the state closes, detaches and deletes what remains; while the state runs, a caller takes a
 * mark and ReleaseTemporaries deletes the wrappers made since. Table readers push an entry,
 * convert it with a fallback and pop it again, so the stack ends as it began.
 */
#include "windows/luaobject.h"

#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "windows/luamessage.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The registry key of a state's temporaries list: an address scripts cannot produce.
const char g_temporariesKey = 0;

using TTemporaries = std::vector<TLuaObjectWrapper*>;

int CollectTemporaries(lua_State* L) {
  // Run by the collector of the list's box; a box that never got its list reads null.
  auto* list = *static_cast<TTemporaries**>(lua_touserdata(L, 1));
  if (!list) return 0;
  // The state is closing: its registry must not be written any more.
  for (TLuaObjectWrapper* wrapper : *list) {
    wrapper->Detach();
    delete wrapper;
  }
  delete list;
  return 0;
}

// The list for the state, made on first use when create is set; null otherwise.
TTemporaries* Temporaries(lua_State* L, bool create) {
  lua_pushlightuserdata(L, const_cast<char*>(&g_temporariesKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  TTemporaries* list = lua_isuserdata(L, -1) ? *static_cast<TTemporaries**>(lua_touserdata(L, -1)) : nullptr;
  lua_pop(L, 1);
  if (list || !create) return list;
  // The box gets its collector before it holds the list, then is stored under the key address;
  // lua_insert puts the key beneath the box for rawset.
  auto** box = static_cast<TTemporaries**>(lua_newuserdata(L, sizeof(TTemporaries*)));
  *box = nullptr;
  lua_newtable(L);
  lua_pushstring(L, "__gc");
  lua_pushcfunction(L, CollectTemporaries);
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  *box = list = new TTemporaries;
  lua_pushlightuserdata(L, const_cast<char*>(&g_temporariesKey));
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return list;
}

double ToNumberOr(lua_State* L, double fallback) {
  const double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : fallback;
  lua_pop(L, 1);
  return value;
}

TColorF ColorFrom(TLuaTable* table, const TColorF& fallback) {
  if (!table) return fallback;
  TColorF color;
  color.r = static_cast<float>(table->GetNumber(1, fallback.r));
  color.g = static_cast<float>(table->GetNumber(2, fallback.g));
  color.b = static_cast<float>(table->GetNumber(3, fallback.b));
  color.a = static_cast<float>(table->GetNumber(4, fallback.a));
  // The sub-table wrapper from GetTable or GetTableAt is owned here and deleted once read.
  delete table;
  return color;
}

}  // namespace

TLuaObjectWrapper::TLuaObjectWrapper(lua_State* state) : m_state(state) {
  // Sets registry[this] to the value: the key is pushed, slid under the value, and settable pops
  // both.
  lua_pushlightuserdata(m_state, this);
  lua_insert(m_state, -2);
  lua_settable(m_state, LUA_REGISTRYINDEX);
}

TLuaObjectWrapper::~TLuaObjectWrapper() {
  if (!m_state) return;
  lua_pushlightuserdata(m_state, this);
  lua_pushnil(m_state);
  lua_settable(m_state, LUA_REGISTRYINDEX);
}

void TLuaObjectWrapper::Push() const {
  lua_pushlightuserdata(m_state, const_cast<TLuaObjectWrapper*>(this));
  lua_gettable(m_state, LUA_REGISTRYINDEX);
}

void* TLuaObjectWrapper::GetUserData() const {
  Push();
  void* pointer = lua_touserdata(m_state, -1);
  lua_pop(m_state, 1);
  return pointer;
}

int TLuaFunction::Call() {
  Push();
  if (!lua_isfunction(m_state, -1)) {
    lua_pop(m_state, 1);
    return 0;
  }
  lua_pushstring(m_state, "_ALERT");
  lua_gettable(m_state, LUA_GLOBALSINDEX);
  // The handler goes to stack slot 1, the error-function index passed to lua_pcall.
  lua_insert(m_state, 1);
  int code = 0;
  bool spent = false;
  {
    const tScriptBudget budget(m_state);
    code = lua_pcall(m_state, 0, 1, 1);
    // Spent is read while the budget still exists.
    spent = code != 0 && budget.Spent();
  }
  // Shown once the budget is gone: the dialog runs scripts of its own.
  if (spent) ReportScriptBudget("script execute");
  return code;
}

bool TLuaTable::PushField(const char* key) const {
  Push();
  lua_pushstring(m_state, key);
  lua_gettable(m_state, -2);
  // Only the entry stays: the table beneath it is removed, and a nil entry is popped as well.
  lua_remove(m_state, -2);
  if (!lua_isnil(m_state, -1)) return true;
  lua_pop(m_state, 1);
  return false;
}

bool TLuaTable::PushIndex(double index) const {
  Push();
  lua_pushnumber(m_state, index);
  lua_gettable(m_state, -2);
  lua_remove(m_state, -2);
  if (!lua_isnil(m_state, -1)) return true;
  lua_pop(m_state, 1);
  return false;
}

str TLuaTable::GetString(int index, const str& fallback) const {
  if (!PushIndex(index)) return fallback;
  // lua_isstring also accepts numbers, which lua_tostring converts; other types give the fallback.
  str value = lua_isstring(m_state, -1) ? str(lua_tostring(m_state, -1)) : fallback;
  lua_pop(m_state, 1);
  return value;
}

double TLuaTable::GetNumber(int index, double fallback) const {
  if (!PushIndex(index)) return fallback;
  return ToNumberOr(m_state, fallback);
}

double TLuaTable::GetNumberByKey(const char* key, double fallback) const {
  if (!PushField(key)) return fallback;
  return ToNumberOr(m_state, fallback);
}

TLuaTable* TLuaTable::GetTable(const char* key) const {
  if (!PushField(key)) return nullptr;
  if (!lua_istable(m_state, -1)) {
    lua_pop(m_state, 1);
    return nullptr;
  }
  // The table still on the stack is anchored and popped by the new wrapper.
  return new TLuaTable(m_state);
}

TLuaTable* TLuaTable::GetTableAt(int index) const {
  if (!PushIndex(index)) return nullptr;
  if (!lua_istable(m_state, -1)) {
    lua_pop(m_state, 1);
    return nullptr;
  }
  return new TLuaTable(m_state);
}

TColorF TLuaTable::GetColor(const char* key, const TColorF& fallback) const {
  return ColorFrom(GetTable(key), fallback);
}

TColorF TLuaTable::GetColorAt(int index, const TColorF& fallback) const {
  return ColorFrom(GetTableAt(index), fallback);
}

void TLuaTable::MakeTemporary() { Temporaries(m_state, true)->push_back(this); }

TLuaTable* TableFromStack(lua_State* state, int index) {
  // The wrapper pops this copy, so the value at the index stays where it was.
  lua_pushvalue(state, index);
  auto* table = new TLuaTable(state);
  table->MakeTemporary();
  return table;
}

size_t TemporaryMark(lua_State* state) {
  TTemporaries* list = Temporaries(state, false);
  // A state that never made a temporary reports mark 0.
  return list ? list->size() : 0;
}

void ReleaseTemporaries(lua_State* state, size_t mark) {
  TTemporaries* list = Temporaries(state, false);
  if (!list) return;
  // Newest first: with five temporaries and mark 2, three are deleted.
  while (list->size() > mark) {
    TLuaObjectWrapper* wrapper = list->back();
    list->pop_back();
    delete wrapper;
  }
}

void* LuaGetObject(lua_State* state, int index) {
  if (lua_type(state, index) != LUA_TUSERDATA || !lua_getmetatable(state, index)) return nullptr;
  lua_pushstring(state, kMessageMetatableName);
  lua_rawget(state, LUA_REGISTRYINDEX);
  // lua_getmetatable pushes the metatable only on success, so here exactly two values are popped.
  const bool isMessage = lua_rawequal(state, -1, -2) != 0;
  lua_pop(state, 2);
  return isMessage ? *static_cast<void**>(lua_touserdata(state, index)) : nullptr;
}
