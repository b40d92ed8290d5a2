/*
 * Binds native objects to Lua states. dfLua wraps a state, either owning it or not. dfLuaObj keeps
 * one Lua value in the registry, keyed by the wrapper's own address. A baseObj keeps one wrapper
 * per state and is listed in a live set, so a pointer coming from a script is used only if it
 * names a live object of the right class. The class registry builds, for each class, a metatable
 * under the global "vtable" and adds a global Factory for scripts. Closing an owned state deletes
 * the objects Factory made in it and drops every binding into it. The dispatch readers turn script
 * tables into colors, rectangles, vectors and objects.
 */
#include "game/binding/binding.h"

#include "game/binding/dispatch.h"

#include "core/errortext.h"
#include "core/log.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

namespace {

// Each dfLuaObj takes the next serial, counting up from kFirstLuaObjSerial.
int g_nextSerial = kFirstLuaObjSerial;

// Every baseObj alive right now; what a "this" from a script is checked against. Never
// destroyed: scenes left standing at exit are torn down by static destructors that may run after
// this file's, and their teardown both drops objects and may make the first sound director.
std::unordered_set<const baseObj*>& LiveObjects() {
  static auto* live = new std::unordered_set<const baseObj*>;
  return *live;
}

// The registry table tells states apart; every coroutine thread of a state shares it.
const void* StateIdentity(lua_State* L) { return L ? lua_topointer(L, LUA_REGISTRYINDEX) : nullptr; }

// "Factory" objects belong to the state that made them and go with it, also when that state is
// a room's closed by a static destructor at exit: never destroyed, like the live list.
std::map<const void*, std::vector<baseObj*>>& FactoryObjects() {
  static auto* owned = new std::map<const void*, std::vector<baseObj*>>;
  return *owned;
}

GlobalLuaErrorFn g_globalLuaError = nullptr;

// Shifts a relative index one deeper because the caller has just pushed a key. Pseudo-indices are
// kept as they are. For example, in getfield(-1, name) the table is at -2 once the name is pushed.
int AdjustIndex(int index) { return index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index; }

// The class name is taken from the stack top; a number is accepted and turned into its text.
// Returns the new object's table, or no results (which the script sees as nil) for an unknown
// class or one with no creator.
int lf_Factory(lua_State* L) {
  dfLua lua(L);
  int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    const char* name = lua_tostring(L, -1);
    const ScriptClassDesc* desc = FindScriptClass(name);
    // A class without a creator is one scripts may not make.
    if (desc && desc->creator) {
      baseObj* object = desc->creator();
      object->CreateLuaObj(lua);
      // Recorded under the state's identity, so ReleaseStateObjects deletes the object when that
      // state closes.
      FactoryObjects()[StateIdentity(L)].push_back(object);
      object->GetLuaObj(L)->Push(lua);
      return 1;
    }
    DebugPrint("lf_Factory called with bad string[%s]\n", name);
  } else {
    DebugPrint("lf_Factory called without string\n");
  }
  lua.stackdump("lf_Factory");
  return 0;
}

// The root class. It has no registration work, and its registrar adds it to the registry during
// static initialization.
const ScriptClassDesc kBaseObjDesc = {"baseObj", 0, [] { return new baseObj(); }, [](dfLua&) {}, nullptr};
ScriptClassRegistrar g_registerBaseObj(kBaseObjDesc);

}  // namespace

// ---- dfLua

void dfLua::open() { attach(lua_open(), true); }

void dfLua::attach(lua_State* L, bool owns) {
  // Any state owned before is closed first.
  close();
  m_L = L;
  m_owns = owns;
}

// Factory objects are taken out of the map before they are deleted; each destructor releases all
// of that object's bindings. Then every remaining live object drops its binding to this state.
void ReleaseStateObjects(lua_State* L) {
  const void* identity = StateIdentity(L);
  auto factory = FactoryObjects().find(identity);
  if (factory != FactoryObjects().end()) {
    std::vector<baseObj*> objects = std::move(factory->second);
    FactoryObjects().erase(factory);
    for (baseObj* object : objects) delete object;
  }
  std::vector<const baseObj*> live(LiveObjects().begin(), LiveObjects().end());
  for (const baseObj* object : live) const_cast<baseObj*>(object)->ReleaseLuaObj(L);
}

void dfLua::close() {
  if (m_L && m_owns) {
    // Bindings are released before lua_close because each wrapper's destructor writes to the
    // state's registry.
    ReleaseStateObjects(m_L);
    lua_close(m_L);
  }
  m_L = nullptr;
  m_owns = false;
}

void dfLua::openlibs() {
  // Each opener takes its library's name as its one argument; "os" is the io opener again.
  static const struct {
    lua_CFunction open;
    const char* name;
  } kLibs[] = {{luaopen_base, ""},         {luaopen_table, "table"}, {luaopen_io, "io"},      {luaopen_io, "os"},
               {luaopen_string, "string"}, {luaopen_math, "math"},   {luaopen_debug, "debug"}};
  for (const auto& lib : kLibs) {
    lua_pushcfunction(m_L, lib.open);
    lua_pushstring(m_L, lib.name);
    // An unprotected call, so an error in an opener is not caught here.
    lua_call(m_L, 1, 0);
  }
}

lua_State* dfLua::newthread() { return lua_newthread(m_L); }

int dfLua::loadbuffer(const char* buffer, size_t size, const char* chunkName) {
  return luaL_loadbuffer(m_L, buffer, size, chunkName);
}

int dfLua::gettop() const { return lua_gettop(m_L); }

bool dfLua::istable(int index) const { return lua_istable(m_L, index); }

void dfLua::getfield(int index, const char* name) {
  lua_pushstring(m_L, name);
  // The index is adjusted for the name just pushed, and the lookup may run metamethods.
  lua_gettable(m_L, AdjustIndex(index));
}

void dfLua::setfield(int index, const char* name) {
  lua_pushstring(m_L, name);
  // The value must be on top. The name is slid under it, and settable pops both, so the table
  // index is one deeper than the caller gave.
  lua_insert(m_L, -2);
  lua_settable(m_L, AdjustIndex(index));
}

void dfLua::pushint(int n) { lua_pushnumber(m_L, n); }

void dfLua::getglobal(const char* name) { getfield(LUA_GLOBALSINDEX, name); }

const void* ScriptStateIdentity(lua_State* L) { return StateIdentity(L); }

bool SameScriptState(lua_State* a, lua_State* b) { return a && b && StateIdentity(a) == StateIdentity(b); }

// Booleans give 1 or 0, and anything lua_isnumber rejects gives 0. Numbers are truncated toward
// zero: -2.7 gives -2, and 3e9 saturates to INT32_MAX.
int dfLua::toint(int index) const {
  if (lua_type(m_L, index) == LUA_TBOOLEAN) return lua_toboolean(m_L, index) ? 1 : 0;
  if (!lua_isnumber(m_L, index)) return 0;
  double n = lua_tonumber(m_L, index);
  // Out-of-range numbers would be undefined to convert; they saturate instead.
  if (!(n == n)) return 0;
  if (n >= 2147483647.0) return INT32_MAX;
  if (n <= -2147483648.0) return INT32_MIN;
  return int(n);
}

// Leaves the class's method table T on top. vtable[name] is its metatable M, with M.__index = T,
// so instances look up methods in T. A class that already exists returns its existing T.
void dfLua::newclass(const char* name, const char* base) {
  getglobal("vtable");
  // The "vtable" global is made the first time any class is declared.
  if (lua_isnil(m_L, -1)) {
    lua_pop(m_L, 1);
    lua_newtable(m_L);
    lua_pushvalue(m_L, -1);
    setfield(LUA_GLOBALSINDEX, "vtable");
  }
  getfield(-1, name);
  if (lua_istable(m_L, -1)) {
    getfield(-1, "__index");
    if (!lua_istable(m_L, -1)) {
      DebugPrint("Failed to get __index of mtable for %s\n", name);
      MG_ASSERT(false);
    }
    lua_remove(m_L, -2);  // M
  } else {
    lua_pop(m_L, 1);
    lua_newtable(m_L);  // M
    lua_pushvalue(m_L, -1);
    // At this point -3 is vtable, so vtable[name] = M.
    setfield(-3, name);
    lua_newtable(m_L);  // T
    lua_pushvalue(m_L, -1);
    setfield(-3, "__index");
    lua_remove(m_L, -2);  // M
  }
  lua_remove(m_L, -2);  // vtable
  // The base class is made first if needed, and T's metatable becomes the base's M, so names
  // missing in T are looked up in the base's T.
  if (base && *base) {
    newclass(base, nullptr);
    lua_pop(m_L, 1);
    getglobal("vtable");
    getfield(-1, base);
    lua_remove(m_L, -2);
    if (!lua_isnil(m_L, -1)) {
      lua_setmetatable(m_L, -2);
    } else {
      lua_pop(m_L, 1);
      DebugPrint("Failed to find parent vtable [%s]\n", base);
    }
  }
}

// Pushes a new table whose metatable is vtable[className], with "this" holding the object's
// address as light userdata.
void dfLua::newcobject(const char* className, baseObj* object) {
  lua_newtable(m_L);
  getglobal("vtable");
  if (lua_istable(m_L, -1)) {
    getfield(-1, className);
    lua_remove(m_L, -2);
  }
  if (lua_istable(m_L, -1)) {
    lua_setmetatable(m_L, -2);
    lua_pushlightuserdata(m_L, object);
    setfield(-2, "this");
  } else {
    lua_pop(m_L, 1);
    DebugPrint("Failed to newcobject(%s)\n", className);
    MG_ASSERT(false);
  }
}

// Logs each slot: strings and numbers by value, everything else by address. Returns the stack
// depth.
int dfLua::stackdump(const char* label) {
  int top = lua_gettop(m_L);
  DebugPrint("dfLua[%p:%p]::stackdump(%s) STACK = %d\n", (void*)this, (void*)m_L, label, top);
  for (int i = 1; i <= top; ++i) {
    int type = lua_type(m_L, i);
    const char* typeName = lua_typename(m_L, type);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
      // A copy, so a number slot is not turned into a string behind the caller's back.
      lua_pushvalue(m_L, i);
      DebugPrint("\t#%d = %s : %s\n", i, typeName, lua_tostring(m_L, -1));
      lua_pop(m_L, 1);
    } else {
      DebugPrint("\t#%d = %s : %p\n", i, typeName, lua_topointer(m_L, i));
    }
  }
  return top;
}

void dfLua::reporterror(const char* message, const char* detail) {
  str location;
  lua_Debug ar;
  // Level 1 is the function that called the running native function, that is, the script's caller.
  if (!lua_getstack(m_L, 1, &ar)) {
    DebugPrint("lua_getstack failed\n");
  } else if (!lua_getinfo(m_L, "nSl", &ar)) {
    DebugPrint("lua_getinfo failed\n");
  } else {
    location = str::Format("File %s\nLine %d", ar.source ? ar.source : "", ar.currentline);
  }
  // Without debug information the location is empty and the text ends with a bare newline.
  str text = str(detail) + "\n" + location;
  GlobalLuaError(message, text.c_str());
}

// ---- dfLuaObj

dfLuaObj::dfLuaObj(dfLua& dfL, const char* name) : m_serial(g_nextSerial++), m_name(name), m_L(dfL.state()) {
  // Takes the value on top of the stack and stores registry[this] = value, popping it. The caller
  // must have pushed that value first.
  MG_ASSERT(dfL.gettop() >= 1);
  // Nothing to take: the wrapper holds nil rather than moving what lies below the stack.
  if (dfL.gettop() < 1) lua_pushnil(m_L);
  lua_pushlightuserdata(m_L, this);
  lua_insert(m_L, -2);
  // The key was pushed and then slid under the value, so settable pops both.
  lua_settable(m_L, LUA_REGISTRYINDEX);
}

dfLuaObj::~dfLuaObj() {
  // Clears the registry entry so the value can be collected. The state must still be open.
  lua_pushlightuserdata(m_L, this);
  lua_pushnil(m_L);
  lua_settable(m_L, LUA_REGISTRYINDEX);
}

void dfLuaObj::Push() {
  lua_pushlightuserdata(m_L, this);
  lua_gettable(m_L, LUA_REGISTRYINDEX);
}

// Reads by the same key from the other state's registry, which finds the value only when the two
// share a registry.
void dfLuaObj::Push(dfLua& other) {
  lua_State* to = other.state();
  lua_pushlightuserdata(to, this);
  lua_gettable(to, LUA_REGISTRYINDEX);
}

void dfLuaObj::SetInt(const char* name, int n) {
  Push();
  lua_pushstring(m_L, name);
  lua_pushnumber(m_L, n);
  lua_settable(m_L, -3);
  lua_pop(m_L, 1);
}

void dfLuaObj::SetNil(const char* name) {
  Push();
  lua_pushstring(m_L, name);
  lua_pushnil(m_L);
  lua_settable(m_L, -3);
  lua_pop(m_L, 1);
}

void dfLuaObj::SetObj(const char* name, dfLuaObj& other) {
  Push();
  lua_pushstring(m_L, name);
  // The same thread pushes directly. Another thread of the same state pushes there and moves the
  // value across. A different state stores nil.
  if (other.m_L == m_L) {
    other.Push();
  } else if (SameScriptState(other.m_L, m_L)) {
    other.Push();
    lua_xmove(other.m_L, m_L, 1);
  } else {
    DebugPrint("ERROR: dfLuaObj::SetObj(%s): the object lives in another script state\n", name);
    lua_pushnil(m_L);
  }
  lua_settable(m_L, -3);
  lua_pop(m_L, 1);
}

bool dfLuaObj::HasField(const char* name) {
  PushField(name);
  // False both for a nil field and when the wrapped value is not a table.
  bool has = !lua_isnil(m_L, -1);
  lua_pop(m_L, 1);
  return has;
}

bool dfLuaObj::HasIndex(int i) {
  PushIndex(i);
  bool has = !lua_isnil(m_L, -1);
  lua_pop(m_L, 1);
  return has;
}

void dfLuaObj::PushField(const char* name) {
  Push();
  // Indexing a non-table would raise a script error out of native code.
  if (!lua_istable(m_L, -1)) {
    lua_pop(m_L, 1);
    lua_pushnil(m_L);
    return;
  }
  lua_pushstring(m_L, name);
  lua_gettable(m_L, -2);
  lua_remove(m_L, -2);
}

void dfLuaObj::PushIndex(int i) {
  Push();
  if (!lua_istable(m_L, -1)) {
    lua_pop(m_L, 1);
    lua_pushnil(m_L);
    return;
  }
  lua_pushnumber(m_L, i);
  lua_gettable(m_L, -2);
  lua_remove(m_L, -2);
}

// Returns a new wrapper, even around nil; the caller owns it and must delete it.
dfLuaObj* dfLuaObj::GetObj(const char* name) {
  PushField(name);
  dfLua lua(m_L);
  return new dfLuaObj(lua, name);
}

// Null when the field is not a table, with the stack left as it was.
dfLuaTable* dfLuaObj::GetTable(const char* name) {
  PushField(name);
  if (!lua_istable(m_L, -1)) {
    lua_pop(m_L, 1);
    return nullptr;
  }
  dfLua lua(m_L);
  return new dfLuaTable(lua, name);
}

int dfLuaObj::GetInt(const char* name) {
  PushField(name);
  int n = dfLua(m_L).toint(-1);
  lua_pop(m_L, 1);
  return n;
}

namespace {
// Only real numbers count, so a numeric string gives 0, unlike toint.
float TopFloat(lua_State* L) { return lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f; }
str TopString(lua_State* L) {
  int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return str();
  // Passing the length keeps embedded zero bytes. A number converts only the pushed copy, not the
  // table's field.
  return str(lua_tostring(L, -1), int(lua_strlen(L, -1)));
}
}  // namespace

float dfLuaObj::GetFloat(const char* name) {
  PushField(name);
  float f = TopFloat(m_L);
  lua_pop(m_L, 1);
  return f;
}

float dfLuaObj::GetFloatAt(int i) {
  PushIndex(i);
  float f = TopFloat(m_L);
  lua_pop(m_L, 1);
  return f;
}

str dfLuaObj::GetString(const char* name) {
  PushField(name);
  str s = TopString(m_L);
  lua_pop(m_L, 1);
  return s;
}

str dfLuaObj::GetStringAt(int i) {
  PushIndex(i);
  str s = TopString(m_L);
  lua_pop(m_L, 1);
  return s;
}

// ---- baseObj

const ScriptClassDesc& baseObj::StaticClassDesc() { return kBaseObjDesc; }

// Every object joins the live set as soon as it is constructed.
baseObj::baseObj() : m_classDesc(&kBaseObjDesc) { LiveObjects().insert(this); }

baseObj::~baseObj() {
  // Bindings are released while the object is still listed.
  ReleaseLuaObj();
  LiveObjects().erase(this);
}

// Walks the class chain through each base, so a derived object passes for any of its ancestors.
bool baseObj::IsA(const ScriptClassDesc* desc) const {
  for (const ScriptClassDesc* d = m_classDesc; d; d = d->base)
    if (d == desc) return true;
  return false;
}

// Matches by state identity, so a coroutine thread finds the binding made on its main thread.
dfLuaObj* baseObj::GetLuaObj(lua_State* L) const {
  const void* identity = StateIdentity(L);
  for (dfLuaObj* wrapper : m_luaObjs)
    if (StateIdentity(wrapper->state()) == identity) return wrapper;
  return nullptr;
}

void baseObj::CreateLuaObj(dfLua& lua) {
  // One table per state: the object may already be bound in another state, so only this state's
  // binding counts, and the log names the rule as the binding has always worded it.
  if (GetLuaObj(lua.state())) {
    DebugPrint("ASSERT: %s\n", "GetLuaObj() == NULL");
    DebugBreak();
    return;
  }
  // newcobject leaves the bound table on top, and the new wrapper is built from it.
  lua.newcobject(m_classDesc->name, this);
  m_luaObjs.push_back(new dfLuaTable(lua, m_classDesc->name));
}

void baseObj::SetLuaObj(dfLuaObj* wrapper) {
  if (wrapper == GetLuaObj()) return;
  // Any wrapper this object already has for the same state has its "this" cleared and is deleted;
  // the new one then goes first in the list.
  if (wrapper) ReleaseLuaObj(wrapper->state());
  if (wrapper) m_luaObjs.insert(m_luaObjs.begin(), wrapper);
}

namespace {
void ReleaseWrapper(dfLuaObj* wrapper) {
  // "this" is cleared first so the script's table no longer reaches the object, and ReadThis and
  // ReadObject then find no pointer.
  wrapper->SetNil("this");
  delete wrapper;
}
}  // namespace

void baseObj::ReleaseLuaObj() {
  // Moved out first so the member list is already empty while the wrappers are released.
  std::vector<dfLuaObj*> wrappers = std::move(m_luaObjs);
  m_luaObjs.clear();
  for (dfLuaObj* wrapper : wrappers) ReleaseWrapper(wrapper);
}

void baseObj::ReleaseLuaObj(lua_State* L) {
  const void* identity = StateIdentity(L);
  auto it = std::find_if(m_luaObjs.begin(), m_luaObjs.end(),
                         [&](dfLuaObj* w) { return StateIdentity(w->state()) == identity; });
  if (it == m_luaObjs.end()) return;
  dfLuaObj* wrapper = *it;
  m_luaObjs.erase(it);
  ReleaseWrapper(wrapper);
}

// A pointer from a script is accepted only if it is a live baseObj. A null desc accepts any class;
// otherwise the object must be that class or derive from it.
baseObj* FindLiveObject(const void* pointer, const ScriptClassDesc* desc) {
  auto it = LiveObjects().find(static_cast<const baseObj*>(pointer));
  if (it == LiveObjects().end()) return nullptr;
  baseObj* object = const_cast<baseObj*>(*it);
  return !desc || object->IsA(desc) ? object : nullptr;
}

// ---- registry

std::vector<const ScriptClassDesc*>& ScriptClassRegistry() {
  // A function-local static, so registrars in other files' static initializers find it built
  // whatever the initialization order.
  static std::vector<const ScriptClassDesc*> registry;
  return registry;
}

ScriptClassRegistrar::ScriptClassRegistrar(const ScriptClassDesc& desc) { ScriptClassRegistry().push_back(&desc); }

const ScriptClassDesc* FindScriptClass(const char* name) {
  // Null or empty names give null. For duplicate names, the first registered wins.
  if (!name || !*name) return nullptr;
  for (const ScriptClassDesc* desc : ScriptClassRegistry())
    if (std::strcmp(desc->name, name) == 0) return desc;
  return nullptr;
}

void RegisterScriptClasses(dfLua& lua) {
  for (const ScriptClassDesc* desc : ScriptClassRegistry()) {
    lua.newclass(desc->name, desc->base ? desc->base->name : nullptr);
    // Each registration runs with the class's method table on top, and that table is popped
    // afterwards.
    if (desc->registration) desc->registration(lua);
    lua_pop(lua.state(), 1);
  }
  lua_pushcfunction(lua.state(), lf_Factory);
  lua.setfield(LUA_GLOBALSINDEX, "Factory");
}

void SetGlobalLuaErrorHook(GlobalLuaErrorFn fn) { g_globalLuaError = fn; }

void GlobalLuaError(const char* titleText, const char* messageText) {
  // Both come from scripts: either may be of any length.
  const str title = ReadableErrorText(titleText);
  const str text = ReadableErrorText(messageText);
  // The hook receives the cleaned text; without a hook, the error is only logged.
  if (g_globalLuaError) {
    g_globalLuaError(title.c_str(), text.c_str());
    return;
  }
  DebugPrint("GLOBAL LUA ERROR:%s:%s\n", title.c_str(), text.c_str());
}

// ---- readers and writers of the dispatch layer

namespace dispatch {

namespace {
// Pushes t[name] of the table at index (absolute).
void PushTableField(lua_State* L, int index, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, index);
}
// Turns a relative index into an absolute one so later pushes do not move it. For example, with a
// top of 5, -1 becomes 5.
int Absolute(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + 1 + index : index;
}
}  // namespace

TColor ReadColor(dfLua& lua, int index) {
  lua_State* L = lua.state();
  index = Absolute(L, index);
  // Defaults to opaque white; a channel that is missing or not a number keeps 1.
  TColor color(1, 1, 1, 1);
  if (!lua_istable(L, index)) {
    DebugPrint("LUA_GET(TColor) didn't get a table");
    return color;
  }
  float* channels[] = {&color.r, &color.g, &color.b, &color.a};
  const char* names[] = {"r", "g", "b", "a"};
  for (int i = 0; i < 4; ++i) {
    PushTableField(L, index, names[i]);
    if (lua_type(L, -1) == LUA_TNUMBER) *channels[i] = float(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  return color;
}

TRect ReadRect(dfLua& lua, int index) {
  lua_State* L = lua.state();
  index = Absolute(L, index);
  if (!lua_istable(L, index)) {
    DebugPrint("LUA_GET(TRect) didn't get a table");
    return TRect();
  }
  int values[4];
  // Values go through toint and the rectangle is built from its corners. For example, {x=10, y=20,
  // w=30, h=40} gives 10, 20, 40, 60.
  const char* names[] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    PushTableField(L, index, names[i]);
    values[i] = lua.toint(-1);
    lua_pop(L, 1);
  }
  // Wrapping sums instead of overflow: the rectangle of absurd input is absurd, not undefined.
  return TRect(values[0], values[1], int32_t(uint32_t(values[0]) + uint32_t(values[2])),
               int32_t(uint32_t(values[1]) + uint32_t(values[3])));
}

TVec2 ReadVec2(dfLua& lua, int index) {
  lua_State* L = lua.state();
  index = Absolute(L, index);
  if (!lua_istable(L, index)) {
    DebugPrint("LUA_GET(Vector2) didn't get a table\n");
    return TVec2();
  }
  TVec2 v;
  PushTableField(L, index, "x");
  v.x = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f;
  lua_pop(L, 1);
  PushTableField(L, index, "y");
  v.y = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f;
  lua_pop(L, 1);
  return v;
}

// Accepts a table whose "this" field is light userdata, or bare light userdata (which is logged).
// Anything else gives null without a log line.
baseObj* ReadObject(dfLua& lua, int index, const ScriptClassDesc* desc) {
  lua_State* L = lua.state();
  index = Absolute(L, index);
  void* pointer = nullptr;
  if (lua_istable(L, index)) {
    PushTableField(L, index, "this");
    bool isPointer = lua_islightuserdata(L, -1);
    pointer = isPointer ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    if (!isPointer) {
      DebugPrint("object.this was not userdata\n");
      return nullptr;
    }
  } else if (lua_islightuserdata(L, index)) {
    pointer = lua_touserdata(L, index);
    DebugPrint("Warning: Get(tObject) found untabled object pointer %p\n", pointer);
  } else {
    return nullptr;
  }
  baseObj* object = FindLiveObject(pointer, desc);
  if (!object) DebugPrint("ERROR: object argument %p is not a live %s\n", pointer, desc ? desc->name : "object");
  return object;
}

baseObj* ReadThis(dfLua& lua, const ScriptClassDesc* cls) {
  lua_State* L = lua.state();
  // A dot call without arguments indexes nil, as the script wrote it.
  if (lua_gettop(L) < 1) lua_settop(L, 1);
  lua_pushstring(L, "this");
  lua_gettable(L, 1);
  void* pointer = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return pointer ? FindLiveObject(pointer, cls) : nullptr;
}

void ReportMissingThis(dfLua& lua, const char* kind) {
  lua_State* L = lua.state();
  // The name comes from the running closure's second upvalue when that is a string, and "?"
  // otherwise.
  const char* name = lua_type(L, lua_upvalueindex(2)) == LUA_TSTRING ? lua_tostring(L, lua_upvalueindex(2)) : "?";
  str detail = str::Format("Called Function %s", name);
  lua.reporterror("Missing base object in Lua function call", detail.c_str());
  DebugPrint("Called %s without a 'this' object\n", kind);
  lua.stackdump("no this");
}

int WriteVec2(dfLua& lua, const TVec2& value) {
  lua_State* L = lua.state();
  lua_newtable(L);
  lua_pushstring(L, "x");
  lua_pushnumber(L, value.x);
  lua_settable(L, -3);
  lua_pushstring(L, "y");
  lua_pushnumber(L, value.y);
  lua_settable(L, -3);
  // One result is pushed: the new {x, y} table.
  return 1;
}

}  // namespace dispatch
