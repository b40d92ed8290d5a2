/*
 * Mixes 16-bit little-endian PCM buffers into one stereo output. Each SoundBuffer holds a
 * shared_ptr to its device, and the device keeps raw pointers to its live buffers. Both sides take
 * the device's single mutex. Mix sums every playing buffer into 32-bit accumulators, stepping
 * through each source at its own rate with linear interpolation, then clamps the sums to 16 bits.
 * A destroyed buffer hands its storage back through Detach, and TakeStorage may reuse it for the
 * next buffer of that size. Public calls first ask TakeFailure for an injected code, which is how
 * tests make them fail.
 */
#include "platform/sounddevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// A function-local static is built on first use, so SetSoundDeviceMaker works even when it is
// called during another file's static initialization.
SoundDeviceMaker& Maker() {
  static SoundDeviceMaker maker;
  return maker;
}

// Index counts samples, not bytes. Bytes 0x34, 0x12 give 0x1234; bytes 0xFF, 0xFF give 0xFFFF,
// which the int16_t cast reads as -1.
int16_t Sample(const uint8_t* data, uint32_t index) {
  return static_cast<int16_t>(static_cast<uint16_t>(data[index * 2] | (data[index * 2 + 1] << 8)));
}

// Rounds to the nearest integer, ties to even, as lrint does in the default rounding mode, but
// without its library call: adding 1.5 * 2^23 leaves no fraction bits, so the float adder rounds.
// Exact for |x| < 2^22; mixed samples stay within 32768.
int32_t RoundSample(float x) {
  // Example: 2.5 + bias lands halfway between two representable floats, rounds to the even one and
  // gives 2; 3.5 gives 4.
  constexpr float kRoundingBias = 12582912.0f;
  return static_cast<int32_t>((x + kRoundingBias) - kRoundingBias);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Buffers

SoundBuffer::SoundBuffer(std::shared_ptr<SoundDevice> device, const SoundFormat& format, uint32_t size)
    : m_device(std::move(device)), m_format(format), m_size(size) {
  // m_device is declared before the storage fields, so it is already set when this runs.
  m_device->TakeStorage(size, &m_data, &m_staging);
}

// Detach takes the buffer out of the device's mix list, and the storage may be kept as a spare.
SoundBuffer::~SoundBuffer() { m_device->Detach(this, std::move(m_data), std::move(m_staging)); }

SoundResult SoundBuffer::Lock(uint32_t offset, uint32_t bytes, uint8_t** data, uint32_t* size) {
  // TakeFailure locks the same non-recursive m_mutex, so every call checks for an injected failure
  // before taking the lock.
  if (SoundResult failure = m_device->TakeFailure(SoundCall::Lock)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  if (m_lost) return kSoundErrBufferLost;
  // Only one lock may be open at a time. Comparing against m_size - offset avoids overflow in
  // offset + bytes: with size 100 and offset 90, bytes 20 fails because 20 > 10.
  if (m_locked || offset >= m_size || bytes == 0 || bytes > m_size - offset) return kSoundErrInvalidParam;
  m_lockOffset = offset;
  m_lockBytes = bytes;
  m_locked = true;
  // In-place or staged is fixed here; Play after an in-place Lock still leaves the bytes unmixed
  // until Unlock.
  m_lockedInPlace = !m_playing;
  if (m_lockedInPlace) {
    *data = m_data.data() + offset;
  } else {
    // Staging only grows and is kept between locks.
    if (m_staging.size() < bytes) m_staging.resize(bytes);
    std::memcpy(m_staging.data(), m_data.data() + offset, bytes);
    *data = m_staging.data();
  }
  *size = bytes;
  return kSoundOk;
}

SoundResult SoundBuffer::Unlock(uint8_t* data, uint32_t size) {
  // An injected Unlock failure still ends the lock, so later Locks are not refused; bytes written
  // to staging are not copied in.
  if (SoundResult failure = m_device->TakeFailure(SoundCall::Unlock)) {
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_locked = false;
    m_lockedInPlace = false;
    return failure;
  }
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  // The caller may unlock fewer bytes than it locked; only the first `size` bytes are copied back.
  if (!m_locked || size > m_lockBytes) return kSoundErrInvalidParam;
  if (m_lockedInPlace) {
    // The pointer must be exactly the one Lock handed out.
    if (data != m_data.data() + m_lockOffset) return kSoundErrInvalidParam;
  } else {
    if (data != m_staging.data()) return kSoundErrInvalidParam;
    std::memcpy(m_data.data() + m_lockOffset, m_staging.data(), size);
  }
  m_locked = false;
  m_lockedInPlace = false;
  return kSoundOk;
}

SoundResult SoundBuffer::Play(bool loop) {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::Play)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  if (m_lost) return kSoundErrBufferLost;
  // Play does not reset m_position, so playback resumes from wherever the cursor rests.
  m_playing = true;
  m_looping = loop;
  return kSoundOk;
}

SoundResult SoundBuffer::Stop() {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::Stop)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  m_playing = false;
  return kSoundOk;
}

SoundResult SoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::GetCurrentPosition)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  uint32_t align = m_format.blockAlign();
  // The cast drops the fraction. With stereo 16-bit (align 4), position 10.7 gives 40 bytes.
  uint32_t playBytes = static_cast<uint32_t>(m_position) * align;
  // A looping cursor can sit at or past the end between mixes; it is reported as the start.
  if (playBytes >= m_size) playBytes = 0;
  // Margin example: 44100 Hz stereo gives 441 frames × 4 = 1764 bytes; 22050 Hz mono gives 220 × 2
  // = 440 bytes.
  uint32_t margin = (m_format.rate * kSoundWriteMarginMs / 1000) * align;
  uint32_t writeBytes;
  if (m_looping) {
    writeBytes = (playBytes + margin) % m_size;
  } else if (!m_playing && playBytes == 0) {
    // A one-shot buffer that ran to its end, or never played: nothing is ahead of the cursor.
    writeBytes = playBytes;
  } else {
    // A one-shot write cursor never passes the buffer's end.
    writeBytes = std::min(playBytes + margin, m_size);
  }
  *play = playBytes;
  *write = writeBytes;
  return kSoundOk;
}

SoundResult SoundBuffer::GetStatus(uint32_t* status) {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::GetStatus)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  uint32_t bits = 0;
  // Lost outranks playing; MarkLost also clears m_playing.
  if (m_lost) {
    bits = kSoundStatusLost;
  } else if (m_playing) {
    bits = kSoundStatusPlaying | (m_looping ? kSoundStatusLooping : 0);
  }
  *status = bits;
  return kSoundOk;
}

SoundResult SoundBuffer::SetVolume(int32_t hundredths) {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::SetVolume)) return failure;
  // The range is checked before the lock. Every accepted value is appended to the history, repeats
  // included.
  if (hundredths > 0 || hundredths < kSoundVolumeSilent) return kSoundErrInvalidParam;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  m_volume = hundredths;
  m_volumeHistory.push_back(hundredths);
  return kSoundOk;
}

SoundResult SoundBuffer::Restore() {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::Restore)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  // Only the flag is cleared: the data MarkLost zeroed stays silent, and playback does not
  // restart.
  m_lost = false;
  return kSoundOk;
}

SoundResult SoundBuffer::QueryNotify() { return m_device->TakeFailure(SoundCall::QueryNotify); }

SoundResult SoundBuffer::SetNotificationPositions(const std::vector<uint32_t>& offsets) {
  if (SoundResult failure = m_device->TakeFailure(SoundCall::SetNotificationPositions)) return failure;
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  for (uint32_t offset : offsets) {
    // All offsets are checked before any is stored, so a bad list leaves the previous positions in
    // place; kSoundNotifyStop is accepted at any size.
    if (offset != kSoundNotifyStop && offset >= m_size) return kSoundErrInvalidParam;
  }
  m_notify = offsets;
  return kSoundOk;
}

void SoundBuffer::MarkLost() {
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  m_lost = true;
  m_playing = false;
  // Zeroing makes a restored buffer silent until it is rewritten.
  std::fill(m_data.begin(), m_data.end(), 0);
}

int32_t SoundBuffer::GetVolume() const {
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  return m_volume;
}

std::vector<int32_t> SoundBuffer::GetVolumeHistory() const {
  std::lock_guard<std::mutex> lock(m_device->m_mutex);
  return m_volumeHistory;
}

void SoundBuffer::MixInto(int32_t* out, int frames) {
  // Bytes written in place are the writer's until Unlock.
  if (!m_playing || m_lost || m_lockedInPlace) return;
  const uint32_t channels = m_format.channels;
  // CreateBuffer accepts only sizes that are a multiple of a nonzero blockAlign, so this division
  // leaves no partial frame.
  const uint32_t total = m_size / m_format.blockAlign();
  if (total == 0) return;
  // Source frames per output frame: a 22050 Hz buffer advances 0.5 per output frame.
  const double step = static_cast<double>(m_format.rate) / kSoundOutputRate;
  // Hundredths of a decibel over 2000 give the power of ten: -600 gives 10^-0.3 ≈ 0.501. At silent
  // or below, the gain is exactly zero.
  const float gain = m_volume <= kSoundVolumeSilent ? 0.0f : std::pow(10.0f, m_volume / 2000.0f);
  const uint8_t* data = m_data.data();
  // The fast path takes no fraction, so it needs both the output rate and a whole-frame cursor.
  if (m_format.rate == static_cast<uint32_t>(kSoundOutputRate) && m_position == std::floor(m_position)) {
    MixAtOutputRate(out, frames, total, gain);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    uint32_t index = static_cast<uint32_t>(m_position);
    if (index >= total) {
      if (!m_looping) {
        // A one-shot buffer stops at its end; the cursor rests at the start.
        m_playing = false;
        m_position = 0.0;
        return;
      }
      // Subtracting keeps the fraction: position 100.5 in a 100-frame buffer becomes 0.5.
      m_position -= total;
      index = static_cast<uint32_t>(m_position);
    }
    float frac = static_cast<float>(m_position - index);
    uint32_t next = index + 1;
    bool haveNext = true;
    // The last frame interpolates toward frame 0 when looping, and toward silence otherwise.
    if (next >= total) {
      next = 0;
      haveNext = m_looping;
    }
    // The output is always two channels; a mono source feeds its one sample to both.
    for (uint32_t c = 0; c < 2; ++c) {
      uint32_t ch = channels == 1 ? 0 : c;
      float a = Sample(data, index * channels + ch);
      float b = haveNext ? Sample(data, next * channels + ch) : 0.0f;
      // Example: a = 1000, b = 2000, frac 0.25, gain 1 gives 1250.
      out[i * 2 + c] += RoundSample((a + (b - a) * frac) * gain);
    }
    m_position += step;
  }
}

// At the output rate every output frame lands on a source frame, so nothing is interpolated: the
// same sums as the general loop, without its per-sample arithmetic.
void SoundBuffer::MixAtOutputRate(int32_t* out, int frames, uint32_t total, float gain) {
  const uint32_t channels = m_format.channels;
  const uint8_t* data = m_data.data();
  uint32_t index = static_cast<uint32_t>(m_position);
  int i = 0;
  while (i < frames) {
    if (index >= total) {
      if (!m_looping) {
        m_playing = false;
        m_position = 0.0;
        return;
      }
      index -= total;
    }
    // A run goes to the buffer's end or the output's end, whichever comes first. With total 1000,
    // index 900 and 256 frames left, the run is 100 frames and the loop wraps.
    const int run = static_cast<int>(std::min<uint32_t>(total - index, static_cast<uint32_t>(frames - i)));
    const uint8_t* from = data + static_cast<size_t>(index) * channels * 2;
    int32_t* to = out + static_cast<size_t>(i) * 2;
    // At unity gain the rounding is skipped: RoundSample of a whole sample gives it back
    // unchanged.
    if (gain == 1.0f) {
      for (int f = 0; f < run; ++f) {
        to[f * 2] += Sample(from, f * channels);
        // channels - 1 is the right channel for stereo and the same sample again for mono.
        to[f * 2 + 1] += Sample(from, f * channels + channels - 1);
      }
    } else {
      for (int f = 0; f < run; ++f) {
        to[f * 2] += RoundSample(static_cast<float>(Sample(from, f * channels)) * gain);
        to[f * 2 + 1] += RoundSample(static_cast<float>(Sample(from, f * channels + channels - 1)) * gain);
      }
    }
    i += run;
    index += static_cast<uint32_t>(run);
  }
  // The cursor may be stored equal to total; the next mix wraps it or ends the one-shot.
  m_position = static_cast<double>(index);
}

// ---------------------------------------------------------------------------------------------
// Devices

SoundDevice::~SoundDevice() = default;

SoundResult SoundDevice::TakeFailure(SoundCall call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Failure& failure = m_failures[static_cast<int>(call)];
  // Times 0 means no failure. A positive count fails that many calls (2 fails two, then succeeds).
  // A negative count is never decremented, so the call fails every time.
  if (failure.times == 0) return kSoundOk;
  if (failure.times > 0) --failure.times;
  return failure.code;
}

void SoundDevice::InjectFailure(SoundCall call, SoundResult code, int times) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures[static_cast<int>(call)] = Failure{code, times};
}

void SoundDevice::ClearFailures() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Failure& failure : m_failures) failure = Failure{};
}

SoundResult SoundDevice::GetCaps() { return TakeFailure(SoundCall::GetCaps); }

SoundResult SoundDevice::SetCooperativeLevel(int) { return TakeFailure(SoundCall::SetCooperativeLevel); }

SoundResult SoundDevice::CreatePrimaryBuffer() { return TakeFailure(SoundCall::CreatePrimary); }

SoundResult SoundDevice::SetPrimaryFormat(const SoundFormat& format) {
  if (SoundResult failure = TakeFailure(SoundCall::SetFormat)) return failure;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_primary = format;
  return kSoundOk;
}

SoundResult SoundDevice::CreateBuffer(const SoundFormat& format, uint32_t size, std::shared_ptr<SoundBuffer>* buffer) {
  // The output is cleared first, so every failure leaves it null.
  buffer->reset();
  if (SoundResult failure = TakeFailure(SoundCall::CreateBuffer)) return failure;
  // blockAlign is then 2 or 4; a 6-byte stereo buffer fails the size check.
  if (format.bits != 16 || (format.channels != 1 && format.channels != 2) || format.rate < kSoundMinRate ||
      format.rate > kSoundMaxRate || size == 0 || size % format.blockAlign() != 0) {
    return kSoundErrInvalidParam;
  }
  // The constructor is private, hence new rather than make_shared. shared_from_this needs this
  // device to be owned by a shared_ptr.
  std::shared_ptr<SoundBuffer> made(new SoundBuffer(shared_from_this(), format, size));
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only a raw pointer is kept; the buffer's destructor removes it through Detach.
  m_buffers.push_back(made.get());
  *buffer = std::move(made);
  return kSoundOk;
}

void SoundDevice::Detach(SoundBuffer* buffer, std::vector<uint8_t> data, std::vector<uint8_t> staging) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffers.erase(std::remove(m_buffers.begin(), m_buffers.end(), buffer), m_buffers.end());
  // Staging is counted by capacity, since a Lock may have grown it past its size.
  const size_t bytes = data.size() + staging.capacity();
  // Storage bigger than the whole spare budget is simply freed.
  if (bytes > kSoundSpareBytes) return;
  size_t kept = 0;
  for (const Spare& spare : m_spares) kept += spare.data.size() + spare.staging.capacity();
  // The oldest spares go first: sizes played recently are the likely next ones.
  while (!m_spares.empty() && (m_spares.size() >= kSoundSpareBuffers || kept + bytes > kSoundSpareBytes)) {
    kept -= m_spares.front().data.size() + m_spares.front().staging.capacity();
    m_spares.erase(m_spares.begin());
  }
  m_spares.push_back(Spare{std::move(data), std::move(staging)});
}

void SoundDevice::TakeStorage(uint32_t size, std::vector<uint8_t>* data, std::vector<uint8_t>* staging) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The scan runs newest to oldest, so the most recently released storage of that exact data
    // size is reused; its staging comes with it at whatever capacity.
    for (size_t i = m_spares.size(); i-- > 0;) {
      if (m_spares[i].data.size() != size) continue;
      *data = std::move(m_spares[i].data);
      *staging = std::move(m_spares[i].staging);
      m_spares.erase(m_spares.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // A new buffer is silent until written; spare storage still holds the last sound.
  if (data->size() == size) {
    std::memset(data->data(), 0, size);
  } else {
    // No spare matched, so data is still empty and gets fresh zeroed storage.
    data->assign(size, 0);
  }
}

int SoundDevice::GetBufferCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_buffers.size());
}

void SoundDevice::Mix(int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // 32-bit sums let several full-scale buffers add up without wrapping before the clamp; the
  // vector is reused between calls.
  m_accumulator.assign(static_cast<size_t>(frames) * 2, 0);
  for (SoundBuffer* buffer : m_buffers) buffer->MixInto(m_accumulator.data(), frames);
  for (size_t i = 0; i < m_accumulator.size(); ++i) {
    // A sum of 40000 becomes 32767.
    out[i] = static_cast<int16_t>(std::clamp(m_accumulator[i], -32768, 32767));
  }
}

void MemorySoundDevice::Advance(uint32_t ms) {
  m_mixedMs += ms;
  // The target comes from the running milliseconds, so fractions do not drift. Ten 1 ms calls give
  // 441 frames, where rounding each call on its own would give 440.
  uint64_t target = m_mixedMs * kSoundOutputRate / 1000;
  AdvanceFrames(static_cast<int>(target - m_mixedFrames));
}

void MemorySoundDevice::AdvanceFrames(int frames) {
  // Zero when the milliseconds added no whole frame.
  if (frames <= 0) return;
  size_t start = m_capture.size();
  // The capture grows before Mix takes its pointer, so the pointer is not invalidated.
  m_capture.resize(start + static_cast<size_t>(frames) * 2);
  Mix(m_capture.data() + start, frames);
  m_mixedFrames += static_cast<uint64_t>(frames);
}

SdlSoundDevice::~SdlSoundDevice() {
  if (m_id != 0) SDL_CloseAudioDevice(m_id);
  // This balances the SDL_InitSubSystem call in Open.
  if (m_ownsSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlSoundDevice::Callback(void* self, uint8_t* stream, int bytes) {
  // Each stereo 16-bit frame is 4 bytes. With no allowed changes, SDL delivers the requested
  // format.
  static_cast<SdlSoundDevice*>(self)->Mix(reinterpret_cast<int16_t*>(stream), bytes / 4);
}

std::unique_ptr<SdlSoundDevice> SdlSoundDevice::Open(SoundResult* result) {
  // Counted by SDL: the device takes its own reference to the audio part and gives it back.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *result = kSoundErrNoDriver;
    return nullptr;
  }
  std::unique_ptr<SdlSoundDevice> device(new SdlSoundDevice());
  // This is set before opening, so destroying the device on a failed open still quits the
  // subsystem.
  device->m_ownsSubsystem = true;
  SDL_AudioSpec want{};
  want.freq = kSoundOutputRate;
  want.format = AUDIO_S16LSB;
  want.channels = kSoundOutputChannels;
  want.samples = 1024;
  want.callback = &SdlSoundDevice::Callback;
  // The callback receives this raw pointer and runs on SDL's audio thread.
  want.userdata = device.get();
  SDL_AudioSpec have{};
  device->m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->m_id == 0) {
    *result = kSoundErrNoDriver;
    return nullptr;
  }
  // Unpausing starts the callbacks.
  SDL_PauseAudioDevice(device->m_id, 0);
  *result = kSoundOk;
  return device;
}

SoundResult CreateSoundDevice(std::shared_ptr<SoundDevice>* device) {
  device->reset();
  // An installed maker takes precedence; an empty std::function tests false and falls back to SDL.
  if (Maker()) {
    SoundResult result = Maker()(device);
    if (result == kSoundOk && *device) {
      // An injected Create failure is checked only on a device the maker made successfully, and
      // that device is then dropped.
      if (SoundResult failure = (*device)->TakeFailure(SoundCall::Create)) {
        device->reset();
        return failure;
      }
    }
    return result;
  }
  SoundResult result = kSoundOk;
  std::unique_ptr<SdlSoundDevice> sdl = SdlSoundDevice::Open(&result);
  // Converting to shared_ptr here is what lets CreateBuffer call shared_from_this.
  if (sdl) *device = std::shared_ptr<SoundDevice>(std::move(sdl));
  return result;
}

// Installing an empty function returns to SDL.
void SetSoundDeviceMaker(SoundDeviceMaker maker) { Maker() = std::move(maker); }

}  // namespace platform
