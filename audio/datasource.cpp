#include "audio/datasource.h"

#include "audio/limits.h"
#include "audio/soundmanager.h"
#include "core/file.h"
#include "core/log.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

std::map<str, std::shared_ptr<TSoundDataSourceBuilder>>& Builders() {
  static std::map<str, std::shared_ptr<TSoundDataSourceBuilder>> builders;
  return builders;
}

}  // namespace

std::shared_ptr<TMemDataSource> TMemDataSource::FromSource(TSoundDataSource& source) {
  uint64_t bytes = source.GetByteLength();
  // An unknown total would allocate two gigabytes of nothing; long sounds stream instead.
  if (bytes >= kUnknownPcmBytes || bytes > kMaxDecodedBytes) {
    LogPrintf("ERROR: TMemDataSource: %llu bytes are too many to decode whole", static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  std::shared_ptr<TMemDataSource> mem(new TMemDataSource());
  mem->m_rate = source.GetSampleRate();
  mem->m_channels = source.GetChannels();
  mem->m_length = source.GetLength();
  mem->m_block.assign(static_cast<size_t>(bytes), 0);
  int32_t got = bytes ? source.Read(mem->m_block.data(), 0, static_cast<uint32_t>(bytes)) : 0;
  // A short decode keeps what came; the rest is silence the length already accounts for.
  (void)got;
  mem->m_size = static_cast<uint32_t>(bytes);
  return mem;
}

TMemDataSource::TMemDataSource(std::vector<int16_t> samples, int rate, int channels)
    : m_channels(channels), m_rate(rate) {
  m_block.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    uint16_t v = static_cast<uint16_t>(samples[i]);
    m_block[i * 2] = static_cast<uint8_t>(v & 0xFF);
    m_block[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
  }
  m_size = static_cast<uint32_t>(m_block.size());
  m_length = rate > 0 && channels > 0 ? static_cast<float>(samples.size()) / channels / rate : 0.0f;
}

int32_t TMemDataSource::Read(void* buffer, uint32_t position, uint32_t size) {
  TSoundManagerLock lock;
  if (position >= m_size) return 0;
  uint32_t count = std::min(size, m_size - position);
  std::memcpy(buffer, m_block.data() + position, count);
  return static_cast<int32_t>(count);
}

void RegisterDataSourceBuilder(const str& extension, std::shared_ptr<TSoundDataSourceBuilder> builder) {
  Builders()[extension] = std::move(builder);
}

void ClearDataSourceBuilders() { Builders().clear(); }

TSoundDataSourcePtr CreateDataSource(const str& name, bool streamOnly) {
  const char* text = name.c_str();
  if (const char* dot = std::strrchr(text, '.')) {
    auto found = Builders().find(str(dot + 1));
    if (found != Builders().end()) return found->second->Build(name, streamOnly);
  }
  // The builder gets the name of the file that was found: a builder that adds no extension of
  // its own would otherwise miss it.
  for (auto& [extension, builder] : Builders()) {
    str found = str::Format("%s.%s", text, extension.c_str());
    if (FileExists(found)) return builder->Build(found, streamOnly);
  }
  return nullptr;
}
