// Particles: the anim pass of a typical effect (gravity, motion, age, a three-stop colour fade
// and an expiry test), run in columns and one particle at a time, against a hand-written loop
// doing the same arithmetic on the same block layout; the vertex build of the 2-D renderer;
// setting up and loading an effect.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/types.h"
#include "particles/function.h"
#include "particles/particlesystem.h"

namespace {

const uint32_t kSeed[4] = {1, 2, 3, 4};
constexpr uint32_t kFrameMs = 16;

// The demo fountain's arithmetic, with an expiry that never fires so the count stays put.
const char* const kEffect =
    "SetUpGravity(400)\n"
    "pAge = Allocate(1)\n"
    "SetNumParticles(NUM)\n"
    "pVelocity:Init(Vec2(fRange(-40, 40), fRange(-260, -200)))\n"
    "pAge:Anim(pAge + fAge())\n"
    "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
    "pColor:Anim(fFade(pAge, Color(1, 1, 0.4, 1), 500, Color(1, 0.5, 0.1, 0.9), 700, Color(0.7, 0.1, 0.1, 0)))\n"
    "Anim(fExpire(fLessEqual(1e30, pAge)))\n";

std::string Effect(int64_t n) {
  std::string text = kEffect;
  text.replace(text.find("NUM"), 3, std::to_string(n));
  return text;
}

void AnimPass(benchmark::State& state, bool columns) {
  SeedParticleRandom(kSeed);
  TLuaParticleSystem system;
  system.SetColumnRuns(columns);
  system.Load(Effect(state.range(0)).c_str());
  system.CreateParticles(float(state.range(0)));
  for (auto _ : state) system.AnimatePass(kFrameMs);
  if (system.RunsInColumns() != columns) state.SkipWithError("the pass did not run the way it was asked to");
  // Nothing expires: every pass animates every particle.
  if (system.GetCollection().GetLiveCount() != state.range(0)) state.SkipWithError("particles expired");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParticleAnimPass(benchmark::State& state) { AnimPass(state, true); }
BENCHMARK(BM_ParticleAnimPass)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same pass one particle at a time, the way streams that cannot run in columns go.
void BM_ParticleAnimPassOneByOne(benchmark::State& state) { AnimPass(state, false); }
BENCHMARK(BM_ParticleAnimPassOneByOne)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same effect written out by hand over the same blocks: velocity at 10, age at 12.
void HandPass(float* blocks, int64_t n, int stride, uint32_t ms) {
  const float colours[3][4] = {{1, 1, 0.4f, 1}, {1, 0.5f, 0.1f, 0.9f}, {0.7f, 0.1f, 0.1f, 0}};
  const float durations[2] = {500, 700};
  float scale = float(ms) / 1000.0f;
  for (int64_t i = 0; i < n; ++i) {
    float* p = blocks + i * stride;
    p[11] += 400 * scale;
    p[12] += float(ms);
    p[0] += p[10] * scale;
    p[1] += p[11] * scale;
    float t = std::max(p[12], 0.0f);
    int k = 0;
    while (k < 2 && t >= durations[k]) t -= durations[k++];
    if (k == 2) {
      std::memcpy(p + 5, colours[2], sizeof(colours[2]));
    } else {
      for (int c = 0; c < 4; ++c) p[5 + c] = colours[k][c] + (t / durations[k]) * (colours[k + 1][c] - colours[k][c]);
    }
    benchmark::DoNotOptimize(1e30f <= p[12]);
  }
}

void BM_ParticleAnimPassByHand(benchmark::State& state) {
  SeedParticleRandom(kSeed);
  TLuaParticleSystem system;
  system.Load(Effect(state.range(0)).c_str());
  system.CreateParticles(float(state.range(0)));
  float* blocks = system.GetCollection().Block(0);
  int stride = system.GetCollection().GetStrideFloats();
  for (auto _ : state) {
    HandPass(blocks, state.range(0), stride, kFrameMs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParticleAnimPassByHand)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// Outside a frame the engine renderer refuses the draw call itself, so this measures the
// quads being built into the shared vertex storage.
void BM_ParticleVertexBuild(benchmark::State& state) {
  SeedParticleRandom(kSeed);
  TLuaParticleSystem system;
  system.Load(Effect(state.range(0)).c_str());
  system.CreateParticles(float(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(system.Draw(TVec3(400, 300, 0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParticleVertexBuild)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ParticleEffectSetupAndLoad(benchmark::State& state) {
  const std::string text = Effect(300);
  for (auto _ : state) {
    TLuaParticleSystem system;
    benchmark::DoNotOptimize(system.Load(text.c_str()));
  }
}
BENCHMARK(BM_ParticleEffectSetupAndLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
