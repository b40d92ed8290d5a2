// Decoding 1024 x 1024 images through our loaders (engine files, limits, BGRA buffer, padding)
// against the bare library calls on the same bytes in memory. The loaders should stay within
// about 10 percent of the bare calls. Then uploading and locking a 1024 x 1024 A8R8G8B8 texture
// on the software display, where nothing needs converting: each should stay under 1 ms.
#include "core/vfs.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/asset.h"
#include "render/decodedimage.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "tests/support/imagewriters.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Side of every fixture image and texture; BM_Jp2Bare packs exactly kSide * kSide pixels, so it
// relies on the decoded image having this size.
constexpr uint32_t kSide = 1024;

// Smooth gradients with a little texture: compresses like a painted background.
uint32_t Colour(uint32_t x, uint32_t y) {
  // grain is 0 to 4 and nudges red and blue. At x = 10, y = 20: grain = 330 % 5 = 0, red = 2,
  // green = 5, blue = 30 / 8 = 3, giving 0xFF020503. Red can pass 255 (255 + 4) and wraps through
  // the mask; alpha is always 0xFF.
  uint32_t grain = (x * 7 + y * 13) % 5;
  return 0xFF000000u | ((x / 4 + grain) & 0xFF) << 16 | ((y / 4) & 0xFF) << 8 | (((x + y) / 8 + grain) & 0xFF);
}

// Holds the Colour pattern encoded as PNG, JPEG and JPEG 2000. Get builds a function-local static
// on first use, so the encoding cost lands on whichever benchmark first calls Get, before its
// timed loop.
struct Fixtures {
  std::string png, jpeg, jp2;

  static const Fixtures& Get() {
    static Fixtures f;
    return f;
  }

 private:
  Fixtures() {
    png = testsupport::WritePng(testsupport::RgbaPng(kSide, kSide, Colour));
    // The JPEG writer takes packed R, G, B bytes, three per pixel, from the same colours.
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(kSide) * kSide * 3);
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        uint32_t c = Colour(x, y);
        rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
      }
    jpeg = testsupport::WriteJpeg(kSide, kSide, 3, rgb, 90);
    testsupport::Jp2Image image;
    image.width = image.height = kSide;
    // Planes go in red, green, blue order (shifts 16, 8, 0); BM_Jp2Bare reads comps[0] as red and
    // comps[2] as blue.
    for (int shift : {16, 8, 0})
      image.components.push_back(testsupport::Jp2Plane(
          kSide, kSide, [shift](uint32_t x, uint32_t y) { return int32_t((Colour(x, y) >> shift) & 0xFF); }));
    jp2 = testsupport::WriteJp2(image);
    // The strings are members of the static instance, which outlives every benchmark that reads
    // these names.
    RegisterMemoryFile("bench.png", png.data(), uint32_t(png.size()));
    RegisterMemoryFile("bench.jpg", jpeg.data(), uint32_t(jpeg.size()));
    RegisterMemoryFile("bench.jp2", jp2.data(), uint32_t(jp2.size()));
  }
};

// Get comes before the loop so that encoding is never timed. Each iteration decodes into a fresh
// TDecodedImage under kTextureSideLimit; a failed decode flags the run but the loop carries on.
void Loader(benchmark::State& state, bool (*decode)(const str&, uint32_t, TDecodedImage&), const char* name) {
  Fixtures::Get();
  for (auto _ : state) {
    TDecodedImage image;
    if (!decode(name, kTextureSideLimit, image)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.get());
  }
}

void BM_PngLoader(benchmark::State& state) { Loader(state, DecodePng, "bench.png"); }
void BM_JpegLoader(benchmark::State& state) { Loader(state, DecodeJpeg, "bench.jpg"); }
void BM_Jp2Loader(benchmark::State& state) { Loader(state, DecodeJp2, "bench.jp2"); }

// ---- the bare libraries, reading from memory ----

struct MemoryReader {
  const std::string* bytes;
  size_t at;
};

// libpng read callback: copies the next `length` bytes and advances the cursor. When fewer bytes
// remain, png_error long-jumps back to the setjmp in BM_PngBare.
void PngMemoryRead(png_structp png, png_bytep data, size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (r->at + length > r->bytes->size()) png_error(png, "short");
  memcpy(data, r->bytes->data() + r->at, length);
  r->at += length;
}

void BM_PngBare(benchmark::State& state) {
  const std::string& bytes = Fixtures::Get().png;
  for (auto _ : state) {
    MemoryReader reader{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng errors land here by longjmp; the run is flagged and the loop is left.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      break;
    }
    png_set_read_fn(png, &reader, PngMemoryRead);
    png_read_info(png, info);
    // Asks for B, G, R order to match the loaders' BGRA buffer; the four bytes per pixel rely on
    // the fixture being RGBA.
    png_set_bgr(png);
    png_read_update_info(png, info);
    // Read after png_read_update_info, so the sizes reflect the transforms requested.
    uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(width) * height * 4]);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.get() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.get());
  }
}

void BM_JpegBare(benchmark::State& state) {
  const std::string& bytes = Fixtures::Get().jpeg;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // JCS_EXT_BGRA is the libjpeg-turbo extension that writes four-byte BGRA rows, the same layout
    // the loaders produce.
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(cinfo.output_width) * cinfo.output_height * 4]);
    // output_scanline advances with each read, so each row's offset is scanline * width * 4.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.get() + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.get());
  }
}

// OpenJPEG read callback: copies at most what is left. With 10 bytes left and 64 asked for, it
// copies 10 and returns 10; the next call returns OPJ_SIZE_T(-1), which OpenJPEG takes as the end
// of the stream.
OPJ_SIZE_T Jp2MemoryRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  size_t left = r->bytes->size() - r->at;
  if (left == 0) return OPJ_SIZE_T(-1);
  count = std::min(count, left);
  memcpy(buffer, r->bytes->data() + r->at, count);
  r->at += count;
  return count;
}
// Moves the cursor by count, which may be negative, and reports the whole count as skipped.
OPJ_OFF_T Jp2MemorySkip(OPJ_OFF_T count, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  r->at = size_t(OPJ_OFF_T(r->at) + count);
  return count;
}
// Seeks to an absolute offset and always reports success.
OPJ_BOOL Jp2MemorySeek(OPJ_OFF_T position, void* user) {
  static_cast<MemoryReader*>(user)->at = size_t(position);
  return OPJ_TRUE;
}

void BM_Jp2Bare(benchmark::State& state) {
  const std::string& bytes = Fixtures::Get().jp2;
  for (auto _ : state) {
    MemoryReader reader{&bytes, 0};
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    // An input stream (OPJ_TRUE); no free function is given because the reader lives on the stack,
    // and the stated length tells OpenJPEG the total size.
    opj_stream_t* stream = opj_stream_create(kJp2StreamBufferSize, OPJ_TRUE);
    opj_stream_set_user_data(stream, &reader, nullptr);
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_stream_set_read_function(stream, Jp2MemoryRead);
    opj_stream_set_skip_function(stream, Jp2MemorySkip);
    opj_stream_set_seek_function(stream, Jp2MemorySeek);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t* image = nullptr;
    // A failure flags the run, but the code still reaches the packing below, which is guarded on
    // the image existing with at least three planes.
    if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image) ||
        !opj_end_decompress(codec, stream))
      state.SkipWithError("openjpeg failed");
    // The bare minimum of packing the planes into pixels.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kSide) * kSide * 4]);
    if (image && image->numcomps >= 3) {
      const size_t count = size_t(kSide) * kSide;
      for (size_t i = 0; i < count; ++i) {
        // Planes 2, 1 and 0 go to bytes 0, 1 and 2, with alpha at 255, giving B, G, R, A.
        pixels[i * 4 + 0] = uint8_t(image->comps[2].data[i]);
        pixels[i * 4 + 1] = uint8_t(image->comps[1].data[i]);
        pixels[i * 4 + 2] = uint8_t(image->comps[0].data[i]);
        pixels[i * 4 + 3] = 255;
      }
    }
    benchmark::DoNotOptimize(pixels.get());
    // Freed in the order image, stream, codec.
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
  }
}

// ---- upload and lock ----

namespace dx = platform::dx;

// A windowed 32-bit display on the software device, set up the way the display set-up leaves it.
class Display {
 public:
  // A function-local static, built on the first Get; every later call returns the same display.
  static Display& Get() {
    static Display display;
    return display;
  }
  bool ready = false;

 private:
  // Resets the card, installs the clock and host, and makes the window, the asset manager and the
  // renderer. It then builds an 800 x 600 X8R8G8B8 back surface and a device on it. Any failure
  // returns early and leaves ready false.
  Display() {
    dx::ResetCard();
    platform::SetClock(&m_clock);
    platform::SetHost(&m_host);
    m_host.CreateMainWindow("bench", 800, 600);
    SetAssetManager(&m_assets);
    TRenderer::Get();
    TPlatformData* data = TPlatformData::Get();
    std::shared_ptr<dx::Display> display;
    if (!data || dx::Display::Create(0, display) != dx::Result::Ok) return;
    display->SetCooperativeLevel(dx::kCoopNormal);
    dx::SurfaceDesc desc;
    desc.width = 800;
    desc.height = 600;
    desc.pixelFormat = dx::DescribeFormat(dx::Format::X8R8G8B8);
    desc.caps = dx::kCapsOffscreenPlain | dx::kCaps3dDevice;
    std::shared_ptr<dx::Surface> back;
    std::shared_ptr<dx::Device> device;
    if (display->CreateSurface(desc, back) != dx::Result::Ok ||
        display->CreateDevice(0, back, device) != dx::Result::Ok)
      return;
    // Puts the display, device and render target into the platform state that texture code
    // consults, with 32-bit depth and displayReady set.
    TPlatformDataState& s = data->State();
    s.directDraw = s.direct3d = display;
    s.device = device;
    s.renderTarget = s.initialRenderTarget = back;
    s.bitDepth = 32;
    s.displayReady = true;
    ready = true;
  }

  // Members are built before the constructor body runs, so the clock and host handed to the
  // platform are live objects kept for the whole program.
  platform::VirtualClock m_clock{1000};
  platform::ScriptedHost m_host;
  TAssetManager m_assets;
};

// Returns null after flagging the run when the display is not ready or the 1024 x 1024 surface
// cannot be made. The alpha flag is set before CreateSurface.
std::shared_ptr<TTexture> ArgbTexture(benchmark::State& state) {
  if (!Display::Get().ready) {
    state.SkipWithError("no display");
    return nullptr;
  }
  auto texture = std::make_shared<TTexture>();
  texture->GetData()->flags = kTextureAlpha;
  if (!texture->GetData()->CreateSurface(kSide, kSide, false)) {
    state.SkipWithError("no surface");
    return nullptr;
  }
  return texture;
}

void BM_UploadArgb(benchmark::State& state) {
  std::shared_ptr<TTexture> texture = ArgbTexture(state);
  if (!texture) return;
  // The pixels are built once, outside the timed loop, as 0xAARRGGBB words; each iteration fills
  // the whole texture.
  std::vector<uint32_t> pixels(size_t(kSide) * kSide);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) pixels[size_t(y) * kSide + x] = Colour(x, y);
  for (auto _ : state) {
    if (!texture->GetData()->Fill(kSide, kSide, pixels.data())) state.SkipWithError("fill failed");
  }
}

void BM_LockArgb(benchmark::State& state) {
  std::shared_ptr<TTexture> texture = ArgbTexture(state);
  if (!texture) return;
  for (auto _ : state) {
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    if (!texture->Lock(pixels, pitch)) state.SkipWithError("lock failed");
    // Reads the last pixel, with pitch used as uint32 words per row: with a pitch of 1024 that is
    // element 1048575.
    benchmark::DoNotOptimize(pixels[size_t(kSide - 1) * pitch + kSide - 1]);
    texture->Unlock();
  }
}

}  // namespace

// Each loader is registered next to its bare counterpart so they can be compared side by side;
// decoding is reported in milliseconds, upload and lock in microseconds.
BENCHMARK(BM_PngLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jp2Loader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jp2Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadArgb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockArgb)->Unit(benchmark::kMicrosecond);
