/*
 * Decodes Ogg Vorbis into 16-bit PCM for the data source interface. vorbisfile is fed through four
 * static callbacks that receive the object as their context pointer, either from a byte copy of
 * the whole file or straight from the open file. Open picks the mode and reads the format and
 * totals. Read seeks only when asked for a position other than where it last stopped. The builder
 * returns this streaming source, or for short sounds a fully decoded in-memory copy.
 */
#include "audio/oggsource.h"

#include "audio/limits.h"
#include "audio/soundmanager.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TOggDataSource::TOggDataSource() = default;

TOggDataSource::~TOggDataSource() {
  if (m_open) ov_clear(&m_vorbis);
}

size_t TOggDataSource::ReadCallback(void* out, size_t size, size_t count, void* self) {
  auto* source = static_cast<TOggDataSource*>(self);
  if (size == 0 || count == 0) return 0;
  if (source->m_fromFile) {
    size_t wanted = size * count;
    // Caps the request at the largest multiple of size that fits an int32; for size 4 that is
    // 0x7FFFFFFC.
    if (wanted > 0x7FFFFFFF) wanted = 0x7FFFFFFF - (0x7FFFFFFF % size);
    int32_t got = source->m_file.Read(out, static_cast<int32_t>(wanted));
    if (got <= 0) return 0;
    // vorbisfile counts whole elements: hand back a partial one on the next read.
    size_t remainder = static_cast<size_t>(got) % size;
    if (remainder) source->m_file.Seek(-static_cast<int32_t>(remainder), kSeekCurrent);
    return static_cast<size_t>(got) / size;
  }
  // Memory mode copies at most what remains of the block and advances the position by the bytes
  // copied.
  size_t left = source->m_block.size() - source->m_blockPosition;
  size_t bytes = std::min(size * count, left);
  if (bytes) std::memcpy(out, source->m_block.data() + source->m_blockPosition, bytes);
  source->m_blockPosition += bytes;
  return bytes / size;
}

int TOggDataSource::SeekCallback(void* self, ogg_int64_t offset, int whence) {
  auto* source = static_cast<TOggDataSource*>(self);
  if (source->m_fromFile) {
    int origin = whence == SEEK_SET ? kSeekStart : (whence == SEEK_CUR ? kSeekCurrent : kSeekEnd);
    // Offsets that do not fit an int32 are refused with -1 rather than truncated.
    if (offset > 0x7FFFFFFF || offset < -0x7FFFFFFF) return -1;
    source->m_file.Seek(static_cast<int32_t>(offset), origin);
    return 0;
  }
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(source->m_blockPosition);
  if (whence == SEEK_END) base = static_cast<ogg_int64_t>(source->m_block.size());
  ogg_int64_t target = base + offset;
  // Memory seeks are clamped into the block: on a 1000-byte block, SEEK_END with -10 lands at 990,
  // and any target past the end lands at 1000.
  target = std::clamp<ogg_int64_t>(target, 0, static_cast<ogg_int64_t>(source->m_block.size()));
  source->m_blockPosition = static_cast<size_t>(target);
  return 0;
}

// vorbisfile calls this from ov_clear, and Open calls it directly when opening fails, so it
// releases both the file and the block.
int TOggDataSource::CloseCallback(void* self) {
  auto* source = static_cast<TOggDataSource*>(self);
  source->m_file.Close();
  source->m_block.clear();
  source->m_block.shrink_to_fit();
  return 0;
}

long TOggDataSource::TellCallback(void* self) {
  auto* source = static_cast<TOggDataSource*>(self);
  if (source->m_fromFile) return source->m_file.Tell();
  return static_cast<long>(source->m_blockPosition);
}

bool TOggDataSource::Open(const str& name, bool streamFromFile) {
  if (!m_file.Open(name) && !m_file.Open(str::Format("%s.ogg", name.c_str()))) return false;
  m_fromFile = streamFromFile;
  // In memory mode the file is read whole and closed at once; a short read shrinks the block to
  // what arrived.
  if (!streamFromFile) {
    int32_t size = m_file.GetSize();
    m_block.resize(size > 0 ? static_cast<size_t>(size) : 0);
    int32_t got = size > 0 ? m_file.Read(m_block.data(), size) : 0;
    m_block.resize(got > 0 ? static_cast<size_t>(got) : 0);
    m_blockPosition = 0;
    m_file.Close();
  }
  ov_callbacks callbacks{&ReadCallback, &SeekCallback, &CloseCallback, &TellCallback};
  if (ov_open_callbacks(this, &m_vorbis, nullptr, 0, callbacks) < 0) {
    LogPrintf("OGG file could not be opened");
    CloseCallback(this);
    return false;
  }
  m_open = true;
  vorbis_info* info = ov_info(&m_vorbis, -1);
  // Only mono or stereo with a positive rate is accepted; ov_clear then releases the input through
  // CloseCallback.
  if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
    LogPrintf("OGG file could not be opened");
    ov_clear(&m_vorbis);
    m_open = false;
    return false;
  }
  m_rate = static_cast<int>(info->rate);
  m_channels = info->channels;
  double seconds = ov_time_total(&m_vorbis, -1);
  ogg_int64_t frames = ov_pcm_total(&m_vorbis, -1);
  // vorbisfile reports a negative total when it cannot tell one; both lengths are then 0 and
  // HasKnownLength is false. Otherwise 88200 stereo frames give 88200 * 2 * 2 = 352800 bytes.
  m_knownLength = seconds >= 0 && frames >= 0;
  m_length = m_knownLength ? static_cast<float>(seconds) : 0.0f;
  m_byteLength = m_knownLength ? static_cast<uint64_t>(frames) * static_cast<uint64_t>(m_channels) * 2 : 0;
  return true;
}

int32_t TOggDataSource::Read(void* buffer, uint32_t position, uint32_t size) {
  TSoundManagerLock lock;
  if (!m_open) return 0;
  const uint32_t frameBytes = 2u * static_cast<uint32_t>(m_channels);
  // Byte positions become frames by frameBytes: position 8000 in stereo (4 bytes a frame) seeks to
  // frame 2000. Sequential reads skip the seek.
  if (position != m_position) {
    m_position = position;
    if (ov_pcm_seek(&m_vorbis, position / frameBytes) != 0) return 0;
  }
  char* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    int section = 0;
    long got =
        ov_read(&m_vorbis, out + done, static_cast<int>(std::min<uint32_t>(size - done, 0x10000)), 0, 2, 1, &section);
    if (got == 0) break;
    if (got == OV_HOLE) continue;
    // Anything but a hole will not heal by reading on.
    if (got < 0) break;
    done += static_cast<uint32_t>(got);
  }
  m_position += done;
  return static_cast<int32_t>(done);
}

TSoundDataSourcePtr TOggDataSourceBuilder::Build(const str& name, bool streamOnly) {
  auto ogg = std::make_shared<TOggDataSource>();
  if (!ogg->Open(name, streamOnly)) return nullptr;
  // A stream-only request keeps reading from the file rather than from a copy in memory.
  if (streamOnly) return ogg;
  bool whole = ogg->GetLength() < kDecodeWholeSeconds || IsEnabled(kKeepOggUncompressedSetting);
  // The whole-decode path needs a known length within kMaxDecodedBytes; if FromSource still
  // returns null, the compressed source is used as it is.
  if (whole && ogg->HasKnownLength() && ogg->GetByteLength() <= kMaxDecodedBytes) {
    if (auto mem = TMemDataSource::FromSource(*ogg)) return mem;
  }
  return ogg;
}

void RegisterOggDataSource() { RegisterDataSourceBuilder("ogg", std::make_shared<TOggDataSourceBuilder>()); }
