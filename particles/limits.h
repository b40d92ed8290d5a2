// Every bound of the particle effects in one place: the evaluation stack, a particle's block,
// the collection and the indexed draw.
#pragma once

#include <cstddef>
#include <cstdint>

// The evaluation stack: values (each 1 to 4 floats) and the floats behind them.
constexpr int kMaxStackValues = 255;
constexpr int kMaxValueWidth = 4;
constexpr int kMaxStackFloats = kMaxStackValues * kMaxValueWidth;
// A binary operation reads its second operand as many floats as the first one has and refuses a
// narrower one; the stack still keeps this much zeroed slack behind its end, so that no read of
// a value's floats can leave the stack's storage.
constexpr int kStackSlackFloats = kMaxValueWidth;
// Start entries of a value record; the last one holds the value count (or the stack's end).
constexpr int kStartEntries = kMaxStackValues + 2;
constexpr int kValueCountEntry = kMaxStackValues + 1;

// The allocated total is a byte: floats per particle.
constexpr int kMaxParticleFloats = 255;
// Offsets into a block wrap at this many floats.
constexpr int kParticleOffsetWrap = 256;
// A compiled node's operands must all fit on the stack at once.
constexpr int kMaxOperands = kMaxStackValues;
// SetNumParticles refuses more blocks than this: with the widest block that is 64 MiB.
constexpr int64_t kMaxParticles = 1 << 16;

// Draws with 16-bit indices split so that a batch's vertices stay addressable.
constexpr int kMaxParticlesPerIndexedDraw = 16384;
constexpr int kIndexedVerticesPerParticle = 4;
constexpr int kIndicesPerParticle = 6;
constexpr int kListVerticesPerParticle = 6;
// The 2-D renderer's attributes: position, up, scale, colour, frame.
constexpr int kDefaultParticleFloats = 10;

// 2^-32 rounded just below, so a 32-bit draw maps into [0, 1).
constexpr double kUnitDraw = 2.3283063671497593e-10;

// Script numbers taken as integers: false for NaN and values outside the 32-bit range, so no
// conversion is ever undefined. Truncates toward zero.
inline bool CheckedInt(double v, int32_t& out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  out = int32_t(v);
  return true;
}
