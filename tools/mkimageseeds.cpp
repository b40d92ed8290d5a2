// mkimageseeds: writes the seed corpora of the image and model fuzz targets.
//
//   mkimageseeds <corpus folder>
//
// Makes <folder>/png_image, jpeg_image, jp2_image and mesh, each holding a few tiny files of
// our own that reach the decoders' main roads (colour types, depths, transparency, gamma,
// progressive scans, sub-sampled components, code streams).
#include "tests/support/imagewriters.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Creates the folder first, so each call can target a sub-folder that does not exist yet. An empty
// byte string counts as a failure just like a bad stream, so a writer that produced nothing is
// reported rather than saved as an empty seed.
bool Save(const fs::path& folder, const char* name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out || bytes.empty()) {
    std::fprintf(stderr, "mkimageseeds: cannot write %s\n", (folder / name).string().c_str());
    return false;
  }
  return true;
}

PngImage Plain(int colorType, int depth, uint32_t width, uint32_t height) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.colorType = colorType;
  image.depth = depth;
  image.Blank();
  // Fills every row byte with a fixed pattern so seeds are reproducible: byte 0 is 11, byte 1 is
  // 48, byte 2 is 85, and byte 7 is 270, which truncates to 14.
  for (size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = uint8_t(i * 37 + 11);
  return image;
}

// Each sample is (x*step + y*3) & 0xFF. For example, with step 700 at x=2, y=1 the sum is 1403,
// which masks to 123.
Jp2Component Ramp(uint32_t width, uint32_t height, int step, uint32_t dx = 1, uint32_t dy = 1) {
  return Jp2Plane(
      width, height, [step](uint32_t x, uint32_t y) { return int32_t((x * step + y * 3) & 0xFF); }, dx, dy);
}

// Layout is "TRIS", then the vertex count, then the triangle count (indexes divided by 3, with any
// remainder dropped), then every vertex value, then every index. All numbers are little-endian
// 16-bit, and negative values keep their two's-complement bits.
std::string Mesh(const std::vector<std::vector<int16_t>>& vertices, const std::vector<uint16_t>& indexes) {
  std::string out = "TRIS";
  auto put = [&out](uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  put(uint16_t(vertices.size()));
  put(uint16_t(indexes.size() / 3));
  for (const auto& v : vertices)
    for (int16_t value : v) put(uint16_t(value));
  for (uint16_t i : indexes) put(i);
  return out;
}

}  // namespace

// Exits with 2 on wrong usage, 1 if any file failed, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkimageseeds <corpus folder>\n");
    return 2;
  }
  fs::path root = argv[1];
  bool ok = true;

  fs::path png = root / "png_image";
  PngImage palette = Plain(kPngPalette, 8, 3, 2);
  // Reducing each byte modulo 3 keeps the indices in 0..2, which matches the nine palette bytes,
  // three RGB entries of three bytes each.
  for (auto& b : palette.rows) b %= 3;
  palette.palette = std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9);
  PngImage paletteAlpha = palette;
  // Only the first two palette entries get an alpha value; the third has none listed.
  paletteAlpha.transparent = std::string("\x00\x80", 2);
  PngImage rgbKey = Plain(kPngRgb, 8, 2, 2);
  // The three big-endian 16-bit values are 11, 48 and 85, the same as Plain's first three bytes,
  // so the first pixel matches the key colour.
  rgbKey.transparent = std::string("\x00\x0B\x00\x30\x00\x55", 6);
  PngImage gamma = Plain(kPngRgb, 8, 2, 2);
  gamma.gamma = 45455;
  PngImage interlaced = Plain(kPngRgba, 8, 1, 1);
  interlaced.interlaced = true;
  ok &= Save(png, "rgba.png", WritePng(Plain(kPngRgba, 8, 4, 3)));
  ok &= Save(png, "palette.png", WritePng(palette));
  ok &= Save(png, "palette_trns.png", WritePng(paletteAlpha));
  ok &= Save(png, "rgb_trns.png", WritePng(rgbKey));
  ok &= Save(png, "grey16.png", WritePng(Plain(kPngGrey, 16, 2, 2)));
  ok &= Save(png, "grey_alpha.png", WritePng(Plain(kPngGreyAlpha, 8, 2, 1)));
  ok &= Save(png, "grey1.png", WritePng(Plain(kPngGrey, 1, 9, 2)));
  ok &= Save(png, "gamma.png", WritePng(gamma));
  ok &= Save(png, "interlaced.png", WritePng(interlaced));

  fs::path jpeg = root / "jpeg_image";
  // Each buffer is width × height × components bytes, e.g. 8×8×3 = 192 for rgb.
  std::vector<uint8_t> rgb(8 * 8 * 3), grey(8 * 8);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 5);
  std::vector<uint8_t> wide(16 * 8 * 3);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i * 7);
  ok &= Save(jpeg, "rgb.jpg", WriteJpeg(8, 8, 3, rgb, 75));
  ok &= Save(jpeg, "grey.jpg", WriteJpeg(8, 8, 1, grey, 75));
  ok &= Save(jpeg, "progressive.jpg", WriteJpeg(16, 8, 3, wide, 60, true));

  fs::path jp2 = root / "jp2_image";
  // Builds and encodes one image; the .j2k seeds pass codestream=true.
  auto image = [](uint32_t w, uint32_t h, OPJ_COLOR_SPACE space, std::vector<Jp2Component> components,
                  bool codestream = false) {
    Jp2Image i;
    i.width = w;
    i.height = h;
    i.colourSpace = space;
    i.components = std::move(components);
    i.codestream = codestream;
    return WriteJp2(i);
  };
  Jp2Component alpha = Ramp(3, 2, 40);
  alpha.alpha = true;
  Jp2Component deep = Ramp(3, 3, 700);
  deep.precision = 12;
  Jp2Component signedGrey = Ramp(2, 2, 9);
  signedGrey.isSigned = true;
  // Shifts the 0..255 ramp to -128..127, so the signed flag comes with negative samples.
  for (auto& s : signedGrey.samples) s -= 128;
  ok &= Save(jp2, "grey.jp2", image(3, 2, OPJ_CLRSPC_GRAY, {Ramp(3, 2, 20)}));
  ok &= Save(jp2, "rgba.jp2", image(3, 2, OPJ_CLRSPC_SRGB, {Ramp(3, 2, 1), Ramp(3, 2, 2), Ramp(3, 2, 3), alpha}));
  ok &= Save(jp2, "rgb.j2k", image(4, 4, OPJ_CLRSPC_UNSPECIFIED, {Ramp(4, 4, 5), Ramp(4, 4, 6), Ramp(4, 4, 7)}, true));
  ok &=
      Save(jp2, "sycc.jp2", image(5, 3, OPJ_CLRSPC_SYCC, {Ramp(5, 3, 30), Ramp(5, 3, 50, 2, 2), Ramp(5, 3, 70, 2, 2)}));
  ok &= Save(jp2, "deep.jp2", image(3, 3, OPJ_CLRSPC_GRAY, {deep}));
  ok &= Save(jp2, "signed.j2k", image(2, 2, OPJ_CLRSPC_UNSPECIFIED, {signedGrey}, true));

  fs::path mesh = root / "mesh";
  // With no vertices and no indexes, the file is only the tag and two zero counts, 8 bytes in all.
  ok &= Save(mesh, "empty.mesh", Mesh({}, {}));
  // Vertex values include -32768 and 32767, the ends of the int16 range.
  ok &= Save(
      mesh, "triangle.mesh",
      Mesh({{0, 0, 0, 0, 0, 1000, 0, 0}, {1000, 0, 0, 0, 0, 1000, 1000, 0}, {0, -32768, 32767, 0, 0, 1000, 0, 1000}},
           {0, 1, 2}));
  // Because `ok` is combined with `&=`, every file is still attempted after an earlier failure.
  return ok ? 0 : 1;
}
