// How game objects reach scripts. Every object a script sees is a table whose "this" names a
// baseObj; its methods live in per-class method tables reached through the global "vtable", and
// each method is a native closure over a member-function pointer (see game/dispatch.h).
//
// A "this" is only believed when it names a live object of the method's class or one derived
// from it: a table kept after its object died, or one of another class, takes the "no this" path
// instead of running a member on foreign memory.
#pragma once

#include "core/str.h"
#include "script/lua.h"

#include <cstdint>
#include <vector>

class baseObj;
class dfLuaTable;

// The process-wide counter of wrappers starts here and only grows.
constexpr int kFirstLuaObjSerial = 14540544;

// A view of one script state (or one of its coroutine threads).
class dfLua {
 public:
  dfLua() = default;
  explicit dfLua(lua_State* L, bool owns = false) : m_L(L), m_owns(owns) {}
  ~dfLua() { close(); }
  dfLua(const dfLua&) = delete;
  dfLua& operator=(const dfLua&) = delete;

  lua_State* state() const { return m_L; }
  bool owns() const { return m_owns; }

  void open();
  void attach(lua_State* L, bool owns);
  // Objects bound into an owned state lose their tables before the state goes.
  void close();
  void openlibs();
  lua_State* newthread();
  int loadbuffer(const char* buffer, size_t size, const char* chunkName);
  int gettop() const;
  bool istable(int index = -1) const;
  void getfield(int index, const char* name);
  void setfield(int index, const char* name);
  void pushint(int n);
  void getglobal(const char* name);
  int toint(int index) const;
  // Leaves the class's method table on the stack.
  void newclass(const char* name, const char* base);
  // Leaves the new object table on the stack.
  void newcobject(const char* className, baseObj* object);
  int stackdump(const char* label);
  void reporterror(const char* message, const char* detail);

 private:
  lua_State* m_L = nullptr;
  bool m_owns = false;
};

// A value anchored in its state's registry under this wrapper's address.
class dfLuaObj {
 public:
  // Takes the value on top of the stack.
  dfLuaObj(dfLua& dfL, const char* name);
  virtual ~dfLuaObj();
  dfLuaObj(const dfLuaObj&) = delete;
  dfLuaObj& operator=(const dfLuaObj&) = delete;

  int serial() const { return m_serial; }
  const char* name() const { return m_name; }
  lua_State* state() const { return m_L; }

  void Push();
  void Push(dfLua& other);
  void SetInt(const char* name, int n);
  void SetNil(const char* name);
  void SetObj(const char* name, dfLuaObj& other);
  bool HasField(const char* name);
  bool HasIndex(int i);
  void PushField(const char* name);
  void PushIndex(int i);
  dfLuaObj* GetObj(const char* name);
  dfLuaTable* GetTable(const char* name);
  int GetInt(const char* name);
  float GetFloat(const char* name);
  float GetFloatAt(int i);
  str GetString(const char* name);
  str GetStringAt(int i);

 private:
  int m_serial;
  const char* m_name;
  lua_State* m_L;
};

class dfLuaTable : public dfLuaObj {
 public:
  using dfLuaObj::dfLuaObj;
};

struct ScriptClassDesc {
  const char* name;
  int reserved;
  baseObj* (*creator)();
  void (*registration)(dfLua& lua);
  const ScriptClassDesc* base;
};

class baseObj {
 public:
  baseObj();
  virtual ~baseObj();
  baseObj(const baseObj&) = delete;
  baseObj& operator=(const baseObj&) = delete;

  static const ScriptClassDesc& StaticClassDesc();
  // Whether the object's class is the given one or derives from it.
  bool IsA(const ScriptClassDesc* desc) const;

  // The first state's wrapper; null when unbound.
  dfLuaObj* GetLuaObj() const { return m_luaObjs.empty() ? nullptr : m_luaObjs.front(); }
  // The wrapper of the state that L belongs to (any of its threads); null when unbound there.
  dfLuaObj* GetLuaObj(lua_State* L) const;
  // One table per state; binding twice into one state is an assertion.
  void CreateLuaObj(dfLua& lua);
  void SetLuaObj(dfLuaObj* wrapper);
  // Every state's table loses its "this".
  void ReleaseLuaObj();
  // Only the table of the state that L belongs to.
  void ReleaseLuaObj(lua_State* L);

 protected:
  const ScriptClassDesc* m_classDesc;

 private:
  friend class dfLua;
  std::vector<dfLuaObj*> m_luaObjs;
};

// Everything bound into a state that someone else closes: objects made by its "Factory" are
// deleted and every other object loses that state's table.
void ReleaseStateObjects(lua_State* L);

// Whether two states (or coroutine threads) live in one script state. Only then may a value move
// between their stacks: a table moved into another state is freed by its own state's collector
// while the other still points at it.
bool SameScriptState(lua_State* a, lua_State* b);
// What tells a script state apart from others; shared by all its threads.
const void* ScriptStateIdentity(lua_State* L);

// The live object "this" names, when it is a bound-or-not live baseObj of the class or a derived
// one; null otherwise.
baseObj* FindLiveObject(const void* pointer, const ScriptClassDesc* desc);

// Static initialisers add classes; the order only matters to FindScriptClass's first match.
struct ScriptClassRegistrar {
  explicit ScriptClassRegistrar(const ScriptClassDesc& desc);
};
std::vector<const ScriptClassDesc*>& ScriptClassRegistry();
const ScriptClassDesc* FindScriptClass(const char* name);
void RegisterScriptClasses(dfLua& lua);

// The error report shown to the player. Until the in-game screen installs its own, the report
// only goes to the log as "GLOBAL LUA ERROR:<title>:<text>".
using GlobalLuaErrorFn = void (*)(const char* title, const char* text);
void SetGlobalLuaErrorHook(GlobalLuaErrorFn fn);
void GlobalLuaError(const char* title, const char* text);
