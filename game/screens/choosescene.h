// The scene chooser: the layout lists the scenes on buttons and jumps into one of them.
#pragma once

#include "windows/window.h"

struct lua_State;

class TChooseScene : public TWindow {
 public:
  TChooseScene();
  ~TChooseScene() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TChooseScene"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  // Calls the layout's UpdateSceneList(current, count, labels).
  void PostInit(const TWindowStyle& style) override;

  int GetCurrentSelectedScene();
  int LuaGetCurrentSelectedScene(lua_State* L);
  int LuaSetCurrentScene(lua_State* L);
  int LuaJumpToScene(lua_State* L);
  int LuaStartAtScene(lua_State* L);
};
