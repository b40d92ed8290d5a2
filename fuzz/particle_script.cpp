// Runs arbitrary text as a particle effect: set-up, load, then 30 updates and draws under an
// instruction budget and a memory ceiling. Any outcome is fine except a crash, a sanitizer
// report or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scriptbudget.h"
#include "particles/function.h"
#include "particles/particlesystem.h"
#include "script/lua.h"

namespace {

constexpr int kUpdates = 30;
constexpr uint32_t kFrameMs = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scriptbudget::LimitMemory();
  static const uint32_t kSeed[4] = {1, 2, 3, 4};
  SeedParticleRandom(kSeed);
  // Never a file name: the text itself is the effect.
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at; (at = text.find(".lua")) != std::string::npos;) text[at] = '_';
  {
    TLuaParticleSystem system;
    scriptbudget::Arm(system.GetState());
    system.Load(text.c_str());
    for (int i = 0; i < kUpdates && !system.IsDone(); ++i) {
      scriptbudget::Arm(system.GetState());
      system.Update(kFrameMs);
      system.Draw(TVec3(400, 300, 0));
    }
  }
  lua_allochook = nullptr;
  return 0;
}
