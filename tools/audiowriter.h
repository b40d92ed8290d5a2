// Our own audio fixtures: sine tones, Ogg Vorbis through vorbisenc and Ogg Speex through the
// Speex encoder, with the header and comment fields a test wants to bend. Used by mkaudio, the
// audio tests, the fuzz seeds and the benchmarks.
#pragma once

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace audiowriter {

// Interleaved 16-bit samples of a sine; the right channel of a stereo tone is half as loud,
// so channel mix-ups show.
inline std::vector<int16_t> Sine(double frequency, double seconds, int rate, int channels, double amplitude = 0.5) {
  // Frames are rounded to the nearest whole number, for example 0.5 s at 11025 Hz gives 5512.5 +
  // 0.5, which is 5513 frames.
  const size_t frames = static_cast<size_t>(seconds * rate + 0.5);
  std::vector<int16_t> out(frames * static_cast<size_t>(channels));
  const double pi = 3.14159265358979323846;
  for (size_t i = 0; i < frames; ++i) {
    double v = std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate) * amplitude * 32767.0;
    // With the default amplitude the left channel peaks near 16384 and the right channel near
    // 8192; lrint rounds each value to the nearest integer.
    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(std::lrint(c == 0 ? v : v * 0.5));
  }
  return out;
}

// An Ogg page is written as its header bytes followed at once by its body bytes.
inline void AppendPage(std::string& out, const ogg_page& page) {
  out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
  out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

// Returns an empty string when the VBR setup rejects the channel count, rate or quality; otherwise
// returns the header pages, then the audio pages, then a final flush.
inline std::string EncodeVorbis(const std::vector<int16_t>& pcm, int rate, int channels, float quality = 0.5f) {
  std::string out;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
    vorbis_info_clear(&info);
    return out;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // The stream serial is fixed rather than taken from a random source.
  ogg_stream_init(&stream, 0x4D47);
  ogg_packet header, commentPacket, codebook;
  // The three Vorbis header packets are flushed before any audio goes in, so they end up on pages
  // of their own at the start of the stream.
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebook);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentPacket);
  ogg_stream_packetin(&stream, &codebook);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
  // Integer division drops any trailing samples that do not fill a whole frame across all
  // channels.
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  size_t done = 0;
  // The lambda pulls every block the analysis has ready and turns it into packets, and it writes a
  // page only once libogg decides that page is full.
  auto drain = [&] {
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) AppendPage(out, page);
      }
    }
  };
  // At most 1024 frames go in per call; the samples are split into separate channel buffers and
  // scaled to floats by dividing by 32768.
  while (done < frames) {
    int n = static_cast<int>(std::min<size_t>(1024, frames - done));
    float** buffer = vorbis_analysis_buffer(&dsp, n);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) buffer[c][i] = pcm[(done + i) * channels + c] / 32768.0f;
    }
    vorbis_analysis_wrote(&dsp, n);
    done += static_cast<size_t>(n);
    drain();
  }
  // A write of zero frames marks the end of the input, so the drain that follows emits the last
  // blocks, and the flush after it writes out the partial last page.
  vorbis_analysis_wrote(&dsp, 0);
  drain();
  while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

struct SpeexOptions {
  // The comment packet: "WAVESIZE:<n>" with the PCM byte count when true, a plain comment otherwise.
  bool waveSize = true;
  // Written instead of the true count when not empty.
  std::string waveSizeText;
  // This is the number of Speex frames coded into each Ogg packet, so it also sets how far the
  // granule position moves with each packet.
  int framesPerPacket = 1;
  // This value is also stored in the header, and that many text packets of the form "extra header
  // <i>" follow the comment packet.
  int extraHeaders = 0;
  // Header fields written as given when not -1 (the audio is still encoded in the real mode).
  int headerMode = -1;
  int headerChannels = -1;
  int headerRate = -1;
  int headerFramesPerPacket = -1;
  // This amount is added to the bitstream version that speex_init_header filled in.
  int bitstreamVersionDelta = 0;
  // Audio packets of this many pseudo-random bytes instead of encoded frames (0: real audio).
  int garbagePacketBytes = 0;
};

// The Speex mode that suits the rate: narrowband, wideband or ultra-wideband.
inline int SpeexModeFor(int rate) { return rate <= 12500 ? 0 : (rate <= 25000 ? 1 : 2); }

inline std::string EncodeSpeex(const std::vector<int16_t>& pcm, int rate, int channels,
                               const SpeexOptions& options = SpeexOptions()) {
  std::string out;
  const int modeId = SpeexModeFor(rate);
  const SpeexMode* mode = speex_lib_get_mode(modeId);
  void* encoder = speex_encoder_init(mode);
  int frameSize = 0;
  // The frame size is a count of samples per channel and depends on the mode chosen from the rate.
  speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
  int quality = 8;
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
  spx_int32_t sampling = rate;
  speex_encoder_ctl(encoder, SPEEX_SET_SAMPLING_RATE, &sampling);

  SpeexHeader header;
  // The header is first built from the true rate, channel count and mode; the overrides below then
  // replace single fields, so a header can disagree with the audio it describes.
  speex_init_header(&header, rate, channels, mode);
  header.frames_per_packet = options.framesPerPacket;
  header.extra_headers = options.extraHeaders;
  header.frame_size = frameSize;
  if (options.headerMode != -1) header.mode = options.headerMode;
  if (options.headerChannels != -1) header.nb_channels = options.headerChannels;
  if (options.headerRate != -1) header.rate = options.headerRate;
  if (options.headerFramesPerPacket != -1) header.frames_per_packet = options.headerFramesPerPacket;
  header.mode_bitstream_version += options.bitstreamVersionDelta;

  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x5350);
  ogg_page page;
  int64_t packetNumber = 0;
  // Each packet gets the next packet number, counting from 0 across the header, comment, extra and
  // audio packets.
  auto put = [&](const char* bytes, int size, bool bos, bool eos, int64_t granule) {
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes));
    packet.bytes = size;
    packet.b_o_s = bos ? 1 : 0;
    packet.e_o_s = eos ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = packetNumber++;
    ogg_stream_packetin(&stream, &packet);
  };
  int headerSize = 0;
  char* headerBytes = speex_header_to_packet(&header, &headerSize);
  put(headerBytes, headerSize, true, false, 0);
  speex_header_free(headerBytes);
  while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
  // The count is two bytes per 16-bit sample, for example 1000 stereo frames make 2000 samples and
  // the comment "WAVESIZE:4000".
  std::string comment = options.waveSize ? "WAVESIZE:" + (options.waveSizeText.empty() ? std::to_string(pcm.size() * 2)
                                                                                       : options.waveSizeText)
                                         : std::string("Encoded by mkaudio");
  put(comment.data(), static_cast<int>(comment.size()), false, false, 0);
  for (int i = 0; i < options.extraHeaders; ++i) {
    std::string extra = "extra header " + std::to_string(i);
    put(extra.data(), static_cast<int>(extra.size()), false, false, 0);
  }
  while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);

  SpeexBits bits;
  speex_bits_init(&bits);
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  const size_t perPacket = static_cast<size_t>(frameSize) * options.framesPerPacket;
  // The packet count rounds up, for example 8001 frames with a frame size of 160 and one frame per
  // packet give 51 packets, and the last one is padded with silence by the loop below.
  const size_t packets = (frames + perPacket - 1) / perPacket;
  std::vector<spx_int16_t> frame(static_cast<size_t>(frameSize) * channels);
  std::vector<char> bytes(4096);
  for (size_t p = 0; p < packets; ++p) {
    speex_bits_reset(&bits);
    for (int f = 0; f < options.framesPerPacket; ++f) {
      size_t first = p * perPacket + static_cast<size_t>(f) * frameSize;
      for (size_t i = 0; i < static_cast<size_t>(frameSize) * channels; ++i) {
        size_t index = first * channels + i;
        frame[i] = index < pcm.size() ? pcm[index] : 0;
      }
      // For stereo, speex_encode_stereo_int mixes the frame down to mono in place and writes the
      // stereo side data into the bits first, and the mono encoder then codes that mixed frame.
      if (channels == 2) speex_encode_stereo_int(frame.data(), frameSize, &bits);
      speex_encode_int(encoder, frame.data(), &bits);
    }
    bool last = p + 1 == packets;
    // Only the last packet gets a terminator, and that same packet carries the end-of-stream flag
    // below.
    if (last) speex_bits_insert_terminator(&bits);
    int size = speex_bits_write(&bits, bytes.data(), static_cast<int>(bytes.size()));
    // The garbage bytes replace the encoded bytes but keep the packet count, the granule positions
    // and the flags; a linear congruential generator seeded from the packet index makes each
    // packet's bytes different and the same on every run.
    if (options.garbagePacketBytes > 0) {
      size = options.garbagePacketBytes;
      uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(p);
      for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[static_cast<size_t>(i)] = static_cast<char>(state >> 24);
      }
    }
    // The granule position is the frame count at the end of the packet, for example 160 for the
    // first packet; on the last packet it can go past the real frame count because of the padding.
    put(bytes.data(), size, false, last, static_cast<int64_t>((p + 1) * perPacket));
    while (ogg_stream_pageout(&stream, &page)) AppendPage(out, page);
  }
  while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  ogg_stream_clear(&stream);
  return out;
}

}  // namespace audiowriter
