/*
 * Tests that registering the game globals gives a Lua state the game's classes, enumerations,
 * objects and functions, and that those functions keep their flags, settings and log lines. The
 * fixture points the HUD's game-window hook and the current-scene hook at two file-level pointers
 * that tests assign, then opens one main state with the standard libraries and the globals.
 * TearDown closes that state and clears the hooks, screen flags and game state, so nothing carries
 * over into the next test. Eval and Run execute chunks and empty the stack each time, and Logged
 * searches the scratch folder's log.
 */
#include "core/log.h"
#include "core/settingkeys.h"
#include "game/binding/binding.h"
#include "game/binding/enums.h"
#include "game/binding/gameglobals.h"
#include "game/scenes/hudfunctions.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/actors/sounddirector.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "windows/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace entryglobalstest {

using testsupport::ScopedSetting;

// The hooks set in SetUp read these on each call, so a test swaps the game window or the current
// scene by assigning one; SetUp resets both to null.
TWindow* g_gameWindow = nullptr;
baseObj* g_scene = nullptr;

class GlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gameWindow = nullptr;
    g_scene = nullptr;
    GameScreenFlags() = tGameScreenFlags();
    tHudHooks hooks;
    hooks.GetGameWindow = [] { return g_gameWindow; };
    SetHudHooks(hooks);
    SetGlobalLuaErrorHook(ReportGlobalLuaError);
    SetCurrentSceneHook([] { return g_scene; });
    main.open();
    main.openlibs();
    RegisterGameGlobals(main);
  }
  void TearDown() override {
    main.close();
    SetCurrentSceneHook(nullptr);
    SetGlobalLuaErrorHook(nullptr);
    SetHudHooks(tHudHooks());
    GameScreenFlags() = tGameScreenFlags();
    tGamestate::Get().Reset();
  }

  // The expression goes through tostring into the global result, so a nil value comes back as
  // "nil", not as an error. A load or runtime failure returns "error: " plus the message. Clearing
  // the stack keeps repeated calls from piling values up.
  static std::string Eval(dfLua& lua, const std::string& expression) {
    std::string code = "result = tostring(" + expression + ")";
    lua_State* L = lua.state();
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0)) {
      std::string error = lua_tostring(L, -1);
      lua_settop(L, 0);
      return "error: " + error;
    }
    lua.getglobal("result");
    std::string value = lua_tostring(L, -1);
    lua_settop(L, 0);
    return value;
  }
  std::string Eval(const std::string& expression) { return Eval(main, expression); }
  // Runs a statement; "" when it ran, else the error.
  std::string Run(const std::string& code) {
    lua_State* L = main.state();
    std::string error;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0)) error = lua_tostring(L, -1);
    lua_settop(L, 0);
    return error;
  }
  // The text may match anywhere in the log, so callers end it with "\n" to pin the end of a line.
  bool Logged(const std::string& text) const { return user.Log().find(text) != std::string::npos; }

  testsupport::ScratchUserFolder user{"mg_globals_"};
  dfLua main;
};

TEST_F(GlobalsTest, EveryStateGetsTheClassesEnumerationsObjectsAndFunctions) {
  struct Case {
    const char* expression;
    const char* type;
  } cases[] = {
      {"Factory", "function"},
      {"vtable", "table"},
      {"game", "table"},
      {GetBagName(0), "table"},
      {GetBookName(0), "table"},
      {"quest", "table"},
      {"sfx", "table"},
      {"scene", "nil"},
      {"GlobalLuaError", "function"},
      {"IsCheatMode", "function"},
      {"IsDiaryEnabled", "function"},
      {"IsHUDEnabled", "function"},
      {"SetDiaryEnable", "function"},
      {"SetHUDEnable", "function"},
      {"SetDefaultInventoryWindowText", "function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Eval(std::string("type(") + c.expression + ")"), c.type);
  }
  EXPECT_EQ(Eval("AFLAG.AFLAG_SCALE_BY_Y"), "32");
  // "true" is pcall's first result, so KillSFX called with sfx as its self raised no error.
  EXPECT_EQ(Eval("pcall(sfx.KillSFX, sfx)"), "true");
}

TEST_F(GlobalsTest, TheSceneIsPublishedWhenThereIsACurrentOne) {
  baseObj scene;
  g_scene = &scene;
  // Main was registered in SetUp while g_scene was null, and this state is registered after it was
  // set. So scene is a table here and stays nil in main.
  dfLua other;
  other.open();
  other.openlibs();
  RegisterGameGlobals(other);
  EXPECT_EQ(Eval(other, "type(scene)"), "table");
  EXPECT_EQ(Eval("type(scene)"), "nil");
  other.close();
}

TEST_F(GlobalsTest, CheatModeFollowsTheSetting) {
  struct Case {
    const char* value;
    const char* answer;
  } cases[] = {{"1", "true"}, {"2", "true"}, {"0", "false"}, {"", "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedSetting cheat(kCheatModeSetting, c.value);
    EXPECT_EQ(Eval("IsCheatMode()"), c.answer);
  }
}

TEST_F(GlobalsTest, HudFlagsAreStoredAndShownOnTheGameWindow) {
  // No window at all: the flags are still kept.
  EXPECT_EQ(Run("SetHUDEnable(false)"), "");
  EXPECT_EQ(Eval("IsHUDEnabled()"), "false");
  EXPECT_TRUE(Logged("SetHUDEnable(0)\n"));

  // The in-game screen with its HUD children, one of them a level down.
  TWindow game;
  auto* hud = new TWindow();
  auto* intercept = new TWindow();
  auto* background = new TWindow();
  auto* diary = new TWindow();
  intercept->SetName("INTERCEPTSPEC");
  background->SetName("HUDBG");
  diary->SetName("DiaryButton");
  game.AddChild(hud, false);
  // The intercept window sits under hud, a level below the game window, and must still follow the
  // HUD flag.
  hud->AddChild(intercept, false);
  game.AddChild(background, false);
  game.AddChild(diary, false);
  g_gameWindow = &game;
  struct Case {
    const char* call;
    bool hud;
    bool diary;
  } cases[] = {
      {"SetHUDEnable(false)", false, true},
      {"SetDiaryEnable(false)", false, false},
      {"SetHUDEnable(true)", true, false},
      {"SetDiaryEnable(1)", true, true},
  };
  // The cases run in order on the same windows, so each one starts from the state the previous one
  // left. Turning the HUD back on leaves the diary hidden, and a number is accepted as a flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Run(c.call), "");
    EXPECT_EQ(intercept->IsVisible(), c.hud);
    EXPECT_EQ(background->IsVisible(), c.hud);
    EXPECT_EQ(diary->IsVisible(), c.diary);
    EXPECT_EQ(Eval("IsHUDEnabled()"), c.hud ? "true" : "false");
    EXPECT_EQ(Eval("IsDiaryEnabled()"), c.diary ? "true" : "false");
  }
  EXPECT_EQ(Run("SetDefaultInventoryWindowText('Nothing here')"), "");
  EXPECT_EQ(GameScreenFlags().defaultInvText, "Nothing here");
  EXPECT_TRUE(Logged("SetDefaultInventoryWindowText(Nothing here)\n"));
  // The window is a local of this test, so the hook must not hand it out once it is destroyed.
  g_gameWindow = nullptr;
}

TEST_F(GlobalsTest, AScriptErrorIsLoggedWithItsPlace) {
  EXPECT_EQ(Run("GlobalLuaError('on_click', 'attempt to call a nil value')"), "");
  EXPECT_TRUE(Logged("GLOBAL LUA ERROR:on_click:attempt to call a nil value\n"));
  // A "%" in the text is text, not a format.
  GlobalLuaError("script load", "100% broken");
  EXPECT_TRUE(Logged("GLOBAL LUA ERROR:script load:100% broken\n"));
}

TEST_F(GlobalsTest, TheMainStatesObjectsStillAnswerAfterASceneStateCloses) {
  dfLua scene;
  scene.open();
  scene.openlibs();
  RegisterGameGlobals(scene);
  // The parentheses pass tostring exactly one value, nil when Set returns nothing, since tostring
  // with no argument raises an error.
  EXPECT_EQ(Eval(scene, "(game:Set('coins', 4))"), "nil");
  scene.close();
  // A value set through the closed scene state is read back through main.
  EXPECT_EQ(Eval("game:Get('coins')"), "4");
  EXPECT_EQ(Run("sfx:KillMusic()"), "");
  EXPECT_EQ(Eval("quest ~= nil"), "true");
}

}  // namespace entryglobalstest
