// Compiles arbitrary text as a script and runs it under an instruction budget
// and a memory ceiling. Any outcome is fine except a crash, a sanitizer report
// or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/scriptbudget.h"
#include "script/debug.h"
#include "script/lua.h"
#include "script/state.h"

namespace {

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
  scriptbudget::LimitMemory();
  scriptbudget::g_bytes = 0;
  lua_State* L = lua_open();
  if (L == nullptr) return 0;
  scriptbudget::Arm(L);
  Input in{reinterpret_cast<const char*>(data), size, false};
  if (lua_load(L, ReadInput, &in, "=fuzz") == 0) {
    CheckCode(clvalue(L->top - 1)->l.p);
    lua_pcall(L, 0, 0, 0);
  }
  lua_close(L);
  return 0;
}
