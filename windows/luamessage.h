// Messages as scripts see them: a userdata boxing a TMessage under "zqMessageMetatable", and
// the TMessage that carries a script's own message object through the window manager's queue.
#pragma once

#include "windows/luaobject.h"
#include "windows/message.h"

inline constexpr const char* kMessageMetatableName = "zqMessageMetatable";

class TLuaMessage : public TLuaObjectWrapper {
 public:
  explicit TLuaMessage(lua_State* state) : TLuaObjectWrapper(state) {}
};

class TLuaMessageWrapper : public TMessage {
 public:
  // Anchors and pops the message object on top of the stack, copying the fields of the message
  // it holds. Check it with LuaGetObject first: anything else gives an empty type-0 message.
  explicit TLuaMessageWrapper(lua_State* state);
  ~TLuaMessageWrapper() override;

  const char* GetClassName() const override { return "TLuaMessageWrapper"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TMessage::IsKindOf(token); }
  static TClassToken ClassToken();

  // Pushes the very object the script posted.
  void PushObject() const { m_object->Push(); }

 private:
  TLuaMessage* m_object = nullptr;
};

// Builds the message metatable in the state's registry; a window script's state does it once.
void RegisterMessageMetatable(lua_State* state);
// Boxes the message for scripts, which own it from now on.
void PushMessageObject(lua_State* state, TMessage* message);
// A wrapper delivers the object its script posted; any other message goes in a new box. Either
// way the message object is on the stack and the message passed in is consumed.
void PushDeliveredMessage(lua_State* state, TMessage* message);
