// Runs arbitrary text as the game's list script under the shared instruction budget and memory
// ceiling, then reads the award, scene and cursor lists it left behind. Any outcome is fine except
// a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>

#include "fuzz/scriptbudget.h"
#include "game/screens/cursortable.h"
#include "game/app/scenelist.h"
#include "script/lauxlib.h"
#include "script/lua.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scriptbudget::LimitMemory();
  scriptbudget::g_bytes = 0;
  lua_State* list = lua_open();
  lua_State* main = lua_open();
  if (list == nullptr || main == nullptr) {
    if (list) lua_close(list);
    if (main) lua_close(main);
    return 0;
  }
  scriptbudget::Arm(list);
  if (luaL_loadbuffer(list, reinterpret_cast<const char*>(data), size, kSceneListScript) == 0 &&
      lua_pcall(list, 0, 0, 0) == 0) {
    // Reading runs no script code: the budget must not be what ends it.
    lua_sethook(list, nullptr, 0, 0);
    ReadSceneLists(list, main);
  }
  lua_close(list);
  lua_close(main);
  ClearSceneLists();
  tCursorTable::Get().Clear();
  return 0;
}
