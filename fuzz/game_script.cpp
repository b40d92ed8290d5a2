// Script text run in a scene-like state with the game state, its bags, books and quests bound,
// under an instruction budget and a memory ceiling: any method with any arguments, forged
// "this" fields and tables of the wrong class included. Any outcome but a crash, a sanitizer
// report or a hang is fine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "game/binding.h"
#include "game/cursortable.h"
#include "game/enums.h"
#include "game/gamehooks.h"
#include "game/progress.h"
#include "script/lua.h"

namespace {

constexpr int kHookEvery = 1000;
constexpr int kBudgetChecks = 200;
constexpr size_t kMemoryCeiling = 64u << 20;

size_t g_bytes = 0;
int g_checksLeft = 0;

void* LimitedAlloc(void*, void* block, size_t oldsize, size_t newsize, int, int) {
  if (newsize == 0) {
    std::free(block);
    g_bytes -= oldsize;
    return nullptr;
  }
  if (newsize > oldsize && g_bytes + (newsize - oldsize) > kMemoryCeiling) return nullptr;
  void* p = std::realloc(block, newsize);
  if (p != nullptr) g_bytes = g_bytes - oldsize + newsize;
  return p;
}

void BudgetHook(lua_State* L, lua_Debug*) {
  if (--g_checksLeft <= 0) {
    lua_pushstring(L, "instruction budget exhausted");
    lua_error(L);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    tGameHooks hooks;
    hooks.FrontSceneFollowsClicks = [] { return true; };
    SetGameHooks(hooks);
    return true;
  }();
  (void)configured;
  lua_allochook = LimitedAlloc;
  lua_allocud = nullptr;
  g_bytes = 0;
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
    g_checksLeft = kBudgetChecks;
    lua_sethook(lua.state(), BudgetHook, LUA_MASKCOUNT, kHookEvery);
    if (lua.loadbuffer(reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(lua.state(), 0, 0, 0);
  }
  game.Reset();
  tCursorTable::Get().Clear();
  lua_allochook = nullptr;
  return 0;
}
