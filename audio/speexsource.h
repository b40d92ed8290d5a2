// Speex in an Ogg container, decoded packet by packet as reads go forward.
#pragma once

#include "audio/datasource.h"
#include "core/file.h"

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_stereo.h>

class TSpeexDataSource final : public TSoundDataSource {
 public:
  TSpeexDataSource();
  ~TSpeexDataSource() override;
  TSpeexDataSource(const TSpeexDataSource&) = delete;
  TSpeexDataSource& operator=(const TSpeexDataSource&) = delete;

  // The name is used as it is (no extension is added).
  bool Open(const str& name);

  int32_t Read(void* buffer, uint32_t position, uint32_t size) override;
  uint64_t GetByteLength() override { return m_totalBytes; }
  int GetSampleRate() override { return m_rate; }
  int GetChannels() override { return m_channels; }
  float GetLength() override;

 private:
  // Sets up the Ogg layer and the decoder from the start of the file, through the headers.
  bool Begin();
  void FreeStreams();
  bool PullPacket(ogg_packet& packet);
  // Decodes the next audio packet into the block; false at the end or on an error.
  bool DecodeNext();
  bool SetUpDecoder(const ogg_packet& packet);
  void ReadComment(const ogg_packet& packet);
  bool DecodeAudio(const ogg_packet& packet);
  // Copies (or with a null buffer skips) up to `size` decoded bytes.
  uint32_t Take(uint8_t* out, uint32_t size);

  uint32_t m_handedOut = 0;
  TFile m_file;
  ogg_sync_state m_sync{};
  ogg_stream_state m_stream{};
  bool m_syncReady = false;
  bool m_streamReady = false;
  long m_serial = -1;
  int m_packetCount = 0;
  int m_extraHeaders = 0;
  void* m_decoder = nullptr;
  SpeexBits m_bits{};
  bool m_bitsReady = false;
  SpeexStereoState* m_stereo = nullptr;
  int m_frameSize = 0;
  int m_framesPerPacket = 1;
  int m_rate = 0;
  int m_channels = 1;
  std::vector<int16_t> m_block;
  uint32_t m_blockBytes = 0;
  uint32_t m_blockOffset = 0;
  bool m_blockHasData = false;
  bool m_endOfStream = false;
  bool m_failed = false;
  uint32_t m_totalBytes = 0x7FFFFFFF;
};

class TSpeexDataSourceBuilder final : public TSoundDataSourceBuilder {
 public:
  TSoundDataSourcePtr Build(const str& name, bool streamOnly) override;
};
