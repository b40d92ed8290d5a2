// Particle functions: the native operations a compiled particle expression is made of, the
// float value stack they run on, and the rule that runs a stream of them over one particle.
#pragma once

#include "core/str.h"
#include "particles/limits.h"

#include <cstdint>
#include <memory>
#include <vector>

class TLuaParticleSystem;
class RandomGenerator;
class TParticleFunction;

using TParticleFunctionPtr = std::shared_ptr<TParticleFunction>;
using TParticleClassToken = const void*;

// One record layout for a particle's block (the context) and for the evaluation stack.
struct TParticleValueStack {
  float* data = nullptr;
  uint8_t* widths = nullptr;
  // start[i] is the float index of value i; start[kValueCountEntry] is the value count.
  uint32_t start[kStartEntries] = {};
  uint32_t time = 0;
  uint8_t alive = 1;
  // Floats behind data: a particle's allocated total, or the stack's capacity. Every read and
  // write of a block is checked against it.
  uint32_t floats = 0;

  void Preload(int index, const uint8_t* widths, int n);
  uint32_t Count() const { return start[kValueCountEntry]; }
};

// The evaluation stack's own storage, prepared once per pass.
struct TParticleEvalStack {
  TParticleEvalStack();
  TParticleEvalStack(const TParticleEvalStack&) = delete;
  TParticleEvalStack& operator=(const TParticleEvalStack&) = delete;

  TParticleValueStack record;
  float data[kMaxStackFloats + kStackSlackFloats] = {};
  uint8_t widths[kMaxStackValues] = {};
};

class TParticleStackFrame {
 public:
  TParticleStackFrame(TParticleValueStack& stack, const std::vector<TParticleFunctionPtr>* members,
                      TLuaParticleSystem* system = nullptr)
      : m_system(system), m_stack(stack), m_members(members) {}

  // False, and nothing changed, when fewer than n values are on the stack.
  bool SetOperands(int n) {
    if (m_height < n) return false;
    m_writeIndex = uint8_t(m_height - n);
    m_count = uint8_t(n);
    return true;
  }
  // False, and nothing written, when the value would pass the stack's 255 values or 1020 floats.
  bool Push(const float* floats, int width) {
    if (width < 1 || width > kMaxValueWidth || m_writeIndex >= kMaxStackValues) return false;
    uint32_t first = m_stack.start[m_writeIndex];
    if (first + uint32_t(width) > m_stack.floats) return false;
    // The source may be an operand about to be overwritten, at or after the destination:
    // copying forwards is safe for that.
    float* out = m_stack.data + first;
    for (int i = 0; i < width; ++i) out[i] = floats[i];
    m_stack.widths[m_writeIndex] = uint8_t(width);
    m_stack.start[m_writeIndex + 1] = first + uint32_t(width);
    ++m_writeIndex;
    m_height = m_writeIndex;
    return true;
  }
  bool Push(float value) { return Push(&value, 1); }

  // Operand j of the running function (0-based).
  int Width(int j) const { return m_stack.widths[m_writeIndex + j]; }
  const float* Operand(int j) const { return m_stack.data + m_stack.start[m_writeIndex + j]; }
  float Scalar(int j) const { return *Operand(j); }
  bool IsScalar(int j) const { return Width(j) == 1; }

  int Count() const { return m_count; }
  int Height() const { return m_height; }
  int WriteIndex() const { return m_writeIndex; }
  void SetWriteIndex(int index) { m_writeIndex = uint8_t(index); }
  void Reset() { m_height = m_writeIndex = m_count = 0; }
  void Settle() { m_height = m_writeIndex; }

  TParticleValueStack& Stack() { return m_stack; }
  // The system whose particle is being run; null for a stream run outside one.
  TLuaParticleSystem* System() const { return m_system; }
  // The member function for a negative offset, or null when there is none behind it.
  TParticleFunction* Member(int32_t negativeOffset) const;

 private:
  TLuaParticleSystem* m_system;
  TParticleValueStack& m_stack;
  const std::vector<TParticleFunctionPtr>* m_members;
  uint8_t m_writeIndex = 0;
  uint8_t m_height = 0;
  uint8_t m_count = 0;
};

// What a function does, for the evaluator that runs a stream over many particles at once:
// functions that draw random numbers, log, or are native members stay opaque and keep the
// stream on the one-particle-at-a-time path.
enum class TParticleOpKind : uint8_t {
  kOpaque,
  kPush,
  kMember,
  kAssign,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kUnm,
  kLt,
  kLe,
  kVIndex,
  kIndex,
  kNewIndex,
  kTimeScale,
  kAge,
  kExpire,
  kVec,
  kDistance,
  kAlpha,
  kFade,
  kOpenCycle,
  kClosedCycle,
  kRotation,
};

struct TParticleOpForm {
  TParticleOpKind kind = TParticleOpKind::kOpaque;
  // A constant's or a member's width.
  int width = 0;
  // A member's signed offset.
  int32_t offset = 0;
  const float* values = nullptr;
  // A cycle's counter, shared by every particle that runs the entry.
  uint32_t* counter = nullptr;
};

class TParticleFunction {
 public:
  static TParticleClassToken ClassId();
  virtual const char* GetClassName() const { return "TParticleFunction"; }
  virtual bool IsKindOf(TParticleClassToken token) const { return token == ClassId(); }
  virtual ~TParticleFunction() = default;
  virtual void Hook() {}
  virtual uint8_t ResultWidth(int count, const uint8_t* widths) const = 0;
  virtual bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) = 0;
  virtual TParticleOpForm Form() { return {}; }

  const str& GetName() const { return m_name; }
  void SetName(const str& name) { m_name = name; }

 private:
  str m_name;
};

// A compiled node: its function, the operand widths seen when it was compiled and its count.
struct TStreamEntry {
  TParticleFunctionPtr function;
  std::vector<uint8_t> widths;
  uint8_t count = 0;
};
using TParticleStream = std::vector<TStreamEntry>;

// Runs the stream over one particle; false when an entry refused its operands (the rest of the
// stream is skipped for that particle).
inline bool RunParticleStream(const TParticleStream& stream, TParticleValueStack& context, TParticleStackFrame& frame) {
  frame.Reset();
  for (const TStreamEntry& entry : stream) {
    // An entry whose operands are not all on the stack would read below it.
    if (!frame.SetOperands(entry.count)) return false;
    if (!entry.function->Evaluate(context, frame)) return false;
    frame.Settle();
  }
  return true;
}

// Logs "..\core\luaparticlesystem(<line>): <message>".
void ParticleFailure(int line, const char* format, ...) MG_PRINTF(2, 3);
constexpr int kFailureLineMember = 581;
constexpr int kFailureLineParticle = 607;

// The process-wide particle generator: made on first use, seeded by array with the four words
// of a new GUID. Tests seed it with their own words so effects repeat exactly.
RandomGenerator& ParticleRandom();
void SeedParticleRandom(const uint32_t words[4]);
float ParticleUnitDraw();

// Makers for every type, keyed by its script name ("add", "fFade", ...). Null for unknown names.
using TParticleCreator = TParticleFunctionPtr (*)();
TParticleCreator FindParticleCreator(const char* name);
// The names "TLuaParticleSystem" defines as script functions (all but the operators).
const std::vector<const char*>& ParticleTypeNames();

TParticleFunctionPtr MakePush(const float* values, int width);
// A member value: the low 16 bits a signed offset, the high 16 bits the width.
TParticleFunctionPtr MakeGetParticleParam(uint32_t member);

inline int16_t MemberOffset(uint32_t member) { return int16_t(member & 0xFFFF); }
inline int MemberWidth(uint32_t member) { return int(member >> 16); }
inline uint32_t MakeMember(int offset, int width) { return (uint32_t(width) << 16) | (uint32_t(offset) & 0xFFFF); }
