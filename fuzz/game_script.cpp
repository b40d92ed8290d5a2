// Script text run in a scene-like state with the game state, its bags, books and quests bound,
// under an instruction budget and a memory ceiling: any method with any arguments, forged
// "this" fields and tables of the wrong class included. Any outcome but a crash, a sanitizer
// report or a hang is fine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/scriptbudget.h"
#include "game/binding/binding.h"
#include "game/screens/cursortable.h"
#include "game/binding/enums.h"
#include "game/app/gamehooks.h"
#include "game/state/gamestate.h"
#include "script/lua.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    tGameHooks hooks;
    hooks.FrontSceneFollowsClicks = [] { return true; };
    SetGameHooks(hooks);
    return true;
  }();
  (void)configured;
  scriptbudget::LimitMemory();
  scriptbudget::g_bytes = 0;
  tGamestate& game = tGamestate::Get();
  game.Reset();
  {
    dfLua lua;
    lua.open();
    if (!lua.state()) return 0;
    lua.openlibs();
    BuildScriptEnums(lua);
    RegisterScriptClasses(lua);
    game.BindToLua(lua);
    scriptbudget::Arm(lua.state());
    if (lua.loadbuffer(reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(lua.state(), 0, 0, 0);
  }
  game.Reset();
  tCursorTable::Get().Clear();
  lua_allochook = nullptr;
  return 0;
}
