// Ogg Vorbis through vorbisfile, from the whole file in memory or straight from the file.
#pragma once

#include "audio/datasource.h"
#include "core/file.h"

#include <vorbis/vorbisfile.h>

class TOggDataSource final : public TSoundDataSource {
 public:
  TOggDataSource();
  ~TOggDataSource() override;
  TOggDataSource(const TOggDataSource&) = delete;
  TOggDataSource& operator=(const TOggDataSource&) = delete;

  int32_t Read(void* buffer, uint32_t position, uint32_t size) override;
  uint64_t GetByteLength() override { return m_byteLength; }
  int GetSampleRate() override { return m_rate; }
  int GetChannels() override { return m_channels; }
  float GetLength() override { return m_length; }
  // Tries the name, then the name + ".ogg".
  bool Open(const str& name, bool streamFromFile);
  // The total is known (vorbisfile could tell it).
  bool HasKnownLength() const { return m_knownLength; }

 private:
  static size_t ReadCallback(void* out, size_t size, size_t count, void* self);
  static int SeekCallback(void* self, ogg_int64_t offset, int whence);
  static int CloseCallback(void* self);
  static long TellCallback(void* self);

  std::vector<uint8_t> m_block;
  size_t m_blockPosition = 0;
  TFile m_file;
  bool m_fromFile = false;
  int m_rate = 0;
  int m_channels = 0;
  float m_length = 0.0f;
  uint64_t m_byteLength = 0;
  bool m_knownLength = false;
  OggVorbis_File m_vorbis{};
  bool m_open = false;
  uint32_t m_position = 0;
};

class TOggDataSourceBuilder final : public TSoundDataSourceBuilder {
 public:
  TSoundDataSourcePtr Build(const str& name, bool streamOnly) override;
};
