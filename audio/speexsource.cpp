/*
 * Decodes an Ogg Speex file into 16-bit PCM for the sound system. Begin rewinds the file and reads
 * the header, comment and extra-header packets of the first logical stream whose packet starts
 * with "Speex", which sets up the decoder and may set the total byte size. Read hands out PCM in
 * order: Take copies from m_block, and DecodeNext refills it one packet at a time. Only
 * m_handedOut tracks the read position, so a read elsewhere restarts from the beginning or skips
 * forward. Build opens a file and copies a short, known-length sound into a memory source.
 */
#include "audio/speexsource.h"

#include "audio/limits.h"
#include "audio/soundmanager.h"
#include "core/log.h"

#include <speex/speex_callbacks.h>
#include <speex/speex_header.h>

#include "platform/sounddevice.h"

#include <algorithm>
#include <cstring>

TSpeexDataSource::TSpeexDataSource() = default;

TSpeexDataSource::~TSpeexDataSource() { FreeStreams(); }

// Each library object is released only when its flag or pointer shows it was set up, and those are
// cleared after, so calling this again, as Begin does on every restart, releases nothing twice.
void TSpeexDataSource::FreeStreams() {
  if (m_decoder) speex_decoder_destroy(m_decoder);
  m_decoder = nullptr;
  if (m_bitsReady) speex_bits_destroy(&m_bits);
  m_bitsReady = false;
  if (m_stereo) speex_stereo_state_destroy(m_stereo);
  m_stereo = nullptr;
  if (m_streamReady) ogg_stream_clear(&m_stream);
  m_streamReady = false;
  if (m_syncReady) ogg_sync_clear(&m_sync);
  m_syncReady = false;
  m_block.clear();
  m_blockBytes = 0;
  m_blockOffset = 0;
  m_blockHasData = false;
}

bool TSpeexDataSource::Open(const str& name) {
  if (!m_file.Open(name)) return false;
  return Begin();
}

// Resets all decoding state and reads from byte 0, so the PCM position (m_handedOut) is 0 again on
// success.
bool TSpeexDataSource::Begin() {
  FreeStreams();
  m_file.Seek(0, kSeekStart);
  m_handedOut = 0;
  m_serial = -1;
  m_packetCount = 0;
  m_endOfStream = false;
  m_failed = false;
  ogg_sync_init(&m_sync);
  m_syncReady = true;
  // The header, the comment (which may name the total size) and the extra headers come
  // before any audio; reading them all here makes the length known before the first read.
  ogg_packet packet;
  // The first pass always runs. After the header, m_extraHeaders is known. Example: one extra
  // header means three packets of the chosen stream are read.
  while (m_packetCount == 0 || m_packetCount < m_extraHeaders + 2) {
    if (!PullPacket(packet)) return false;
    if (m_serial == -1 && packet.bytes > 4 && std::memcmp(packet.packet, "Speex", 5) == 0) {
      m_serial = m_stream.serialno;
    }
    // Packets before the Speex header, or from another logical stream, are skipped and not
    // counted.
    if (m_serial == -1 || m_stream.serialno != m_serial) continue;
    int index = m_packetCount++;
    if (index == 0) {
      if (!SetUpDecoder(packet)) return false;
    } else if (index == 1) {
      ReadComment(packet);
    }
  }
  return true;
}

// Returns the next packet of whatever page came in last, reading the file in kSpeexPageRead pieces
// whenever no full page is buffered. It answers false at the end of the file or when the sync
// buffer cannot be had.
bool TSpeexDataSource::PullPacket(ogg_packet& packet) {
  for (;;) {
    if (m_streamReady) {
      int result = ogg_stream_packetout(&m_stream, &packet);
      if (result == 1) return true;
      // A negative result marks a gap in the data; the next packet is asked for again.
      if (result < 0) continue;
    }
    ogg_page page;
    while (ogg_sync_pageout(&m_sync, &page) != 1) {
      char* buffer = ogg_sync_buffer(&m_sync, kSpeexPageRead);
      if (!buffer) return false;
      int32_t got = m_file.Read(buffer, kSpeexPageRead);
      if (got <= 0) return false;
      ogg_sync_wrote(&m_sync, got);
    }
    int serial = ogg_page_serialno(&page);
    if (!m_streamReady) {
      ogg_stream_init(&m_stream, serial);
      m_streamReady = true;
    } else if (serial != m_stream.serialno) {
      // One stream state follows every logical stream in turn, so packets of any serial come out
      // and callers filter by m_serial.
      ogg_stream_reset_serialno(&m_stream, serial);
    }
    ogg_stream_pagein(&m_stream, &page);
  }
}

namespace {

// The header's fields as stored (little-endian), before the library reads and adjusts them.
constexpr long kSpeexHeaderBytes = 80;
constexpr int kHeaderRate = 36;
constexpr int kHeaderMode = 40;
constexpr int kHeaderChannels = 48;
constexpr int kHeaderFramesPerPacket = 64;
constexpr int kHeaderExtraHeaders = 68;

// Builds a little-endian 32-bit value. Example: bytes 0x44 0xAC 0x00 0x00 give 44100.
int32_t HeaderField(const unsigned char* bytes, int offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
                              (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
                              (static_cast<uint32_t>(bytes[offset + 3]) << 24));
}

bool HeaderFieldsFit(int32_t mode, int32_t channels, int32_t rate, int32_t frames, int32_t extra) {
  return mode >= 0 && mode < kSpeexMaxModes && channels >= 1 && channels <= 2 &&
         rate >= static_cast<int32_t>(platform::kSoundMinRate) &&
         rate <= static_cast<int32_t>(platform::kSoundMaxRate) && frames >= 1 && frames <= kSpeexMaxFramesPerPacket &&
         extra >= 0 && extra <= kSpeexMaxExtraHeaders;
}

}  // namespace

// A full-length header has its raw fields checked before the library parses it, and the parsed
// fields are checked again. The mode's bitstream version must match exactly. The block holds one
// packet of samples. Example: frame size 320, stereo, one frame per packet gives 640 samples.
bool TSpeexDataSource::SetUpDecoder(const ogg_packet& packet) {
  if (packet.bytes >= kSpeexHeaderBytes) {
    const unsigned char* raw = packet.packet;
    int32_t mode = HeaderField(raw, kHeaderMode);
    int32_t channels = HeaderField(raw, kHeaderChannels);
    int32_t rate = HeaderField(raw, kHeaderRate);
    int32_t frames = HeaderField(raw, kHeaderFramesPerPacket);
    if (!HeaderFieldsFit(mode, channels, rate, frames, HeaderField(raw, kHeaderExtraHeaders))) {
      LogPrintf("ERROR: TSpeexDataSource: bad Speex header (mode %d, %d channels, %d Hz, %d frames per packet)", mode,
                channels, rate, frames);
      return false;
    }
  }
  SpeexHeader* header = speex_packet_to_header(reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
  if (!header) {
    LogPrintf("ERROR: TSpeexDataSource: the Speex header cannot be read");
    return false;
  }
  // The fields are copied so they outlive the library's allocation freed on the next line.
  SpeexHeader fields = *header;
  speex_header_free(header);
  if (fields.speex_version_id > kSpeexMaxVersionId ||
      !HeaderFieldsFit(fields.mode, fields.nb_channels, fields.rate, fields.frames_per_packet, fields.extra_headers)) {
    LogPrintf("ERROR: TSpeexDataSource: bad Speex header (mode %d, %d channels, %d Hz, %d frames per packet)",
              fields.mode, fields.nb_channels, fields.rate, fields.frames_per_packet);
    return false;
  }
  const SpeexMode* mode = speex_lib_get_mode(fields.mode);
  if (!mode) {
    LogPrintf("ERROR: TSpeexDataSource: bad Speex header (mode %d)", fields.mode);
    return false;
  }
  if (fields.mode_bitstream_version > mode->bitstream_version) {
    LogPrintf("The file was encoded with a newer version of Speex. You need to upgrade in order to play it.");
    return false;
  }
  if (fields.mode_bitstream_version < mode->bitstream_version) {
    LogPrintf(
        "The file was encoded with an older version of Speex. You need to upgrade your encoder before it will work "
        "with Marrowglen.");
    return false;
  }
  m_decoder = speex_decoder_init(mode);
  if (!m_decoder) {
    LogPrintf("Decoder initialization failed.");
    return false;
  }
  int frameSize = 0;
  speex_decoder_ctl(m_decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
  int enhance = 1;
  speex_decoder_ctl(m_decoder, SPEEX_SET_ENH, &enhance);
  if (frameSize <= 0) {
    LogPrintf("Decoder initialization failed.");
    return false;
  }
  m_frameSize = frameSize;
  m_rate = fields.rate;
  m_channels = fields.nb_channels;
  m_framesPerPacket = fields.frames_per_packet;
  m_extraHeaders = fields.extra_headers;
  speex_bits_init(&m_bits);
  m_bitsReady = true;
  // The in-band stereo handler keeps m_stereo current from the packets, which
  // speex_decode_stereo_int then uses to expand each frame.
  if (m_channels == 2) {
    m_stereo = speex_stereo_state_init();
    SpeexCallback callback{};
    callback.callback_id = SPEEX_INBAND_STEREO;
    callback.func = speex_std_stereo_request_handler;
    callback.data = m_stereo;
    speex_decoder_ctl(m_decoder, SPEEX_SET_HANDLER, &callback);
  }
  m_block.assign(static_cast<size_t>(m_frameSize) * m_channels * m_framesPerPacket, 0);
  return true;
}

// Parses the decimal digits after kWaveSizeTag. Overflow past kUnknownPcmBytes, no digits or zero
// leave m_totalBytes as it was. Example: stereo and "1001" give 1000 after rounding down to whole
// 4-byte frames.
void TSpeexDataSource::ReadComment(const ogg_packet& packet) {
  // The comment is outside data: the number is read only within the packet's own bytes.
  const char* bytes = reinterpret_cast<const char*>(packet.packet);
  long size = packet.bytes;
  if (size <= kWaveSizeTagLength || std::memcmp(bytes, kWaveSizeTag, kWaveSizeTagLength) != 0) return;
  uint64_t value = 0;
  long i = kWaveSizeTagLength;
  for (; i < size && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(bytes[i] - '0');
    if (value > kUnknownPcmBytes) return;
  }
  if (i == kWaveSizeTagLength || value < 1) return;
  uint32_t frameBytes = 2u * static_cast<uint32_t>(m_channels);
  value -= value % frameBytes;
  if (value == 0) return;
  m_totalBytes = static_cast<uint32_t>(value);
}

// Decodes up to m_framesPerPacket frames. A -1 from the decoder ends the stream, keeping the
// frames already done, while -2 or reading past the packet's bits fails the source. Example: 2
// frames of 320 in stereo give 2560 bytes.
bool TSpeexDataSource::DecodeAudio(const ogg_packet& packet) {
  if (packet.e_o_s) m_endOfStream = true;
  speex_bits_read_from(&m_bits, reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
  int frames = 0;
  for (; frames < m_framesPerPacket; ++frames) {
    int16_t* out = m_block.data() + static_cast<size_t>(frames) * m_frameSize * m_channels;
    int result = speex_decode_int(m_decoder, &m_bits, out);
    if (result == -1) {
      m_endOfStream = true;
      break;
    }
    if (result == -2) {
      LogPrintf("Decoding error: corrupted stream?");
      m_failed = true;
      return false;
    }
    if (speex_bits_remaining(&m_bits) < 0) {
      LogPrintf("Decoding overflow: corrupted stream?");
      m_failed = true;
      return false;
    }
    if (m_channels == 2) speex_decode_stereo_int(out, m_frameSize, m_stereo);
  }
  m_blockBytes = static_cast<uint32_t>(frames) * m_frameSize * m_channels * 2;
  m_blockOffset = 0;
  m_blockHasData = m_blockBytes > 0;
  return true;
}

// Pulls packets of the chosen stream until one yields audio; false once the stream has ended,
// failed or has no decoder.
bool TSpeexDataSource::DecodeNext() {
  ogg_packet packet;
  while (!m_endOfStream && !m_failed && m_decoder) {
    if (!PullPacket(packet)) {
      m_endOfStream = true;
      return false;
    }
    if (m_stream.serialno != m_serial) continue;
    ++m_packetCount;
    if (!DecodeAudio(packet)) return false;
    if (m_blockHasData) return true;
  }
  return false;
}

// A null out skips bytes without copying, and skipped bytes still count in m_handedOut. Fewer than
// size bytes come back only when decoding stops.
uint32_t TSpeexDataSource::Take(uint8_t* out, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    if (!m_blockHasData || m_blockOffset >= m_blockBytes) {
      m_blockHasData = false;
      if (!DecodeNext()) break;
    }
    uint32_t count = std::min(size - done, m_blockBytes - m_blockOffset);
    if (out) std::memcpy(out + done, reinterpret_cast<const uint8_t*>(m_block.data()) + m_blockOffset, count);
    m_blockOffset += count;
    done += count;
  }
  m_handedOut += done;
  return done;
}

// Example: after 4000 bytes handed out, a read at 1000 restarts with Begin and skips 1000, and a
// read at 6000 skips 2000. A failed restart or a short skip answers 0.
int32_t TSpeexDataSource::Read(void* buffer, uint32_t position, uint32_t size) {
  TSoundManagerLock lock;
  if (!m_decoder) return 0;
  // Reads are sequential; another position restarts and decodes forward to it, so two
  // streams of one sound each get their own audio.
  if (position != m_handedOut) {
    if (position < m_handedOut && !Begin()) return 0;
    uint32_t gap = position - m_handedOut;
    if (Take(nullptr, gap) < gap) return 0;
  }
  return static_cast<int32_t>(Take(static_cast<uint8_t*>(buffer), size));
}

// Two bytes per sample. Example: 352800 bytes in stereo at 44100 Hz give 2.0 s.
float TSpeexDataSource::GetLength() {
  if (m_rate <= 0 || m_channels <= 0) return 0.0f;
  return static_cast<float>(m_totalBytes) * 0.5f / static_cast<float>(m_rate) / static_cast<float>(m_channels);
}

// A decoding source is kept when only streaming is asked for, the length is unknown or it is at
// least kDecodeWholeSeconds. It is also kept when the memory copy cannot be made.
TSoundDataSourcePtr TSpeexDataSourceBuilder::Build(const str& name, bool streamOnly) {
  auto speex = std::make_shared<TSpeexDataSource>();
  if (!speex->Open(name)) return nullptr;
  if (!streamOnly && speex->GetByteLength() < kUnknownPcmBytes && speex->GetLength() < kDecodeWholeSeconds) {
    if (auto mem = TMemDataSource::FromSource(*speex)) return mem;
  }
  return speex;
}

// Registers the builder under the key "spx".
void RegisterSpeexDataSource() { RegisterDataSourceBuilder("spx", std::make_shared<TSpeexDataSourceBuilder>()); }
