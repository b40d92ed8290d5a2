// Runs arbitrary text as a particle effect: set-up, load, then 30 updates and draws under an
// instruction budget and a memory ceiling. Any outcome is fine except a crash, a sanitizer
// report or a hang. The effect runs twice from the same seeds, its passes once in columns and
// once one particle at a time: after every update both must hold the same particles, float for
// float.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scriptbudget.h"
#include "particles/function.h"
#include "particles/particlesystem.h"
#include "script/lua.h"

namespace {

constexpr int kUpdates = 30;
constexpr uint32_t kFrameMs = 16;

// Every float of every block (which NaN two NaN operands give is the processor's choice, so all
// NaNs count as one), then the live and free lists.
uint64_t Fingerprint(const TLuaParticleSystem& system) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint32_t word) {
    for (int k = 0; k < 4; ++k) h = (h ^ ((word >> (8 * k)) & 0xFF)) * 1099511628211ull;
  };
  const TParticleCollection& c = system.GetCollection();
  const size_t floats = size_t(c.GetBlockCount()) * size_t(c.GetStrideFloats());
  for (size_t i = 0; i < floats; ++i) {
    float f = c.Block(0)[i];
    uint32_t bits = 0x7FC00000u;
    if (!std::isnan(f)) std::memcpy(&bits, &f, sizeof(bits));
    mix(bits);
  }
  for (int32_t i = c.FirstLive(); i != TParticleCollection::kNone; i = c.Next(i)) mix(uint32_t(i));
  mix(0xFFFFFFFFu);
  for (int32_t i = c.FirstFree(); i != TParticleCollection::kNone; i = c.Next(i)) mix(uint32_t(i));
  mix(system.IsDone());
  return h;
}

std::vector<uint64_t> RunEffect(const std::string& text, bool columns) {
  static const uint32_t kSeed[4] = {1, 2, 3, 4};
  SeedParticleRandom(kSeed);
  // The script library's math.random.
  std::srand(1);
  std::vector<uint64_t> marks;
  TLuaParticleSystem system;
  system.SetColumnRuns(columns);
  scriptbudget::Arm(system.GetState());
  system.Load(text.c_str());
  marks.push_back(Fingerprint(system));
  for (int i = 0; i < kUpdates && !system.IsDone(); ++i) {
    scriptbudget::Arm(system.GetState());
    system.Update(kFrameMs);
    if (columns) system.Draw(TVec3(400, 300, 0));
    marks.push_back(Fingerprint(system));
  }
  return marks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scriptbudget::LimitMemory();
  // Never a file name: the text itself is the effect.
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at; (at = text.find(".lua")) != std::string::npos;) text[at] = '_';
  // One after the other, so both start under the same memory ceiling.
  const std::vector<uint64_t> inColumns = RunEffect(text, true);
  const std::vector<uint64_t> oneByOne = RunEffect(text, false);
  if (inColumns != oneByOne) __builtin_trap();
  lua_allochook = nullptr;
  return 0;
}
