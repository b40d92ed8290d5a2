#include "particles/columns.h"

#include <algorithm>
#include <array>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>

namespace {

using Kind = TParticleOpKind;

// Every value's float position is fixed by the stream, so the stack's limits are checked once
// here exactly as a push checks them for each particle.
struct TValue {
  uint8_t width = 0;
  uint16_t column[kMaxValueWidth] = {};
};

struct TColumnInfo {
  // The same for every particle of a pass (constants, the age, and pure functions of them).
  bool invariant = false;
  // A constant known now, which is what indices and offsets must be to be checked now.
  bool known = false;
  float value = 0;
};

enum class Outcome { kNext, kStop, kRefuse };

// Internal operations besides the functions' own kinds.
constexpr uint8_t kCopy = 0xF0;
constexpr uint8_t kNothing = 0xFF;

bool FloatIndex(float v, int32_t& out) { return CheckedInt(double(v), out); }

}  // namespace

bool TParticleColumnProgram::Build(const TParticleStream& stream, uint32_t floats) {
  m_usable = false;
  m_floats = floats;
  m_passOps.clear();
  m_runOps.clear();
  m_args.clear();
  m_ageColumns.clear();

  // Column f < kParticleOffsetWrap holds block float f during a run.
  std::vector<TColumnInfo> columns(kParticleOffsetWrap);
  // Floats written need no load: every particle of a run writes them before the store.
  std::vector<bool> reads(kParticleOffsetWrap), writes(kParticleOffsetWrap);
  auto touch = [&](int first, int width, bool written) {
    for (int f = first; f < first + width; ++f) (written ? writes : reads)[size_t(f)] = true;
  };
  std::vector<TValue> stack;
  uint32_t stackFloats = 0;
  auto newColumn = [&](bool invariant, bool known = false, float value = 0) {
    columns.push_back({invariant, known, value});
    return uint16_t(columns.size() - 1);
  };
  // A value on the stack still reading block floats about to be written gets its own copy
  // first, as the stack holds copies on the one-at-a-time path.
  auto protect = [&](int first, int width) {
    for (TValue& v : stack) {
      for (int c = 0; c < v.width; ++c) {
        if (v.column[c] < first || v.column[c] >= first + width) continue;
        TOp copy;
        copy.kind = kCopy;
        copy.width = 1;
        copy.in[0][0] = v.column[c];
        copy.out[0] = v.column[c] = newColumn(false);
        m_runOps.push_back(copy);
      }
    }
  };

  for (const TStreamEntry& entry : stream) {
    if (columns.size() > size_t(kMaxRunColumns)) return false;
    int count = entry.count;
    if (count > int(stack.size())) break;
    int base = int(stack.size()) - count;
    const TValue* operand = stack.data() + base;
    auto width = [&](int j) { return int(operand[j].width); };
    auto scalar = [&](int j) { return operand[j].column[0]; };
    auto invariant = [&](int j, int w) {
      for (int c = 0; c < w; ++c)
        if (!columns[operand[j].column[c]].invariant) return false;
      return true;
    };
    TParticleOpForm form = entry.function->Form();

    TOp op;
    op.kind = uint8_t(form.kind);
    bool pushes = true;
    bool passOp = false;
    TValue result;
    Outcome outcome = Outcome::kNext;
    auto fresh = [&](int w, bool inv) {
      result.width = uint8_t(w);
      for (int c = 0; c < w; ++c) op.out[c] = result.column[c] = newColumn(inv);
      op.width = uint8_t(w);
    };
    auto input = [&](int slot, int j, int w) {
      for (int c = 0; c < w; ++c) op.in[slot][c] = operand[j].column[c];
    };
    // An index or offset taken from a value that is not a constant could fail for some
    // particles only.
    auto knownIndex = [&](int j, int32_t& out) -> Outcome {
      const TColumnInfo& info = columns[scalar(j)];
      if (!info.known) return Outcome::kRefuse;
      return FloatIndex(info.value, out) ? Outcome::kNext : Outcome::kStop;
    };

    switch (form.kind) {
      case Kind::kPush: {
        result.width = uint8_t(form.width);
        for (int c = 0; c < form.width; ++c) result.column[c] = newColumn(true, true, form.values[c]);
        op.kind = kNothing;
        break;
      }
      case Kind::kMember: {
        if (form.offset < 0) return false;
        uint32_t offset = uint32_t(form.offset) % kParticleOffsetWrap;
        // A width the stack cannot hold fails at its push.
        if (offset + uint32_t(form.width) > floats || form.width < 1 || form.width > kMaxValueWidth) {
          outcome = Outcome::kStop;
          break;
        }
        touch(int(offset), form.width, false);
        result.width = uint8_t(form.width);
        for (int c = 0; c < form.width; ++c) result.column[c] = uint16_t(offset + uint32_t(c));
        op.kind = kNothing;
        break;
      }
      case Kind::kAssign: {
        int32_t offset = 0;
        if (count != 3) {
          outcome = Outcome::kStop;
          break;
        }
        outcome = knownIndex(1, offset);
        if (outcome != Outcome::kNext) break;
        if (offset < 0 || uint32_t(offset) + uint32_t(width(0)) > floats) {
          outcome = Outcome::kStop;
          break;
        }
        protect(offset, width(0));
        touch(offset, width(0), true);
        op.kind = kCopy;
        op.width = uint8_t(width(0));
        input(0, 0, width(0));
        for (int c = 0; c < width(0); ++c) op.out[c] = uint16_t(offset + c);
        pushes = false;
        break;
      }
      case Kind::kAdd:
      case Kind::kSub:
      case Kind::kDistance: {
        if (count != 2) {
          outcome = Outcome::kStop;
          break;
        }
        // A narrower second operand is read past its end, into whatever the stack held there.
        if (width(1) < width(0)) return false;
        input(0, 0, width(0));
        input(1, 1, width(0));
        passOp = invariant(0, width(0)) && invariant(1, width(0));
        if (form.kind == Kind::kDistance) {
          fresh(1, passOp);
          op.width = uint8_t(width(0));
        } else {
          fresh(width(0), passOp);
        }
        break;
      }
      case Kind::kMul:
      case Kind::kDiv: {
        if (count != 2 || width(1) != 1) {
          outcome = Outcome::kStop;
          break;
        }
        input(0, 0, width(0));
        input(1, 1, 1);
        passOp = invariant(0, width(0)) && invariant(1, 1);
        fresh(width(0), passOp);
        break;
      }
      case Kind::kUnm:
      case Kind::kTimeScale: {
        if (count != 1) {
          outcome = Outcome::kStop;
          break;
        }
        input(0, 0, width(0));
        passOp = invariant(0, width(0));
        fresh(width(0), passOp);
        break;
      }
      case Kind::kLt:
      case Kind::kLe: {
        if (count != 2 || width(0) != 1 || width(1) != 1) {
          outcome = Outcome::kStop;
          break;
        }
        input(0, 0, 1);
        input(1, 1, 1);
        passOp = invariant(0, 1) && invariant(1, 1);
        fresh(1, passOp);
        break;
      }
      case Kind::kVIndex: {
        int32_t k = 0;
        if (count != 2) {
          outcome = Outcome::kStop;
          break;
        }
        outcome = knownIndex(1, k);
        if (outcome != Outcome::kNext) break;
        int64_t i = int64_t(k) - 1;
        if (i < 0 || i >= width(0)) {
          outcome = Outcome::kStop;
          break;
        }
        result.width = 1;
        result.column[0] = operand[0].column[i];
        op.kind = kNothing;
        break;
      }
      case Kind::kIndex:
      case Kind::kNewIndex: {
        bool assigns = form.kind == Kind::kNewIndex;
        if (count != (assigns ? 3 : 2) || width(0) != 1 || width(1) != 1 || (assigns && width(2) != 1)) {
          outcome = Outcome::kStop;
          break;
        }
        int32_t at = 0, k = 0;
        outcome = knownIndex(0, at);
        if (outcome == Outcome::kNext) outcome = knownIndex(1, k);
        if (outcome != Outcome::kNext) break;
        // A member's component, or a failure that is logged for each particle.
        if (!assigns && at < 0) return false;
        int64_t i = int64_t(k) - 1;
        int64_t index = int64_t(at % kParticleOffsetWrap) + i;
        bool inside = index >= 0 && index < int64_t(floats) && (assigns ? at >= 0 : i >= 0);
        if (!inside) {
          if (!assigns) return false;
          outcome = Outcome::kStop;
          break;
        }
        result.width = 1;
        if (assigns) {
          protect(int(index), 1);
          touch(int(index), 1, true);
          op.kind = kCopy;
          op.width = 1;
          input(0, 2, 1);
          op.out[0] = uint16_t(index);
          result.column[0] = scalar(2);
        } else {
          touch(int(index), 1, false);
          result.column[0] = uint16_t(index);
          op.kind = kNothing;
        }
        break;
      }
      case Kind::kAge: {
        if (count != 0) {
          outcome = Outcome::kStop;
          break;
        }
        result.width = 1;
        result.column[0] = newColumn(true);
        m_ageColumns.push_back(result.column[0]);
        op.kind = kNothing;
        break;
      }
      case Kind::kExpire: {
        if (count != 1 || width(0) != 1) {
          outcome = Outcome::kStop;
          break;
        }
        input(0, 0, 1);
        fresh(1, false);
        break;
      }
      case Kind::kVec: {
        if (count < 1 || count > kMaxValueWidth) {
          outcome = Outcome::kStop;
          break;
        }
        result.width = uint8_t(count);
        for (int j = 0; j < count; ++j) result.column[j] = scalar(j);
        op.kind = kNothing;
        break;
      }
      case Kind::kAlpha: {
        if (count != 2 || width(0) < 3) {
          outcome = Outcome::kStop;
          break;
        }
        result.width = 4;
        for (int c = 0; c < 3; ++c) result.column[c] = operand[0].column[c];
        result.column[3] = scalar(1);
        op.kind = kNothing;
        break;
      }
      case Kind::kFade: {
        if (count < 2) {
          outcome = Outcome::kStop;
          break;
        }
        // Values of different widths would make the pushed width depend on the walk.
        int w = width(1);
        for (int j = 1; j < count; j += 2)
          if (width(j) != w) return false;
        op.count = uint16_t(count);
        op.args = uint32_t(m_args.size());
        op.invariantOperands = true;
        for (int j = 0; j < count; ++j) {
          for (int c = 0; c < kMaxValueWidth; ++c) m_args.push_back(operand[j].column[c]);
          if (j > 0) op.invariantOperands = op.invariantOperands && invariant(j, j % 2 ? w : 1);
        }
        passOp = op.invariantOperands && invariant(0, 1);
        fresh(w, passOp);
        break;
      }
      case Kind::kOpenCycle:
      case Kind::kClosedCycle: {
        if (count != 3 || width(0) != width(1)) {
          outcome = Outcome::kStop;
          break;
        }
        // The counter steps once for each evaluation: twice in a stream would interleave.
        int uses = 0;
        for (const TStreamEntry& other : stream) uses += other.function == entry.function;
        if (uses != 1) return false;
        for (int j = 0; j < 3; ++j) op.in[j][0] = scalar(j);
        op.counter = form.counter;
        fresh(1, false);
        break;
      }
      case Kind::kRotation: {
        if (count != 1 || width(0) != 1) {
          outcome = Outcome::kStop;
          break;
        }
        input(0, 0, 1);
        passOp = invariant(0, 1);
        fresh(2, passOp);
        break;
      }
      default: return false;
    }
    if (outcome == Outcome::kRefuse) return false;
    if (outcome == Outcome::kStop) break;
    if (op.kind != kNothing) (passOp ? m_passOps : m_runOps).push_back(op);
    stack.resize(size_t(base));
    stackFloats = 0;
    for (const TValue& v : stack) stackFloats += v.width;
    if (pushes) {
      // The side effects above happen even when the push that follows them fails.
      if (result.width < 1 || result.width > kMaxValueWidth || stack.size() >= size_t(kMaxStackValues) ||
          stackFloats + result.width > uint32_t(kMaxStackFloats))
        break;
      stack.push_back(result);
    }
  }
  if (columns.size() > size_t(kMaxRunColumns)) return false;

  auto runs = [](const std::vector<bool>& marks, std::vector<TFloatRun>& out) {
    out.clear();
    for (int f = 0; f < kParticleOffsetWrap; ++f) {
      if (!marks[size_t(f)]) continue;
      if (!out.empty() && out.back().first + out.back().count == f)
        ++out.back().count;
      else
        out.push_back({f, 1});
    }
  };
  runs(reads, m_loads);
  runs(writes, m_stores);
  m_storage.assign(columns.size() * kParticlesPerRun, 0.0f);
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].known) std::fill_n(Column(uint16_t(i)), kParticlesPerRun, columns[i].value);
  m_usable = true;
  return true;
}

void TParticleColumnProgram::BeginPass(uint32_t time) {
  float age = float(time);
  m_scale = float(time) / 1000.0f;
  for (uint16_t column : m_ageColumns) std::fill_n(Column(column), kParticlesPerRun, age);
  for (const TOp& op : m_passOps) Execute(op, kParticlesPerRun, nullptr);
}

namespace {

// Block floats [first, first + N) of each block into columns of kParticlesPerRun floats, and
// back: with N known the per-particle moves unroll.
template <int N>
void LoadRun(float* const* blocks, int count, int first, int floats, float* columns) {
  const int n = N < 0 ? floats : N;
  for (int p = 0; p < count; ++p) {
    const float* from = blocks[p] + first;
    for (int f = 0; f < n; ++f) columns[f * kParticlesPerRun + p] = from[f];
  }
}

template <int N>
void StoreRun(float* const* blocks, int count, int first, int floats, const float* columns) {
  const int n = N < 0 ? floats : N;
  for (int p = 0; p < count; ++p) {
    float* to = blocks[p] + first;
    for (int f = 0; f < n; ++f) to[f] = columns[f * kParticlesPerRun + p];
  }
}

constexpr int kUnrolledFloats = 8;
using LoadFn = void (*)(float* const*, int, int, int, float*);
using StoreFn = void (*)(float* const*, int, int, int, const float*);

template <int... I>
constexpr std::array<LoadFn, sizeof...(I)> LoadTable(std::integer_sequence<int, I...>) {
  return {&LoadRun<I>...};
}
template <int... I>
constexpr std::array<StoreFn, sizeof...(I)> StoreTable(std::integer_sequence<int, I...>) {
  return {&StoreRun<I>...};
}
constexpr auto kLoads = LoadTable(std::make_integer_sequence<int, kUnrolledFloats + 1>());
constexpr auto kStores = StoreTable(std::make_integer_sequence<int, kUnrolledFloats + 1>());

}  // namespace

int TParticleColumnProgram::Run(const TParticleCollection& collection, int32_t& index, int32_t* indices,
                                uint8_t* alive) {
  float* const storage = collection.Block(0);
  const int64_t stride = collection.GetStrideFloats();
  const int32_t* const next = collection.NextLinks();
  int32_t at = index;
  int n = 0;
  for (; n < kParticlesPerRun && at != TParticleCollection::kNone; ++n) {
    indices[n] = at;
    m_blocks[n] = storage + at * stride;
    alive[n] = 1;
    at = next[at];
  }
  index = at;
  for (const TFloatRun& run : m_loads) {
    LoadFn load = run.count <= kUnrolledFloats ? kLoads[size_t(run.count)] : &LoadRun<-1>;
    load(m_blocks, n, run.first, run.count, Column(uint16_t(run.first)));
  }
  for (const TOp& op : m_runOps) Execute(op, n, alive);
  for (const TFloatRun& run : m_stores) {
    StoreFn store = run.count <= kUnrolledFloats ? kStores[size_t(run.count)] : &StoreRun<-1>;
    store(m_blocks, n, run.first, run.count, Column(uint16_t(run.first)));
  }
  return n;
}

void TParticleColumnProgram::Execute(const TOp& op, int n, uint8_t* alive) {
  const int w = op.width;
  auto in = [&](int slot, int c) -> const float* { return Column(op.in[slot][c]); };
  auto out = [&](int c) { return Column(op.out[c]); };
  if (op.kind == kCopy) {
    for (int c = 0; c < w; ++c) {
      const float* __restrict a = in(0, c);
      float* __restrict o = out(c);
      for (int p = 0; p < n; ++p) o[p] = a[p];
    }
    return;
  }
  switch (Kind(op.kind)) {
    case Kind::kAdd:
    case Kind::kSub: {
      bool add = Kind(op.kind) == Kind::kAdd;
      for (int c = 0; c < w; ++c) {
        const float* __restrict a = in(0, c);
        const float* __restrict b = in(1, c);
        float* __restrict o = out(c);
        if (add)
          for (int p = 0; p < n; ++p) o[p] = a[p] + b[p];
        else
          for (int p = 0; p < n; ++p) o[p] = a[p] - b[p];
      }
      break;
    }
    case Kind::kMul:
    case Kind::kDiv: {
      bool mul = Kind(op.kind) == Kind::kMul;
      const float* __restrict s = in(1, 0);
      for (int c = 0; c < w; ++c) {
        const float* __restrict a = in(0, c);
        float* __restrict o = out(c);
        if (mul)
          for (int p = 0; p < n; ++p) o[p] = a[p] * s[p];
        else
          for (int p = 0; p < n; ++p) o[p] = a[p] / s[p];
      }
      break;
    }
    case Kind::kUnm: {
      for (int c = 0; c < w; ++c) {
        const float* __restrict a = in(0, c);
        float* __restrict o = out(c);
        for (int p = 0; p < n; ++p) o[p] = -a[p];
      }
      break;
    }
    case Kind::kTimeScale: {
      const float scale = m_scale;
      for (int c = 0; c < w; ++c) {
        const float* __restrict a = in(0, c);
        float* __restrict o = out(c);
        for (int p = 0; p < n; ++p) o[p] = a[p] * scale;
      }
      break;
    }
    case Kind::kLt:
    case Kind::kLe: {
      const float* __restrict a = in(0, 0);
      const float* __restrict b = in(1, 0);
      float* __restrict o = out(0);
      if (Kind(op.kind) == Kind::kLt)
        for (int p = 0; p < n; ++p) o[p] = a[p] < b[p] ? 1.0f : 0.0f;
      else
        for (int p = 0; p < n; ++p) o[p] = a[p] <= b[p] ? 1.0f : 0.0f;
      break;
    }
    case Kind::kExpire: {
      const float* __restrict a = in(0, 0);
      float* __restrict o = out(0);
      for (int p = 0; p < n; ++p) o[p] = a[p] != 0.0f ? 1.0f : 0.0f;
      // Without a branch: expiry is rare and unpredictable.
      for (int p = 0; p < n; ++p) alive[p] = uint8_t(alive[p] & uint8_t(o[p] == 0.0f));
      break;
    }
    case Kind::kDistance: {
      float* __restrict o = out(0);
      for (int p = 0; p < n; ++p) {
        double sum = 0;
        for (int c = 0; c < w; ++c) {
          float d = in(0, c)[p] - in(1, c)[p];
          sum += double(d) * double(d);
        }
        o[p] = float(std::sqrt(sum));
      }
      break;
    }
    case Kind::kRotation: {
      const float* __restrict a = in(0, 0);
      float* __restrict x = out(0);
      float* __restrict y = out(1);
      for (int p = 0; p < n; ++p) {
        x[p] = std::cos(a[p]);
        y[p] = std::sin(a[p]);
      }
      break;
    }
    case Kind::kOpenCycle:
    case Kind::kClosedCycle: {
      const float end = Kind(op.kind) == Kind::kOpenCycle ? 0.0f : 1.0f;
      const float* a = in(0, 0);
      const float* b = in(1, 0);
      const float* steps = in(2, 0);
      float* o = out(0);
      uint32_t counter = *op.counter;
      for (int p = 0; p < n; ++p) {
        float value = a[p];
        if (steps[p] >= end + 1.0f) value = a[p] + (float(counter) / (steps[p] - end)) * (b[p] - a[p]);
        counter = (steps[p] <= float(counter) + 1.0f) ? 0 : counter + 1;
        o[p] = value;
      }
      *op.counter = counter;
      break;
    }
    case Kind::kFade: Fade(op, n); break;
    default: break;
  }
}

namespace {

// One particle's walk along durations and values that are the same for every particle.
template <int W>
void FadeOne(const float (*operands)[kMaxValueWidth], int count, float x, float* const* out, int p) {
  float t = std::max(x, 0.0f);
  int i = 1;
  float d = 0;
  while (i + 1 < count) {
    d = operands[i + 1][0];
    if (t < d) break;
    t -= d;
    i += 2;
  }
  if (i >= count) i -= 2;
  const float* from = operands[i];
  if (i >= count - 2) {
    for (int c = 0; c < W; ++c) out[c][p] = from[c];
  } else {
    const float* to = operands[i + 2];
    for (int c = 0; c < W; ++c) out[c][p] = from[c] + (t / d) * (to[c] - from[c]);
  }
}

template <int W>
void FadeConstants(const float (*operands)[kMaxValueWidth], int count, const float* x, float* const* out, int n) {
  int p = 0;
#if defined(__SSE2__)
  // Four particles walk at once, step by step, without branches: a particle that has stopped
  // keeps its time, duration and value index while the others go on. The same operations in
  // the same order as one particle's walk, so the same results.
  const __m128i two = _mm_set1_epi32(2);
  const __m128i lastIndex = _mm_set1_epi32(count - 2 - 1);
  const __m128i pastEnd = _mm_set1_epi32(count - 1);
  for (; p + 4 <= n; p += 4) {
    __m128 t = _mm_max_ps(_mm_setzero_ps(), _mm_loadu_ps(x + p));
    __m128 d = _mm_setzero_ps();
    __m128i at = _mm_set1_epi32(1);
    __m128 going = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int i = 1; i + 1 < count; i += 2) {
      const __m128 step = _mm_set1_ps(operands[i + 1][0]);
      d = _mm_or_ps(_mm_and_ps(going, step), _mm_andnot_ps(going, d));
      const __m128 on = _mm_andnot_ps(_mm_cmplt_ps(t, step), going);
      t = _mm_or_ps(_mm_and_ps(on, _mm_sub_ps(t, step)), _mm_andnot_ps(on, t));
      at = _mm_add_epi32(at, _mm_and_si128(_mm_castps_si128(on), two));
      going = on;
      if (_mm_movemask_ps(going) == 0) break;
    }
    at = _mm_sub_epi32(at, _mm_and_si128(_mm_cmpgt_epi32(at, pastEnd), two));
    const __m128 held = _mm_castsi128_ps(_mm_cmpgt_epi32(at, lastIndex));
    const __m128i next = _mm_add_epi32(at, two);
    for (int c = 0; c < W; ++c) {
      __m128 from = _mm_set1_ps(operands[1][c]), to = from;
      for (int j = 3; j < count; j += 2) {
        const __m128 value = _mm_set1_ps(operands[j][c]);
        const __m128i index = _mm_set1_epi32(j);
        const __m128 isFrom = _mm_castsi128_ps(_mm_cmpeq_epi32(at, index));
        const __m128 isTo = _mm_castsi128_ps(_mm_cmpeq_epi32(next, index));
        from = _mm_or_ps(_mm_and_ps(isFrom, value), _mm_andnot_ps(isFrom, from));
        to = _mm_or_ps(_mm_and_ps(isTo, value), _mm_andnot_ps(isTo, to));
      }
      const __m128 blend = _mm_add_ps(from, _mm_mul_ps(_mm_div_ps(t, d), _mm_sub_ps(to, from)));
      _mm_storeu_ps(out[c] + p, _mm_or_ps(_mm_and_ps(held, from), _mm_andnot_ps(held, blend)));
    }
  }
#endif
  for (; p < n; ++p) FadeOne<W>(operands, count, x[p], out, p);
}

}  // namespace

void TParticleColumnProgram::Fade(const TOp& op, int n) {
  const int count = op.count;
  const int w = op.width;
  const uint16_t* args = m_args.data() + op.args;
  // Component c of operand j is column args[j * 4 + c].
  auto at = [&](int j, int c) -> const float* { return Column(args[j * kMaxValueWidth + c]); };
  const float* x = at(0, 0);
  float* out[kMaxValueWidth] = {};
  for (int c = 0; c < w; ++c) out[c] = Column(op.out[c]);
  if (op.invariantOperands) {
    // Durations and values are the same for every particle: read them once.
    float operands[kMaxOperands + 1][kMaxValueWidth];
    for (int j = 1; j < count; ++j)
      for (int c = 0; c < (j % 2 ? w : 1); ++c) operands[j][c] = at(j, c)[0];
    switch (w) {
      case 1: FadeConstants<1>(operands, count, x, out, n); break;
      case 2: FadeConstants<2>(operands, count, x, out, n); break;
      case 3: FadeConstants<3>(operands, count, x, out, n); break;
      default: FadeConstants<4>(operands, count, x, out, n); break;
    }
    return;
  }
  for (int p = 0; p < n; ++p) {
    float t = std::max(x[p], 0.0f);
    int i = 1;
    float d = 0;
    while (i + 1 < count) {
      d = at(i + 1, 0)[p];
      if (t < d) break;
      t -= d;
      i += 2;
    }
    if (i >= count) i -= 2;
    if (i >= count - 2) {
      for (int c = 0; c < w; ++c) out[c][p] = at(i, c)[p];
    } else {
      for (int c = 0; c < w; ++c) {
        float from = at(i, c)[p], to = at(i + 2, c)[p];
        out[c][p] = from + (t / d) * (to - from);
      }
    }
  }
}
