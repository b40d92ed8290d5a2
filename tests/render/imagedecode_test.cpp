// The three image decoders: pixel layout, alpha answers, the side S, padding, size limits and
// clean failure on damaged input. Every image is made by the test (tests/support/imagewriters.h)
// and published as a memory file, so the decoders read through the engine's files.
#include "render/decodedimage.h"
#include "tests/support/corefolders.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace imagedecodetest {

using testsupport::Jp2Component;
using testsupport::Jp2Image;
using testsupport::Jp2Plane;
using testsupport::MemoryFile;
using testsupport::PngImage;

using Decoder = bool (*)(const str&, uint32_t, TDecodedImage&);

// Blue, green, red, alpha of one decoded pixel as 0xAARRGGBB.
uint32_t Argb(const TDecodedImage& image, uint32_t x, uint32_t y) {
  // Pixel points at four bytes in blue, green, red, alpha order, and they are packed here with
  // alpha on top. For example, bytes 0x33, 0x22, 0x11, 0x44 give 0x44112233, which is how the
  // expected values in every table below are written.
  const uint8_t* p = image.Pixel(x, y);
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Compares the four bytes one by one rather than the whole word. So 0xFFBABABA and 0xFFBBB9BA
// agree within 1, while any single lane off by more than the tolerance returns false at once.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// Keeps the decoder's answer and its output together, so failure cases can also check what the
// image was left holding.
struct Decoded {
  bool ok;
  TDecodedImage image;
};

// The memory file exists only until this returns, so the decoder must do all its reading inside
// the call. It is given just the name and reaches the bytes through the engine's file layer.
Decoded Decode(Decoder decoder, const std::string& name, const std::string& bytes, uint32_t limit = kTextureSideLimit) {
  MemoryFile file(name, bytes);
  Decoded result;
  result.ok = decoder(str(name.c_str()), limit, result.image);
  return result;
}

// ---- the side S ----

TEST(DecodedSide, IsTheSmallestPowerOfTwoNotBelowTheLargerSide) {
  // Worked cases: 300 x 200 has 300 as its larger side, and the next power of two at or above it
  // is 512. 513 goes to 1024, an exact 512 stays 512, and 0 x 0 still gives 1, the smallest power
  // of two.
  struct Case {
    uint32_t width, height, side;
  } cases[] = {{0, 0, 1},       {1, 1, 1},       {2, 1, 2},      {3, 1, 4},          {1, 3, 4},      {300, 200, 512},
               {200, 300, 512}, {512, 512, 512}, {513, 2, 1024}, {1024, 1024, 1024}, {1025, 1, 2048}};
  // The streamed size names the failing row when an expectation misses.
  for (const Case& c : cases) EXPECT_EQ(DecodedSide(c.width, c.height), c.side) << c.width << "x" << c.height;
}

// ---- PNG ----

std::string Png(const PngImage& image) { return testsupport::WritePng(image); }

// Builds a one-row image whose row bytes are given already packed for the depth, so a 1-bit row of
// three pixels is a single byte.
PngImage Png1(int colorType, int depth, uint32_t width, std::vector<uint8_t> row) {
  PngImage image;
  image.width = width;
  image.height = 1;
  image.colorType = colorType;
  image.depth = depth;
  image.rows = std::move(row);
  return image;
}

TEST(PngDecoder, ColourTypesBecomeBgraWithTheirAlphaAnswer) {
  using namespace testsupport;
  // Three palette entries of three bytes each (red, green, blue); the row names entries 0, 1 and 2
  // in turn.
  PngImage palette = Png1(kPngPalette, 8, 3, {0, 1, 2});
  palette.palette = std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9);
  PngImage paletteAlpha = palette;
  // Entry 0 gets alpha 0 and entry 1 gets 0x80, which gives the expected 0x00102030 and
  // 0x80405060.
  paletteAlpha.transparent = std::string("\x00\x80", 2);  // the third entry stays opaque
  PngImage rgbKey = Png1(kPngRgb, 8, 2, {1, 2, 3, 4, 5, 6});
  // A colour key is three samples of two bytes each, high byte first, so it reads 4, 5, 6; only a
  // pixel with exactly those values loses its alpha.
  rgbKey.transparent = std::string("\x00\x04\x00\x05\x00\x06", 6);  // the second pixel's colour
  PngImage greyKey = Png1(kPngGrey, 8, 2, {7, 9});
  // A grey key is one two-byte sample: 9 makes the second pixel 0x00090909 while the 7 stays
  // opaque.
  greyKey.transparent = std::string("\x00\x09", 2);

  // Each case lists its whole row, since the decoded width is checked against the number of
  // expected pixels. In the 1-bit case, 0xA0 holds the bits 1, 0, 1 for its three pixels, so the
  // row reads white, black, white.
  struct Case {
    const char* what;
    PngImage image;
    bool hasAlpha;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"rgba", Png1(kPngRgba, 8, 2, {0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x80, 0x00}), true, {0x44112233, 0x00FF0080}},
      {"rgb", Png1(kPngRgb, 8, 1, {0x11, 0x22, 0x33}), false, {0xFF112233}},
      {"palette", palette, false, {0xFF102030, 0xFF405060, 0xFF708090}},
      {"palette with tRNS", paletteAlpha, true, {0x00102030, 0x80405060, 0xFF708090}},
      // The key colour still turns transparent, but the image does not count as one with alpha.
      {"rgb with tRNS", rgbKey, false, {0xFF010203, 0x00040506}},
      {"grey with tRNS", greyKey, false, {0xFF070707, 0x00090909}},
      {"grey", Png1(kPngGrey, 8, 2, {0x00, 0xC8}), false, {0xFF000000, 0xFFC8C8C8}},
      // Sixteen bits are cut to their high byte, not rounded.
      {"16-bit grey", Png1(kPngGrey, 16, 2, {0xAB, 0xFF, 0x00, 0x7F}), false, {0xFFABABAB, 0xFF000000}},
      {"grey+alpha", Png1(kPngGreyAlpha, 8, 1, {0x40, 0x80}), true, {0x80404040}},
      {"16-bit rgba", Png1(kPngRgba, 16, 1, {0x12, 0xFF, 0x34, 0x00, 0x56, 0x00, 0x9A, 0x00}), true, {0x9A123456}},
      {"1-bit grey", Png1(kPngGrey, 1, 3, {0xA0}), false, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is published under the same name; the previous pass's memory file is already gone
    // once its Decode returned.
    Decoded d = Decode(DecodePng, "case.png", Png(c.image));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.hasAlpha, c.hasAlpha);
    EXPECT_EQ(d.image.width, c.pixels.size());
    EXPECT_EQ(d.image.height, 1u);
    for (uint32_t x = 0; x < c.pixels.size(); ++x) EXPECT_EQ(Argb(d.image, x, 0), c.pixels[x]) << "pixel " << x;
  }
}

TEST(PngDecoder, GammaChunkCorrectsForTheScreen) {
  PngImage plain = Png1(testsupport::kPngRgb, 8, 1, {128, 128, 128});
  PngImage linear = plain;
  linear.gamma = 100000;  // a file gamma of 1.0, shown on a 2.2 screen: 128 rises to about 186
  Decoded a = Decode(DecodePng, "plain.png", Png(plain));
  Decoded b = Decode(DecodePng, "linear.png", Png(linear));
  ASSERT_TRUE(a.ok && b.ok);
  // Without a gamma chunk the sample passes through unchanged, so 128 stays 0x80.
  EXPECT_EQ(Argb(a.image, 0, 0), 0xFF808080u);
  // 0xBA is 186; the tolerance of 1 absorbs rounding in the gamma curve.
  EXPECT_TRUE(Near(Argb(b.image, 0, 0), 0xFFBABABA, 1)) << std::hex << Argb(b.image, 0, 0);
}

TEST(PngDecoder, PaddingIsTransparentBlack) {
  // Every real pixel is opaque white, so any zero read back can only come from padding.
  PngImage image = testsupport::RgbaPng(300, 200, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
  Decoded d = Decode(DecodePng, "wide.png", Png(image));
  ASSERT_TRUE(d.ok);
  // 300 x 200 pads to 512 on both axes.
  EXPECT_EQ(d.image.side, 512u);
  EXPECT_EQ(Argb(d.image, 299, 199), 0xFFFFFFFFu);
  // The first column past the width and the first row past the height are already zero. This
  // differs from the JPEG-2000 decoder, which copies the edge outward.
  EXPECT_EQ(Argb(d.image, 300, 0), 0u);
  EXPECT_EQ(Argb(d.image, 0, 200), 0u);
  EXPECT_EQ(Argb(d.image, 511, 511), 0u);
}

TEST(PngDecoder, InterlacedImageReadsWhole) {
  PngImage image = Png1(testsupport::kPngRgba, 8, 1, {1, 2, 3, 4});
  image.interlaced = true;  // one pixel: only the first pass has data, so the rows stay as written
  Decoded d = Decode(DecodePng, "adam7.png", Png(image));
  ASSERT_TRUE(d.ok);
  // Red 1, green 2, blue 3 and alpha 4 come back as 0x04010203.
  EXPECT_EQ(Argb(d.image, 0, 0), 0x04010203u);
}

// ---- JPEG ----

std::vector<uint8_t> Halves(uint32_t width, uint32_t height, uint32_t top, uint32_t bottom) {
  // Builds interleaved red, green, blue samples row by row. Rows from height / 2 down use the
  // bottom colour, so with height 3 row 0 is top and rows 1 and 2 are bottom.
  std::vector<uint8_t> samples;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t c = y < height / 2 ? top : bottom;
      // 0xE01020 unpacks to 0xE0, 0x10, 0x20.
      samples.insert(samples.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  return samples;
}

TEST(JpegDecoder, RgbAndGreyBecomeOpaqueBgra) {
  // Quality 100 keeps the colours within the tolerance of 4 used below. 16 x 16 is already a power
  // of two, so the side equals it.
  std::string rgb = testsupport::WriteJpeg(16, 16, 3, Halves(16, 16, 0xE01020, 0x2040C0), 100);
  std::string grey = testsupport::WriteJpeg(8, 8, 1, std::vector<uint8_t>(64, 0x5A), 100);
  Decoded a = Decode(DecodeJpeg, "rgb.jpg", rgb);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.image.side, 16u);
  EXPECT_FALSE(a.image.hasAlpha);
  // (3, 2) lies in the top half and (12, 13) in the bottom half, both several rows away from the
  // boundary at row 8.
  EXPECT_TRUE(Near(Argb(a.image, 3, 2), 0xFFE01020, 4)) << std::hex << Argb(a.image, 3, 2);
  EXPECT_TRUE(Near(Argb(a.image, 12, 13), 0xFF2040C0, 4)) << std::hex << Argb(a.image, 12, 13);
  Decoded b = Decode(DecodeJpeg, "grey.jpg", grey);
  ASSERT_TRUE(b.ok);
  // A flat grey block is expected back exactly, with no tolerance.
  EXPECT_EQ(Argb(b.image, 5, 5), 0xFF5A5A5Au);
}

TEST(JpegDecoder, TruncatedDataDecodesAsFarAsItGoesAndSaysSo) {
  // The capture records what the decoders log, so the warning can be looked for after both runs.
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    // A flat red top half and a noisy bottom half, so the scan data outweigh the headers and a
    // cut at three quarters keeps every top row.
    std::vector<uint8_t> samples = Halves(64, 64, 0xFF0000, 0x0000FF);
    uint32_t noise = 1;
    // A fixed-seed linear congruential sequence keeps the top byte of each state, so every run
    // writes the same noise into the bottom half.
    for (size_t i = samples.size() / 2; i < samples.size(); ++i)
      samples[i] = uint8_t((noise = noise * 1103515245 + 12345) >> 24);
    std::string whole = testsupport::WriteJpeg(64, 64, 3, samples, 90, progressive);
    // Keeps the first three quarters of the bytes, dropping the rest of the scan data and the end
    // marker.
    std::string cut = whole.substr(0, whole.size() * 3 / 4);
    Decoded d = Decode(DecodeJpeg, "cut.jpg", cut);
    // A cut file still succeeds at its full size; the log is printed if it does not.
    ASSERT_TRUE(d.ok) << log.Text();
    EXPECT_EQ(d.image.width, 64u);
    EXPECT_EQ(d.image.height, 64u);
    // A progressive file spreads each row's detail over several scans. So only the baseline cut is
    // expected to hold the top rows' red within 8.
    if (!progressive) {
      EXPECT_TRUE(Near(Argb(d.image, 10, 2), 0xFFFF0000, 8)) << std::hex << Argb(d.image, 10, 2);
    }
  }
  // Searched once after both runs, so the warning from either of them satisfies it.
  EXPECT_NE(log.Text().find("Premature end of JPEG file"), std::string::npos) << log.Text();
}

TEST(JpegDecoder, FatalLibraryErrorsFailTheLoadInsteadOfEndingTheProcess) {
  std::string good = testsupport::WriteJpeg(8, 8, 3, Halves(8, 8, 0x808080, 0x808080));
  // The offsets below follow the JPEG frame header after the FF C0 marker: two bytes of length,
  // the sample precision at +4, height and width at +5 to +8, and the component count at +9.
  size_t sof = good.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string precision = good;
  precision[sof + 4] = 7;  // a sample precision the library refuses
  std::string components = good;
  components[sof + 9] = 0;  // no components at all
  // Keeps everything before the frame header, tables included, then appends the end-of-image
  // marker FF D9, so no frame is ever declared.
  std::string tablesOnly = good.substr(0, sof) + "\xFF\xD9";

  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"bad precision", precision},
               {"no components", components},
               {"no image", tablesOnly},
               {"empty file", ""},
               {"only the start marker", "\xFF\xD8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same name, so the single log search below is met by any of them.
    Decoded d = Decode(DecodeJpeg, "bad.jpg", c.bytes);
    EXPECT_FALSE(d.ok);
    // A failed load must leave no pixel buffer behind.
    EXPECT_EQ(d.image.pixels, nullptr);
  }
  EXPECT_NE(log.Text().find("ERROR: DecodeJpeg(bad.jpg): "), std::string::npos);
}

// ---- JPEG-2000 ----

Jp2Image Jp2(uint32_t width, uint32_t height, OPJ_COLOR_SPACE space, std::vector<Jp2Component> components) {
  Jp2Image image;
  image.width = width;
  image.height = height;
  image.colourSpace = space;
  image.components = std::move(components);
  return image;
}

// Every sample of the plane holds value; the last two arguments go through to Jp2Plane unchanged.
Jp2Component Flat(uint32_t width, uint32_t height, int32_t value, uint32_t dx = 1, uint32_t dy = 1) {
  return Jp2Plane(
      width, height, [value](uint32_t, uint32_t) { return value; }, dx, dy);
}

// Takes the component by value and returns the flagged copy, so one plane can be reused with and
// without the flag.
Jp2Component WithAlpha(Jp2Component c) {
  c.alpha = true;
  return c;
}

// Same pattern as WithAlpha: the bit depth and signedness are set on a copy.
Jp2Component Precision(Jp2Component c, uint32_t bits, bool isSigned = false) {
  c.precision = bits;
  c.isSigned = isSigned;
  return c;
}

TEST(Jp2Decoder, ComponentsFillTheirLanesWithTheAlphaAnswer) {
  // Row 0 gives 0 and 16, so grey reads 0xFF000000 and 0xFF101010.
  auto ramp = [](uint32_t x, uint32_t y) { return int32_t(x * 16 + y); };
  // The values 10, 20, 30, 40 are 0x0A, 0x14, 0x1E, 0x28. With the fourth taken as alpha they pack
  // to 0x280A141E.
  Jp2Image bare = Jp2(2, 1, OPJ_CLRSPC_UNSPECIFIED, {Flat(2, 1, 10), Flat(2, 1, 20), Flat(2, 1, 30), Flat(2, 1, 40)});
  // Written as a bare code stream, with no JP2 wrapper to name a colour space or mark an alpha
  // channel.
  bare.codestream = true;
  // Components past the fourth are never decoded.
  Jp2Image bareFive = bare;
  // The extra plane holds 50, yet the expected pixels are identical to the four-component case.
  bareFive.components.push_back(Flat(2, 1, 50));
  Jp2Image bareGrey = Jp2(2, 1, OPJ_CLRSPC_UNSPECIFIED, {Jp2Plane(2, 1, ramp)});
  bareGrey.codestream = true;
  // 90 is 0x5A and the second plane, 7, becomes the alpha, giving 0x075A5A5A.
  Jp2Image bareGreyAlpha = Jp2(2, 1, OPJ_CLRSPC_UNSPECIFIED, {Flat(2, 1, 90), Flat(2, 1, 7)});
  bareGreyAlpha.codestream = true;

  // Worked numbers: 12-bit 0xABC keeps its top byte 0xAB, and 0x00F drops to 0. 4-bit 1 and 15
  // shift up to 0x10 and 0xF0 rather than stretching to 0xFF. Signed 16-bit samples gain 0x8000,
  // so 0x1234 becomes 0x9234 and yields 0x92. In rgb the ramp fills green only: 0xFF110033, then
  // 0xFF111033.
  struct Case {
    const char* what;
    Jp2Image image;
    bool hasAlpha;
    std::vector<uint32_t> pixels;  // the first row
  } cases[] = {
      {"grey", Jp2(2, 1, OPJ_CLRSPC_GRAY, {Jp2Plane(2, 1, ramp)}), false, {0xFF000000, 0xFF101010}},
      {"grey+alpha",
       Jp2(2, 1, OPJ_CLRSPC_GRAY, {Jp2Plane(2, 1, ramp), WithAlpha(Flat(2, 1, 0x33))}),
       true,
       {0x33000000, 0x33101010}},
      {"rgb",
       Jp2(2, 1, OPJ_CLRSPC_SRGB, {Flat(2, 1, 0x11), Jp2Plane(2, 1, ramp), Flat(2, 1, 0x33)}),
       false,
       {0xFF110033, 0xFF111033}},
      {"rgba",
       Jp2(2, 1, OPJ_CLRSPC_SRGB, {Flat(2, 1, 1), Flat(2, 1, 2), Flat(2, 1, 3), WithAlpha(Flat(2, 1, 4))}),
       true,
       {0x04010203, 0x04010203}},
      // A bare code stream names no colour space and no alpha channel: one or two components
      // are grey, and the component after the colours is the alpha.
      {"bare rgba", bare, true, {0x280A141E, 0x280A141E}},
      {"bare, five components", bareFive, true, {0x280A141E, 0x280A141E}},
      {"bare grey", bareGrey, false, {0xFF000000, 0xFF101010}},
      {"bare grey+alpha", bareGreyAlpha, true, {0x075A5A5A, 0x075A5A5A}},
      {"12-bit",
       Jp2(2, 1, OPJ_CLRSPC_GRAY,
           {Precision(Jp2Plane(2, 1, [](uint32_t x, uint32_t) { return x ? 0xABC : 0x00F; }), 12)}),
       false,
       {0xFF000000, 0xFFABABAB}},
      {"4-bit",
       Jp2(2, 1, OPJ_CLRSPC_GRAY, {Precision(Jp2Plane(2, 1, [](uint32_t x, uint32_t) { return x ? 15 : 1; }), 4)}),
       false,
       {0xFF101010, 0xFFF0F0F0}},
      // Signed samples are offset to unsigned: -128 is black, 127 white.
      {"signed",
       Jp2(2, 1, OPJ_CLRSPC_GRAY,
           {Precision(Jp2Plane(2, 1, [](uint32_t x, uint32_t) { return x ? 127 : -128; }), 8, true)}),
       false,
       {0xFF000000, 0xFFFFFFFF}},
      {"signed 16-bit",
       Jp2(2, 1, OPJ_CLRSPC_GRAY,
           {Precision(Jp2Plane(2, 1, [](uint32_t x, uint32_t) { return x ? 0x1234 : -0x8000; }), 16, true)}),
       false,
       {0xFF000000, 0xFF929292}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = testsupport::WriteJp2(c.image);
    // An empty result means the writer produced nothing, so there would be nothing to decode.
    ASSERT_FALSE(bytes.empty());
    Decoded d = Decode(DecodeJp2, "case.jp2", bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.hasAlpha, c.hasAlpha);
    for (uint32_t x = 0; x < c.pixels.size(); ++x)
      EXPECT_EQ(Argb(d.image, x, 0), c.pixels[x]) << "pixel " << x << std::hex << " " << Argb(d.image, x, 0);
  }
}

TEST(Jp2Decoder, PaddingRepeatsTheLastColumnAndRow) {
  // Red grows by 10 per column and 40 per row; green and blue are zero planes.
  auto value = [](uint32_t x, uint32_t y) { return int32_t(40 * y + 10 * x); };
  Jp2Image image = Jp2(3, 2, OPJ_CLRSPC_SRGB, {Jp2Plane(3, 2, value), Flat(3, 2, 0), Flat(3, 2, 0)});
  Decoded d = Decode(DecodeJp2, "pad.jp2", testsupport::WriteJp2(image));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.image.side, 4u);
  EXPECT_FALSE(d.image.hasAlpha);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      // Columns past 2 and rows past 1 repeat the last real ones, so (3, 3) expects 40 + 20 = 60.
      uint32_t red = 40 * std::min(y, 1u) + 10 * std::min(x, 2u);
      EXPECT_EQ(Argb(d.image, x, y), 0xFF000000u | red << 16) << x << "," << y;
    }
}

TEST(Jp2Decoder, SubsampledYccIsReadAtItsOwnSizeAndTurnedIntoRgb) {
  // 5 x 3 with chroma at half size both ways (3 x 2 samples): the last column and row take
  // the last chroma sample, never one past it. Red-ish on the left, blue-ish on the right.
  auto cb = [](uint32_t x, uint32_t) { return int32_t(x < 2 ? 128 : 200); };
  auto cr = [](uint32_t x, uint32_t) { return int32_t(x < 2 ? 200 : 128); };
  // Luma is a flat 100, and the two chroma planes are given at half size both ways.
  Jp2Image image = Jp2(5, 3, OPJ_CLRSPC_SYCC, {Flat(5, 3, 100), Jp2Plane(5, 3, cb, 2, 2), Jp2Plane(5, 3, cr, 2, 2)});
  Decoded d = Decode(DecodeJp2, "ycc.jp2", testsupport::WriteJp2(image));
  ASSERT_TRUE(d.ok);
  // The larger side, 5, pads to 8.
  EXPECT_EQ(d.image.side, 8u);
  // Y 100, Cr +72: red 201, green 49, blue 100. Y 100, Cb +72: red 100, green 75, blue 228.
  EXPECT_TRUE(Near(Argb(d.image, 0, 0), 0xFFC93164, 1)) << std::hex << Argb(d.image, 0, 0);
  // Column 3 falls on chroma sample 1, which is still in the red-ish half.
  EXPECT_TRUE(Near(Argb(d.image, 3, 1), 0xFFC93164, 1)) << std::hex << Argb(d.image, 3, 1);
  // Column 4 takes chroma sample 2, the last one, which is blue-ish.
  EXPECT_TRUE(Near(Argb(d.image, 4, 2), 0xFF644BE4, 1)) << std::hex << Argb(d.image, 4, 2);
  // (7, 7) is padding and repeats the blue-ish last column and row.
  EXPECT_TRUE(Near(Argb(d.image, 7, 7), 0xFF644BE4, 1)) << std::hex << Argb(d.image, 7, 7);
}

// The sizes of the image-size segment are checked before the library reads the header, in bare
// code streams and inside JP2 files alike: a file that declares thousands of tiles costs the
// library seconds before any size could be refused.
TEST(Jp2Decoder, TooManyTilesAreRefusedBeforeTheLibraryParses) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  // A width of 4096 in tiles four wide makes 1024 tiles and passes; 4100 makes 1025 and is
  // refused, both bare and wrapped.
  struct Case {
    uint32_t width;
    bool codestream;
    bool ok;
  } cases[] = {{4096, true, true}, {4100, true, false}, {4096, false, true}, {4100, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.codestream ? " code stream" : " JP2"));
    // 4 x 4 tiles on a 4-row picture: 1024 and 1025 tiles.
    Jp2Image image = Jp2(c.width, 4, OPJ_CLRSPC_GRAY, {Flat(c.width, 4, 0x80)});
    image.codestream = c.codestream;
    image.tileWidth = image.tileHeight = 4;
    std::string bytes = testsupport::WriteJp2(image);
    ASSERT_FALSE(bytes.empty());
    // The slow limit is passed so the refusal comes from the tile count, as the message checked
    // below confirms.
    Decoded d = Decode(DecodeJp2, "tiles.jp2", bytes, kSlowTextureSideLimit);
    EXPECT_EQ(d.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(d.image.width, c.width);
    }
  }
  // The message gives both the count and the cap.
  EXPECT_NE(log.Text().find("ERROR: DecodeJp2(tiles.jp2): 1025 tiles, more than 1024"), std::string::npos)
      << log.Text();

  // 203 bytes declaring 65538 x 2 pixels in 2 x 2 tiles; refused by its width.
  std::string slow = testsupport::ReadFileBytes(MG_SOURCE_DIR "/tests/render/data/jp2_timeout.j2k");
  // The size check makes sure the fixture read is the expected one before its refusal is relied
  // on.
  ASSERT_EQ(slow.size(), 203u);
  EXPECT_FALSE(Decode(DecodeJp2, "slow.j2k", slow, kSlowTextureSideLimit).ok);
  // Unlike the tile cases, this file is refused for its size.
  EXPECT_NE(log.Text().find("ERROR: DecodeJp2(slow.j2k): Image too large"), std::string::npos) << log.Text();
}

// ---- every decoder ----

struct Format {
  // The name serves both as the memory file's name and as the trace label; make builds a valid
  // image of the requested size in that format.
  const char* name;
  Decoder decoder;
  std::string (*make)(uint32_t width, uint32_t height);
};

std::string MakePng(uint32_t width, uint32_t height) {
  // Every maker fills its image with mid grey, so 0xFF808080 is the one expected colour in every
  // format.
  return testsupport::WritePng(testsupport::RgbaPng(width, height, [](uint32_t, uint32_t) { return 0xFF808080u; }));
}
std::string MakeJpeg(uint32_t width, uint32_t height) {
  // One component per pixel, so the sample count is width times height, widened to size_t before
  // multiplying.
  return testsupport::WriteJpeg(width, height, 1, std::vector<uint8_t>(size_t(width) * height, 0x80));
}
std::string MakeJp2(uint32_t width, uint32_t height) {
  return testsupport::WriteJp2(Jp2(width, height, OPJ_CLRSPC_GRAY, {Flat(width, height, 0x80)}));
}

const Format kFormats[] = {
    {"x.png", DecodePng, MakePng}, {"x.jpg", DecodeJpeg, MakeJpeg}, {"x.jp2", DecodeJp2, MakeJp2}};

TEST(ImageDecoders, SideAndSizeOfEveryFormat) {
  // 5 x 3 pads to 8 and 1024 x 2 pads to 1024; a side that is already a power of two is kept.
  struct Case {
    uint32_t width, height, side;
  } cases[] = {{1, 1, 1}, {300, 200, 512}, {5, 3, 8}, {1024, 2, 1024}};
  for (const Format& f : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
      Decoded d = Decode(f.decoder, f.name, f.make(c.width, c.height));
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.image.width, c.width);
      EXPECT_EQ(d.image.height, c.height);
      EXPECT_EQ(d.image.side, c.side);
      // The last real pixel, read with a tolerance of 1 for the lossy formats.
      EXPECT_TRUE(Near(Argb(d.image, c.width - 1, c.height - 1), 0xFF808080, 1));
    }
  }
}

TEST(ImageDecoders, SideLimitIsCheckedOnEitherAxis) {
  // The cases pin the default limit between 1024, accepted, and 1025, refused, on either axis. The
  // slow limit admits 1025 and 2048 but not 8193.
  struct Case {
    uint32_t width, height, limit;
    bool ok;
  } cases[] = {{1024, 1, kTextureSideLimit, true},     {1025, 1, kTextureSideLimit, false},
               {1, 1025, kTextureSideLimit, false},    {1025, 1, kSlowTextureSideLimit, true},
               {2048, 16, kTextureSideLimit, false},   {2048, 16, kSlowTextureSideLimit, true},
               {8193, 1, kSlowTextureSideLimit, false}};
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  for (const Format& f : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
      Decoded d = Decode(f.decoder, f.name, f.make(c.width, c.height), c.limit);
      EXPECT_EQ(d.ok, c.ok);
      // Success and a pixel buffer must go together in both directions.
      EXPECT_EQ(d.image.pixels != nullptr, c.ok);
    }
  }
  EXPECT_NE(log.Text().find("Image too large"), std::string::npos);
}

TEST(ImageDecoders, NonImagesAndTruncatedHeadersFailCleanly) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  for (const Format& f : kFormats) {
    // A valid 16 x 16 image, cut to 12 and 40 bytes for the signature and header cases.
    std::string good = f.make(16, 16);
    // In the last case the PNG decoder is handed a JPEG and the other two are handed a PNG, so
    // each gets a real image it must not accept.
    struct Case {
      const char* what;
      std::string bytes;
    } cases[] = {{"text", "hello, this is not an image"},
                 {"empty", ""},
                 {"signature only", good.substr(0, 12)},
                 {"truncated header", good.substr(0, 40)},
                 {"another format", f.decoder == DecodePng ? MakeJpeg(4, 4) : MakePng(4, 4)}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + c.what);
      Decoded d = Decode(f.decoder, f.name, c.bytes);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.image.pixels, nullptr);
      // A failed decode also leaves the side at 0.
      EXPECT_EQ(d.image.side, 0u);
    }
    SCOPED_TRACE(f.name);
    TDecodedImage image;
    // No memory file is published under this name, so the decoder fails on opening it.
    EXPECT_FALSE(f.decoder("missing.file", kTextureSideLimit, image));
  }
  // The JPEG line is matched only up to its prefix.
  for (const char* line : {"ERROR: DecodePng(x.png): not a PNG file", "ERROR: DecodeJpeg(x.jpg): ",
                           "ERROR: DecodeJp2(x.jp2): not a JPEG-2000 file", "cannot open the file"})
    EXPECT_NE(log.Text().find(line), std::string::npos) << line;
}

TEST(ImageDecoders, DamagedPngDataFailsWithItsReason) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  std::string good = MakePng(64, 64);
  // PNG chunk layout: the four bytes before the type are the data length, high byte first, and a
  // four-byte check sum follows the data.
  size_t idat = good.find("IDAT");
  std::string flipped = good;
  uint32_t idatLength = uint32_t(uint8_t(good[idat - 4])) << 24 | uint32_t(uint8_t(good[idat - 3])) << 16 |
                        uint32_t(uint8_t(good[idat - 2])) << 8 | uint8_t(good[idat - 1]);
  // idat + 4 skips the type, and another idatLength bytes lands on the first byte of the check
  // sum.
  flipped[idat + 4 + idatLength] ^= 0x55;  // the chunk's check sum no longer matches
  // The first case keeps the chunk type and only 16 bytes after it.
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {{"cut inside the data", good.substr(0, idat + 20), "Read Error"},
               {"bad check sum", flipped, "CRC error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = Decode(DecodePng, "bad.png", c.bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.image.pixels, nullptr);
    // The log is not cleared between cases, so each reason is searched among everything captured
    // so far.
    EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
  }
}

}  // namespace imagedecodetest
