// A stream compiled to run over a run of particles at once: every entry is evaluated for all the
// particles of the run before the next one, on a stack whose values are columns (one float per
// particle for each component). Only streams whose outcome for each particle does not depend on
// the order in which particles run are taken: no random draws, no log lines, no native members,
// and every success or failure already known from the stream itself.
#pragma once

#include "particles/collection.h"
#include "particles/function.h"

#include <cstdint>
#include <vector>

// Particles evaluated together; small enough that a typical stream's columns stay in cache. A
// multiple of 4: runs are computed in whole groups of four.
constexpr int kParticlesPerRun = 128;
static_assert(kParticlesPerRun % 4 == 0);
// Columns lie this many floats apart: one group more than a run, so that columns do not all
// share the same offsets within 4 KiB pages.
constexpr int kColumnFloats = kParticlesPerRun + 4;
// A stream whose values need more columns than this runs one particle at a time. The first
// columns mirror the blocks' floats during a run, one for each float of a block.
constexpr int kMaxRunColumns = 4096;

// The collection's indices of the blocks of a run, in list order.
struct TRunBlocks {
  // Blocks made in one go lie first, first - 1, ...; any others are listed one by one.
  bool descending = false;
  int32_t first = 0;
  int32_t listed[kParticlesPerRun];
  int32_t operator[](int k) const { return descending ? first - k : listed[k]; }
};

class TParticleColumnProgram {
 public:
  // Compiles the stream for blocks of `floats` floats; false (and the program unusable) when the
  // stream must run one particle at a time. Holds pointers to the stream's functions: rebuild
  // whenever the stream changes.
  bool Build(const TParticleStream& stream, uint32_t floats);
  bool IsUsable() const { return m_usable; }
  uint32_t GetBlockFloats() const { return m_floats; }

  // Once per pass, before its runs: the values that are the same for every particle of the pass.
  void BeginPass(uint32_t time);
  // Runs the stream over up to kParticlesPerRun live blocks of the collection from `index` on,
  // in list order. Their indices go to `indices` and their expiry to `alive` (cleared when
  // block i expired); returns the number run and sets `index` to the block after them.
  int Run(const TParticleCollection& collection, int32_t& index, TRunBlocks& indices, uint8_t* alive);

  struct TOp {
    uint8_t kind = 0;
    uint8_t width = 0;
    uint16_t count = 0;
    uint16_t out[kMaxValueWidth] = {};
    uint16_t in[3][kMaxValueWidth] = {};
    // Fade: where its operands' columns start in m_args, and its rows in m_fadeRows.
    uint32_t args = 0;
    uint32_t rows = 0;
    uint32_t* counter = nullptr;
    // Fade: every operand but the first is the same for all particles of a pass.
    bool invariantOperands = false;
    // Two operands: the second is the same for all particles of a pass.
    bool sameSecond = false;
  };

 private:
  float* Column(uint16_t column) { return m_storage.data() + size_t(column) * kColumnFloats; }
  void Execute(const TOp& op, int count, uint8_t* alive);
  // Moves the run's floats in, runs its operations and moves the floats written back out.
  template <typename Blocks>
  void RunOps(const Blocks& blocks, int count, uint8_t* alive);
  bool ExecuteGroups(const TOp& op, int count, uint8_t* alive);
  // Block floats are stored back after a run; every other column is the run's own scratch.
  bool IsBlockColumn(uint16_t column) const { return column < m_blockColumns; }
  bool WritesInPlace(const uint16_t* value, int width, int offset) const;
  void Fade(const TOp& op, int count);
  void FillFadeRows(const TOp& op);
  void FuseScaledSums();

  bool m_usable = false;
  uint32_t m_floats = 0;
  uint16_t m_blockColumns = 0;
  float m_scale = 0;
  std::vector<float> m_storage;
  // Each fade's durations, values and differences when they are the same for every particle of
  // a pass, each spread over four lanes.
  std::vector<float> m_fadeRows;
  float* m_blocks[kParticlesPerRun] = {};
  int32_t m_walkStep = -1;
  std::vector<TOp> m_passOps, m_runOps;
  std::vector<uint16_t> m_args;
  std::vector<uint16_t> m_ageColumns;
  // Runs of block floats a run reads (loaded before its functions) and writes (stored after).
  struct TFloatRun {
    int first;
    int count;
  };
  std::vector<TFloatRun> m_loads, m_stores;
};
