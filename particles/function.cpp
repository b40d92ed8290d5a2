/*
 * Defines the functions a particle stream is built from, plus the shared pieces they rely on:
 * value-stack setup, member lookup, failure logging, a shared random generator and a registry of
 * creators by name. Each function's Evaluate reads its operands from the frame through Count,
 * Width, Operand and Scalar, refuses malformed input by returning false, and otherwise pushes one
 * result with frame.Push (FAssign and FDebug push nothing). Most classes also describe themselves
 * through Form so the column compiler can run them without Evaluate. Functions that draw random
 * numbers all use one lazily created generator, which can be reseeded.
 */
#include "particles/function.h"

#include "core/identity.h"
#include "core/log.h"
#include "core/random.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

// Lays out n values from slot index on: start becomes a running sum of widths, so widths {3,1} at
// index 0 give start[1] = start[0] + 3 and start[2] = start[1] + 1. The value count kept in the
// kValueCountEntry slot is then set to index + n.
void TParticleValueStack::Preload(int index, const uint8_t* w, int n) {
  for (int i = 0; i < n; ++i) {
    // A particle context's widths are the system's own list, loaded from itself.
    if (widths + index + i != w + i) widths[index + i] = w[i];
    start[index + i + 1] = start[index + i] + w[i];
  }
  start[kValueCountEntry] = uint32_t(index + n);
}

// Points the record at this stack's own data and widths arrays, at their full capacity, so
// evaluation writes straight into this object's storage.
TParticleEvalStack::TParticleEvalStack() {
  record.data = data;
  record.widths = widths;
  record.floats = kMaxStackFloats;
  record.start[kValueCountEntry] = kMaxStackValues;
}

// Members are encoded as negative offsets counting down from -1: -1 selects member 0 and -2
// selects member 1. Non-negative offsets, a frame without members and offsets past the list's end
// all give null.
TParticleFunction* TParticleStackFrame::Member(int32_t negativeOffset) const {
  if (negativeOffset >= 0 || m_members == nullptr) return nullptr;
  int64_t index = -(int64_t(negativeOffset) + 1);
  if (index >= int64_t(m_members->size())) return nullptr;
  return (*m_members)[size_t(index)].get();
}

// The address of a function-local static is unique to this function, so it serves as the base
// class's token; every class made with PARTICLE_CLASS accepts it in IsKindOf alongside its own
// Create address.
TParticleClassToken TParticleFunction::ClassId() {
  static const char token = 0;
  return &token;
}

// vsnprintf truncates anything past 511 characters. The log line carries the fixed source name and
// the caller's line constant in front of the message.
void ParticleFailure(int line, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  LogPrintf("%s(%d): %s\n", "..\\core\\luaparticlesystem", line, message);
}

namespace {

// One pointer slot, shared by ParticleRandom and SeedParticleRandom, so both always reach the same
// generator.
MersenneTwister*& RandomSlot() {
  static MersenneTwister* generator = nullptr;
  return generator;
}

}  // namespace

// Creates the generator on first use and seeds it with the 16 bytes of a freshly made GUID, read
// as four 32-bit words. It is never freed, so the returned reference stays valid for later calls.
RandomGenerator& ParticleRandom() {
  MersenneTwister*& generator = RandomSlot();
  if (generator == nullptr) {
    generator = new MersenneTwister();
    uint8_t guid[16];
    CreateGuid(guid);
    uint32_t words[4];
    std::memcpy(words, guid, sizeof(words));
    generator->InitByArray(words, 4);
  }
  return *generator;
}

// Calling ParticleRandom first guarantees the generator exists. Reseeding with the same four words
// then makes the draws that follow repeat.
void SeedParticleRandom(const uint32_t words[4]) {
  ParticleRandom();
  RandomSlot()->InitByArray(words, 4);
}

// One draw from the shared generator, scaled by kUnitDraw, consumed by fRange and f2dRadius.
float ParticleUnitDraw() { return float(double(ParticleRandom().Next()) * kUnitDraw); }

namespace {

// A float taken as an integer the way the functions index: NaN and huge values are refused.
bool FloatIndex(float v, int32_t& out) { return CheckedInt(double(v), out); }

// Each class names itself and answers its own token; the token is the class's creator.
#define PARTICLE_CLASS(Name)                                                                          \
 public:                                                                                              \
  static TParticleFunctionPtr Create() { return std::make_shared<Name>(); }                           \
  static TParticleClassToken Token() { return reinterpret_cast<TParticleClassToken>(&Name::Create); } \
  const char* GetClassName() const override { return #Name; }                                         \
  bool IsKindOf(TParticleClassToken token) const override { return token == Token() || token == ClassId(); }

// Gives each width of FPush the class name it reports, since the template cannot use
// PARTICLE_CLASS's stringified name.
template <int N>
struct PushName;
template <>
struct PushName<1> {
  static constexpr const char* kName = "FPush<float>";
};
template <>
struct PushName<2> {
  static constexpr const char* kName = "FPush<TVec2>";
};
template <>
struct PushName<3> {
  static constexpr const char* kName = "FPush<TVec3>";
};
template <>
struct PushName<4> {
  static constexpr const char* kName = "FPush<TVec4>";
};

// A constant of N floats copied in at construction. Form hands out a pointer to its own m_values,
// so the column compiler reads the live constant.
template <int N>
class FPush final : public TParticleFunction {
 public:
  explicit FPush(const float* values) { std::memcpy(m_values, values, sizeof(m_values)); }
  const char* GetClassName() const override { return PushName<N>::kName; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return N; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override { return frame.Push(m_values, N); }
  TParticleOpForm Form() override { return {TParticleOpKind::kPush, N, 0, m_values}; }

 private:
  float m_values[N];
};

class FGetParticleParam final : public TParticleFunction {
 public:
  // The member descriptor supplies both the offset and the width. A negative offset stands for a
  // member function rather than particle floats.
  explicit FGetParticleParam(uint32_t member) : m_offset(MemberOffset(member)), m_width(MemberWidth(member)) {}
  const char* GetClassName() const override { return "FGetParticleParam"; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return uint8_t(m_width); }
  TParticleOpForm Form() override { return {TParticleOpKind::kMember, m_width, m_offset}; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    // A member is evaluated in this function's place, and its pushed value becomes this function's
    // result.
    if (m_offset < 0) {
      TParticleFunction* member = frame.Member(m_offset);
      return member != nullptr && member->Evaluate(context, frame);
    }
    // The offset is wrapped by kParticleOffsetWrap before the bounds test, and any read that would
    // run past the particle's floats is refused.
    uint32_t offset = uint32_t(m_offset) % kParticleOffsetWrap;
    if (offset + uint32_t(m_width) > context.floats) return false;
    return frame.Push(context.data + offset, m_width);
  }

 private:
  int32_t m_offset;
  int m_width;
};

// Copies operand 0's floats into the particle's floats, starting at the offset carried in operand
// 1. It takes exactly three operands and pushes nothing.
class FAssign final : public TParticleFunction {
  PARTICLE_CLASS(FAssign)
  TParticleOpForm Form() override { return {TParticleOpKind::kAssign}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 0; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    if (frame.Count() != 3) return false;
    int32_t offset;
    // A NaN, huge or negative offset is refused before any write.
    if (!FloatIndex(frame.Scalar(1), offset) || offset < 0) return false;
    uint32_t width = uint32_t(frame.Width(0));
    if (uint32_t(offset) + width > context.floats) return false;
    const float* value = frame.Operand(0);
    for (uint32_t i = 0; i < width; ++i) context.data[uint32_t(offset) + i] = value[i];
    return true;
  }
};

// The second operand's floats are read as many as the first one has: a narrower second operand
// would be read past its end, into whatever an earlier value left on the stack, so it is refused.
bool PairedOperands(const TParticleStackFrame& frame) { return frame.Count() == 2 && frame.Width(1) >= frame.Width(0); }

// Relies on the stack keeping operands contiguous: the second operand starts right after the first
// one's w floats. A vec3 plus a vec3 reads a from floats 0..2 and b from 3..5.
template <class Op>
bool Componentwise(TParticleStackFrame& frame, Op op) {
  if (!PairedOperands(frame)) return false;
  int w = frame.Width(0);
  const float* a = frame.Operand(0);
  const float* b = a + w;
  float out[kMaxValueWidth];
  for (int i = 0; i < w; ++i) out[i] = op(a[i], b[i]);
  return frame.Push(out, w);
}

// Vector-by-scalar only: the second operand must be a scalar, and the result keeps the first
// operand's width. For example, (1,2,3) with 2 gives (2,4,6) for multiplication.
template <class Op>
bool ByScalar(TParticleStackFrame& frame, Op op) {
  if (frame.Count() != 2 || !frame.IsScalar(1)) return false;
  int w = frame.Width(0);
  const float* v = frame.Operand(0);
  float s = frame.Scalar(1);
  float out[kMaxValueWidth];
  for (int i = 0; i < w; ++i) out[i] = op(v[i], s);
  return frame.Push(out, w);
}

class FAdd final : public TParticleFunction {
  PARTICLE_CLASS(FAdd)
  TParticleOpForm Form() override { return {TParticleOpKind::kAdd}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    return Componentwise(frame, [](float a, float b) { return a + b; });
  }
};

class FSub final : public TParticleFunction {
  PARTICLE_CLASS(FSub)
  TParticleOpForm Form() override { return {TParticleOpKind::kSub}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    return Componentwise(frame, [](float a, float b) { return a - b; });
  }
};

class FMul final : public TParticleFunction {
  PARTICLE_CLASS(FMul)
  TParticleOpForm Form() override { return {TParticleOpKind::kMul}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    // Mul and Div scale a vector by a scalar; they never multiply componentwise. Division by zero
    // follows IEEE float rules and gives infinities or NaN rather than failing.
    return ByScalar(frame, [](float v, float s) { return v * s; });
  }
};

class FDiv final : public TParticleFunction {
  PARTICLE_CLASS(FDiv)
  TParticleOpForm Form() override { return {TParticleOpKind::kDiv}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    return ByScalar(frame, [](float v, float s) { return v / s; });
  }
};

class FUnm final : public TParticleFunction {
  PARTICLE_CLASS(FUnm)
  TParticleOpForm Form() override { return {TParticleOpKind::kUnm}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (frame.Count() != 1) return false;
    int w = frame.Width(0);
    float out[kMaxValueWidth];
    for (int i = 0; i < w; ++i) out[i] = -frame.Operand(0)[i];
    return frame.Push(out, w);
  }
};

class FLt final : public TParticleFunction {
  PARTICLE_CLASS(FLt)
  TParticleOpForm Form() override { return {TParticleOpKind::kLt}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    // Both operands must be scalars. The result is 1 or 0, so it can feed fExpire directly.
    if (frame.Count() != 2 || !frame.IsScalar(0) || !frame.IsScalar(1)) return false;
    return frame.Push(frame.Scalar(0) < frame.Scalar(1) ? 1.0f : 0.0f);
  }
};

class FLe final : public TParticleFunction {
  PARTICLE_CLASS(FLe)
  TParticleOpForm Form() override { return {TParticleOpKind::kLe}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (frame.Count() != 2 || !frame.IsScalar(0) || !frame.IsScalar(1)) return false;
    return frame.Push(frame.Scalar(0) <= frame.Scalar(1) ? 1.0f : 0.0f);
  }
};

// Takes operand 1 as a 1-based component index into operand 0: k = 1 pushes the first float, and k
// = 0 or k past the width is refused.
class FVIndex final : public TParticleFunction {
  PARTICLE_CLASS(FVIndex)
  TParticleOpForm Form() override { return {TParticleOpKind::kVIndex}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (frame.Count() != 2) return false;
    int32_t k;
    if (!FloatIndex(frame.Scalar(1), k)) return false;
    int64_t i = int64_t(k) - 1;
    if (i < 0 || i >= frame.Width(0)) return false;
    return frame.Push(frame.Operand(0)[i]);
  }
};

// Indexes either a member or the particle's own floats, using a 1-based k. A negative base selects
// a member through Frame::Member; a non-negative base is a float offset.
class FIndex final : public TParticleFunction {
  PARTICLE_CLASS(FIndex)
  TParticleOpForm Form() override { return {TParticleOpKind::kIndex}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    if (frame.Count() != 2 || !frame.IsScalar(0) || !frame.IsScalar(1)) return false;
    int32_t base, k;
    if (!FloatIndex(frame.Scalar(0), base) || !FloatIndex(frame.Scalar(1), k)) return false;
    int64_t i = int64_t(k) - 1;
    if (base < 0) {
      TParticleFunction* member = frame.Member(base);
      if (member == nullptr) {
        ParticleFailure(kFailureLineMember, "No particle member %d", -(base + 1));
        return false;
      }
      if (i < 0 || i >= member->ResultWidth(0, nullptr)) {
        ParticleFailure(kFailureLineMember, "Out of range parameter index [%d] when indexing %s", int(i + 1),
                        member->GetName().c_str());
        return false;
      }
      // The member is evaluated with the write position held at this result's slot. It must push
      // exactly one value, and that value must be wide enough for index i. The chosen float then
      // replaces the whole value: for a vec3 member and k = 2, i = 1 picks its second float.
      int at = frame.WriteIndex();
      frame.Reset();
      frame.SetWriteIndex(at);
      if (!member->Evaluate(context, frame)) return false;
      if (frame.WriteIndex() != at + 1 || i >= frame.Stack().widths[at]) return false;
      float value = frame.Stack().data[frame.Stack().start[at] + i];
      frame.SetWriteIndex(at);
      return frame.Push(value);
    }
    // The particle float is the wrapped base plus k - 1, so base 4 and k 2 read float 5. Both a
    // negative i and an index past the particle's floats are logged and refused.
    int64_t index = int64_t(base % kParticleOffsetWrap) + i;
    if (i < 0 || index >= int64_t(context.floats)) {
      ParticleFailure(kFailureLineParticle, "Out of range parameter index [%d]", int(i + 1));
      return false;
    }
    return frame.Push(context.data[index]);
  }
};

// Writes the scalar in operand 2 to particle float base + k - 1 and also pushes it, so the
// assignment can be used as a value. Members (negative bases) are refused here.
class FNewIndex final : public TParticleFunction {
  PARTICLE_CLASS(FNewIndex)
  TParticleOpForm Form() override { return {TParticleOpKind::kNewIndex}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    if (frame.Count() != 3 || !frame.IsScalar(0) || !frame.IsScalar(1) || !frame.IsScalar(2)) return false;
    int32_t base, k;
    if (!FloatIndex(frame.Scalar(0), base) || !FloatIndex(frame.Scalar(1), k) || base < 0) return false;
    int64_t index = int64_t(base % kParticleOffsetWrap) + int64_t(k) - 1;
    if (index < 0 || index >= int64_t(context.floats)) return false;
    float value = frame.Scalar(2);
    context.data[index] = value;
    return frame.Push(value);
  }
};

// Scales the operand by context.time / 1000. With time 250, (4,8) becomes (1,2).
class FTimeScale final : public TParticleFunction {
  PARTICLE_CLASS(FTimeScale)
  TParticleOpForm Form() override { return {TParticleOpKind::kTimeScale}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    if (frame.Count() != 1) return false;
    int w = frame.Width(0);
    float scale = float(context.time) / 1000.0f;
    float out[kMaxValueWidth];
    for (int i = 0; i < w; ++i) out[i] = frame.Operand(0)[i] * scale;
    return frame.Push(out, w);
  }
};

// Takes no operands and pushes context.time as a float.
class FAge final : public TParticleFunction {
  PARTICLE_CLASS(FAge)
  TParticleOpForm Form() override { return {TParticleOpKind::kAge}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    if (frame.Count() != 0) return false;
    return frame.Push(float(context.time));
  }
};

// Any nonzero scalar clears context.alive and pushes 1. Zero leaves the particle alive and pushes
// 0.
class FExpire final : public TParticleFunction {
  PARTICLE_CLASS(FExpire)
  TParticleOpForm Form() override { return {TParticleOpKind::kExpire}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override {
    if (frame.Count() != 1 || !frame.IsScalar(0)) return false;
    if (frame.Scalar(0) != 0.0f) {
      context.alive = 0;
      return frame.Push(1.0f);
    }
    return frame.Push(0.0f);
  }
};

// Packs the first float of each of 1 to kMaxValueWidth operands into one value of width n.
class FVec final : public TParticleFunction {
  PARTICLE_CLASS(FVec)
  TParticleOpForm Form() override { return {TParticleOpKind::kVec}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    int n = frame.Count();
    if (n < 1 || n > kMaxValueWidth) return false;
    float out[kMaxValueWidth];
    for (int i = 0; i < n; ++i) out[i] = frame.Scalar(i);
    return frame.Push(out, n);
  }
};

// Euclidean distance over the first operand's width, with the squares summed in double. (0,0) and
// (3,4) give 5.
class FDistance final : public TParticleFunction {
  PARTICLE_CLASS(FDistance)
  TParticleOpForm Form() override { return {TParticleOpKind::kDistance}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (!PairedOperands(frame)) return false;
    int w = frame.Width(0);
    const float* a = frame.Operand(0);
    const float* b = a + w;
    double sum = 0;
    for (int i = 0; i < w; ++i) {
      float d = a[i] - b[i];
      sum += double(d) * double(d);
    }
    return frame.Push(float(std::sqrt(sum)));
  }
};

// Needs a colour of at least three floats. c[Width(0)] is the float just past the first operand,
// where the second operand begins, so the result is the colour's first three components with
// operand 1 as the fourth.
class FAlpha final : public TParticleFunction {
  PARTICLE_CLASS(FAlpha)
  TParticleOpForm Form() override { return {TParticleOpKind::kAlpha}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 4; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (frame.Count() != 2 || frame.Width(0) < 3) return false;
    const float* c = frame.Operand(0);
    float out[4] = {c[0], c[1], c[2], c[frame.Width(0)]};
    return frame.Push(out, 4);
  }
};

// Operands must have equal widths. Each component gets its own draw, so components vary
// independently between a and b.
class FRange final : public TParticleFunction {
  PARTICLE_CLASS(FRange)
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (frame.Count() != 2 || frame.Width(0) != frame.Width(1)) return false;
    int w = frame.Width(0);
    const float* a = frame.Operand(0);
    const float* b = frame.Operand(1);
    float out[kMaxValueWidth];
    for (int i = 0; i < w; ++i) out[i] = a[i] + ParticleUnitDraw() * (b[i] - a[i]);
    return frame.Push(out, w);
  }
};

// Picks one operand at random. floor(draw * k) gives 2 for k = 3 and a draw of 0.7, and the result
// is clamped to k - 1 in case the product rounds up to k. The chosen operand's width becomes the
// result's width.
class FPick final : public TParticleFunction {
  PARTICLE_CLASS(FPick)
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 0 ? widths[0] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    int k = frame.Count();
    if (k < 1) return false;
    int chosen = int(std::floor(ParticleRandom().NextReal53() * k));
    if (chosen >= k) chosen = k - 1;
    float out[kMaxValueWidth];
    int w = frame.Width(chosen);
    std::memcpy(out, frame.Operand(chosen), size_t(w) * sizeof(float));
    return frame.Push(out, w);
  }
};

// Operands are t, v0, d1, v1, d2, v2 and so on. Durations are subtracted from t until t falls
// inside one, and the result blends between the values on either side. For t=3, v0=0, d1=2, v1=10,
// d2=4, v2=20: t drops to 1 at i=3, and the result is 10 + (1/4)*(20-10) = 12.5.
class FFade final : public TParticleFunction {
  PARTICLE_CLASS(FFade)
  TParticleOpForm Form() override { return {TParticleOpKind::kFade}; }
  uint8_t ResultWidth(int count, const uint8_t* widths) const override { return count > 1 ? widths[1] : 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    int n = frame.Count();
    if (n < 2) return false;
    // A negative time counts as zero, so the fade starts at v0.
    float t = std::max(frame.Scalar(0), 0.0f);
    int i = 1;
    float d = 0;
    while (i + 1 < n) {
      d = frame.Scalar(i + 1);
      if (t < d) break;
      t -= d;
      i += 2;
    }
    // A list ending on a duration walks one step past its last value.
    if (i >= n) i -= 2;
    float out[kMaxValueWidth];
    // Past the last duration, or with only one value, the last value reached is held unchanged.
    // Blending uses operand 1's width for every value.
    if (i >= n - 2) {
      int w = frame.Width(i);
      std::memcpy(out, frame.Operand(i), size_t(w) * sizeof(float));
      return frame.Push(out, w);
    }
    int w = frame.Width(1);
    const float* from = frame.Operand(i);
    const float* to = frame.Operand(i + 2);
    for (int c = 0; c < w; ++c) out[c] = from[c] + (t / d) * (to[c] - from[c]);
    return frame.Push(out, w);
  }
};

// Both cycles share their counter across every particle that runs the entry.
template <int kEndSteps>
bool Cycle(TParticleStackFrame& frame, uint32_t& counter) {
  // Operands 0 and 1 must have equal widths, but only their first floats are used. The open cycle
  // (kEndSteps 0) divides by steps, so with steps 4 it yields a, a+.25(b-a), a+.5(b-a), a+.75(b-a)
  // and never reaches b. The closed cycle divides by steps - 1 and reaches b on its last step.
  if (frame.Count() != 3 || frame.Width(0) != frame.Width(1)) return false;
  float a = frame.Scalar(0), b = frame.Scalar(1), steps = frame.Scalar(2);
  float divisor = steps - float(kEndSteps);
  float value = a;
  if (steps >= float(kEndSteps + 1)) value = a + (float(counter) / divisor) * (b - a);
  // The counter returns to 0 once counter + 1 reaches steps. With steps 4, counter runs 0,1,2,3,0.
  counter = (steps <= float(counter) + 1.0f) ? 0 : counter + 1;
  return frame.Push(value);
}

// Form exposes m_counter, so column runs advance the same counter that Evaluate uses.
class FOpenCycle final : public TParticleFunction {
  PARTICLE_CLASS(FOpenCycle)
  TParticleOpForm Form() override { return {TParticleOpKind::kOpenCycle, 0, 0, nullptr, &m_counter}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override { return Cycle<0>(frame, m_counter); }

 private:
  uint32_t m_counter = 0;
};

class FClosedCycle final : public TParticleFunction {
  PARTICLE_CLASS(FClosedCycle)
  TParticleOpForm Form() override { return {TParticleOpKind::kClosedCycle, 0, 0, nullptr, &m_counter}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override { return Cycle<1>(frame, m_counter); }

 private:
  uint32_t m_counter = 0;
};

// Pushes a point on a circle of radius r at a random angle, drawn as a unit draw times 2π.
class F2dRadius final : public TParticleFunction {
  PARTICLE_CLASS(F2dRadius)
  uint8_t ResultWidth(int, const uint8_t*) const override { return 2; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    int n = frame.Count();
    if (n < 1 || n > 2 || !frame.IsScalar(0) || (n == 2 && frame.Width(1) != 2)) return false;
    float r = frame.Scalar(0);
    float t = ParticleUnitDraw() * 2.0f * 3.1415927f;
    float out[2] = {r * std::cos(t), r * std::sin(t)};
    return frame.Push(out, 2);
  }
};

// Gives the unit vector (cos a, sin a) for an angle a in radians.
class F2dRotation final : public TParticleFunction {
  PARTICLE_CLASS(F2dRotation)
  TParticleOpForm Form() override { return {TParticleOpKind::kRotation}; }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 2; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    if (frame.Count() != 1 || !frame.IsScalar(0)) return false;
    float a = frame.Scalar(0);
    float out[2] = {std::cos(a), std::sin(a)};
    return frame.Push(out, 2);
  }
};

// Logs every operand as a parenthesised, comma-separated list and pushes nothing, so it returns
// true for any operands.
class FDebug final : public TParticleFunction {
  PARTICLE_CLASS(FDebug)
  uint8_t ResultWidth(int, const uint8_t*) const override { return 0; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    std::string text;
    char number[64];
    for (int j = 0; j < frame.Count(); ++j) {
      text += "(";
      for (int c = 0; c < frame.Width(j); ++c) {
        std::snprintf(number, sizeof(number), c ? ",%f" : "%f", double(frame.Operand(j)[c]));
        text += number;
      }
      text += ") ";
    }
    LogPrintf("Particle Values: %s\n", text.c_str());
    return true;
  }
};

struct CreatorEntry {
  const char* name;
  TParticleCreator creator;
};

// Name lookup table. The first kOperatorCount entries are operators and the rest are type names,
// so inserting before the operators' end shifts what ParticleTypeNames returns. fLess and
// fLessEqual reuse the lt and le creators.
const CreatorEntry kCreators[] = {
    {"assign", &FAssign::Create},
    {"lt", &FLt::Create},
    {"le", &FLe::Create},
    {"add", &FAdd::Create},
    {"unm", &FUnm::Create},
    {"mul", &FMul::Create},
    {"div", &FDiv::Create},
    {"sub", &FSub::Create},
    {"index", &FIndex::Create},
    {"vindex", &FVIndex::Create},
    {"newindex", &FNewIndex::Create},
    {"fTimeScale", &FTimeScale::Create},
    {"fAge", &FAge::Create},
    {"fPick", &FPick::Create},
    {"fFade", &FFade::Create},
    {"fOpenCycle", &FOpenCycle::Create},
    {"fClosedCycle", &FClosedCycle::Create},
    {"fAlpha", &FAlpha::Create},
    {"fDebug", &FDebug::Create},
    {"fDistance", &FDistance::Create},
    {"f2dRadius", &F2dRadius::Create},
    {"f2dRotation", &F2dRotation::Create},
    {"fVec", &FVec::Create},
    {"fRange", &FRange::Create},
    {"fExpire", &FExpire::Create},
    {"fLess", &FLt::Create},
    {"fLessEqual", &FLe::Create},
};
constexpr int kOperatorCount = 11;

}  // namespace

// Linear search with exact, case-sensitive matching; the first match wins, and an unknown name
// gives null.
TParticleCreator FindParticleCreator(const char* name) {
  for (const CreatorEntry& entry : kCreators)
    if (std::strcmp(entry.name, name) == 0) return entry.creator;
  return nullptr;
}

// Built once on first call from every entry after the operators, aliases included, and kept for
// later calls.
const std::vector<const char*>& ParticleTypeNames() {
  static const std::vector<const char*> names = [] {
    std::vector<const char*> out;
    for (size_t i = kOperatorCount; i < std::size(kCreators); ++i) out.push_back(kCreators[i].name);
    return out;
  }();
  return names;
}

// Only widths 1 to 4 have a push class; any other width gives null.
TParticleFunctionPtr MakePush(const float* values, int width) {
  switch (width) {
    case 1: return std::make_shared<FPush<1>>(values);
    case 2: return std::make_shared<FPush<2>>(values);
    case 3: return std::make_shared<FPush<3>>(values);
    case 4: return std::make_shared<FPush<4>>(values);
  }
  return nullptr;
}

TParticleFunctionPtr MakeGetParticleParam(uint32_t member) { return std::make_shared<FGetParticleParam>(member); }
