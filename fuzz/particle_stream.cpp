// Evaluates a raw stream of particle function entries over a particle block made from the
// input: every entry must keep its reads and writes inside the block and the value stack.
//   byte 0: the block's floats (1 to 255); byte 1: the time value;
//   then entries of three bytes: kind, operand count, argument.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "particles/function.h"

namespace {

constexpr size_t kMaxEntries = 512;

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
  return 0;
}
