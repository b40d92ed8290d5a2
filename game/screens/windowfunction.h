// Script functions that windows register for their layouts. The window is held by its serial
// number: once it is gone a call does nothing and answers no results, so a script that keeps the
// function past its screen never reaches a deleted window.
#pragma once

#include "core/types.h"
#include "script/lua.h"
#include "windows/window.h"

#include <cstdint>

namespace windowfunction_detail {

template <class W, int (W::*Method)(lua_State*)>
int Call(lua_State* L) {
  int32_t serial = NumberToInt(lua_tonumber(L, lua_upvalueindex(1)));
  TWindow* window = TWindow::FindBySerial(serial);
  if (!window) return 0;
  return (static_cast<W*>(window)->*Method)(L);
}

}  // namespace windowfunction_detail

// Sets the global `name` to a function that calls `Method` of this window with the script's
// arguments; the method answers its number of results.
template <class W, int (W::*Method)(lua_State*)>
void RegisterWindowFunction(lua_State* L, const char* name, W* window) {
  if (!L || !window) return;
  lua_pushstring(L, name);
  lua_pushnumber(L, lua_Number(window->GetSerial()));
  lua_pushcclosure(L, &windowfunction_detail::Call<W, Method>, 1);
  lua_settable(L, LUA_GLOBALSINDEX);
}
