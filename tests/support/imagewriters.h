// Image files for tests, fuzz seeds and benchmarks, made here rather than shipped: PNG chunk by
// chunk through zlib (so any colour type, depth and ancillary chunk can be written), JPEG
// through libjpeg, JPEG-2000 through OpenJPEG's encoder (JP2 files or bare code streams).
#pragma once

#include <cstdio>
// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>
#include <openjpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// ---- PNG ----

constexpr int kPngGrey = 0, kPngRgb = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRgba = 6;

struct PngImage {
  uint32_t width = 1;
  uint32_t height = 1;
  int depth = 8;
  int colorType = kPngRgba;
  // Rows as stored (before filtering), each RowBytes() long, top row first.
  std::vector<uint8_t> rows;
  std::string palette;      // PLTE: RGB triples
  std::string transparent;  // tRNS: as the colour type stores it
  uint32_t gamma = 0;       // gAMA in 1/100000, 0 = no chunk
  bool interlaced = false;  // only the header says so: the tests give one-pixel images then

  int Channels() const {
    switch (colorType) {
      case kPngRgb: return 3;
      case kPngGreyAlpha: return 2;
      case kPngRgba: return 4;
      default: return 1;
    }
  }
  size_t RowBytes() const { return (size_t(width) * size_t(Channels()) * size_t(depth) + 7) / 8; }
  // Zeroed rows of the right size.
  PngImage& Blank() {
    rows.assign(RowBytes() * height, 0);
    return *this;
  }
  uint8_t* Row(uint32_t y) { return rows.data() + y * RowBytes(); }
};

inline void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

inline void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutBe32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

inline std::string WritePng(const PngImage& image) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBe32(header, image.width);
  PutBe32(header, image.height);
  header += char(image.depth);
  header += char(image.colorType);
  header += '\0';  // deflate
  header += '\0';  // adaptive filtering
  header += char(image.interlaced ? 1 : 0);
  PngChunk(out, "IHDR", header);
  if (image.gamma) {
    std::string gamma;
    PutBe32(gamma, image.gamma);
    PngChunk(out, "gAMA", gamma);
  }
  if (!image.palette.empty()) PngChunk(out, "PLTE", image.palette);
  if (!image.transparent.empty()) PngChunk(out, "tRNS", image.transparent);

  std::string raw;
  size_t rowBytes = image.RowBytes();
  for (uint32_t y = 0; y < image.height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(image.rows.data()) + y * rowBytes, rowBytes);
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  packed.resize(packedSize);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", "");
  return out;
}

// An 8-bit RGBA image whose pixels come from a function (x, y) -> 0xAARRGGBB.
template <typename F>
PngImage RgbaPng(uint32_t width, uint32_t height, F colour) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.Blank();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t c = colour(x, y);
      uint8_t* p = image.Row(y) + x * 4;
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
      p[3] = uint8_t(c >> 24);
    }
  }
  return image;
}

// ---- JPEG ----

// Samples are RGB triples (components 3) or grey bytes (components 1), rows top first.
inline std::string WriteJpeg(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& samples,
                             int quality = 95, bool progressive = false) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + size_t(cinfo.next_scanline) * width * size_t(components));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return out;
}

// ---- JPEG-2000 ----

struct Jp2Component {
  uint32_t dx = 1, dy = 1;  // sub-sampling
  uint32_t precision = 8;
  bool isSigned = false;
  bool alpha = false;
  // Samples at the component's own size (ceil(width / dx) x ceil(height / dy)), rows top first.
  std::vector<int32_t> samples;
};

struct Jp2Image {
  uint32_t width = 1, height = 1;
  OPJ_COLOR_SPACE colourSpace = OPJ_CLRSPC_SRGB;
  bool codestream = false;                 // bare code stream instead of a JP2 file
  uint32_t tileWidth = 0, tileHeight = 0;  // 0: the whole image is one tile
  std::vector<Jp2Component> components;
};

namespace jp2detail {

struct Sink {
  std::string bytes;
  size_t at = 0;
};

inline OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->bytes.size() < sink->at + count) sink->bytes.resize(sink->at + count);
  memcpy(sink->bytes.data() + sink->at, buffer, count);
  sink->at += count;
  return count;
}
inline OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->at = size_t(OPJ_OFF_T(sink->at) + count);
  if (sink->bytes.size() < sink->at) sink->bytes.resize(sink->at);
  return count;
}
inline OPJ_BOOL Seek(OPJ_OFF_T position, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->at = size_t(position);
  if (sink->bytes.size() < sink->at) sink->bytes.resize(sink->at);
  return OPJ_TRUE;
}

}  // namespace jp2detail

// Lossless, so tests can compare samples exactly. Empty on failure.
inline std::string WriteJp2(const Jp2Image& spec) {
  std::vector<opj_image_cmptparm_t> parameters(spec.components.size());
  for (size_t i = 0; i < spec.components.size(); ++i) {
    const Jp2Component& c = spec.components[i];
    opj_image_cmptparm_t& p = parameters[i];
    memset(&p, 0, sizeof p);
    p.dx = c.dx;
    p.dy = c.dy;
    p.w = (spec.width + c.dx - 1) / c.dx;
    p.h = (spec.height + c.dy - 1) / c.dy;
    p.prec = c.precision;
    p.sgnd = c.isSigned ? 1 : 0;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(parameters.size()), parameters.data(), spec.colourSpace);
  if (!image) return {};
  image->x0 = image->y0 = 0;
  image->x1 = spec.width;
  image->y1 = spec.height;
  bool sameSizes = true;
  for (size_t i = 0; i < spec.components.size(); ++i) {
    const Jp2Component& c = spec.components[i];
    opj_image_comp_t& comp = image->comps[i];
    comp.alpha = c.alpha ? 1 : 0;
    size_t count = size_t(comp.w) * comp.h;
    for (size_t k = 0; k < count && k < c.samples.size(); ++k) comp.data[k] = c.samples[k];
    sameSizes = sameSizes && c.dx == 1 && c.dy == 1;
  }

  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;
  cp.cp_disto_alloc = 1;
  cp.irreversible = 0;
  uint32_t smaller = std::min(spec.width, spec.height);
  if (spec.tileWidth && spec.tileHeight) {
    cp.tile_size_on = OPJ_TRUE;
    cp.cp_tdx = int(spec.tileWidth);
    cp.cp_tdy = int(spec.tileHeight);
    smaller = std::min({smaller, spec.tileWidth, spec.tileHeight});
  }
  for (uint32_t i = 0; i < spec.components.size(); ++i) smaller = std::min({smaller, parameters[i].w, parameters[i].h});
  int resolutions = 1;
  while (resolutions < 6 && (smaller >> resolutions) > 0) ++resolutions;
  cp.numresolution = resolutions;
  cp.tcp_mct = (spec.components.size() >= 3 && sameSizes && spec.colourSpace == OPJ_CLRSPC_SRGB) ? 1 : 0;

  opj_codec_t* codec = opj_create_compress(spec.codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  jp2detail::Sink sink;
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, jp2detail::Write);
  opj_stream_set_skip_function(stream, jp2detail::Skip);
  opj_stream_set_seek_function(stream, jp2detail::Seek);
  bool ok = opj_setup_encoder(codec, &cp, image) && opj_start_compress(codec, image, stream) &&
            opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? sink.bytes : std::string();
}

// A component whose samples come from a function (column, row) at its own size.
template <typename F>
Jp2Component Jp2Plane(uint32_t width, uint32_t height, F sample, uint32_t dx = 1, uint32_t dy = 1) {
  Jp2Component c;
  c.dx = dx;
  c.dy = dy;
  uint32_t w = (width + dx - 1) / dx, h = (height + dy - 1) / dy;
  c.samples.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) c.samples[size_t(y) * w + x] = sample(x, y);
  return c;
}

}  // namespace testsupport
