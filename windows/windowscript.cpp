#include "windows/windowscript.h"

#include "core/platform.h"
#include "script/lua.h"
#include "windows/binding.h"
#include "windows/luamessage.h"
#include "windows/luaobject.h"
#include "windows/message.h"
#include "windows/windowlibrary.h"

#include <algorithm>

namespace {
const char* TextArgument(lua_State* state, int index) {
  const char* text = lua_tostring(state, index);
  return text ? text : "";
}

int ScriptIsEnabled(lua_State* state) {
  lua_pushboolean(state, IsEnabled(TextArgument(state, 1)));
  return 1;
}

// The queues the engine appends to while the coroutine is not waiting. The library text may
// replace them; they exist from the start so an early message is never lost to a nil table.
void EnsureGlobalTable(lua_State* state, const char* name) {
  lua_pushstring(state, name);
  lua_gettable(state, LUA_GLOBALSINDEX);
  const bool missing = lua_isnil(state, -1);
  lua_pop(state, 1);
  if (!missing) return;
  lua_pushstring(state, name);
  lua_newtable(state);
  lua_settable(state, LUA_GLOBALSINDEX);
}

void SetGlobalFromTop(lua_State* state, const char* name) {
  lua_pushstring(state, name);
  lua_insert(state, -2);
  lua_settable(state, LUA_GLOBALSINDEX);
}
}  // namespace

TWindowScript::TWindowScript(lua_State* state) : TScript(state) {
  lua_State* L = GetState();
  lua_register(L, "IsEnabled", ScriptIsEnabled);
  RegisterRawMember<&TWindowScript::HandleGetMessage>(L, "HandleGetMessage", this);
  EnsureGlobalTable(L, "gMessageQueue");
  EnsureGlobalTable(L, "gCommandQueue");
  RegisterMessageMetatable(L);
  InstallWindowLibrary(this);
}

TWindowScript::~TWindowScript() {
  StopMovie();
  // Message objects still waiting for the collector are deleted now, while the script's
  // part of the program is still whole.
  lua_setgcthreshold(GetState(), 0);
}

void TWindowScript::SetCurrentWindow(TWindow* window) {
  m_windows.clear();
  m_windows.push_back(window);
}

void TWindowScript::PushWindow(TWindow* window) { m_windows.push_back(window); }

void TWindowScript::PopWindow() {
  if (m_windows.size() > 1) m_windows.pop_back();
}

void TWindowScript::ForgetWindow(TWindow* window) {
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

void TWindowScript::RegisterType(const str& name, TWindowCreator creator) {
  DoLuaString(
      str::Format("function %s( table )\tCreating( '%s', table );\ttable.typename='%s';\n\treturn "
                  "function() DoWindow( table ) end end;",
                  name.c_str(), name.c_str(), name.c_str()));
  m_types[name] = creator;
}

TWindowCreator TWindowScript::FindCreator(const str& name) { return m_types[name]; }

void TWindowScript::PushMessage(TMessage* message) {
  if (!message) message = new TMessage(kMessageScriptAction, str(), nullptr);
  PushDeliveredMessage(GetState(), message);
}

bool TWindowScript::DeliverMessage(TMessage* message, TLuaFunction* command) {
  lua_State* L = GetState();
  if (IsSuspended()) {
    if (m_waitState == kWaitForMessage) {
      PushMessage(message);
      int values = 1;
      if (command) {
        command->Push();
        ++values;
      }
      if (Resume(values) != 0) m_waitState = kWaitHandOverFailed;
      return true;
    }
    if (command) {
      // The call leaves its handler and result behind; a long-lived state must not keep them.
      const int top = lua_gettop(L);
      command->Call();
      lua_settop(L, top);
    }
    return false;
  }
  if (message) {
    PushMessage(message);
    SetGlobalFromTop(L, "gMessageToQueue");
    DoLuaString("table.insert(gMessageQueue,gMessageToQueue); gMessageToQueue=nil;");
  }
  if (command) {
    command->Push();
    SetGlobalFromTop(L, "gMessageCommand");
    DoLuaString("table.insert(gCommandQueue,gMessageCommand); gMessageCommand=nil;");
  }
  return true;
}

bool TWindowScript::AcceptClosure() {
  lua_State* L = GetState();
  lua_pushnil(L);
  lua_insert(L, -2);
  return Resume(2) == 0;
}

void TWindowScript::SetMovie(TScriptMovie* movie) {
  if (movie == m_movie) return;
  delete m_movie;
  m_movie = movie;
}

void TWindowScript::StopMovie() {
  TScriptMovie* movie = m_movie;
  // Cleared first: a movie that reports its end while going must not find itself still held.
  m_movie = nullptr;
  delete movie;
}

void TWindowScript::EndMovie() {
  if (!m_movie) return;
  lua_State* L = GetState();
  const int top = lua_gettop(L);
  StopMovie();
  if (IsSuspended()) Resume(0);
  lua_settop(L, top);
}

int TWindowScript::HandleGetMessage(lua_State* state) {
  if (lua_gettop(state) == 1) {
    // nil, NaN and negative waits are no wait; a huge one saturates.
    const int32_t delay = std::max<int32_t>(0, NumberToInt(lua_tonumber(state, 1)));
    SetTimer(static_cast<uint32_t>(delay), true, true, false);
  } else {
    Cancel();
  }
  m_waitState = kWaitForMessage;
  lua_pushstring(state, "gYieldResult");
  lua_gettable(state, LUA_GLOBALSINDEX);
  return lua_yield(state, 1);
}
