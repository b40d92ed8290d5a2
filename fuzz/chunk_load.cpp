// Feeds arbitrary bytes to the binary chunk loader. Every input must end in a
// loaded function or a clean error: no crash, no over-read, no huge allocation.
// What the verifier lets through is also run, under an instruction budget: code
// that passed it must not be able to break the interpreter either.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/lauxlib.h"
#include "script/lua.h"

namespace {

int Discard(lua_State*, const void*, size_t, void*) { return 0; }

// A small budget: a table whose number keys all land in one hash chain (keys below
// 2^-53 do) costs the square of its size, so each instruction may be slow.
constexpr int kHookEvery = 100;     // instructions between budget checks
constexpr int kBudgetChecks = 100;  // so about 10000 instructions per input
int g_checks_left = 0;

void BudgetHook(lua_State* L, lua_Debug*) {
  if (--g_checks_left <= 0) {
    lua_pushstring(L, "instruction budget exhausted");
    lua_error(L);
  }
}

struct Bytes {
  const char* data;
  size_t size;
};

// Hands the input over in small blocks so block boundaries get exercised too.
const char* ReadBlocks(lua_State*, void* ud, size_t* size) {
  auto* b = static_cast<Bytes*>(ud);
  if (b->size == 0) return nullptr;
  size_t n = b->size < 7 ? b->size : 7;
  const char* p = b->data;
  b->data += n;
  b->size -= n;
  *size = n;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] != 0x1B) return 0;  // source text is the compiler's fuzz target
  lua_State* L = lua_open();
  if (L == nullptr) return 0;
  Bytes b{reinterpret_cast<const char*>(data), size};
  if (lua_load(L, ReadBlocks, &b, "fuzz") == 0) {
    // A loaded chunk must also write itself out again.
    lua_dump(L, Discard, nullptr);
    g_checks_left = kBudgetChecks;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kHookEvery);
    lua_pcall(L, 0, 0, 0);
  }
  lua_close(L);
  return 0;
}
