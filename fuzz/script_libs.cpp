// Runs arbitrary text as a script with the standard libraries that need no outside world open
// (base, table, string, math): patterns, format, pack and unpack, lualex, table functions and
// loadstring get hostile arguments. An instruction budget and a memory ceiling bound each run;
// anything but a crash, a sanitizer report or a hang is fine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fuzz/scriptbudget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

namespace {

int Silent(lua_State*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scriptbudget::LimitMemory();
  scriptbudget::g_bytes = 0;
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
  scriptbudget::Arm(L);
  if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(L, 0, 0, 0);
  lua_close(L);
  return 0;
}
