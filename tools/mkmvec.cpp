// mkmvec: turns the quadratic outlines of a TrueType font into the engine's "MVC4" vector font.
//
//   mkmvec <font.ttf> <licence.txt> <out.mvec> <out.cpp>
//
// Writes the font file and the same bytes as a C++ array (the engine's built-in font), each with
// the font's licence beside it. Codes the font lacks, and glyphs too large for 16-bit fixed point,
// get an end-only outline and zero advance; they are listed on stdout. The engine's build never runs this; its output
// is committed.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The character set of the built-in font, as inclusive ranges.
constexpr uint32_t kRanges[][2] = {{0x20, 0x7E},     {0xA1, 0xFF},     {0x2C6, 0x2C6},   {0x2DC, 0x2DC},
                                   {0x200E, 0x2027}, {0x202A, 0x206F}, {0x20A0, 0x20CF}, {0x2100, 0x2183}};
constexpr double kCapitalWHeight = 137.23;  // font units above the baseline
constexpr double kFixedOne = 128.0;         // stored values carry 7 fraction bits
constexpr int kHeaderSize = 12;
constexpr int kRecordSize = 18;

enum : uint8_t { kOpFillA = 2, kOpMove = 4, kOpLine = 5, kOpCurve = 6, kOpEnd = 8 };

struct Glyph {
  uint32_t code = 0;
  int16_t left = 0, right = 0, top = 0, bottom = 0, advance = 0;
  std::vector<uint8_t> outline;
};

struct Emitter {
  double scale = 1;  // font units x 128 per FreeType unit
  std::vector<uint8_t>* out = nullptr;
  int clamped = 0;
  int16_t minX = INT16_MAX, maxX = INT16_MIN, minY = INT16_MAX, maxY = INT16_MIN;

  int16_t Fix(double v) {
    long r = std::lround(v);
    if (r < INT16_MIN || r > INT16_MAX) {
      ++clamped;
      r = r < 0 ? INT16_MIN : INT16_MAX;
    }
    return int16_t(r);
  }
  void Point(const FT_Vector* p) {
    // Our y grows downward: negative is above the baseline.
    int16_t x = Fix(p->x * scale), y = Fix(-p->y * scale);
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    out->push_back(uint8_t(x)), out->push_back(uint8_t(uint16_t(x) >> 8));
    out->push_back(uint8_t(y)), out->push_back(uint8_t(uint16_t(y) >> 8));
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* e = static_cast<Emitter*>(user);
  e->out->push_back(kOpMove);
  e->Point(to);
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* e = static_cast<Emitter*>(user);
  e->out->push_back(kOpLine);
  e->Point(to);
  return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* e = static_cast<Emitter*>(user);
  e->out->push_back(kOpCurve);
  e->Point(control);
  e->Point(to);
  return 0;
}
int CubicTo(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) {
  return 1;  // a TrueType font never has them; refuse rather than approximate
}

void Put16(std::vector<uint8_t>& b, int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(unsigned(v) >> 8)); }
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mkmvec <font.ttf> <licence.txt> <out.mvec> <out.cpp>\n");
    return 2;
  }
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
    std::fprintf(stderr, "mkmvec: cannot open %s\n", argv[1]);
    return 1;
  }
  std::ifstream licenceFile(argv[2]);
  if (!licenceFile) {
    std::fprintf(stderr, "mkmvec: cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream licence;
  licence << licenceFile.rdbuf();

  FT_UInt wIndex = FT_Get_Char_Index(face, 'W');
  if (!wIndex || FT_Load_Glyph(face, wIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) {
    std::fprintf(stderr, "mkmvec: the font has no \"W\"\n");
    return 1;
  }
  FT_BBox wBox;
  FT_Outline_Get_CBox(&face->glyph->outline, &wBox);
  Emitter emitter;
  emitter.scale = kCapitalWHeight * kFixedOne / double(wBox.yMax);

  FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  std::vector<Glyph> glyphs;
  std::vector<uint32_t> missing;
  for (auto& range : kRanges) {
    for (uint32_t code = range[0]; code <= range[1]; ++code) {
      Glyph g;
      g.code = code;
      FT_UInt index = FT_Get_Char_Index(face, code);
      if (!index || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) ||
          face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        missing.push_back(code);
        g.outline.push_back(kOpEnd);
        glyphs.push_back(std::move(g));
        continue;
      }
      FT_Outline& outline = face->glyph->outline;
      int clampedBefore = emitter.clamped;
      emitter.out = &g.outline;
      emitter.minX = emitter.minY = INT16_MAX;
      emitter.maxX = emitter.maxY = INT16_MIN;
      if (outline.n_contours > 0) {
        g.outline.push_back(kOpFillA);
        g.outline.push_back(1);  // the text-fill slot
        if (FT_Outline_Decompose(&outline, &funcs, &emitter)) {
          std::fprintf(stderr, "mkmvec: U+%04X has cubic curves\n", code);
          return 1;
        }
        g.left = emitter.minX, g.right = emitter.maxX, g.top = emitter.minY, g.bottom = emitter.maxY;
      }
      g.outline.push_back(kOpEnd);
      g.advance = emitter.Fix(face->glyph->metrics.horiAdvance * emitter.scale);
      if (emitter.clamped != clampedBefore) {
        // Too wide for 16-bit fixed point: an empty glyph beats a mangled one.
        std::printf("U+%04X does not fit 16 bits: left empty\n", code);
        missing.push_back(code);
        g = Glyph();
        g.code = code;
        g.outline.push_back(kOpEnd);
      }
      glyphs.push_back(std::move(g));
    }
  }

  std::vector<uint8_t> data = {'M', 'V', 'C', '4'};
  Put16(data, int(glyphs.size()));
  for (int i = 0; i < 6; ++i) data.push_back(0);
  uint32_t offset = kHeaderSize + kRecordSize * uint32_t(glyphs.size());
  for (auto& g : glyphs) {
    Put32(data, g.code);
    Put16(data, g.left), Put16(data, g.right), Put16(data, g.top), Put16(data, g.bottom), Put16(data, g.advance);
    Put32(data, offset);
    offset += uint32_t(g.outline.size());
  }
  for (auto& g : glyphs) data.insert(data.end(), g.outline.begin(), g.outline.end());

  std::ofstream mvec(argv[3], std::ios::binary);
  mvec.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!mvec) {
    std::fprintf(stderr, "mkmvec: cannot write %s\n", argv[3]);
    return 1;
  }

  std::ofstream cpp(argv[4]);
  cpp << "// Generated by tools/mkmvec from DejaVu Sans (fonts-dejavu-core); do not edit.\n"
         "// The outlines are the font's, converted; its licence follows.\n//\n";
  std::string line;
  while (std::getline(licence, line)) {
    line.erase(line.find_last_not_of(" \t\r") + 1);  // the formatter rejects trailing blanks
    cpp << "//" << (line.empty() ? "" : " ") << line << "\n";
  }
  cpp << "\n// clang-format off\n#include \"render/builtinfont.h\"\n\n"
      << "const uint8_t kBuiltinFontData[] = {\n";
  for (size_t i = 0; i < data.size(); ++i) {
    cpp << int(data[i]) << ",";
    if (i % 24 == 23 || i + 1 == data.size()) cpp << "\n";
  }
  cpp << "};\nconst uint32_t kBuiltinFontSize = " << data.size() << ";\n// clang-format on\n";
  if (!cpp) {
    std::fprintf(stderr, "mkmvec: cannot write %s\n", argv[4]);
    return 1;
  }

  std::printf("%zu glyphs, %zu bytes\n", glyphs.size(), data.size());
  for (uint32_t code : missing) std::printf("missing U+%04X\n", code);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
