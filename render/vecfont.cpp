#include "render/vecfont.h"

#include "core/byteorder.h"
#include "core/file.h"
#include "core/log.h"
#include "render/builtinfont.h"

#include <algorithm>
#include <new>

namespace {

uint8_t* CopyBuiltinFont() {
  auto* data = new (std::nothrow) uint8_t[kBuiltinFontSize];
  if (data) std::memcpy(data, kBuiltinFontData, kBuiltinFontSize);
  return data;
}

TFontCache* g_fontCache = nullptr;

}  // namespace

TVecFont::TVecFont(uint8_t* data, uint32_t size) : m_data(data) {
  std::fill(std::begin(m_ascii), std::end(m_ascii), int16_t(-1));
  if (!data || size < 4 || std::memcmp(data, "MVC4", 4) != 0) return;
  const char* why = nullptr;
  if (!Check(size, &why)) {
    LogPrintf("ERROR: TVecFont: bad MVC4 data (%s); the font has no glyphs", why);
    return;
  }
  m_count = data[4] | data[5] << 8;
  m_codes = new uint32_t[m_count];
  m_fit = new float[m_count];
  int w = -1;
  for (int i = 0; i < m_count; ++i) {
    m_codes[i] = LoadLittle32(data + kFontHeaderSize + kGlyphRecordSize * i);
    if (m_codes[i] < 128) m_ascii[m_codes[i]] = int16_t(i);
    if (m_codes[i] == kFontAscentCode) w = i;
    if (m_codes[i] < 128 && m_codes[i] != kFontDescentSkipCode) m_descent = std::max(m_descent, GetBottom(i));
  }
  // Without a "W" the ascent is 0: the font still draws, its lines are just short.
  if (w >= 0) m_ascent = -GetTop(w);
  float top = m_ascent + GetLeading(true), bottom = m_descent + GetLeading(false);
  for (int i = 0; i < m_count; ++i) {
    float a = top > 0 ? -GetTop(i) / top : 0, b = bottom > 0 ? GetBottom(i) / bottom : 0;
    m_fit[i] = (a > 1 || b > 1) ? 1.0f / std::max(a, b) : 1.0f;
  }
}

// Everything the glyph accessors and the rasteriser will read has to lie inside the block:
// a record table longer than the data, codes out of order (the binary search would miss) or an
// outline whose operands run off the end would read foreign memory.
bool TVecFont::Check(uint32_t size, const char** why) const {
  if (size < uint32_t(kFontHeaderSize)) return *why = "shorter than its header", false;
  uint32_t count = m_data[4] | m_data[5] << 8;
  if (kFontHeaderSize + uint64_t(kGlyphRecordSize) * count > size) return *why = "glyph count beyond the data", false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = m_data + kFontHeaderSize + kGlyphRecordSize * i;
    if (i > 0 && LoadLittle32(record) <= LoadLittle32(record - kGlyphRecordSize))
      return *why = "codes not ascending", false;
    uint32_t at = LoadLittle32(record + 14);
    if (at >= size) return *why = "outline offset beyond the data", false;
    for (;;) {
      int n = OutlineOpSize(m_data[at]);
      // An unknown opcode ends the shape where it stands, so nothing after it is read.
      if (n == 0 || m_data[at] == kOpEnd) break;
      if (at + n >= size) return *why = "outline runs past the data", false;
      at += n;
    }
  }
  return true;
}

TVecFont::~TVecFont() {
  delete[] m_data;
  delete[] m_codes;
  delete[] m_fit;
}

int TVecFont::FindGlyph(uint32_t code) const {
  if (code < 128) return m_ascii[code];
  int lo = 0, hi = m_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (m_codes[mid] == code) return mid;
    if (m_codes[mid] < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

int16_t TVecFont::Field(int index, int offset) const {
  const uint8_t* p = m_data + kFontHeaderSize + kGlyphRecordSize * index + offset;
  return int16_t(p[0] | p[1] << 8);
}

const uint8_t* TVecFont::GetOutline(int index) const {
  if (index < 0 || index >= m_count) return nullptr;
  return m_data + LoadLittle32(m_data + kFontHeaderSize + kGlyphRecordSize * index + 14);
}
float TVecFont::GetLeftExtent(int index) const {
  return index < 0 || index >= m_count ? 0 : Field(index, 4) / kFontFixedOne;
}
float TVecFont::GetRightExtent(int index) const {
  return index < 0 || index >= m_count ? 0 : Field(index, 6) / kFontFixedOne;
}
float TVecFont::GetTop(int index) const { return index < 0 || index >= m_count ? 0 : Field(index, 8) / kFontFixedOne; }
float TVecFont::GetBottom(int index) const {
  return index < 0 || index >= m_count ? 0 : Field(index, 10) / kFontFixedOne;
}
float TVecFont::GetAdvance(int index) const {
  return index < 0 || index >= m_count ? 0 : Field(index, 12) / kFontFixedOne;
}
float TVecFont::GetFitFactor(int index) const { return index < 0 || index >= m_count ? 1.0f : m_fit[index]; }

float TVecFont::GetLeading(bool top) const {
  return (top ? kFontLeadingTop : kFontLeadingBottom) * (m_ascent + m_descent) / kFontSizeFraction;
}

TFontCache::~TFontCache() {
  for (auto& entry : m_fonts) delete entry.second;
}

namespace {

// The whole file as a font; null when it does not open or holds no glyph (damaged, not "MVC4"
// data or empty), which would leave every text drawn with it blank.
TVecFont* ReadFontFile(const char* name) {
  TFile file;
  if (!file.Open(name)) return nullptr;
  file.Seek(0, kSeekEnd);
  int32_t length = std::max(file.Tell(), 0);
  file.Seek(0, kSeekStart);
  auto* data = new (std::nothrow) uint8_t[std::max(length, 1)];
  uint32_t size = data ? uint32_t(std::max(file.Read(data, length), 0)) : 0;
  file.Close();
  TVecFont* font = data ? new (std::nothrow) TVecFont(data, size) : nullptr;
  if (!font) delete[] data;
  if (font && font->GetGlyphCount() == 0) {
    LogPrintf("ERROR: %s: the font has no glyphs, another is used", name);
    delete font;
    font = nullptr;
  }
  return font;
}

}  // namespace

TVecFont* TFontCache::GetFont(const str& name) {
  auto it = m_fonts.find(name);
  if (it != m_fonts.end()) return it->second;

  // A file that is missing or unusable falls back to "fonts/default.mvec", then to the
  // built-in font.
  TVecFont* font = nullptr;
  if (name != kDefaultFontName) {
    font = ReadFontFile(name.c_str());
    if (!font && name != kFallbackFontFile) font = ReadFontFile(kFallbackFontFile);
  }
  if (!font) {
    uint8_t* data = CopyBuiltinFont();
    font = data ? new (std::nothrow) TVecFont(data, kBuiltinFontSize) : nullptr;
    if (!font) {
      delete[] data;
      LogPrintf("Font not found: %s", name.c_str());
    }
  }
  m_fonts[name] = font;
  return font;
}

TFontCache* GetFontCache() { return g_fontCache; }

void CreateFontCache() {
  if (!g_fontCache) g_fontCache = new TFontCache;
}

void DeleteFontCache() {
  delete g_fontCache;
  g_fontCache = nullptr;
}
