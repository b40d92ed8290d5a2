// JPEG-2000 through OpenJPEG, reading through the engine's files: JP2 files and bare code
// streams, told apart by their first bytes.
//
// Components become bytes of the BGRA pixel by role: red, green and blue (or grey), and alpha.
// Every sample is brought to 8 bits whatever its precision and sign, and a sub-sampled
// component is read at its own size, each pixel taking the sample that covers it.
#include "core/file.h"
#include "core/log.h"
#include "render/decodedimage.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
const uint8_t kCodestreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51};

// Byte lanes of a decoded pixel.
enum : int { kLaneBlue = 0, kLaneGreen = 1, kLaneRed = 2, kLaneAlpha = 3 };

struct TJp2Job {
  TFile* file = nullptr;
  int64_t fileSize = 0;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  char message[200] = {};
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* job = static_cast<TJp2Job*>(user);
  int32_t got = FileRead(job->file, buffer, int32_t(std::min<OPJ_SIZE_T>(count, INT32_MAX)));
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) {
  auto* job = static_cast<TJp2Job*>(user);
  int64_t at = FileTell(job->file);
  int64_t target = at + count;
  if (target < 0 || target > job->fileSize) return -1;
  FileSeek(job->file, int32_t(target), kSeekStart);
  return count;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T position, void* user) {
  auto* job = static_cast<TJp2Job*>(user);
  if (position < 0 || position > job->fileSize) return OPJ_FALSE;
  FileSeek(job->file, int32_t(position), kSeekStart);
  return OPJ_TRUE;
}

void KeepError(const char* message, void* user) {
  auto* job = static_cast<TJp2Job*>(user);
  snprintf(job->message, sizeof job->message, "%s", message);
  size_t length = strlen(job->message);
  while (length > 0 && (job->message[length - 1] == '\n' || job->message[length - 1] == '\r'))
    job->message[--length] = 0;
}

void IgnoreMessage(const char*, void*) {}

bool StartsWith(const uint8_t* bytes, size_t count, const uint8_t* magic, size_t magicSize) {
  return count >= magicSize && memcmp(bytes, magic, magicSize) == 0;
}

uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool ReadAt(TJp2Job& job, int64_t at, uint8_t* buffer, int32_t count) {
  if (at < 0 || at + count > job.fileSize) return false;
  FileSeek(job.file, int32_t(at), kSeekStart);
  return FileRead(job.file, buffer, count) == count;
}

// Where the code stream starts: at 0 in a bare one; in a JP2 file, inside its "jp2c" box.
int64_t CodestreamStart(TJp2Job& job, bool jp2) {
  if (!jp2) return 0;
  int64_t at = 0;
  uint8_t head[16];
  while (ReadAt(job, at, head, 8)) {
    uint64_t length = Read32(head);
    int64_t headSize = 8;
    if (length == 1) {
      if (!ReadAt(job, at + 8, head + 8, 8)) return -1;
      length = uint64_t(Read32(head + 8)) << 32 | Read32(head + 12);
      headSize = 16;
    }
    if (std::memcmp(head + 4, "jp2c", 4) == 0) return at + headSize;
    // Length 0 is the last box, running to the end of the file.
    if (length == 0 || length < uint64_t(headSize) || length > uint64_t(job.fileSize - at)) return -1;
    at += int64_t(length);
  }
  return -1;
}

// The image and tile sizes of the SIZ marker segment, checked before the library sees the
// file: its header parse builds every tile's structures first and only then could the sizes
// be refused, which a file of a few hundred bytes can make take seconds.
bool CheckGeometry(TJp2Job& job, bool jp2, uint32_t sideLimit) {
  // SOC, SIZ, Lsiz, Rsiz, then Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz.
  uint8_t siz[42];
  int64_t start = CodestreamStart(job, jp2);
  if (start < 0 || !ReadAt(job, start, siz, int32_t(sizeof siz)) || siz[0] != 0xFF || siz[1] != 0x4F ||
      siz[2] != 0xFF || siz[3] != 0x51) {
    snprintf(job.message, sizeof job.message, "no image size segment where the code stream starts");
    return false;
  }
  const uint32_t x1 = Read32(siz + 8), y1 = Read32(siz + 12), x0 = Read32(siz + 16), y0 = Read32(siz + 20);
  const uint32_t tileWidth = Read32(siz + 24), tileHeight = Read32(siz + 28);
  const uint32_t tileX0 = Read32(siz + 32), tileY0 = Read32(siz + 36);
  if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0) {
    snprintf(job.message, sizeof job.message, "bad image or tile size");
    return false;
  }
  if (x1 - x0 > sideLimit || y1 - y0 > sideLimit) {
    snprintf(job.message, sizeof job.message, "Image too large");
    return false;
  }
  const uint64_t across = (uint64_t(x1) - tileX0 + tileWidth - 1) / tileWidth;
  const uint64_t down = (uint64_t(y1) - tileY0 + tileHeight - 1) / tileHeight;
  if (across * down > kJp2MaxTiles) {
    snprintf(job.message, sizeof job.message, "%llu tiles, more than %llu",
             static_cast<unsigned long long>(across * down), static_cast<unsigned long long>(kJp2MaxTiles));
    return false;
  }
  FileSeek(job.file, 0, kSeekStart);
  return true;
}

bool Readable(const opj_image_comp_t& c) {
  return c.data && c.w > 0 && c.h > 0 && c.dx > 0 && c.dy > 0 && c.prec > 0 && c.prec <= 32;
}

// Writes one component, brought to 8 bits, into one byte lane of the image area.
void ReadComponent(const opj_image_t& image, const opj_image_comp_t& c, TDecodedImage& out, int lane) {
  // Which sample covers each column: the component's grid starts at its own origin and may
  // be coarser than the image's.
  std::vector<uint32_t> columns(out.width);
  for (uint32_t x = 0; x < out.width; ++x) {
    int64_t u = int64_t((uint64_t(image.x0) + x) / c.dx) - int64_t(c.x0);
    columns[x] = uint32_t(std::clamp<int64_t>(u, 0, int64_t(c.w) - 1));
  }
  const int64_t offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0;
  const int down = c.prec > 8 ? int(c.prec) - 8 : 0;
  const int up = c.prec < 8 ? 8 - int(c.prec) : 0;
  for (uint32_t y = 0; y < out.height; ++y) {
    int64_t v = int64_t((uint64_t(image.y0) + y) / c.dy) - int64_t(c.y0);
    const OPJ_INT32* row = c.data + size_t(std::clamp<int64_t>(v, 0, int64_t(c.h) - 1)) * c.w;
    uint8_t* pixel = out.Pixel(0, y) + lane;
    for (uint32_t x = 0; x < out.width; ++x, pixel += kDecodedBytesPerPixel) {
      int64_t sample = ((int64_t(row[columns[x]]) + offset) >> down) << up;
      *pixel = uint8_t(std::clamp<int64_t>(sample, 0, 255));
    }
  }
}

void FillLane(TDecodedImage& out, int lane, uint8_t value) {
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t* pixel = out.Pixel(0, y) + lane;
    for (uint32_t x = 0; x < out.width; ++x, pixel += kDecodedBytesPerPixel) *pixel = value;
  }
}

uint8_t ClampByte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// sYCC (full-range YCbCr) read into the red, green and blue lanes as Y, Cb, Cr, turned into RGB.
void YccToRgb(TDecodedImage& out) {
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t* p = out.Pixel(0, y);
    for (uint32_t x = 0; x < out.width; ++x, p += kDecodedBytesPerPixel) {
      int32_t luma = p[kLaneRed] << 16, cb = p[kLaneGreen] - 128, cr = p[kLaneBlue] - 128;
      // 16-bit fixed point: 1.402, 0.344136, 0.714136, 1.772.
      p[kLaneRed] = ClampByte((luma + 91881 * cr + 32768) >> 16);
      p[kLaneGreen] = ClampByte((luma - 22554 * cb - 46802 * cr + 32768) >> 16);
      p[kLaneBlue] = ClampByte((luma + 116130 * cb + 32768) >> 16);
    }
  }
}

// Beyond the picture each row repeats its last pixel and each row below repeats the last row,
// so filtering at the picture's edge never pulls in black.
void RepeatEdges(TDecodedImage& out) {
  const size_t bpp = kDecodedBytesPerPixel;
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint8_t* last = out.Pixel(out.width - 1, y);
    for (uint32_t x = out.width; x < out.side; ++x) memcpy(out.Pixel(x, y), last, bpp);
  }
  for (uint32_t y = out.height; y < out.side; ++y)
    memcpy(out.Pixel(0, y), out.Pixel(0, out.height - 1), out.RowBytes());
}

void Convert(const opj_image_t& image, TDecodedImage& out) {
  // Colour components by order, alpha by its channel definition; a file that defines no alpha
  // channel but carries one more component than its colours uses that one.
  std::vector<const opj_image_comp_t*> colours;
  const opj_image_comp_t* alpha = nullptr;
  for (uint32_t i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    if (c.alpha) {
      if (!alpha) alpha = &c;
    } else {
      colours.push_back(&c);
    }
  }
  const bool unnamed = image.color_space == OPJ_CLRSPC_UNSPECIFIED || image.color_space == OPJ_CLRSPC_UNKNOWN;
  const bool grey = image.color_space == OPJ_CLRSPC_GRAY || (unnamed && image.numcomps <= 2);
  const size_t colourCount = grey ? 1 : 3;
  if (!alpha && colours.size() > colourCount) alpha = colours[colourCount];
  auto colour = [&](size_t i) -> const opj_image_comp_t* {
    return i < colours.size() && Readable(*colours[i]) ? colours[i] : nullptr;
  };

  if (grey) {
    if (const opj_image_comp_t* c = colour(0)) {
      ReadComponent(image, *c, out, kLaneBlue);
      for (uint32_t y = 0; y < out.height; ++y) {
        uint8_t* p = out.Pixel(0, y);
        for (uint32_t x = 0; x < out.width; ++x, p += kDecodedBytesPerPixel) {
          p[kLaneGreen] = p[kLaneRed] = p[kLaneBlue];
          p[kLaneAlpha] = 255;
        }
      }
    }
  } else {
    const int lanes[3] = {kLaneRed, kLaneGreen, kLaneBlue};
    for (int i = 2; i >= 0; --i) {
      if (const opj_image_comp_t* c = colour(size_t(i)))
        ReadComponent(image, *c, out, lanes[i]);
      else
        FillLane(out, lanes[i], 0);
    }
    if (image.color_space == OPJ_CLRSPC_SYCC) YccToRgb(out);
    FillLane(out, kLaneAlpha, 255);
  }
  out.hasAlpha = alpha && Readable(*alpha);
  if (out.hasAlpha) ReadComponent(image, *alpha, out, kLaneAlpha);
  RepeatEdges(out);
}

bool RunJp2(TJp2Job& job, uint32_t sideLimit, TDecodedImage& out) {
  uint8_t head[sizeof kJp2Signature] = {};
  size_t got = size_t(std::max(FileRead(job.file, head, int32_t(sizeof head)), 0));
  FileSeek(job.file, 0, kSeekStart);
  OPJ_CODEC_FORMAT format;
  if (StartsWith(head, got, kJp2Signature, sizeof kJp2Signature)) {
    format = OPJ_CODEC_JP2;
  } else if (StartsWith(head, got, kCodestreamSignature, sizeof kCodestreamSignature)) {
    format = OPJ_CODEC_J2K;
  } else {
    snprintf(job.message, sizeof job.message, "not a JPEG-2000 file");
    return false;
  }
  if (!CheckGeometry(job, format == OPJ_CODEC_JP2, sideLimit)) return false;

  job.codec = opj_create_decompress(format);
  job.stream = opj_stream_create(kJp2StreamBufferSize, OPJ_TRUE);
  if (!job.codec || !job.stream) {
    snprintf(job.message, sizeof job.message, "Out of memory");
    return false;
  }
  opj_set_error_handler(job.codec, KeepError, &job);
  opj_set_warning_handler(job.codec, IgnoreMessage, nullptr);
  opj_set_info_handler(job.codec, IgnoreMessage, nullptr);
  opj_stream_set_user_data(job.stream, &job, nullptr);
  opj_stream_set_user_data_length(job.stream, OPJ_UINT64(job.fileSize));
  opj_stream_set_read_function(job.stream, StreamRead);
  opj_stream_set_skip_function(job.stream, StreamSkip);
  opj_stream_set_seek_function(job.stream, StreamSeek);

  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(job.codec, &parameters) || !opj_read_header(job.stream, job.codec, &job.image) || !job.image)
    return false;
  const opj_image_t& header = *job.image;
  if (header.x1 <= header.x0 || header.y1 <= header.y0 || header.x1 - header.x0 > sideLimit ||
      header.y1 - header.y0 > sideLimit) {
    snprintf(job.message, sizeof job.message, "Image too large");
    return false;
  }
  // Components past the fourth never reach a pixel, and each may cost as much as the picture.
  if (header.numcomps > kJp2MaxDecodedComponents) {
    const OPJ_UINT32 first[kJp2MaxDecodedComponents] = {0, 1, 2, 3};
    if (!opj_set_decoded_components(job.codec, kJp2MaxDecodedComponents, first, OPJ_FALSE)) return false;
  }
  if (!opj_decode(job.codec, job.stream, job.image) || !opj_end_decompress(job.codec, job.stream)) return false;

  const opj_image_t& image = *job.image;
  if (!AllocateDecodedImage(out, image.x1 - image.x0, image.y1 - image.y0)) {
    snprintf(job.message, sizeof job.message, "Out of memory");
    return false;
  }
  Convert(image, out);
  return true;
}

}  // namespace

bool DecodeJp2(const str& name, uint32_t sideLimit, TDecodedImage& out) {
  out.Release();
  TJp2Job job;
  job.file = FileOpen(name.c_str(), kFileReadBinary);
  if (!job.file) {
    LogPrintf("ERROR: DecodeJp2(%s): cannot open the file", name.c_str());
    return false;
  }
  job.fileSize = FileFailed(job.file) ? 0 : job.file->GetSize();
  bool ok = RunJp2(job, sideLimit, out);
  if (job.image) opj_image_destroy(job.image);
  if (job.stream) opj_stream_destroy(job.stream);
  if (job.codec) opj_destroy_codec(job.codec);
  FileClose(job.file);
  if (!ok) {
    LogPrintf("ERROR: DecodeJp2(%s): %s", name.c_str(), job.message[0] ? job.message : "cannot decode the file");
    out.Release();
  }
  return ok;
}
