// Vector fonts: one "MVC4" block held whole in memory, answering glyph lookups and metrics,
// and the cache that loads each font name once and keeps it until the display stops.
//
// "MVC4" layout (little-endian): magic, glyph count (u16), 6 unread bytes, then 18-byte glyph
// records sorted by code {code u32, left, right, top, bottom, advance (s16, units x 128),
// outline offset u32}, then the outlines (opcode streams read by TZqMiniVecDraw).
#pragma once

#include "core/str.h"

#include <cstdint>
#include <cstring>
#include <map>

constexpr int kFontHeaderSize = 12;
constexpr int kGlyphRecordSize = 18;
constexpr float kFontFixedOne = 128.0f;
constexpr uint32_t kFontAscentCode = 'W';
constexpr uint32_t kFontDescentSkipCode = '_';  // the underscore may hang lower than the line allows
constexpr float kFontLeadingTop = 0.15f;
constexpr float kFontLeadingBottom = 0.05f;
constexpr float kFontSizeFraction = 1.0f - kFontLeadingTop - kFontLeadingBottom;
constexpr const char* kDefaultFontName = "__DEFAULT";
constexpr const char* kFallbackFontFile = "fonts/default.mvec";

// Outline opcodes, shared by the font check and the rasteriser.
enum : uint8_t {
  kOpPart = 1,
  kOpFillA = 2,
  kOpFillB = 3,
  kOpMove = 4,
  kOpLine = 5,
  kOpCurve = 6,
  kOpColour = 7,
  kOpEnd = 8,
};
// Bytes an opcode takes with its operands; 0 for a value that is no opcode. Inline: the
// rasteriser asks for every opcode of every shape it builds.
inline int OutlineOpSize(uint8_t op) {
  switch (op) {
    case kOpPart: return 1;
    case kOpFillA:
    case kOpFillB: return 2;
    case kOpMove:
    case kOpLine: return 5;
    case kOpCurve: return 9;
    case kOpColour: return 4;
    case kOpEnd: return 1;
    default: return 0;
  }
}

class TVecFont {
 public:
  // Owns data (allocated with new[]). Data that is null, not "MVC4" or fails the checks gives a
  // font with no glyphs; a failed check is logged once.
  TVecFont(uint8_t* data, uint32_t size);
  ~TVecFont();
  TVecFont(const TVecFont&) = delete;
  TVecFont& operator=(const TVecFont&) = delete;

  int GetGlyphCount() const { return m_count; }
  // Index of the glyph for a code, or -1.
  int FindGlyph(uint32_t code) const;

  // By glyph index; an index outside the font answers null, 0 or a fit of 1.
  const uint8_t* GetOutline(int index) const;
  float GetAdvance(int index) const;
  float GetLeftExtent(int index) const;
  float GetRightExtent(int index) const;
  float GetTop(int index) const;
  float GetBottom(int index) const;
  float GetFitFactor(int index) const;

  float GetAscent() const { return m_ascent; }
  float GetDescent() const { return m_descent; }
  bool IsBold() const { return m_bold; }
  void SetBold(bool bold) { m_bold = bold; }
  float GetWeightFactor() const { return m_weight; }
  void SetWeightFactor(float weight) { m_weight = weight; }
  float GetSizeFraction() const { return kFontSizeFraction; }
  // Leading above (top) or below the glyphs, in font units.
  float GetLeading(bool top) const;

 private:
  bool Check(uint32_t size, const char** why) const;
  int16_t Field(int index, int offset) const;

  uint8_t* m_data = nullptr;
  int m_count = 0;
  uint32_t* m_codes = nullptr;
  int16_t m_ascii[128];  // glyph index of each code below 128, or -1: text is mostly these
  float* m_fit = nullptr;
  float m_ascent = 0;
  float m_descent = 0;
  bool m_bold = false;
  float m_weight = 1.0f;
};

// Font names compare as bytes, whatever the string collation says.
struct TFontNameLess {
  bool operator()(const str& a, const str& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
};

class TFontCache {
 public:
  TFontCache() = default;
  ~TFontCache();
  TFontCache(const TFontCache&) = delete;
  TFontCache& operator=(const TFontCache&) = delete;

  // The font for a name, made on first request: "__DEFAULT" is the built-in font; a file that
  // cannot be opened falls back to "fonts/default.mvec", then to the built-in font.
  TVecFont* GetFont(const str& name);
  size_t GetFontCount() const { return m_fonts.size(); }

 private:
  std::map<str, TVecFont*, TFontNameLess> m_fonts;
};

// The one cache, made by the display's start and deleted by its stop; null between.
TFontCache* GetFontCache();
void CreateFontCache();
void DeleteFontCache();
