#include "windows/luamessage.h"

#include "script/lua.h"

#include <cstring>

namespace {

const char g_wrapperToken = 0;

TMessage* Unbox(lua_State* L) {
  void* box = lua_touserdata(L, 1);
  return box ? *static_cast<TMessage**>(box) : nullptr;
}

int CollectMessage(lua_State* L) {
  TMessage* message = Unbox(L);
  if (message) {
    // Clear the box first: an object revived by another finaliser then reads as holding no
    // message instead of a freed one.
    *static_cast<TMessage**>(lua_touserdata(L, 1)) = nullptr;
    delete message;
  }
  return 0;
}

int IndexMessage(lua_State* L) {
  const TMessage* message = Unbox(L);
  if (!message) return 0;
  // Compared in place: a script reads these fields on every message it handles.
  const char* key = lua_tostring(L, 2);
  if (key && std::strcmp(key, "type") == 0) {
    lua_pushnumber(L, message->GetType());
  } else if (key && std::strcmp(key, "name") == 0) {
    lua_pushstring(L, message->GetName().c_str());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

}  // namespace

TClassToken TLuaMessageWrapper::ClassToken() { return &g_wrapperToken; }

TLuaMessageWrapper::TLuaMessageWrapper(lua_State* state) : TMessage(0, str(), nullptr) {
  if (const auto* message = static_cast<const TMessage*>(LuaGetObject(state, -1))) {
    m_type = message->GetType();
    m_name = message->GetName();
    m_target = message->GetTarget();
  }
  m_object = new TLuaMessage(state);
}

TLuaMessageWrapper::~TLuaMessageWrapper() { delete m_object; }

void RegisterMessageMetatable(lua_State* state) {
  lua_pushstring(state, kMessageMetatableName);
  lua_newtable(state);
  lua_pushstring(state, "__gc");
  lua_pushcfunction(state, CollectMessage);
  lua_rawset(state, -3);
  lua_pushstring(state, "__index");
  lua_pushcfunction(state, IndexMessage);
  lua_rawset(state, -3);
  lua_rawset(state, LUA_REGISTRYINDEX);
}

void PushMessageObject(lua_State* state, TMessage* message) {
  lua_boxpointer(state, message);
  lua_pushstring(state, kMessageMetatableName);
  lua_rawget(state, LUA_REGISTRYINDEX);
  lua_setmetatable(state, -2);
}

void PushDeliveredMessage(lua_State* state, TMessage* message) {
  if (message->IsKindOf(TLuaMessageWrapper::ClassToken())) {
    static_cast<TLuaMessageWrapper*>(message)->PushObject();
    // The script holds the object now; kept, the wrapper would anchor it for good.
    delete message;
    return;
  }
  PushMessageObject(state, message);
}
