#include "game/screens/chooseplayer.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/stringtable.h"
#include "game/app/profiles.h"
#include "game/screens/mainmenu.h"
#include "game/screens/windowbase.h"
#include "game/screens/windowfunction.h"
#include "script/budget.h"
#include "script/lua.h"
#include "windows/button.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <algorithm>

namespace {

constexpr const char* kDeleteQuestionLabel = "player_delete_body";
// The one window of the chooser that takes typing.
constexpr const char* kNameField = "newname";

TWindow* CreateChoosePlayer() { return new TChoosePlayer; }

const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"TChoosePlayer", TChoosePlayer::ClassCreator()});
  return true;
}();

lua_State* MainState() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  return script ? script->GetState() : nullptr;
}

}  // namespace

TChoosePlayer::TChoosePlayer() {
  if (lua_State* L = MainState()) {
    RegisterWindowFunction<TChoosePlayer, &TChoosePlayer::LuaSetPlayerChoices>(L, "SetPlayerChoices", this);
    RegisterWindowFunction<TChoosePlayer, &TChoosePlayer::LuaGetCurrentSelectedUser>(L, "GetCurrentSelectedUser", this);
    RegisterWindowFunction<TChoosePlayer, &TChoosePlayer::LuaGetSelectedPlayerName>(L, "GetSelectedPlayerName", this);
    RegisterWindowFunction<TChoosePlayer, &TChoosePlayer::LuaGetDataNotice>(L, "GetDataNotice", this);
    RegisterWindowFunction<TChoosePlayer, &TChoosePlayer::LuaGetDeleteQuestion>(L, "GetDeleteQuestion", this);
  }
}

TChoosePlayer::~TChoosePlayer() = default;

TWindowCreator TChoosePlayer::ClassCreator() { return &CreateChoosePlayer; }

void TChoosePlayer::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  SetPlayerChoices();
  // The page hands the keys to the name field whenever it has them back: after a question over it
  // is answered (the close request's as much as Delete's) and after a click beside the field, the
  // player types on without clicking the field first.
  if (TModalWindow* page = GetModalWindow())
    if (TWindow* field = FindChildWindow(kNameField, -1)) page->SetFocus(field);
}

str TChoosePlayer::GetDataNotice() const {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return str();
  // The pages below the chooser are covered by it: a notice shown on one of them is repeated on
  // the chooser, so it is never hidden (the first start after a store was lost opens the chooser
  // straight over the menu that tells of it). The chooser's own notice is still empty here.
  for (TWindow* page : manager->GetModalStack()) {
    TText* told = TText::Cast(page->FindChildWindow(kDamageNoticeWindow, -1));
    if (told && told->IsVisible() && !told->GetLabel().empty()) return told->GetLabel();
  }
  return str();
}

int TChoosePlayer::LuaGetDataNotice(lua_State* L) {
  lua_pushstring(L, GetDataNotice().c_str());
  return 1;
}

void TChoosePlayer::SetPlayerChoices() {
  TSettings* settings = TSettings::Get();
  lua_State* L = MainState();
  if (!settings || !L) return;
  const int count = settings->GetNumUsers();
  // The names reach the layout as a table of values: a quote in a name is just a character.
  str listed = "{";
  lua_pushstring(L, "UpdatePlayerChoices");
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    LogPrintf("TChoosePlayer: the layout has no UpdatePlayerChoices");
    return;
  }
  lua_pushnumber(L, lua_Number(settings->GetCurrentUser()));
  lua_pushnumber(L, lua_Number(count));
  lua_newtable(L);
  for (int i = 0; i < std::min(count, kChooserButtons); ++i) {
    const str name = settings->GetUserName(i);
    lua_pushnumber(L, lua_Number(i + 1));
    lua_pushstring(L, name.c_str());
    lua_settable(L, -3);
    listed += str::Format("'%s',", name.c_str());
  }
  listed += "}";
  LogPrintf("TOTAL COMMAND = UpdatePlayerChoices( %d, %d, %s )", settings->GetCurrentUser(), count, listed.c_str());
  if (BudgetedPcall(L, 3, 0) != 0) {
    LogPrintf("TChoosePlayer: UpdatePlayerChoices failed: %s", lua_tostring(L, -1));
    ReportScriptBudgetError(L, -1, "TChoosePlayer");
    lua_pop(L, 1);
  }
}

int TChoosePlayer::GetCurrentSelectedUser() {
  for (int i = 0; i < kChooserButtons; ++i) {
    TWindow* child = FindChildWindow(str::Format("button%d", i), -1);
    if (!child || !child->IsKindOf(TButton::ClassToken())) continue;
    if (static_cast<TButton*>(child)->IsOn()) return i;
  }
  return 0;
}

int TChoosePlayer::LuaSetPlayerChoices(lua_State*) {
  SetPlayerChoices();
  return 0;
}

int TChoosePlayer::LuaGetCurrentSelectedUser(lua_State* L) {
  lua_pushnumber(L, lua_Number(GetCurrentSelectedUser()));
  return 1;
}

str TChoosePlayer::GetDeleteQuestion() {
  TSettings* settings = TSettings::Get();
  TPlatform* platform = TPlatform::Get();
  TStringTable* table = platform ? platform->GetStringTable() : nullptr;
  if (!settings || !table) return str();
  return table->GetString(kDeleteQuestionLabel, EscapeLabelText(settings->GetUserName(GetCurrentSelectedUser())));
}

int TChoosePlayer::LuaGetDeleteQuestion(lua_State* L) {
  lua_pushstring(L, GetDeleteQuestion().c_str());
  return 1;
}

int TChoosePlayer::LuaGetSelectedPlayerName(lua_State* L) {
  TSettings* settings = TSettings::Get();
  const str name = settings ? settings->GetUserName(GetCurrentSelectedUser()) : str();
  lua_pushstring(L, name.c_str());
  return 1;
}
