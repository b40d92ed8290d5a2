// Runs arbitrary text as a script under an instruction budget, then reads every table it left in
// the globals through each style getter: default-style chains of any shape (cycles included),
// values of the wrong type, NaN and huge numbers, and __index handlers that run or fail mid-read.
// The text runs in a window script, so a function it returns starts as the main loop; one message
// is then handed over (to a waiting loop, into the queues, or refused and deleted here).
// Any outcome is fine except a crash, a sanitizer report, a hang or a stack left changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/scriptbudget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"
#include "windows/luaobject.h"
#include "windows/message.h"
#include "windows/style.h"
#include "windows/windowscript.h"

namespace {

constexpr size_t kMaxStyles = 16;
constexpr const char* kKeys[] = {"x", "n", "text", "color", "visible", "parent", "f", "t", "missing"};

void CheckTop(lua_State* L, int top) {
  if (lua_gettop(L) != top) std::abort();
}

// Runs inside a protected call: a script's __index may raise, and the budget still applies.
int ReadStyles(lua_State* L) {
  const int top = lua_gettop(L);
  std::vector<TLuaTable*> tables;
  lua_pushnil(L);
  while (tables.size() < kMaxStyles && lua_next(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, -1);
      tables.push_back(new TLuaTable(L));
    }
    lua_pop(L, 1);
  }
  if (tables.size() == kMaxStyles) lua_pop(L, 1);  // the key of an unfinished walk
  CheckTop(L, top);
  // Registered as temporaries so that an error mid-read still frees them, at the state's close.
  for (TLuaTable* table : tables) table->MakeTemporary();
  for (TLuaTable* table : tables) {
    TWindowStyle style(table);
    for (const char* key : kKeys) {
      style.GetNumber(key, 1.5);
      style.GetInt(key, 7);
      style.GetString(key, "fallback");
      style.GetColor(key, TColorF{0.1f, 0.2f, 0.3f, 0.4f});
      style.GetBool(key, true);
      delete style.GetTable(key);
      delete style.GetFunction(key);
      CheckTop(L, top);
    }
  }
  ReleaseTemporaries(L);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scriptbudget::LimitMemory();
  scriptbudget::g_bytes = 0;
  TWindowScript script;
  lua_State* L = script.GetState();
  lua_settop(L, 0);
  scriptbudget::Arm(L);
  if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) script.RunFunction(0, 1);
  lua_settop(L, 0);
  scriptbudget::Arm(L);
  lua_pushcfunction(L, ReadStyles);
  lua_pcall(L, 0, 0, 0);
  lua_settop(L, 0);
  scriptbudget::Arm(L);
  auto* message = new TMessage(kMessageButtonPressed, "fuzz", nullptr);
  if (!script.DeliverMessage(message, nullptr)) delete message;
  return 0;
}
