// Script functions that windows register for their layouts. The window is held by its serial
// number: once it is gone a call never reaches it. A name may already mean something else in the
// window script (the game-state channel's "GetState" is one): the window's function keeps what the
// name held before and, once its window is gone, hands every call back to it and puts it back
// under the name; with nothing there before, a call does nothing and answers no results.
#pragma once

#include "core/types.h"
#include "script/lua.h"
#include "windows/window.h"

#include <cstdint>

namespace windowfunction_detail {

// The upvalues of a window function.
constexpr int kSerialUpvalue = 1;
constexpr int kNameUpvalue = 2;
constexpr int kBeforeUpvalue = 3;
constexpr int kMarkUpvalue = 4;
constexpr int kUpvalueCount = 4;

// Pushes what the name held before the window function at `index`, skipping window functions whose
// windows are gone, so a screen opened any number of times keeps one step back to it.
void PushLiveBefore(lua_State* L, int index);
// For a window function whose window is gone: the name gets back what it held before (when it
// still holds this function), and the call goes there; answers the number of results.
int CallBefore(lua_State* L);
void PushMark(lua_State* L);

template <class W, int (W::*Method)(lua_State*)>
int Call(lua_State* L) {
  int32_t serial = NumberToInt(lua_tonumber(L, lua_upvalueindex(kSerialUpvalue)));
  TWindow* window = TWindow::FindBySerial(serial);
  if (!window) return CallBefore(L);
  return (static_cast<W*>(window)->*Method)(L);
}

}  // namespace windowfunction_detail

// Sets the global `name` to a function that calls `Method` of this window with the script's
// arguments; the method answers its number of results.
template <class W, int (W::*Method)(lua_State*)>
void RegisterWindowFunction(lua_State* L, const char* name, W* window) {
  using namespace windowfunction_detail;
  if (!L || !window) return;
  lua_pushstring(L, name);
  lua_pushnumber(L, lua_Number(window->GetSerial()));
  lua_pushstring(L, name);
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  PushLiveBefore(L, -1);
  lua_remove(L, -2);
  PushMark(L);
  lua_pushcclosure(L, &Call<W, Method>, kUpvalueCount);
  lua_settable(L, LUA_GLOBALSINDEX);
}
