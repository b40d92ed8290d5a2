#include "particles/columns.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <limits>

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
// A sum or difference whose second operand is scaled by the pass's time on the way in.
constexpr uint8_t kAddScaled = 0xF1;
constexpr uint8_t kSubScaled = 0xF2;

bool FloatIndex(float v, int32_t& out) { return CheckedInt(double(v), out); }

}  // namespace

bool TParticleColumnProgram::Build(const TParticleStream& stream, uint32_t floats) {
  m_usable = false;
  m_floats = floats;
  m_blockColumns = uint16_t(std::min(floats, uint32_t(kParticleOffsetWrap)));
  m_passOps.clear();
  m_runOps.clear();
  m_args.clear();
  m_ageColumns.clear();

  // Column f holds block float f during a run; every read or write of a block float lies
  // inside the block, so the run's own columns follow the block's last float.
  std::vector<TColumnInfo> columns(m_blockColumns);
  // Floats written need no load: every particle of a run writes them before the store.
  std::vector<bool> reads(kParticleOffsetWrap), writes(kParticleOffsetWrap);
  auto touch = [&](int first, int width, bool written) {
    for (int f = first; f < first + width; ++f) (written ? writes : reads)[size_t(f)] = true;
  };
  std::vector<TValue> stack;
  uint32_t stackFloats = 0;
  uint32_t fadeRows = 0;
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
        pushes = false;
        if (WritesInPlace(operand[0].column, width(0), offset)) {
          for (int c = 0; c < width(0); ++c) m_runOps.back().out[c] = uint16_t(offset + c);
          op.kind = kNothing;
          break;
        }
        op.kind = kCopy;
        op.width = uint8_t(width(0));
        input(0, 0, width(0));
        for (int c = 0; c < width(0); ++c) op.out[c] = uint16_t(offset + c);
        break;
      }
      case Kind::kAdd:
      case Kind::kSub:
      case Kind::kDistance: {
        // A narrower second operand fails the entry for every particle.
        if (count != 2 || width(1) < width(0)) {
          outcome = Outcome::kStop;
          break;
        }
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
        op.rows = fadeRows;
        fadeRows += uint32_t(count) * 2 * kMaxValueWidth * 4;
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
    // A second operand the same for every particle of a pass (its first column stands for
    // all of them when it is a scalar).
    if (count >= 2 && !passOp) op.sameSecond = invariant(1, std::min(width(1), int(op.width)));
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
  // Floats move up to four at a time. A float stored back without being written is loaded
  // first, so it goes back unchanged.
  const int blockFloats = int(std::min(floats, uint32_t(kParticleOffsetWrap)));
  runs(writes, m_stores);
  for (size_t r = 0; r + 1 < m_stores.size(); ++r) {
    int gap = m_stores[r + 1].first - (m_stores[r].first + m_stores[r].count);
    if (gap > 2) continue;
    for (int f = m_stores[r + 1].first - gap; f < m_stores[r + 1].first; ++f)
      writes[size_t(f)] = reads[size_t(f)] = true;
  }
  runs(writes, m_stores);
  // Three floats move slower than four; one or two move faster.
  for (const TFloatRun& run : m_stores)
    if (run.count % 4 == 3 && run.first + run.count < blockFloats && !writes[size_t(run.first + run.count)])
      writes[size_t(run.first + run.count)] = reads[size_t(run.first + run.count)] = true;
  runs(writes, m_stores);
  runs(reads, m_loads);
  for (const TFloatRun& run : m_loads)
    if (run.count % 4 == 3 && run.first + run.count < blockFloats) reads[size_t(run.first + run.count)] = true;
  runs(reads, m_loads);
  FuseScaledSums();
  m_storage.assign(columns.size() * kColumnFloats, 0.0f);
  m_fadeRows.assign(fadeRows, 0.0f);
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].known) std::fill_n(Column(uint16_t(i)), kParticlesPerRun, columns[i].value);
  m_usable = true;
  return true;
}

// A time-scaled value read only by the sum or difference right after it is scaled inside that
// operation: one pass over its columns instead of a write and a read.
void TParticleColumnProgram::FuseScaledSums() {
#if defined(__SSE2__)
  for (size_t i = 0; i + 1 < m_runOps.size(); ++i) {
    TOp& scale = m_runOps[i];
    TOp& sum = m_runOps[i + 1];
    const int w = scale.width;
    if (scale.kind != uint8_t(Kind::kTimeScale) || sum.width != w ||
        (sum.kind != uint8_t(Kind::kAdd) && sum.kind != uint8_t(Kind::kSub)))
      continue;
    auto scaled = [&](uint16_t column) {
      for (int c = 0; c < w; ++c)
        if (column == scale.out[c]) return true;
      return false;
    };
    // Scaled block floats must still be written: they are stored after the run.
    bool fits = true;
    for (int c = 0; c < w; ++c)
      fits = fits && !IsBlockColumn(scale.out[c]) && sum.in[1][c] == scale.out[c] && !scaled(sum.in[0][c]);
    // Components are done one after another: none may overwrite another's unscaled input.
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < w; ++k) fits = fits && (c == k || sum.out[c] != scale.in[0][k]);
    for (size_t j = i + 2; j < m_runOps.size() && fits; ++j) {
      const TOp& later = m_runOps[j];
      for (const auto& slot : later.in)
        for (uint16_t column : slot) fits = fits && !scaled(column);
      if (later.kind == uint8_t(Kind::kFade))
        for (uint32_t k = 0; k < uint32_t(later.count) * kMaxValueWidth; ++k)
          fits = fits && !scaled(m_args[later.args + k]);
    }
    if (!fits) continue;
    sum.kind = sum.kind == uint8_t(Kind::kAdd) ? kAddScaled : kSubScaled;
    for (int c = 0; c < w; ++c) sum.in[1][c] = scale.in[0][c];
    scale.kind = kNothing;
  }
  m_runOps.erase(std::remove_if(m_runOps.begin(), m_runOps.end(), [](const TOp& op) { return op.kind == kNothing; }),
                 m_runOps.end());
#endif
}

// Whether the value about to be assigned to block floats [offset, offset + width) is the
// output of the last run operation, which may then write those floats' columns itself instead
// of having them copied. Its inputs may only be among those columns at the component they give
// (each group of lanes is read before it is written). An output already moved to block floats
// by an earlier assignment is a member's value now, which must keep it.
bool TParticleColumnProgram::WritesInPlace(const uint16_t* value, int width, int offset) const {
  if (m_runOps.empty()) return false;
  const TOp& last = m_runOps.back();
  Kind kind = Kind(last.kind);
  bool elementwise = kind == Kind::kAdd || kind == Kind::kSub || kind == Kind::kUnm || kind == Kind::kTimeScale ||
                     kind == Kind::kMul || kind == Kind::kDiv || kind == Kind::kLt || kind == Kind::kLe;
  if ((!elementwise && kind != Kind::kFade) || last.width != width) return false;
  for (int c = 0; c < width; ++c)
    if (value[c] != last.out[c] || IsBlockColumn(value[c])) return false;
  auto inside = [&](uint16_t column) { return column >= offset && column < offset + width; };
  if (kind == Kind::kFade) {
    for (int j = 0; j < last.count * kMaxValueWidth; ++j)
      if (inside(m_args[last.args + uint32_t(j)])) return false;
    return true;
  }
  bool binary = kind == Kind::kAdd || kind == Kind::kSub || kind == Kind::kLt || kind == Kind::kLe;
  for (int c = 0; c < width; ++c) {
    if (inside(last.in[0][c]) && last.in[0][c] != offset + c) return false;
    if (binary && inside(last.in[1][c]) && last.in[1][c] != offset + c) return false;
  }
  // The scalar of a product serves every component.
  if ((kind == Kind::kMul || kind == Kind::kDiv) && inside(last.in[1][0]) && width != 1) return false;
  return true;
}

void TParticleColumnProgram::BeginPass(uint32_t time) {
  float age = float(time);
  m_scale = float(time) / 1000.0f;
  for (uint16_t column : m_ageColumns) std::fill_n(Column(column), kParticlesPerRun, age);
  auto prepare = [this](const TOp& op) {
    if (op.kind == uint8_t(Kind::kFade) && op.invariantOperands) FillFadeRows(op);
  };
  for (const TOp& op : m_passOps) {
    prepare(op);
    Execute(op, kParticlesPerRun, nullptr);
  }
  for (const TOp& op : m_runOps) prepare(op);
}

namespace {

// Where block p of a run lies: listed one by one, or found from the first by a fixed step.
struct TStridedBlocks {
  float* first;
  ptrdiff_t step;
  float* operator[](int p) const { return first + p * step; }
};

// Block floats [first, first + N) (N up to 4) of each block into columns of kParticlesPerRun
// floats, and back. Moves only: every bit is kept, NaNs included.
template <int N, typename Blocks>
void LoadChunk(const Blocks& blocks, int count, int first, float* columns) {
  int p = 0;
#if defined(__SSE2__)
  auto row = [first](const float* block) {
    const float* from = block + first;
    if constexpr (N == 4) return _mm_loadu_ps(from);
    if constexpr (N == 3)
      return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(from)), _mm_load_ss(from + 2));
    if constexpr (N == 2) return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(from));
    return _mm_load_ss(from);
  };
  if constexpr (N == 2) {
    // Two floats of four blocks: two loads each into two registers, two shuffles.
    for (; p + 4 <= count; p += 4) {
      const __m128 ab = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(blocks[p] + first)),
                                     reinterpret_cast<const __m64*>(blocks[p + 1] + first));
      const __m128 cd =
          _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(blocks[p + 2] + first)),
                       reinterpret_cast<const __m64*>(blocks[p + 3] + first));
      _mm_storeu_ps(columns + p, _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(columns + kColumnFloats + p, _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
  for (; p + 4 <= count; p += 4) {
    __m128 r0 = row(blocks[p]), r1 = row(blocks[p + 1]), r2 = row(blocks[p + 2]), r3 = row(blocks[p + 3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // Spelt out: a loop over an array of registers would go through memory.
    _mm_storeu_ps(columns + p, r0);
    if constexpr (N > 1) _mm_storeu_ps(columns + kColumnFloats + p, r1);
    if constexpr (N > 2) _mm_storeu_ps(columns + 2 * kColumnFloats + p, r2);
    if constexpr (N > 3) _mm_storeu_ps(columns + 3 * kColumnFloats + p, r3);
  }
#endif
  for (; p < count; ++p) {
    const float* from = blocks[p] + first;
    for (int f = 0; f < N; ++f) columns[f * kColumnFloats + p] = from[f];
  }
}

template <int N, typename Blocks>
void StoreChunk(const Blocks& blocks, int count, int first, const float* columns) {
  int p = 0;
#if defined(__SSE2__)
  auto row = [first](float* block, __m128 v) {
    float* to = block + first;
    if constexpr (N == 4) {
      _mm_storeu_ps(to, v);
    } else if constexpr (N >= 2) {
      _mm_storel_pi(reinterpret_cast<__m64*>(to), v);
      if constexpr (N == 3) _mm_store_ss(to + 2, _mm_movehl_ps(v, v));
    } else {
      _mm_store_ss(to, v);
    }
  };
  if constexpr (N == 2) {
    for (; p + 4 <= count; p += 4) {
      const __m128 x = _mm_loadu_ps(columns + p), y = _mm_loadu_ps(columns + kColumnFloats + p);
      const __m128 ab = _mm_unpacklo_ps(x, y), cd = _mm_unpackhi_ps(x, y);
      _mm_storel_pi(reinterpret_cast<__m64*>(blocks[p] + first), ab);
      _mm_storeh_pi(reinterpret_cast<__m64*>(blocks[p + 1] + first), ab);
      _mm_storel_pi(reinterpret_cast<__m64*>(blocks[p + 2] + first), cd);
      _mm_storeh_pi(reinterpret_cast<__m64*>(blocks[p + 3] + first), cd);
    }
  }
  for (; p + 4 <= count; p += 4) {
    const __m128 zero = _mm_setzero_ps();
    __m128 c0 = _mm_loadu_ps(columns + p);
    __m128 c1 = N > 1 ? _mm_loadu_ps(columns + kColumnFloats + p) : zero;
    __m128 c2 = N > 2 ? _mm_loadu_ps(columns + 2 * kColumnFloats + p) : zero;
    __m128 c3 = N > 3 ? _mm_loadu_ps(columns + 3 * kColumnFloats + p) : zero;
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    row(blocks[p], c0);
    row(blocks[p + 1], c1);
    row(blocks[p + 2], c2);
    row(blocks[p + 3], c3);
  }
#endif
  for (; p < count; ++p) {
    float* to = blocks[p] + first;
    for (int f = 0; f < N; ++f) to[f] = columns[f * kColumnFloats + p];
  }
}

template <bool kLoad, typename Blocks>
void MoveRun(const Blocks& blocks, int count, int first, int floats, float* columns) {
  for (int done = 0; done < floats; done += 4) {
    int chunk = std::min(4, floats - done);
    float* at = columns + done * kColumnFloats;
    if constexpr (kLoad) {
      switch (chunk) {
        case 1: LoadChunk<1>(blocks, count, first + done, at); break;
        case 2: LoadChunk<2>(blocks, count, first + done, at); break;
        case 3: LoadChunk<3>(blocks, count, first + done, at); break;
        default: LoadChunk<4>(blocks, count, first + done, at); break;
      }
    } else {
      switch (chunk) {
        case 1: StoreChunk<1>(blocks, count, first + done, at); break;
        case 2: StoreChunk<2>(blocks, count, first + done, at); break;
        case 3: StoreChunk<3>(blocks, count, first + done, at); break;
        default: StoreChunk<4>(blocks, count, first + done, at); break;
      }
    }
  }
}

}  // namespace

namespace {

// Whether links[k] == first + k - 1 for every k from 1 to count - 1.
bool LinksDescend(const int32_t* links, int32_t first, int count) {
  int k = 1;
  int32_t mismatches = 0;
#if defined(__SSE2__)
  for (; k < 4 && k < count; ++k) mismatches |= links[k] ^ (first + k - 1);
  __m128i expected = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(3, 4, 5, 6));
  __m128i wrong = _mm_setzero_si128();
  const __m128i four = _mm_set1_epi32(4);
  for (; k + 4 <= count; k += 4) {
    wrong = _mm_or_si128(wrong, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(links + k)), expected));
    expected = _mm_add_epi32(expected, four);
  }
  mismatches |= _mm_movemask_epi8(_mm_cmpeq_epi32(wrong, _mm_setzero_si128())) ^ 0xFFFF;
#endif
  for (; k < count; ++k) mismatches |= links[k] ^ (first + k - 1);
  return mismatches == 0;
}

}  // namespace

int TParticleColumnProgram::Run(const TParticleCollection& collection, int32_t& index, TRunBlocks& indices,
                                uint8_t* alive) {
  float* const storage = collection.Block(0);
  const int64_t stride = collection.GetStrideFloats();
  const int32_t* const next = collection.NextLinks();
  int32_t at = index;
  int n = 0;
  // Blocks made in one go and not yet released lie in the live list as one descending run of
  // indices: checking the links of a whole run at once is cheaper than following them. Near
  // block 0 the run is as long as the blocks left below.
  const int count = at >= kParticlesPerRun - 1 ? kParticlesPerRun : at + 1;
  if (count > 0) {
    const int32_t last = at - (count - 1);
    const int32_t* links = next + last;
    if (LinksDescend(links, last, count)) {
      indices.first = at;
      indices.descending = true;
      std::memset(alive, 1, size_t(count));
      index = links[0];
      // Each block a fixed step before the one ahead of it: no list of addresses to build.
      RunOps(TStridedBlocks{storage + int64_t(at) * stride, -stride}, count, alive);
      return count;
    }
  }
  indices.descending = false;
  // Blocks mostly follow each other by a fixed step; guessing the next index from the last step
  // lets the walk run ahead of the link it has to check.
  int32_t step = m_walkStep;
  for (; n < kParticlesPerRun && at != TParticleCollection::kNone; ++n) {
    indices.listed[n] = at;
    m_blocks[n] = storage + at * stride;
    alive[n] = 1;
    const int32_t following = next[at];
    const int32_t guess = at + step;
    if (__builtin_expect(following == guess, 1)) {
      at = guess;
    } else {
      // Kept a branch: a conditional move would wait for the link again.
      asm volatile("" ::: "memory");
      step = following - at;
      at = following;
    }
  }
  m_walkStep = step;
  index = at;
  RunOps(static_cast<float* const*>(m_blocks), n, alive);
  return n;
}

template <typename Blocks>
void TParticleColumnProgram::RunOps(const Blocks& blocks, int n, uint8_t* alive) {
  for (const TFloatRun& run : m_loads) MoveRun<true>(blocks, n, run.first, run.count, Column(uint16_t(run.first)));
  for (const TOp& op : m_runOps) Execute(op, n, alive);
  for (const TFloatRun& run : m_stores) MoveRun<false>(blocks, n, run.first, run.count, Column(uint16_t(run.first)));
}

bool TParticleColumnProgram::ExecuteGroups(const TOp& op, int n, uint8_t* alive) {
#if defined(__SSE2__)
  // Whole groups of four lanes: lanes past the run's count hold stale values that are never
  // stored. Each group reads its inputs before it writes, so an output may be an input column.
  // Column addresses are taken before the loops: vector stores may alias anything, so they
  // would otherwise be reloaded after every store.
  const int w = op.width;
  const __m128 one = _mm_set1_ps(1.0f);
  // f(a, b) for each component; b is the second operand's component (or its scalar), or a
  // when there is none.
  auto each = [&](auto f, int operands, bool scalar) {
    for (int c = 0; c < w; ++c) {
      const float* const a = Column(op.in[0][c]);
      const float* const b = operands == 2 ? Column(op.in[1][scalar ? 0 : c]) : a;
      float* const o = Column(op.out[c]);
      if (operands == 2 && op.sameSecond) {
        // The same for every particle of the pass: read once.
        const __m128 same = _mm_set1_ps(b[0]);
#pragma GCC unroll 2
        for (int p = 0; p < n; p += 4) _mm_storeu_ps(o + p, f(_mm_loadu_ps(a + p), same, p));
      } else {
#pragma GCC unroll 2
        for (int p = 0; p < n; p += 4) _mm_storeu_ps(o + p, f(_mm_loadu_ps(a + p), _mm_loadu_ps(b + p), p));
      }
    }
  };
  switch (op.kind) {
    case kCopy: each([](__m128 a, __m128, int) { return a; }, 1, false); return true;
    case uint8_t(Kind::kAdd): each([](__m128 a, __m128 b, int) { return _mm_add_ps(a, b); }, 2, false); return true;
    case uint8_t(Kind::kSub): each([](__m128 a, __m128 b, int) { return _mm_sub_ps(a, b); }, 2, false); return true;
    case kAddScaled:
    case kSubScaled: {
      const __m128 scale = _mm_set1_ps(m_scale);
      if (op.kind == kAddScaled)
        each([scale](__m128 a, __m128 b, int) { return _mm_add_ps(a, _mm_mul_ps(b, scale)); }, 2, false);
      else
        each([scale](__m128 a, __m128 b, int) { return _mm_sub_ps(a, _mm_mul_ps(b, scale)); }, 2, false);
      return true;
    }
    case uint8_t(Kind::kMul): each([](__m128 a, __m128 b, int) { return _mm_mul_ps(a, b); }, 2, true); return true;
    case uint8_t(Kind::kDiv): each([](__m128 a, __m128 b, int) { return _mm_div_ps(a, b); }, 2, true); return true;
    case uint8_t(Kind::kUnm): {
      const __m128 sign = _mm_set1_ps(-0.0f);
      each([sign](__m128 a, __m128, int) { return _mm_xor_ps(a, sign); }, 1, false);
      return true;
    }
    case uint8_t(Kind::kTimeScale): {
      const __m128 scale = _mm_set1_ps(m_scale);
      each([scale](__m128 a, __m128, int) { return _mm_mul_ps(a, scale); }, 1, false);
      return true;
    }
    case uint8_t(Kind::kLt):
      each([one](__m128 a, __m128 b, int) { return _mm_and_ps(_mm_cmplt_ps(a, b), one); }, 2, true);
      return true;
    case uint8_t(Kind::kLe):
      each([one](__m128 a, __m128 b, int) { return _mm_and_ps(_mm_cmple_ps(a, b), one); }, 2, true);
      return true;
    case uint8_t(Kind::kExpire): {
      each(
          [one, alive](__m128 a, __m128, int p) {
            const __m128 expires = _mm_cmpneq_ps(a, _mm_setzero_ps());
            if (int mask = _mm_movemask_ps(expires))
              for (int k = 0; k < 4; ++k)
                if (mask >> k & 1) alive[p + k] = 0;
            return _mm_and_ps(expires, one);
          },
          1, false);
      return true;
    }
    default: break;
  }
#else
  (void)op;
  (void)n;
  (void)alive;
#endif
  return false;
}

void TParticleColumnProgram::Execute(const TOp& op, int n, uint8_t* alive) {
  if (ExecuteGroups(op, n, alive)) return;
  const int w = op.width;
  auto in = [&](int slot, int c) -> const float* { return Column(op.in[slot][c]); };
  auto out = [&](int c) { return Column(op.out[c]); };
  if (op.kind == kCopy) {
    for (int c = 0; c < w; ++c) {
      const float* a = in(0, c);
      float* o = out(c);
      for (int p = 0; p < n; ++p) o[p] = a[p];
    }
    return;
  }
  switch (Kind(op.kind)) {
    case Kind::kAdd:
    case Kind::kSub: {
      bool add = Kind(op.kind) == Kind::kAdd;
      for (int c = 0; c < w; ++c) {
        const float* a = in(0, c);
        const float* b = in(1, c);
        float* o = out(c);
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
      const float* s = in(1, 0);
      for (int c = 0; c < w; ++c) {
        const float* a = in(0, c);
        float* o = out(c);
        if (mul)
          for (int p = 0; p < n; ++p) o[p] = a[p] * s[p];
        else
          for (int p = 0; p < n; ++p) o[p] = a[p] / s[p];
      }
      break;
    }
    case Kind::kUnm: {
      for (int c = 0; c < w; ++c) {
        const float* a = in(0, c);
        float* o = out(c);
        for (int p = 0; p < n; ++p) o[p] = -a[p];
      }
      break;
    }
    case Kind::kTimeScale: {
      const float scale = m_scale;
      for (int c = 0; c < w; ++c) {
        const float* a = in(0, c);
        float* o = out(c);
        for (int p = 0; p < n; ++p) o[p] = a[p] * scale;
      }
      break;
    }
    case Kind::kLt:
    case Kind::kLe: {
      const float* a = in(0, 0);
      const float* b = in(1, 0);
      float* o = out(0);
      if (Kind(op.kind) == Kind::kLt)
        for (int p = 0; p < n; ++p) o[p] = a[p] < b[p] ? 1.0f : 0.0f;
      else
        for (int p = 0; p < n; ++p) o[p] = a[p] <= b[p] ? 1.0f : 0.0f;
      break;
    }
    case Kind::kExpire: {
      const float* a = in(0, 0);
      float* o = out(0);
      for (int p = 0; p < n; ++p) o[p] = a[p] != 0.0f ? 1.0f : 0.0f;
      // Without a branch: expiry is rare and unpredictable.
      for (int p = 0; p < n; ++p) alive[p] = uint8_t(alive[p] & uint8_t(o[p] == 0.0f));
      break;
    }
    case Kind::kDistance: {
      float* o = out(0);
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
      const float* a = in(0, 0);
      float* x = out(0);
      float* y = out(1);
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

#if defined(__SSE2__)
// Broadcast rows of a fade whose durations and values are the same for every particle: operand
// j's component c at row(j, 0, c), and value j's difference to the next value at row(j, 1, c).
float* FadeRow(float* rows, int j, int slot, int c) { return rows + ((j * 2 + slot) * kMaxValueWidth + c) * 4; }

// Four particles walk at once. At each stop the particles that stop there take its value (or
// their blend towards the next one); the others go on with the same subtraction as one
// particle's walk, so every result is the same float.
template <int W>
void FadeRows(float* rows, int count, const float* x, float* const* out, int n) {
  auto row = [rows](int j, int slot, int c) { return _mm_loadu_ps(FadeRow(rows, j, slot, c)); };
  // Where a particle past every stop ends.
  int end = 1;
  while (end + 1 < count) end += 2;
  if (end >= count) end -= 2;
  auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
  const __m128 pastEvery = row(0, 0, 0);
  __m128 last[W];
#pragma GCC unroll 4
  for (int c = 0; c < W; ++c) last[c] = row(end, 0, c);
  for (int p = 0; p < n; p += 4) {
    __m128 t = _mm_max_ps(_mm_setzero_ps(), _mm_loadu_ps(x + p));
    if (_mm_movemask_ps(_mm_cmpge_ps(t, pastEvery)) == 0xF) {
      // All four walk past every stop: the last value, whatever the walk would subtract.
#pragma GCC unroll 4
      for (int c = 0; c < W; ++c) _mm_storeu_ps(out[c] + p, last[c]);
      continue;
    }
    __m128 going = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 result[W] = {};
    for (int i = 1; i + 1 < count; i += 2) {
      const __m128 d = row(i + 1, 0, 0);
      const __m128 stop = _mm_and_ps(going, _mm_cmplt_ps(t, d));
      if (const int stopping = _mm_movemask_ps(stop)) {
        // When all four stop at the first stop any of them reaches, nothing is there to keep.
        const bool all = stopping == 0xF;
        if (i < count - 2) {
          const __m128 ratio = _mm_div_ps(t, d);
#pragma GCC unroll 4
          for (int c = 0; c < W; ++c) {
            const __m128 blend = _mm_add_ps(row(i, 0, c), _mm_mul_ps(ratio, row(i, 1, c)));
            result[c] = all ? blend : select(stop, blend, result[c]);
          }
        } else {
#pragma GCC unroll 4
          for (int c = 0; c < W; ++c) result[c] = all ? row(i, 0, c) : select(stop, row(i, 0, c), result[c]);
        }
        going = _mm_andnot_ps(stop, going);
        if (_mm_movemask_ps(going) == 0) break;
      }
      t = _mm_sub_ps(t, d);
    }
    if (const int left = _mm_movemask_ps(going)) {
#pragma GCC unroll 4
      for (int c = 0; c < W; ++c) result[c] = left == 0xF ? last[c] : select(going, last[c], result[c]);
    }
#pragma GCC unroll 4
    for (int c = 0; c < W; ++c) _mm_storeu_ps(out[c] + p, result[c]);
  }
}
#endif

}  // namespace

// Once per pass, after the operations its operands come from.
void TParticleColumnProgram::FillFadeRows(const TOp& op) {
#if defined(__SSE2__)
  const uint16_t* args = m_args.data() + op.args;
  auto operand = [&](int j, int c) { return Column(args[j * kMaxValueWidth + c])[0]; };
  auto fill = [](float* to, float v) { to[0] = to[1] = to[2] = to[3] = v; };
  float* rows = m_fadeRows.data() + op.rows;
  // Row 0 (the time has no row of its own): the least time that walks past every stop. The
  // walk's time after each stop grows with the time it starts from, so every larger time
  // walks past them too. Durations that are not finite leave it NaN, which no time reaches.
  float least = std::numeric_limits<float>::quiet_NaN();
  bool finite = true;
  for (int j = 2; j < op.count; j += 2) finite = finite && std::isfinite(operand(j, 0));
  auto pastEvery = [&](float t) {
    for (int j = 2; j < op.count; j += 2) {
      const float d = operand(j, 0);
      if (t < d) return false;
      t -= d;
    }
    return true;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  if (finite && pastEvery(infinity)) {
    // Over non-negative floats the order of the bits is the order of the values.
    uint32_t low = 0, high = 0x7F800000u;
    auto value = [](uint32_t bits) {
      float f;
      std::memcpy(&f, &bits, sizeof(f));
      return f;
    };
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      if (pastEvery(value(middle)))
        high = middle;
      else
        low = middle + 1;
    }
    least = value(low);
  }
  fill(FadeRow(rows, 0, 0, 0), least);
  for (int j = 1; j < op.count; ++j) {
    if (j % 2 == 0) {
      fill(FadeRow(rows, j, 0, 0), operand(j, 0));
      continue;
    }
    for (int c = 0; c < op.width; ++c) {
      fill(FadeRow(rows, j, 0, c), operand(j, c));
      if (j + 2 < op.count) fill(FadeRow(rows, j, 1, c), operand(j + 2, c) - operand(j, c));
    }
  }
#else
  (void)op;
#endif
}

void TParticleColumnProgram::Fade(const TOp& op, int n) {
  const int count = op.count;
  const int w = op.width;
  const uint16_t* args = m_args.data() + op.args;
  // Component c of operand j is column args[j * 4 + c].
  auto at = [&](int j, int c) -> const float* { return Column(args[j * kMaxValueWidth + c]); };
  const float* x = at(0, 0);
  float* out[kMaxValueWidth] = {};
  for (int c = 0; c < w; ++c) out[c] = Column(op.out[c]);
#if defined(__SSE2__)
  if (op.invariantOperands) {
    float* rows = m_fadeRows.data() + op.rows;
    switch (w) {
      case 1: FadeRows<1>(rows, count, x, out, n); break;
      case 2: FadeRows<2>(rows, count, x, out, n); break;
      case 3: FadeRows<3>(rows, count, x, out, n); break;
      default: FadeRows<4>(rows, count, x, out, n); break;
    }
    return;
  }
#endif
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
