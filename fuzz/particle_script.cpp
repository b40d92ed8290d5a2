// Runs arbitrary text as a particle effect: set-up, load, then 30 updates and draws under an
// instruction budget and a memory ceiling. Any outcome is fine except a crash, a sanitizer
// report or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "particles/function.h"
#include "particles/particlesystem.h"
#include "script/lua.h"

namespace {

constexpr int kHookEvery = 1000;    // instructions between budget checks
constexpr int kBudgetChecks = 200;  // so about 200000 instructions per input
constexpr size_t kMemoryCeiling = 64u << 20;
constexpr int kUpdates = 30;
constexpr uint32_t kFrameMs = 16;

size_t g_bytes = 0;
int g_checks_left = 0;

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
  if (--g_checks_left <= 0) {
    lua_pushstring(L, "instruction budget exhausted");
    lua_error(L);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_allochook = LimitedAlloc;
  lua_allocud = nullptr;
  static const uint32_t kSeed[4] = {1, 2, 3, 4};
  SeedParticleRandom(kSeed);
  // Never a file name: the text itself is the effect.
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at; (at = text.find(".lua")) != std::string::npos;) text[at] = '_';
  {
    TLuaParticleSystem system;
    g_checks_left = kBudgetChecks;
    lua_sethook(system.GetState(), BudgetHook, LUA_MASKCOUNT, kHookEvery);
    system.Load(text.c_str());
    for (int i = 0; i < kUpdates && !system.IsDone(); ++i) {
      g_checks_left = kBudgetChecks;
      system.Update(kFrameMs);
      system.Draw(TVec3(400, 300, 0));
    }
  }
  lua_allochook = nullptr;
  return 0;
}
