// PNG through libpng, reading through the engine's files.
//
// libpng reports errors by a long jump. Everything the jump may skip lives in a job record
// owned by DecodePng, and the only frame between setjmp and the library is RunPng, which
// keeps nothing of its own: so the jump leaves no destructor unrun and no local indeterminate.
#include "core/file.h"
#include "core/log.h"
#include "render/decodedimage.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr size_t kPngSignatureSize = 8;

struct TPngJob {
  TFile* file = nullptr;
  uint32_t sideLimit = 0;
  TDecodedImage* out = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::unique_ptr<png_bytep[]> rows;
  char message[128] = {};
};

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* job = static_cast<TPngJob*>(png_get_error_ptr(png));
  snprintf(job->message, sizeof job->message, "%s", message ? message : "");
  png_longjmp(png, 1);
}

void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<TPngJob*>(png_get_io_ptr(png));
  if (length > size_t(INT32_MAX) || FileRead(job->file, data, int32_t(length)) != int32_t(length))
    png_error(png, "Read Error");
}

bool RunPng(TPngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_structp png = job->png;
  png_infop info = job->info;

  png_set_read_fn(png, job, PngRead);
  png_set_sig_bytes(png, int(kPngSignatureSize));
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  if (width == 0 || height == 0 || width > job->sideLimit || height > job->sideLimit) png_error(png, "Image too large");

  if (depth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE || depth < 8 || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // A tRNS chunk on a grey or RGB image gives the pixels alpha but does not make the image
  // one that needs an alpha surface; only a palette's tRNS does (below).
  bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  double fileGamma = 0;
  if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, kPngScreenGamma, fileGamma);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  int expandedType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &expandedType, nullptr, nullptr, nullptr);
  if (colorType == PNG_COLOR_TYPE_PALETTE) hasAlpha = (expandedType & PNG_COLOR_MASK_ALPHA) != 0;

  TDecodedImage& out = *job->out;
  if (!AllocateDecodedImage(out, width, height)) png_error(png, "Out of memory");
  if (png_get_channels(png, info) != kDecodedBytesPerPixel || png_get_rowbytes(png, info) > out.RowBytes())
    png_error(png, "Unexpected pixel layout");
  job->rows.reset(new (std::nothrow) png_bytep[height]);
  if (!job->rows) png_error(png, "Out of memory");
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = out.Pixel(0, y);
  out.hasAlpha = hasAlpha;

  png_read_image(png, job->rows.get());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const str& name, uint32_t sideLimit, TDecodedImage& out) {
  out.Release();
  TPngJob job;
  job.sideLimit = sideLimit;
  job.out = &out;
  job.file = FileOpen(name.c_str(), kFileReadBinary);
  if (!job.file) {
    LogPrintf("ERROR: DecodePng(%s): cannot open the file", name.c_str());
    return false;
  }
  png_byte signature[kPngSignatureSize];
  if (FileRead(job.file, signature, int32_t(kPngSignatureSize)) != int32_t(kPngSignatureSize) ||
      png_sig_cmp(signature, 0, kPngSignatureSize) != 0) {
    LogPrintf("ERROR: DecodePng(%s): not a PNG file", name.c_str());
    FileClose(job.file);
    return false;
  }

  bool ok = false;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngError, nullptr);
  if (job.png) job.info = png_create_info_struct(job.png);
  if (job.info) {
    ok = RunPng(&job);
  } else {
    snprintf(job.message, sizeof job.message, "Out of memory");
  }
  png_destroy_read_struct(job.png ? &job.png : nullptr, job.info ? &job.info : nullptr, nullptr);
  job.rows.reset();
  FileClose(job.file);
  if (!ok) {
    LogPrintf("ERROR: DecodePng(%s): %s", name.c_str(), job.message);
    out.Release();
  }
  return ok;
}
