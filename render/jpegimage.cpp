// JPEG through the IJG interface of libjpeg, reading through the engine's files.
//
// The library's fatal errors would end the process through its standard error exit; ours
// jumps back to RunJpeg instead, and DecodeJpeg frees what was made, closes the file and
// fails the load. As in the PNG decoder, everything the jump may skip lives in the job record.
#include "core/file.h"
#include "core/log.h"
#include "render/decodedimage.h"

#include <cstdio>
// jpeglib.h wants size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

static_assert(kJpegErrorInputEmpty == JERR_INPUT_EMPTY);
static_assert(kJpegWarningPrematureEnd == JWRN_JPEG_EOF);

namespace {

struct TJpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct TJpegSource {
  jpeg_source_mgr pub;
  TFile* file;
  JOCTET* buffer;
  boolean startOfFile;
};

struct TJpegJob {
  jpeg_decompress_struct cinfo = {};
  TJpegError error = {};
  const char* name = "";
  TFile* file = nullptr;
  uint32_t sideLimit = 0;
  TDecodedImage* out = nullptr;
  char message[JMSG_LENGTH_MAX] = {};
};

TJpegJob* JobOf(j_common_ptr cinfo) { return static_cast<TJpegJob*>(cinfo->client_data); }

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  TJpegJob* job = JobOf(cinfo);
  (*cinfo->err->format_message)(cinfo, job->message);
  longjmp(job->error.jump, 1);
}

// Warnings (a premature end, a corrupt marker) go to the log rather than to stderr.
void JpegOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  LogPrintf("DecodeJpeg(%s): %s", JobOf(cinfo)->name, text);
}

[[noreturn]] void JpegFail(TJpegJob* job, const char* message) {
  snprintf(job->message, sizeof job->message, "%s", message);
  longjmp(job->error.jump, 1);
}

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<TJpegSource*>(cinfo->src)->startOfFile = TRUE; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
  int32_t count = FileRead(src->file, src->buffer, kJpegSourceBufferSize);
  if (count <= 0) {
    if (src->startOfFile) {
      cinfo->err->msg_code = kJpegErrorInputEmpty;
      (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    // The rest of the image becomes what the library makes of an end marker here.
    cinfo->err->msg_code = kJpegWarningPrematureEnd;
    (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
    src->buffer[0] = JOCTET(0xFF);
    src->buffer[1] = JOCTET(JPEG_EOI);
    count = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = size_t(count);
  src->startOfFile = FALSE;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (size_t(count) > src->bytes_in_buffer) {
    count -= long(src->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InstallSource(j_decompress_ptr cinfo, TFile* file) {
  if (!cinfo->src) {
    auto pool = reinterpret_cast<j_common_ptr>(cinfo);
    auto* src = static_cast<TJpegSource*>((*cinfo->mem->alloc_small)(pool, JPOOL_PERMANENT, sizeof(TJpegSource)));
    src->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(pool, JPOOL_PERMANENT, kJpegSourceBufferSize));
    cinfo->src = &src->pub;
  }
  auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->file = file;
}

bool RunJpeg(TJpegJob* job) {
  if (setjmp(job->error.jump)) return false;
  j_decompress_ptr cinfo = &job->cinfo;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kJpegMemoryLimit;
  InstallSource(cinfo, job->file);

  jpeg_read_header(cinfo, TRUE);
  uint32_t width = cinfo->image_width, height = cinfo->image_height;
  if (width == 0 || height == 0 || width > job->sideLimit || height > job->sideLimit) JpegFail(job, "Image too large");
  // BGRA rather than BGRX: the X forms leave the fourth byte undefined, this one sets it to 255.
  cinfo->out_color_space = JCS_EXT_BGRA;

  TDecodedImage& out = *job->out;
  if (!AllocateDecodedImage(out, width, height)) JpegFail(job, "Out of memory");
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != width || cinfo->output_height != height ||
      size_t(cinfo->output_components) != kDecodedBytesPerPixel)
    JpegFail(job, "Unexpected pixel layout");
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out.Pixel(0, cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) JpegFail(job, "Read Error");
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const str& name, uint32_t sideLimit, TDecodedImage& out) {
  out.Release();
  TJpegJob job;
  job.name = name.c_str();
  job.sideLimit = sideLimit;
  job.out = &out;
  job.file = FileOpen(name.c_str(), kFileReadBinary);
  if (!job.file) {
    LogPrintf("ERROR: DecodeJpeg(%s): cannot open the file", name.c_str());
    return false;
  }
  job.cinfo.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = JpegErrorExit;
  job.error.pub.output_message = JpegOutputMessage;
  job.cinfo.client_data = &job;

  bool ok = RunJpeg(&job);
  jpeg_destroy_decompress(&job.cinfo);
  FileClose(job.file);
  if (!ok) {
    LogPrintf("ERROR: DecodeJpeg(%s): %s", name.c_str(), job.message);
    out.Release();
  }
  return ok;
}
