/*
 * Registers TChooseScene and, on construction, binds four Lua functions to the window on the
 * window script's state. PostInit calls the layout's UpdateSceneList with the current scene index,
 * the scene count and a table of labels, through BudgetedPcall, logging, reporting and popping any
 * error. The selection is read back from the "button%d" children; jumps and starts go through
 * StartScene and return false to Lua when the scene list is empty, and StartAtScene resets the
 * game state first.
 */
#include "game/screens/choosescene.h"

#include "core/log.h"
#include "game/app/gamestart.h"
#include "game/binding/binding.h"
#include "game/state/gamestate.h"
#include "game/app/scenelist.h"
#include "game/screens/windowfunction.h"
#include "script/budget.h"
#include "script/lua.h"
#include "windows/button.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <string>

namespace {

TWindow* CreateChooseScene() { return new TChooseScene; }

const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"TChooseScene", TChooseScene::ClassCreator()});
  return true;
}();

lua_State* MainState() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  return script ? script->GetState() : nullptr;
}

// A number no int holds (NaN, or beyond either end) is brought into range rather than converted
// blindly.
int ArgInt(lua_State* L) { return lua_isnumber(L, 1) ? dfLua(L).toint(1) : 0; }

// With no scenes there is nothing to start.
bool StartListedScene(int n) { return !GetSceneList().empty() && StartScene(n); }

}  // namespace

TChooseScene::TChooseScene() {
  lua_State* L = MainState();
  RegisterWindowFunction<TChooseScene, &TChooseScene::LuaGetCurrentSelectedScene>(L, "GetCurrentSelectedScene", this);
  RegisterWindowFunction<TChooseScene, &TChooseScene::LuaSetCurrentScene>(L, "SetCurrentScene", this);
  RegisterWindowFunction<TChooseScene, &TChooseScene::LuaJumpToScene>(L, "JumpToScene", this);
  RegisterWindowFunction<TChooseScene, &TChooseScene::LuaStartAtScene>(L, "StartAtScene", this);
}

TChooseScene::~TChooseScene() = default;

TWindowCreator TChooseScene::ClassCreator() { return &CreateChooseScene; }

void TChooseScene::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  lua_State* L = MainState();
  if (!L) return;
  const auto& scenes = GetSceneList();
  std::string listed = "{";
  lua_pushstring(L, "UpdateSceneList");
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    DebugPrint("TChooseScene: the layout has no UpdateSceneList\n");
    return;
  }
  // The stack now holds the function; these three values are its arguments, consumed by
  // BudgetedPcall(L, 3, 0).
  lua_pushnumber(L, lua_Number(GetCurrentSceneIndex()));
  lua_pushnumber(L, lua_Number(scenes.size()));
  // The labels reach the layout as a table of values, whatever characters they hold.
  lua_newtable(L);
  // Lua keys start at 1: the first scene goes under key 1, while the buttons read back are
  // numbered from 0.
  int index = 1;
  for (const tSceneDesc& scene : scenes) {
    lua_pushnumber(L, lua_Number(index++));
    lua_pushstring(L, scene.label.c_str());
    lua_settable(L, -3);
    // listed only feeds the debug line below; the layout receives the table.
    listed += std::string("\"") + scene.label.c_str() + "\",";
  }
  listed += "}";
  DebugPrint(
      "TOTAL COMMAND = %s\n",
      str::Format("UpdateSceneList( %d, %d, %s )", GetCurrentSceneIndex(), int(scenes.size()), listed.c_str()).c_str());
  // On failure the error message is left on the stack; popping it after logging keeps the stack
  // balanced.
  if (BudgetedPcall(L, 3, 0) != 0) {
    DebugPrint("TChooseScene: UpdateSceneList failed: %s\n", lua_tostring(L, -1));
    ReportScriptBudgetError(L, -1, "TChooseScene");
    lua_pop(L, 1);
  }
}

// Scans only as many buttons as there are scenes and the first one on wins; 0 is also returned
// when none is on, so no selection reads as the first scene.
int TChooseScene::GetCurrentSelectedScene() {
  const int count = int(GetSceneList().size());
  for (int i = 0; i < count; ++i) {
    TButton* button = TButton::Cast(FindChildWindow(str::Format("button%d", i), -1));
    if (button && button->IsOn()) return i;
  }
  return 0;
}

int TChooseScene::LuaGetCurrentSelectedScene(lua_State* L) {
  lua_pushnumber(L, lua_Number(GetCurrentSelectedScene()));
  return 1;
}

int TChooseScene::LuaSetCurrentScene(lua_State* L) {
  // ArgInt gives 0 when the first argument is not a number, so a missing argument selects scene 0.
  SetCurrentSceneIndex(ArgInt(L));
  return 0;
}

int TChooseScene::LuaJumpToScene(lua_State* L) {
  lua_pushboolean(L, StartListedScene(ArgInt(L)));
  return 1;
}

int TChooseScene::LuaStartAtScene(lua_State* L) {
  const int n = ArgInt(L);
  // Checked before the reset, so an empty list leaves the game state untouched.
  if (GetSceneList().empty()) {
    lua_pushboolean(L, false);
    return 1;
  }
  tGamestate::Get().Reset();
  lua_pushboolean(L, StartScene(n));
  return 1;
}
