// Evaluates a raw stream of particle function entries over a particle block made from the
// input: every entry must keep its reads and writes inside the block and the value stack. A
// stream that runs in columns must then leave a few blocks exactly as running them one at a
// time does.
//   byte 0: the block's floats (1 to 255); byte 1: the time value;
//   then entries of three bytes: kind, operand count, argument.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "particles/collection.h"
#include "particles/columns.h"
#include "particles/function.h"

namespace {

constexpr size_t kMaxEntries = 512;
// Across a run boundary.
constexpr int kComparedBlocks = kParticlesPerRun + 3;

const char* const kTypes[] = {
    "assign", "lt",        "le",         "add",         "unm",   "mul",    "div",        "sub",          "index",
    "vindex", "newindex",  "fTimeScale", "fAge",        "fPick", "fFade",  "fOpenCycle", "fClosedCycle", "fAlpha",
    "fDebug", "fDistance", "f2dRadius",  "f2dRotation", "fVec",  "fRange", "fExpire"};
constexpr int kTypeCount = int(sizeof(kTypes) / sizeof(kTypes[0]));

// A member standing in for a native one.
class Point final : public TParticleFunction {
 public:
  uint8_t ResultWidth(int, const uint8_t*) const override { return 2; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    float p[2] = {3, 4};
    return frame.Push(p, 2);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint32_t kSeed[4] = {5, 6, 7, 8};
  SeedParticleRandom(kSeed);
  int floats = data[0] == 0 ? 1 : data[0];
  std::vector<float> block(static_cast<size_t>(floats));
  for (int i = 0; i < floats; ++i) block[size_t(i)] = float(i % 7) - 2.0f;
  std::vector<uint8_t> widths(static_cast<size_t>(floats), 1);

  // Fresh functions each time, so every run starts from the same cycle counters.
  auto build = [&] {
    TParticleStream stream;
    for (size_t at = 2; at + 3 <= size && stream.size() < kMaxEntries; at += 3) {
      uint8_t kind = data[at], count = data[at + 1], arg = data[at + 2];
      if (kind < 0x40) {
        // A constant of width 1 to 4 from the argument.
        float values[4] = {float(int8_t(arg)), float(arg) / 7.0f, float(kind), -1.5f};
        stream.push_back({MakePush(values, 1 + kind % 4), {}, 0});
      } else if (kind < 0x60) {
        // A member read: any signed offset and a width of 1 to 4.
        int offset = int(int8_t(arg)) * (kind & 1 ? 1 : 3);
        stream.push_back({MakeGetParticleParam(MakeMember(offset, 1 + count % 4)), {}, 0});
      } else {
        TParticleFunctionPtr fn = FindParticleCreator(kTypes[kind % kTypeCount])();
        stream.push_back({fn, std::vector<uint8_t>(count, 1), count});
      }
    }
    return stream;
  };
  TParticleStream stream = build();

  std::vector<TParticleFunctionPtr> members{std::make_shared<Point>()};
  TParticleValueStack context;
  context.data = block.data();
  context.widths = widths.data();
  context.Preload(0, widths.data(), floats);
  context.floats = uint32_t(floats);
  context.time = data[1];
  TParticleEvalStack stack;
  TParticleStackFrame frame(stack.record, &members);
  for (int particle = 0; particle < 3; ++particle) {
    context.alive = 1;
    RunParticleStream(stream, context, frame);
  }

  TParticleStream columnStream = build();
  TParticleColumnProgram program;
  if (!program.Build(columnStream, uint32_t(floats))) return 0;
  TParticleStream reference = build();
  TParticleCollection one, many;
  for (TParticleCollection* c : {&one, &many}) {
    c->Reset(kComparedBlocks, floats, nullptr);
    for (int i = 0; i < kComparedBlocks; ++i) c->TakeFree();
    for (int i = 0; i < kComparedBlocks * floats; ++i) c->Block(0)[i] = float(i % 11) - 3.0f + float(i / floats);
  }
  uint8_t aliveOne[kComparedBlocks] = {}, aliveMany[kComparedBlocks] = {};
  for (int32_t i = one.FirstLive(); i != TParticleCollection::kNone; i = one.Next(i)) {
    context.data = one.Block(i);
    context.alive = 1;
    RunParticleStream(reference, context, frame);
    aliveOne[i] = context.alive;
  }
  program.BeginPass(context.time);
  int32_t index = many.FirstLive();
  TRunBlocks indices;
  uint8_t flags[kParticlesPerRun];
  while (index != TParticleCollection::kNone) {
    int n = program.Run(many, index, indices, flags);
    for (int i = 0; i < n; ++i) aliveMany[indices[i]] = flags[i];
  }
  for (int i = 0; i < kComparedBlocks * floats; ++i) {
    float a = one.Block(0)[i], b = many.Block(0)[i];
    // Which NaN two NaN operands give is the processor's choice; anything else must match bit for bit.
    if (!(std::isnan(a) && std::isnan(b)) && std::memcmp(&a, &b, sizeof(float)) != 0) __builtin_trap();
  }
  if (std::memcmp(aliveOne, aliveMany, sizeof(aliveOne)) != 0) __builtin_trap();
  return 0;
}
