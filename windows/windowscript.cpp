#include "windows/windowscript.h"

#include "core/gamestate.h"
#include "core/platform.h"
#include "script/lua.h"
#include "script/lualib.h"

namespace {
const char* TextArgument(lua_State* state, int index) {
  const char* text = lua_tostring(state, index);
  return text ? text : "";
}

int ScriptGetState(lua_State* state) {
  lua_pushstring(state, GetState(TextArgument(state, 1)).c_str());
  return 1;
}

int ScriptSetState(lua_State* state) {
  if (TGameState* channel = TGameState::Get()) channel->SetState(TextArgument(state, 1), TextArgument(state, 2));
  return 0;
}

int ScriptQueryMuteGame(lua_State* state) {
  lua_pushboolean(state, QueryMuteGame());
  return 1;
}

int ScriptQueryRestartMode(lua_State* state) {
  lua_pushboolean(state, QueryRestartMode());
  return 1;
}

int ScriptQueryJumpToMenu(lua_State* state) {
  lua_pushboolean(state, QueryJumpToMenu());
  return 1;
}

int ScriptIsEnabled(lua_State* state) {
  lua_pushboolean(state, IsEnabled(TextArgument(state, 1)));
  return 1;
}
}

TWindowScript::TWindowScript(lua_State* thread) : m_state(thread) {
  if (!m_state) {
    m_state = lua_open();
    m_ownsState = m_state != nullptr;
    if (m_state) luaL_openstdlibs(m_state);
  }
  if (m_state) lua_register(m_state, "IsEnabled", ScriptIsEnabled);
}

TWindowScript::~TWindowScript() {
  if (m_ownsState && m_state) lua_close(m_state);
  m_state = nullptr;
}

void TWindowScript::EndMovie() {}

void TWindowScript::ResumeIfWaiting() {}

void RegisterGameStateFunctions(lua_State* state) {
  if (!state) return;
  lua_register(state, "GetState", ScriptGetState);
  lua_register(state, "_SetState", ScriptSetState);
  lua_register(state, "QueryMuteGame", ScriptQueryMuteGame);
  lua_register(state, "QueryRestartMode", ScriptQueryRestartMode);
  lua_register(state, "QueryJumpToMenu", ScriptQueryJumpToMenu);
}
