// A scene-like script state with the game state bound into it, a string table of our own for the
// scene, the program's platform with its global string table, a scratch "user:" folder with the
// log, and switchable click following.
#pragma once

#include "core/settingkeys.h"
#include "core/stringtable.h"
#include "game/binding/binding.h"
#include "game/screens/cursortable.h"
#include "game/binding/enums.h"
#include "game/app/gamehooks.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/binding/textlookup.h"
#include "script/lauxlib.h"
#include "tests/support/corefolders.h"
#include "tests/support/scopedplatform.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace progresstest {

inline std::string Sheet(std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::string out = "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>\n";
  for (const auto& [label, text] : rows) {
    out += std::string("<Row><Cell><Data ss:Type=\"String\">") + label +
           "</Data></Cell><Cell><Data ss:Type=\"String\">" + text + "</Data></Cell></Row>\n";
  }
  return out + "</Table></Worksheet></Workbook>\n";
}

inline bool g_followsClicks = true;

class ProgressFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_followsClicks = true;
    tGameHooks hooks;
    hooks.FrontSceneFollowsClicks = [] { return g_followsClicks; };
    SetGameHooks(hooks);
    SetSceneStringTable(&sceneTable);
    game.Reset();
    game.SetScene("", false);
    game.SetScene("", true);
    GameScreenFlags() = tGameScreenFlags();
    tCursorTable::Get().Clear();
    lua.open();
    lua.openlibs();
    BuildScriptEnums(lua);
    RegisterScriptClasses(lua);
    game.BindToLua(lua);
  }
  void TearDown() override {
    lua.close();
    game.Reset();
    for (int bag = 0; bag < kBagCount; ++bag) game.GetBag(bag).SetVisibleSlots(0);
    SetSceneStringTable(nullptr);
    SetGameHooks(tGameHooks());
    tCursorTable::Get().Clear();
  }

  void LoadScene(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::string sheet = Sheet(rows);
    sceneTable.LoadRows(sheet.data(), sheet.size());
  }
  // Rows of the program's global table, the one the platform loaded at its start.
  void LoadGlobal(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::string sheet = Sheet(rows);
    platform.App().GetStringTable()->LoadRows(sheet.data(), sheet.size());
  }

  // Runs a chunk; "" when it ran, else the error.
  std::string Run(const std::string& code) {
    lua_State* L = lua.state();
    std::string error;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0))
      error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    return error;
  }
  // The value of a script expression as text ("nil" for nil).
  std::string Eval(const std::string& expression) {
    std::string error = Run("result = tostring(" + expression + ")");
    if (!error.empty()) return "error: " + error;
    lua.getglobal("result");
    std::string value = lua_tostring(lua.state(), -1);
    lua_settop(lua.state(), 0);
    return value;
  }
  bool Logged(const std::string& text) { return folder.Log().find(text) != std::string::npos; }
  void ClearLog() { SetLogFolder((folder / "log").c_str()); }

  // First, so the scratch "user:" folder is set after the platform set its own.
  testsupport::ScopedPlatform platform;
  testsupport::ScratchUserFolder folder;
  TStringTable sceneTable;
  tGamestate& game = tGamestate::Get();
  dfLua lua;
};

}  // namespace progresstest
