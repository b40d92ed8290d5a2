/*
 * Streams PCM from a data source into a device buffer split into two halves. A TStreamSpooler
 * keeps its own byte position in a source and hands out zero-padded reads, and a TSoundStream
 * refills whichever half the play cursor has just left. Create adds the stream to the manager's
 * active list, CreateBuffer makes the device buffer and fills the first half, and Refill is then
 * called again and again until it answers false. With no buffer, Refill times the sound on the
 * stream's own clock instead. The stream's mutating methods hold the manager's lock, nesting where
 * one calls another (SetSystemPaused into Pause), and spoolers, sounds and instances let go during
 * a refill are handed to the manager's Release.
 */
#include "audio/soundstream.h"

#include "audio/limits.h"
#include "audio/sound.h"
#include "audio/soundmanager.h"
#include "platform/sounddevice.h"

#include <algorithm>
#include <cstring>

namespace {

// The source name every device failure from this file is logged under, next to one of the line
// constants below.
constexpr char kStreamSourceName[] = ".\\soundstream";
// Line numbers the device failures are logged with.
constexpr int kLineDestroyStop = 83;
constexpr int kLineCreateBuffer = 233;
constexpr int kLineQueryNotify = 252;
constexpr int kLineSetNotify = 259;
constexpr int kLinePosition = 346;
constexpr int kLineRefillStop = 392;
constexpr int kLineLock = 409;
constexpr int kLineUnlock = 439;
constexpr int kLinePauseStop = 477;
constexpr int kLinePlayOnce = 559;
constexpr int kLinePlayLoop = 561;
constexpr int kLineStop = 591;
constexpr int kLineStatus = 639;
constexpr int kLineRestore = 643;
constexpr int kLineVolume = 645;
// Put in both cursors when GetCurrentPosition fails: write is then never below half, and play is
// above it, so Refill fills the first half.
constexpr uint32_t kNoPosition = 0xFFFFFFFF;
// Decoding an unknown-length source on the clock goes in pieces of this size.
constexpr uint32_t kClockDecodeChunk = 65536;

// Holds the manager's lock for a scope.
class TStreamLock {
 public:
  // A null manager takes no lock, so a stream made without a manager still runs through the same
  // code.
  explicit TStreamLock(TSoundManager* manager) : m_manager(manager) {
    if (m_manager) m_manager->Lock();
  }
  ~TStreamLock() {
    if (m_manager) m_manager->Unlock();
  }
  TStreamLock(const TStreamLock&) = delete;
  TStreamLock& operator=(const TStreamLock&) = delete;

 private:
  TSoundManager* m_manager;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Spooler

TStreamSpooler::TStreamSpooler(TSoundDataSourcePtr source) : m_source(std::move(source)) {}

// With no source the whole request is zeroed and true returned with bytesRead left at 0, so a
// spooler without a source reads as endless silence.
bool TStreamSpooler::Read(uint32_t size, uint8_t* buffer, uint32_t* bytesRead, bool loop) {
  *bytesRead = 0;
  if (!m_source) {
    if (size) std::memset(buffer, 0, size);
    return true;
  }
  if (size == 0) return true;
  // Only what the source leaves unwritten is cleared; the caller's bytes are not read.
  bool filled = ReadFrom(size, buffer, bytesRead, loop);
  // Example: size 100 and the source gives 60, so bytes 60 to 99 become zero and the result is
  // false unless looping refilled them.
  std::memset(buffer + *bytesRead, 0, size - *bytesRead);
  return filled;
}

// Each pass asks for the rest of the request, capped at what is left before the source's total. At
// the end it returns false, or, when looping and the pass since the last wrap gave bytes, wraps to
// 0. Example: total 1000, position 900, size 300, looping: 100 bytes reach the end, the position
// wraps, 200 more finish the request, and it returns true at position 200.
bool TStreamSpooler::ReadFrom(uint32_t size, uint8_t* buffer, uint32_t* bytesRead, bool loop) {
  const uint64_t total = m_source->GetByteLength();
  bool progressSinceWrap = false;
  while (*bytesRead < size) {
    uint32_t step = size - *bytesRead;
    bool end = false;
    if (m_position >= total) {
      step = 0;
      end = true;
    } else if (total - m_position <= step) {
      step = static_cast<uint32_t>(total - m_position);
      end = true;
    }
    int32_t got = step ? m_source->Read(buffer + *bytesRead, m_position, step) : 0;
    // A negative read counts as zero bytes, and any short read is treated as the end of the
    // source.
    if (got < 0) got = 0;
    if (static_cast<uint32_t>(got) < step) end = true;
    m_position += static_cast<uint32_t>(got);
    *bytesRead += static_cast<uint32_t>(got);
    if (got > 0) progressSinceWrap = true;
    if (!end) continue;
    // A looping source that yields nothing would spin here under the lock.
    if (!loop || !progressSinceWrap) return false;
    m_position = 0;
    progressSinceWrap = false;
  }
  return true;
}

// Seconds become a byte offset in 16-bit frames, rounded down to a whole frame. Example: 1.5 s at
// 44100 Hz stereo gives 4-byte frames, 66150 frames and offset 264600. No source, or a time of
// zero or less, rewinds to 0.
void TStreamSpooler::Seek(float seconds) {
  if (!m_source || seconds <= 0.0f) {
    m_position = 0;
    return;
  }
  uint32_t frameBytes = 2u * static_cast<uint32_t>(std::max(1, m_source->GetChannels()));
  double frames = static_cast<double>(seconds) * m_source->GetSampleRate();
  // The clamp keeps the cast to 32 bits in range, with one frame to spare.
  double bytes = std::min(frames * frameBytes, static_cast<double>(0xFFFFFFFFu - frameBytes));
  uint32_t position = static_cast<uint32_t>(bytes);
  m_position = position - position % frameBytes;
}

float TStreamSpooler::GetLength() { return m_source ? m_source->GetLength() : 0.0f; }

// ---------------------------------------------------------------------------------------------
// Stream

TSoundStream::TSoundStream(TSoundManager* manager, std::unique_ptr<TStreamSpooler> spooler, bool loop, int group,
                           const std::shared_ptr<TSoundData>& soundData)
    : m_manager(manager), m_spooler(std::move(spooler)), m_current(soundData), m_group(group), m_loop(loop) {}

// The constructor is private, so each stream lives in a shared_ptr; Stop relies on this when it
// calls weak_from_this.
std::shared_ptr<TSoundStream> TSoundStream::Create(TSoundManager* manager, std::unique_ptr<TStreamSpooler> spooler,
                                                   bool loop, int group, const std::shared_ptr<TSoundData>& soundData) {
  std::shared_ptr<TSoundStream> stream(new TSoundStream(manager, std::move(spooler), loop, group, soundData));
  if (manager) manager->AddStream(stream);
  return stream;
}

// Runs under the lock. It marks the stream stopped, detaches the instance, drops the spooler,
// tells the previous, current and queued sound data through StreamNotify, then stops the device
// buffer.
TSoundStream::~TSoundStream() {
  TStreamLock lock(m_manager);
  m_stopped = true;
  // The instance forgets us before any callback runs, so a callback that stops the instance
  // never reaches a stream that is going.
  std::shared_ptr<TSoundInstance> instance = m_instance.lock();
  if (instance && instance->m_stream == this) instance->m_stream = nullptr;
  m_spooler.reset();
  if (auto previous = m_previous.lock()) previous->StreamNotify(*this);
  if (auto current = m_current.lock()) current->StreamNotify(*this);
  if (auto queued = m_queuedSound.lock()) queued->StreamNotify(*this);
  m_queued.reset();
  if (m_buffer) {
    if (platform::SoundResult result = m_buffer->Stop()) LogDxError(result, kLineDestroyStop);
    m_buffer.reset();
  }
}

void TSoundStream::LogDxError(uint32_t result, int line) { LogSoundDxError(result, kStreamSourceName, line); }

// Without a manager the spooler is destroyed here when the parameter goes out of scope.
void TSoundStream::ReleaseSpooler(std::unique_ptr<TStreamSpooler> spooler) {
  if (!spooler) return;
  // Refills run on the worker, which never drops the last reference to a source.
  if (m_manager) {
    m_manager->Release(std::shared_ptr<TStreamSpooler>(std::move(spooler)));
  }
}

// Example: 22050 Hz, mono, 8 bits, 1 s gives 22050 bytes per second and a wanted 22050.5, which
// truncates to 22050 and rounds up to 22056; m_bufferSeconds is then 22056 / 22050. A zero rate
// gives 0 buffer seconds.
bool TSoundStream::CreateBuffer(int rate, int channels, int bits, float seconds) {
  TStreamLock lock(m_manager);
  if (!m_manager || !m_manager->IsInitialised() || !m_manager->GetDevice()) return false;
  platform::SoundFormat format;
  format.channels = static_cast<uint16_t>(channels);
  format.rate = static_cast<uint32_t>(rate);
  format.bits = static_cast<uint16_t>(bits);
  const uint32_t align = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits / 8);
  const uint32_t bytesPerSecond = static_cast<uint32_t>(rate) * align;
  float wanted = static_cast<float>(bytesPerSecond) * seconds + 0.5f;
  uint64_t n = wanted >= 4294967295.0f ? 0xFFFFFFFFull : static_cast<uint64_t>(std::max(0.0f, wanted));
  // Rounding up to a multiple of 8 makes each half a multiple of 4 bytes.
  uint64_t size = (n + 7) & ~uint64_t{7};
  // A zero size, from zero seconds, rate or channels, becomes kEmptyBufferBytes before the upper
  // clamp.
  if (size == 0) size = kEmptyBufferBytes;
  if (size > kMaxBufferBytes) size = kMaxBufferBytes;
  m_bufferSize = static_cast<uint32_t>(size);
  m_bufferSeconds = bytesPerSecond ? static_cast<float>(m_bufferSize) / static_cast<float>(bytesPerSecond) : 0.0f;

  std::shared_ptr<platform::SoundBuffer> buffer;
  platform::SoundResult result = m_manager->GetDevice()->CreateBuffer(format, m_bufferSize, &buffer);
  if (result != platform::kSoundOk || !buffer) {
    LogDxError(result ? result : platform::kSoundErrGeneric, kLineCreateBuffer);
    return false;
  }
  if ((result = buffer->QueryNotify()) != platform::kSoundOk) {
    LogDxError(result, kLineQueryNotify);
    return false;
  }
  // One notification at the start and one at the midpoint, the two places a half finishes playing.
  if ((result = buffer->SetNotificationPositions({0, m_bufferSize / 2})) != platform::kSoundOk) {
    LogDxError(result, kLineSetNotify);
    return false;
  }
  m_buffer = std::move(buffer);
  // After the source ends, each refill takes a half from this count. The half holding the last
  // data plays while the other half is filled with silence, and the next turn reaches zero and
  // stops the buffer.
  m_bytesLeft = static_cast<int32_t>(m_bufferSize);
  m_sourceEnded = false;
  m_bufferMade = true;
  // Fills the first half at once, so the buffer has data before Play.
  Refill(true);
  return true;
}

bool TSoundStream::Refill(bool initial) {
  TStreamLock lock(m_manager);
  if (m_ended) return false;
  if (!m_bufferMade) {
    bool going = RefillOnClock();
    if (!going) m_ended = true;
    return going;
  }
  uint32_t play = 0;
  uint32_t write = 0;
  if (platform::SoundResult result = m_buffer->GetCurrentPosition(&play, &write)) {
    LogDxError(result, kLinePosition);
    play = write = kNoPosition;
  }
  // Example: buffer 8000, half 4000. Play 100 and write 900 fill the second half, play 4500 and
  // write 5000 fill the first, and play 3000 with write 5000 fill nothing yet.
  const uint32_t half = m_bufferSize / 2;
  uint8_t which = 0;
  if (initial) {
    which = 1;
  } else if (write < half) {
    which = 2;
  } else if (play > half) {
    which = 1;
  } else {
    return true;
  }
  if (which == m_lastHalf) {
    // A paused buffer stands still with both cursors together, often at 0 when it never
    // started: that is a sound waiting to go on, not one that has played out.
    if (m_playOnce && !m_paused && play >= write) {
      m_ended = true;
      return false;
    }
    return true;
  }
  m_lastHalf = which;
  // The count only drops once the source has ended; while something is queued the stream goes on,
  // because the next fill hands over to it.
  if (m_sourceEnded) {
    m_bytesLeft -= static_cast<int32_t>(half);
    if (m_bytesLeft < 1 && !m_queued) {
      if (platform::SoundResult result = m_buffer->Stop()) LogDxError(result, kLineRefillStop);
      ReleaseSpooler(std::move(m_spooler));
      m_ended = true;
      return false;
    }
  }
  uint8_t* data = nullptr;
  uint32_t locked = 0;
  // Only the half chosen above is locked: offset 0 for the first, half for the second.
  if (platform::SoundResult result = m_buffer->Lock(which == 1 ? 0 : half, half, &data, &locked)) {
    LogDxError(result, kLineLock);
    m_ended = true;
    return false;
  }
  uint32_t read = 0;
  bool filled = false;
  if (m_spooler) {
    filled = m_spooler->Read(locked, data, &read, m_loop);
  } else {
    // With no spooler the half is silence and filled stays false, so the source counts as ended.
    std::memset(data, 0, locked);
  }
  m_sourceEnded = !filled;
  // The follow-on takes over mid-half. Example: half 4000 and the old source gives 2500, so the
  // queued spooler, rewound to 0, writes the remaining 1500 into the same half with no gap.
  if (!filled && m_queued) {
    SwitchToQueued();
    if (read < locked) {
      m_spooler->Rewind();
      uint32_t more = 0;
      m_sourceEnded = !m_spooler->Read(locked - read, data + read, &more, m_loop);
    }
  }
  if (platform::SoundResult result = m_buffer->Unlock(data, locked)) LogDxError(result, kLineUnlock);
  return true;
}

// Two ways to judge the end by the clock. A source of unknown length is decoded forward as time
// passes and ends when decoding runs out. A known length ends once the elapsed seconds pass it. A
// queued sound then takes over, and the clock and decoded count restart for it.
bool TSoundStream::RefillOnClock() {
  if (!m_spooler) return false;
  const float seconds = static_cast<float>(m_clock.GetTime()) / 1000.0f;
  TSoundDataSource* source = m_spooler->GetSource();
  bool ended;
  if (source && source->GetByteLength() >= kUnknownPcmBytes) {
    // The length is unknown until the data runs out: decode at the clock's pace and end with it.
    const uint64_t frameBytes = 2u * static_cast<uint64_t>(std::max(1, source->GetChannels()));
    // Example: 2.5 s at 22050 Hz mono gives 2-byte frames and 110250 bytes due, decoded as 65536
    // and then 44714.
    uint64_t due = static_cast<uint64_t>(static_cast<double>(seconds) * source->GetSampleRate()) * frameBytes;
    std::vector<uint8_t> scratch;
    ended = false;
    while (!ended && m_clockBytes < due) {
      uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(due - m_clockBytes, kClockDecodeChunk));
      scratch.resize(step);
      uint32_t read = 0;
      ended = !m_spooler->Read(step, scratch.data(), &read, false);
      m_clockBytes += read;
    }
  } else {
    ended = m_spooler->GetLength() < seconds;
  }
  if (!ended) return true;
  if (!m_queued) return false;
  SwitchToQueued();
  m_clockBytes = 0;
  m_clock.Reset();
  m_clock.Start();
  return true;
}

// The old spooler goes to the manager rather than being destroyed here. The instance's next sound
// becomes its current one, and both the replaced sound and the instance are passed to Release.
// m_previous keeps the outgoing sound data until ClearPreviousSound.
void TSoundStream::SwitchToQueued() {
  ReleaseSpooler(std::move(m_spooler));
  m_spooler = std::move(m_queued);
  m_sourceEnded = false;
  m_previous = m_current;
  if (std::shared_ptr<TSoundInstance> instance = m_instance.lock()) {
    std::shared_ptr<TSound> replaced = std::move(instance->m_sound);
    instance->m_sound = std::move(instance->m_next);
    instance->m_next.reset();
    instance->m_stream = this;
    if (replaced && m_manager) m_manager->Release(std::move(replaced));
    // The instance itself must not go here either.
    if (m_manager) m_manager->Release(std::move(instance));
  }
  m_current = m_queuedSound;
  m_queuedSound.reset();
}

// Play(true) sets play-once and nothing here clears it. A buffer exists only after CreateBuffer,
// which needs a manager, so m_manager is set when it is used. While the manager is inactive the
// stream is marked paused by the system, so a later SetSystemPaused(false) starts it. The clock
// restarts either way and is held when paused.
void TSoundStream::Play(bool once) {
  TStreamLock lock(m_manager);
  if (once) m_playOnce = true;
  if (m_buffer) {
    SetVolume(m_manager->GetGroupVolume(m_group));
    if (m_manager->IsActive()) {
      if (platform::SoundResult result = m_buffer->Play(!m_playOnce)) {
        LogDxError(result, m_playOnce ? kLinePlayOnce : kLinePlayLoop);
      }
    } else {
      m_paused = true;
      m_systemPaused = true;
    }
  }
  m_clock.Reset();
  m_clock.Start();
  if (m_paused) m_clock.Pause();
}

void TSoundStream::Pause(bool pause) {
  TStreamLock lock(m_manager);
  // The flags are kept without a device too, so a clock-timed stream pauses the same way.
  if (!pause) {
    m_paused = false;
    if (m_buffer) {
      if (platform::SoundResult result = m_buffer->Play(!m_playOnce)) {
        LogDxError(result, m_playOnce ? kLinePlayOnce : kLinePlayLoop);
      }
    }
    m_clock.Start();
  } else {
    m_paused = true;
    if (m_buffer) {
      if (platform::SoundResult result = m_buffer->Stop()) LogDxError(result, kLinePauseStop);
    }
    // A pause from the caller clears the system flag, so a system resume leaves a sound the caller
    // paused alone.
    m_systemPaused = false;
    m_clock.Pause();
  }
}

// Only streams not already paused are paused by the system, and only those are resumed. The flag
// is set after Pause(true), because Pause clears it.
void TSoundStream::SetSystemPaused(bool pause) {
  TStreamLock lock(m_manager);
  if (pause) {
    if (!m_paused) {
      Pause(true);
      m_systemPaused = true;
    }
  } else if (m_systemPaused) {
    Pause(false);
    m_systemPaused = false;
  }
}

// A second call does nothing. The queued follow-on is dropped, and RetireStream or RemoveStream is
// called only when the stream is held by a shared_ptr and has a manager.
void TSoundStream::Stop(bool toFinishedList) {
  TStreamLock lock(m_manager);
  if (m_stopped) return;
  m_stopped = true;
  // Taking us off the lists may drop the last reference: stay alive until we return.
  std::shared_ptr<TSoundStream> self = weak_from_this().lock();
  if (m_buffer) {
    if (platform::SoundResult result = m_buffer->Stop()) LogDxError(result, kLineStop);
  }
  m_queued.reset();
  m_queuedSound.reset();
  if (!m_manager || !self) return;
  if (toFinishedList) {
    m_manager->RetireStream(this);
  } else {
    m_manager->RemoveStream(this);
  }
}

// The clamped volume becomes hundredths below full. 0 is kVolumeSilentHundredths, and 0.75 is a
// quarter of kVolumeRangeHundredths below full. A buffer reported lost is restored before the
// volume is set.
void TSoundStream::SetVolume(float volume) {
  TStreamLock lock(m_manager);
  volume = std::clamp(volume, 0.0f, 1.0f);
  if (!m_buffer) return;
  uint32_t status = 0;
  if (platform::SoundResult result = m_buffer->GetStatus(&status)) LogDxError(result, kLineStatus);
  int32_t hundredths =
      volume == 0.0f ? kVolumeSilentHundredths : static_cast<int32_t>(-(1.0f - volume) * kVolumeRangeHundredths);
  if (status == platform::kSoundStatusLost) {
    if (platform::SoundResult result = m_buffer->Restore()) LogDxError(result, kLineRestore);
  }
  if (platform::SoundResult result = m_buffer->SetVolume(hundredths)) LogDxError(result, kLineVolume);
}

// A later call replaces any follow-on queued earlier.
bool TSoundStream::QueueNext(const std::shared_ptr<TSoundData>& soundData, std::unique_ptr<TStreamSpooler> spooler) {
  TStreamLock lock(m_manager);
  // A stream that has played out, ended or been stopped has nothing left to follow.
  if (m_stopped || m_ended || (m_bufferMade && m_sourceEnded && m_bytesLeft < 1)) return false;
  m_queuedSound = soundData;
  m_queued = std::move(spooler);
  return true;
}

void TSoundStream::SetInstance(const std::shared_ptr<TSoundInstance>& instance) {
  TStreamLock lock(m_manager);
  m_instance = instance;
}

// The target is cleared whether or not it matched.
bool TSoundStream::ClearPreviousSound(const TSoundData* data) {
  TStreamLock lock(m_manager);
  bool was = !m_previous.expired() && m_previous.lock().get() == data;
  m_previous.reset();
  return was;
}
