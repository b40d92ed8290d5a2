// The player chooser: the layout lists the profiles on up to ten buttons ("button0" to
// "button9") and reads back the one the player selected.
#pragma once

#include "windows/window.h"

struct lua_State;

inline constexpr int kChooserButtons = 10;

class TChoosePlayer : public TWindow {
 public:
  TChoosePlayer();
  ~TChoosePlayer() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TChoosePlayer"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void PostInit(const TWindowStyle& style) override;

  // Calls the layout's UpdatePlayerChoices(current, count, names) with the first ten names.
  void SetPlayerChoices();
  // The notice about the player's stored data that a page below the chooser shows, or empty.
  str GetDataNotice() const;
  // The index of the first selected "button%d", 0 when none is.
  int GetCurrentSelectedUser();
  // What Delete asks before the selected profile goes, with its name shown as it was typed.
  str GetDeleteQuestion();

  int LuaSetPlayerChoices(lua_State* L);
  int LuaGetCurrentSelectedUser(lua_State* L);
  int LuaGetSelectedPlayerName(lua_State* L);
  int LuaGetDataNotice(lua_State* L);
  int LuaGetDeleteQuestion(lua_State* L);
};
