// Compiles arbitrary text as a script and runs it under an instruction budget
// and a memory ceiling. Any outcome is fine except a crash, a sanitizer report
// or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "script/debug.h"
#include "script/lua.h"
#include "script/state.h"

namespace {

constexpr int kHookEvery = 1000;    // instructions between budget checks
constexpr int kBudgetChecks = 200;  // so about 200000 instructions per input
constexpr size_t kMemoryCeiling = 64u << 20;

size_t g_bytes = 0;
int g_checks_left = 0;

// Fails allocations beyond the ceiling: the runtime reports a memory error
// instead of the fuzzer running out of memory.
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

// Every function the compiler produces must pass the code verifier that
// guards precompiled chunks; a failure is a compiler fault.
void CheckCode(const Proto* f) {
  if (!luaG_checkcode(f)) std::abort();
  for (int i = 0; i < f->sizep; i++) CheckCode(f->p[i]);
}

struct Input {
  const char* data;
  size_t size;
  bool done;
};

const char* ReadInput(lua_State*, void* ud, size_t* size) {
  auto* in = static_cast<Input*>(ud);
  if (in->done) return nullptr;
  in->done = true;
  *size = in->size;
  return in->data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_allochook = LimitedAlloc;
  lua_allocud = nullptr;
  g_bytes = 0;
  lua_State* L = lua_open();
  if (L == nullptr) return 0;
  g_checks_left = kBudgetChecks;
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kHookEvery);
  Input in{reinterpret_cast<const char*>(data), size, false};
  if (lua_load(L, ReadInput, &in, "=fuzz") == 0) {
    CheckCode(clvalue(L->top - 1)->l.p);
    lua_pcall(L, 0, 0, 0);
  }
  lua_close(L);
  return 0;
}
