// Sound data sources: 16-bit signed little-endian PCM by byte position, made by builders
// registered under a file extension. Reads take the sound manager lock, so streams sharing a
// source never interleave their reads.
#pragma once

#include "core/str.h"

#include <cstdint>
#include <memory>
#include <vector>

class TSoundDataSource {
 public:
  virtual ~TSoundDataSource() = default;
  // Bytes copied into `buffer` from `position` on, at most `size`.
  virtual int32_t Read(void* buffer, uint32_t position, uint32_t size) = 0;
  virtual uint64_t GetByteLength() = 0;
  virtual int GetSampleRate() = 0;
  virtual int GetChannels() = 0;
  virtual float GetLength() = 0;
};

using TSoundDataSourcePtr = std::shared_ptr<TSoundDataSource>;

// PCM held in memory, decoded whole from another source.
class TMemDataSource final : public TSoundDataSource {
 public:
  // Decodes `source` whole; null (with a log line) when it is too long or of unknown length.
  static std::shared_ptr<TMemDataSource> FromSource(TSoundDataSource& source);
  // Takes interleaved samples as they are.
  TMemDataSource(std::vector<int16_t> samples, int rate, int channels);

  int32_t Read(void* buffer, uint32_t position, uint32_t size) override;
  uint64_t GetByteLength() override { return m_size; }
  int GetSampleRate() override { return m_rate; }
  int GetChannels() override { return m_channels; }
  float GetLength() override { return m_length; }

 private:
  TMemDataSource() = default;
  std::vector<uint8_t> m_block;
  uint32_t m_size = 0;
  int m_channels = 0;
  int m_rate = 0;
  float m_length = 0.0f;
};

class TSoundDataSourceBuilder {
 public:
  virtual ~TSoundDataSourceBuilder() = default;
  virtual TSoundDataSourcePtr Build(const str& name, bool streamOnly) = 0;
};

// Replaces an earlier builder of the extension (given without the dot).
void RegisterDataSourceBuilder(const str& extension, std::shared_ptr<TSoundDataSourceBuilder> builder);
void ClearDataSourceBuilders();
// By the name's registered extension, else the first registered extension (alphabetical) for
// which name + "." + extension exists; empty otherwise.
TSoundDataSourcePtr CreateDataSource(const str& name, bool streamOnly);

// Ogg Vorbis, registered under "ogg" by the application object.
void RegisterOggDataSource();
// Ogg Speex, registered under "spx" by the game's configuration.
void RegisterSpeexDataSource();
