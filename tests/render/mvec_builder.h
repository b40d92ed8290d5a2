// Small "MVC4" fonts and outlines made in the test, in font units (stored x 128).
#pragma once

#include "render/vecfont.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace mvectest {

// Appends opcodes and their operands to a byte vector, and every method returns *this so that an
// outline is written as one chain, e.g. Outline().Fill(0).Rect(0, 0, 1, 1).End().
class Outline {
 public:
  // The comma operator pushes the byte first, then yields *this for chaining.
  Outline& Op(uint8_t op) { return m_bytes.push_back(op), *this; }
  Outline& Fill(uint8_t slot) { return Op(kOpFillA).Op(slot); }
  Outline& FillB(uint8_t slot) { return Op(kOpFillB).Op(slot); }
  Outline& Part() { return Op(kOpPart); }
  Outline& Colour(uint8_t r, uint8_t g, uint8_t b) { return Op(kOpColour).Op(r).Op(g).Op(b); }
  Outline& Move(float x, float y) { return Op(kOpMove).Point(x, y); }
  Outline& Line(float x, float y) { return Op(kOpLine).Point(x, y); }
  Outline& Curve(float cx, float cy, float x, float y) { return Op(kOpCurve).Point(cx, cy).Point(x, y); }
  Outline& End() { return Op(kOpEnd); }
  // A closed axis-aligned rectangle in the fill slot.
  Outline& Rect(float x0, float y0, float x1, float y1) {
    return Move(x0, y0).Line(x1, y0).Line(x1, y1).Line(x0, y1).Line(x0, y0);
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  // Each coordinate becomes a little-endian 16-bit fixed-point value, x before y: 1.5 gives 192,
  // bytes C0 00; -1 gives -128, bytes 80 FF.
  Outline& Point(float x, float y) {
    for (float v : {x, y}) {
      // Rounds to the nearest value after scaling; scaled values must fit int16, so coordinates
      // stay within about -256 to just under 256 font units.
      auto fixed = int16_t(std::lround(v * 128));
      m_bytes.push_back(uint8_t(fixed)), m_bytes.push_back(uint8_t(uint16_t(fixed) >> 8));
    }
    return *this;
  }
  std::vector<uint8_t> m_bytes;
};

struct Glyph {
  uint32_t code;
  float left, right, top, bottom, advance;
  std::vector<uint8_t> outline;  // empty: just the end opcode
};

// Lays out the header, then one record per glyph (32-bit code, five 16-bit metrics in the same
// fixed point as Outline, 32-bit offset), then every outline in glyph order.
inline std::vector<uint8_t> BuildFont(const std::vector<Glyph>& glyphs) {
  // Twelve header bytes: the magic, the glyph count as 16-bit little endian (only its low 16 bits
  // are kept), then six zero bytes.
  std::vector<uint8_t> data = {'M', 'V', 'C', '4', uint8_t(glyphs.size()), uint8_t(glyphs.size() >> 8), 0, 0,
                               0,   0,   0,   0};
  auto put16 = [&](float v) {
    auto fixed = int16_t(std::lround(v * 128));
    data.push_back(uint8_t(fixed)), data.push_back(uint8_t(uint16_t(fixed) >> 8));
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
  };
  // Offsets count from the start of the data, so the first outline begins right after the last
  // record.
  uint32_t offset = uint32_t(kFontHeaderSize + kGlyphRecordSize * glyphs.size());
  for (const Glyph& g : glyphs) {
    put32(g.code), put16(g.left), put16(g.right), put16(g.top), put16(g.bottom), put16(g.advance), put32(offset);
    // An empty outline still takes one byte, the end opcode written by the second loop; outlines
    // of 0 and 5 bytes get offsets O and O+1.
    offset += uint32_t(g.outline.empty() ? 1 : g.outline.size());
  }
  for (const Glyph& g : glyphs) {
    if (g.outline.empty()) data.push_back(kOpEnd);
    data.insert(data.end(), g.outline.begin(), g.outline.end());
  }
  return data;
}

inline std::unique_ptr<TVecFont> MakeFont(const std::vector<uint8_t>& bytes) {
  // Allocates at least one byte, so an empty input still yields a non-null buffer, while the size
  // passed on stays 0.
  auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return std::make_unique<TVecFont>(copy, uint32_t(bytes.size()));
}

}  // namespace mvectest
