// The mixer summing voices into one second of output, with SDL_MixAudioFormat over the same
// (already resampled) buffers beside it; and one second decoded through our Ogg Vorbis and Ogg
// Speex sources beside bare ov_read and speex_decode_int over the same bytes.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <random>

#include "audio/oggsource.h"
#include "audio/speexsource.h"
#include "core/vfs.h"
#include "platform/sounddevice.h"
#include "tools/audiowriter.h"

namespace {

// Times the engine's mixer against SDL_MixAudioFormat, and the Vorbis and Speex sources against
// bare library loops over the same bytes. Voices fills a MemorySoundDevice with looping noise
// buffers and keeps, for each voice, the same noise already laid out as output-rate stereo plus an
// SDL volume derived from the buffer's volume, so both mixers sum equal work. The voice count
// comes from each mixing benchmark's argument. The encoded bytes are made once and shared: our
// sources read them as a registered memory file, ov_read reads them through MemoryStream's
// callbacks, and the bare Speex loop feeds them straight to the Ogg sync layer.
constexpr int kOutputFrames = platform::kSoundOutputRate;

// Draws count samples in -8000..7999 (random() % 16000 minus 8000); the fixed seed gives each
// voice index the same noise on every run.
std::vector<int16_t> Noise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> out(count);
  for (int16_t& v : out) v = static_cast<int16_t>(static_cast<int>(random() % 16000) - 8000);
  return out;
}

// Half the voices 22050 Hz mono, half 44100 Hz stereo, two-second looping buffers, each at its
// own volume.
struct Voices {
  explicit Voices(int count) {
    for (int i = 0; i < count; ++i) {
      platform::SoundFormat format;
      format.channels = i % 2 ? 1 : 2;
      format.rate = i % 2 ? 22050 : 44100;
      // Two seconds of bytes; with a 16-bit stereo blockAlign of 4, 44100 * 4 * 2 = 352800.
      uint32_t size = format.rate * format.blockAlign() * 2;
      std::shared_ptr<platform::SoundBuffer> buffer;
      device->CreateBuffer(format, size, &buffer);
      uint8_t* data = nullptr;
      uint32_t locked = 0;
      // Lock reports in locked how many bytes it gave, and the noise is sized from that, so the
      // copy stays inside the locked span.
      buffer->Lock(0, size, &data, &locked);
      std::vector<int16_t> noise = Noise(locked / 2, static_cast<uint32_t>(i));
      std::memcpy(data, noise.data(), locked);
      buffer->Unlock(data, locked);
      buffer->SetVolume(-100 * (i % 20));
      buffer->Play(true);
      buffers.push_back(buffer);
      // The peer gets the same voice already at the output rate and in stereo.
      std::vector<int16_t> stereo(static_cast<size_t>(kOutputFrames) * 2);
      for (int f = 0; f < kOutputFrames; ++f) {
        for (int c = 0; c < 2; ++c) {
          // A mono voice repeats each sample for both channels of two output frames (frames 6 and
          // 7 read sample 3); a stereo voice is copied one for one.
          size_t source = format.channels == 1 ? static_cast<size_t>(f / 2) : static_cast<size_t>(f) * 2 + c;
          stereo[static_cast<size_t>(f) * 2 + c] = noise[source];
        }
      }
      resampled.push_back(std::move(stereo));
      // The buffer volume is taken as hundredths of a decibel: -1000 gives 128 * 10^-0.5, about
      // 40.5, truncated to 40.
      volumes.push_back(static_cast<int>(SDL_MIX_MAXVOLUME * std::pow(10.0, -100 * (i % 20) / 2000.0)));
    }
  }
  std::shared_ptr<platform::MemorySoundDevice> device = std::make_shared<platform::MemorySoundDevice>();
  std::vector<std::shared_ptr<platform::SoundBuffer>> buffers;
  std::vector<std::vector<int16_t>> resampled;
  std::vector<int> volumes;
};

void BM_MixOneSecond(benchmark::State& state) {
  Voices voices(static_cast<int>(state.range(0)));
  std::vector<int16_t> out(static_cast<size_t>(kOutputFrames) * 2);
  for (auto _ : state) {
    voices.device->Mix(out.data(), kOutputFrames);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MixOneSecond)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_SdlMixAudioFormatOneSecond(benchmark::State& state) {
  Voices voices(static_cast<int>(state.range(0)));
  std::vector<int16_t> out(static_cast<size_t>(kOutputFrames) * 2);
  const uint32_t bytes = static_cast<uint32_t>(out.size() * 2);
  for (auto _ : state) {
    // SDL_MixAudioFormat adds into its destination, so the output is cleared each pass, and the
    // clearing is timed too.
    std::memset(out.data(), 0, bytes);
    for (size_t v = 0; v < voices.resampled.size(); ++v) {
      SDL_MixAudioFormat(reinterpret_cast<uint8_t*>(out.data()),
                         reinterpret_cast<const uint8_t*>(voices.resampled[v].data()), AUDIO_S16LSB, bytes,
                         voices.volumes[v]);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SdlMixAudioFormatOneSecond)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

const std::string& OggBytes() {
  // A function-local static: encoded on the first call only, and every later call returns the same
  // bytes.
  static const std::string bytes = audiowriter::EncodeVorbis(audiowriter::Sine(1000.0, 1.0, 44100, 2), 44100, 2, 0.5f);
  return bytes;
}

const std::string& SpeexBytes() {
  static const std::string bytes = audiowriter::EncodeSpeex(audiowriter::Sine(1000.0, 1.0, 16000, 1), 16000, 1);
  return bytes;
}

void BM_OggSourceOneSecond(benchmark::State& state) {
  // The source opens by name, so the bytes are registered under one here and cleared below with a
  // null pointer and zero size.
  RegisterMemoryFile("bench.ogg", OggBytes().data(), static_cast<uint32_t>(OggBytes().size()));
  TOggDataSource source;
  source.Open("bench.ogg", false);
  // Sized to the length the source reports, so each Read asks for the whole stream at once.
  std::vector<uint8_t> out(static_cast<size_t>(source.GetByteLength()));
  for (auto _ : state) {
    // Reading from 0 again seeks back first, as a second play does.
    benchmark::DoNotOptimize(source.Read(out.data(), 0, static_cast<uint32_t>(out.size())));
  }
  RegisterMemoryFile("bench.ogg", nullptr, 0);
}
BENCHMARK(BM_OggSourceOneSecond)->Unit(benchmark::kMillisecond);

struct MemoryStream {
  const std::string* bytes;
  size_t position = 0;
  static size_t Read(void* out, size_t size, size_t count, void* self) {
    auto* s = static_cast<MemoryStream*>(self);
    // Clamps to what remains; position never passes the size, since Seek clamps it and Read
    // advances only by what it copied.
    size_t n = std::min(size * count, s->bytes->size() - s->position);
    std::memcpy(out, s->bytes->data() + s->position, n);
    s->position += n;
    return n / size;
  }
  static int Seek(void* self, ogg_int64_t offset, int whence) {
    auto* s = static_cast<MemoryStream*>(self);
    ogg_int64_t base =
        whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? ogg_int64_t(s->position) : ogg_int64_t(s->bytes->size()));
    // A target outside the string is pinned to its start or end, and the call always reports
    // success.
    s->position = static_cast<size_t>(std::clamp<ogg_int64_t>(base + offset, 0, ogg_int64_t(s->bytes->size())));
    return 0;
  }
  static long Tell(void* self) { return static_cast<long>(static_cast<MemoryStream*>(self)->position); }
};

void BM_BareOvReadOneSecond(benchmark::State& state) {
  MemoryStream stream{&OggBytes()};
  OggVorbis_File vorbis;
  ov_open_callbacks(&stream, &vorbis, nullptr, 0,
                    ov_callbacks{&MemoryStream::Read, &MemoryStream::Seek, nullptr, &MemoryStream::Tell});
  // Total frames times 4 bytes (two 16-bit channels): 44100 frames give 176400 bytes.
  std::vector<char> out(static_cast<size_t>(ov_pcm_total(&vorbis, -1)) * 4);
  for (auto _ : state) {
    // Each pass seeks back to the first sample so every pass decodes the whole second.
    ov_pcm_seek(&vorbis, 0);
    size_t done = 0;
    int section = 0;
    while (done < out.size()) {
      // Little-endian, 16-bit, signed, at most 64 KiB per call; 0 (end) or a negative return
      // (error) ends the pass.
      long got = ov_read(&vorbis, out.data() + done, static_cast<int>(std::min<size_t>(out.size() - done, 65536)), 0, 2,
                         1, &section);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    benchmark::DoNotOptimize(done);
  }
  ov_clear(&vorbis);
}
BENCHMARK(BM_BareOvReadOneSecond)->Unit(benchmark::kMillisecond);

void BM_SpeexSourceOneSecond(benchmark::State& state) {
  RegisterMemoryFile("bench.spx", SpeexBytes().data(), static_cast<uint32_t>(SpeexBytes().size()));
  TSpeexDataSource source;
  source.Open("bench.spx");
  std::vector<uint8_t> out(static_cast<size_t>(source.GetByteLength()));
  for (auto _ : state) {
    // From 0 after the end: the source restarts (headers and decoder) and decodes it all.
    benchmark::DoNotOptimize(source.Read(out.data(), 0, static_cast<uint32_t>(out.size())));
  }
  RegisterMemoryFile("bench.spx", nullptr, 0);
}
BENCHMARK(BM_SpeexSourceOneSecond)->Unit(benchmark::kMillisecond);

void BM_BareSpeexDecodeOneSecond(benchmark::State& state) {
  const std::string& bytes = SpeexBytes();
  // One second of 16000 Hz mono plus 640 samples of slack; the guard before each decode stops
  // before a frame would overrun it.
  std::vector<spx_int16_t> out(16000 + 640);
  for (auto _ : state) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file enters the sync layer inside the timed loop, so Ogg setup is timed with the
    // decoding.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    ogg_packet packet;
    void* decoder = nullptr;
    SpeexBits bits;
    speex_bits_init(&bits);
    int frameSize = 0;
    int count = 0;
    size_t done = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      if (!started) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        started = true;
      }
      ogg_stream_pagein(&stream, &page);
      while (ogg_stream_packetout(&stream, &packet) == 1) {
        // The first packet is the Speex header: it picks the mode, gives the frame size and turns
        // the perceptual enhancer on.
        if (count++ == 0) {
          SpeexHeader* header =
              speex_packet_to_header(reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
          decoder = speex_decoder_init(speex_lib_get_mode(header->mode));
          speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
          int enhance = 1;
          speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhance);
          speex_header_free(header);
          continue;
        }
        if (count == 2) continue;
        speex_bits_read_from(&bits, reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
        if (done + static_cast<size_t>(frameSize) > out.size()) break;
        // speex_decode_int returns 0 for a decoded frame; only then does done advance by one
        // frame.
        if (speex_decode_int(decoder, &bits, out.data() + done) == 0) done += static_cast<size_t>(frameSize);
      }
    }
    benchmark::DoNotOptimize(done);
    speex_bits_destroy(&bits);
    if (decoder) speex_decoder_destroy(decoder);
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }
}
BENCHMARK(BM_BareSpeexDecodeOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
