// Runs arbitrary text as a script with the standard libraries that need no outside world open
// (base, table, string, math): patterns, format, pack and unpack, lualex, table functions and
// loadstring get hostile arguments. An instruction budget and a memory ceiling bound each run;
// anything but a crash, a sanitizer report or a hang is fine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

namespace {

constexpr int kHookEvery = 1000;    // instructions between budget checks
constexpr int kBudgetChecks = 200;  // so about 200000 instructions per input
constexpr size_t kMemoryCeiling = 64u << 20;

size_t g_bytes = 0;
int g_checksLeft = 0;

// Fails allocations beyond the ceiling: the runtime reports a memory error instead of the
// fuzzer running out of memory.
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

// Once the budget is spent every instruction raises, so a loop of pcalls cannot outlive it.
void BudgetHook(lua_State* L, lua_Debug*) {
  if (--g_checksLeft <= 0) {
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, "instruction budget exhausted");
    lua_error(L);
  }
}

int Silent(lua_State*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_allochook = LimitedAlloc;
  lua_allocud = nullptr;
  g_bytes = 0;
  lua_State* L = lua_open();
  if (L == nullptr) return 0;
  const struct {
    const char* name;
    lua_CFunction open;
  } libraries[] = {{"", luaopen_base},
                   {LUA_TABLIBNAME, luaopen_table},
                   {LUA_STRLIBNAME, luaopen_string},
                   {LUA_MATHLIBNAME, luaopen_math}};
  for (const auto& library : libraries) {
    lua_pushcfunction(L, library.open);
    lua_pushstring(L, library.name);
    lua_call(L, 1, 0);
  }
  // Output would only slow the run down; files are another target's business.
  for (const char* name : {"print", "dofile", "loadfile"}) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, Silent);
    lua_settable(L, LUA_GLOBALSINDEX);
  }
  g_checksLeft = kBudgetChecks;
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kHookEvery);
  if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(L, 0, 0, 0);
  lua_close(L);
  return 0;
}
