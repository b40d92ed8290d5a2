#include "game/screens/windowfunction.h"

namespace windowfunction_detail {

namespace {

// Its address tells a window function from any other C function with upvalues.
char g_mark;

// The serial of the window behind the window function at `index`, or -1 when it is none.
bool WindowFunctionSerial(lua_State* L, int index, int32_t& serial) {
  if (!lua_iscfunction(L, index) || !lua_getupvalue(L, index, kMarkUpvalue)) return false;
  const bool marked = lua_touserdata(L, -1) == &g_mark;
  lua_pop(L, 1);
  if (!marked || !lua_getupvalue(L, index, kSerialUpvalue)) return false;
  serial = NumberToInt(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}

int AbsoluteIndex(lua_State* L, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

}  // namespace

void PushMark(lua_State* L) { lua_pushlightuserdata(L, &g_mark); }

void PushLiveBefore(lua_State* L, int index) {
  lua_pushvalue(L, index);
  int32_t serial = 0;
  while (WindowFunctionSerial(L, -1, serial) && !TWindow::FindBySerial(serial)) {
    lua_getupvalue(L, -1, kBeforeUpvalue);
    lua_remove(L, -2);
  }
}

int CallBefore(lua_State* L) {
  const int args = lua_gettop(L);
  // The name still holding a function of a window that is gone gets back what was there before.
  lua_pushvalue(L, lua_upvalueindex(kNameUpvalue));
  lua_pushvalue(L, -1);
  lua_gettable(L, LUA_GLOBALSINDEX);
  int32_t serial = 0;
  if (WindowFunctionSerial(L, -1, serial) && !TWindow::FindBySerial(serial)) {
    PushLiveBefore(L, AbsoluteIndex(L, -1));
    lua_remove(L, -2);
    lua_settable(L, LUA_GLOBALSINDEX);
  } else {
    lua_pop(L, 2);
  }
  lua_pushvalue(L, lua_upvalueindex(kBeforeUpvalue));
  PushLiveBefore(L, AbsoluteIndex(L, -1));
  lua_remove(L, -2);
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, args);
    return 0;
  }
  lua_insert(L, 1);
  lua_call(L, args, LUA_MULTRET);
  return lua_gettop(L);
}

}  // namespace windowfunction_detail
