// The audio device the sound manager talks to: a primary format, secondary PCM buffers that
// play once or loop, their positions, status, volume and notification positions, and a mixer
// that sums them into the output. Two outputs sit behind it: SDL audio for the program and a
// memory device that mixes only when a test advances it and keeps what it mixed.
// Every call answers a result code; failures use the codes the sound code logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

using SoundResult = uint32_t;

constexpr SoundResult kSoundOk = 0;
constexpr SoundResult kSoundErrInvalidParam = 0x80070057;
constexpr SoundResult kSoundErrOutOfMemory = 0x8007000E;
constexpr SoundResult kSoundErrNoDriver = 0x88780078;
constexpr SoundResult kSoundErrBufferLost = 0x88780096;
constexpr SoundResult kSoundErrGeneric = 0x80004005;

// The output every device mixes into.
constexpr int kSoundOutputRate = 44100;
constexpr int kSoundOutputChannels = 2;
// Secondary buffers outside these bounds are refused.
constexpr uint32_t kSoundMinRate = 100;
constexpr uint32_t kSoundMaxRate = 200000;
// How far the write position runs ahead of the play position.
constexpr uint32_t kSoundWriteMarginMs = 10;
// Volumes are hundredths of a decibel, 0 full, this one silent.
constexpr int32_t kSoundVolumeSilent = -10000;
// Storage of released buffers kept for the next buffer of the same size: every sound plays in a
// new buffer, and fresh memory costs page faults on each play.
constexpr size_t kSoundSpareBuffers = 8;
constexpr size_t kSoundSpareBytes = 4u * 1024u * 1024u;

// Status bits.
constexpr uint32_t kSoundStatusPlaying = 1;
constexpr uint32_t kSoundStatusLost = 2;
constexpr uint32_t kSoundStatusLooping = 4;

constexpr uint32_t kSoundNotifyStop = 0xFFFFFFFF;

struct SoundFormat {
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint16_t blockAlign() const { return static_cast<uint16_t>(channels * bits / 8); }
};

// Each device call a test can make fail with a chosen code.
enum class SoundCall : int {
  Create,
  GetCaps,
  SetCooperativeLevel,
  CreatePrimary,
  SetFormat,
  CreateBuffer,
  QueryNotify,
  SetNotificationPositions,
  GetCurrentPosition,
  Lock,
  Unlock,
  Play,
  Stop,
  GetStatus,
  Restore,
  SetVolume,
  Count
};

class SoundDevice;

class SoundBuffer {
 public:
  virtual ~SoundBuffer();
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  // Hands out [offset, offset + bytes) holding the buffer's bytes. A buffer that is not playing
  // is written in place (the mixer skips it until Unlock); a playing one gets staging memory
  // that Unlock copies in under the device lock, so the mixer never reads a half being written.
  SoundResult Lock(uint32_t offset, uint32_t bytes, uint8_t** data, uint32_t* size);
  SoundResult Unlock(uint8_t* data, uint32_t size);
  SoundResult Play(bool loop);
  // Keeps the position, so a later Play resumes.
  SoundResult Stop();
  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write);
  SoundResult GetStatus(uint32_t* status);
  SoundResult SetVolume(int32_t hundredths);
  SoundResult Restore();
  SoundResult QueryNotify();
  SoundResult SetNotificationPositions(const std::vector<uint32_t>& offsets);

  // Marks the buffer lost (its memory gone until Restore), as a device does behind our back.
  void MarkLost();
  uint32_t GetSize() const { return m_size; }
  int32_t GetVolume() const;
  // Every volume set so far, oldest first.
  std::vector<int32_t> GetVolumeHistory() const;

 private:
  friend class SoundDevice;
  SoundBuffer(std::shared_ptr<SoundDevice> device, const SoundFormat& format, uint32_t size);
  // Under the device lock: adds this buffer into the output frames.
  void MixInto(int32_t* out, int frames);
  void MixAtOutputRate(int32_t* out, int frames, uint32_t total, float gain);

  // Buffers keep their device alive: one may outlive the manager's reference.
  std::shared_ptr<SoundDevice> m_device;
  SoundFormat m_format;
  uint32_t m_size;
  std::vector<uint8_t> m_data;
  std::vector<uint8_t> m_staging;
  uint32_t m_lockOffset = 0;
  uint32_t m_lockBytes = 0;
  bool m_locked = false;
  bool m_lockedInPlace = false;
  double m_position = 0.0;  // in sample frames
  bool m_playing = false;
  bool m_looping = false;
  bool m_lost = false;
  int32_t m_volume = 0;
  std::vector<int32_t> m_volumeHistory;
  std::vector<uint32_t> m_notify;
};

class SoundDevice : public std::enable_shared_from_this<SoundDevice> {
 public:
  virtual ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  SoundResult GetCaps();
  SoundResult SetCooperativeLevel(int level);
  SoundResult CreatePrimaryBuffer();
  SoundResult SetPrimaryFormat(const SoundFormat& format);
  // 16-bit PCM, 1 or 2 channels, kSoundMinRate..kSoundMaxRate; anything else is refused.
  SoundResult CreateBuffer(const SoundFormat& format, uint32_t size, std::shared_ptr<SoundBuffer>* buffer);

  // Makes the next calls of that kind fail with the code; `times` -1 fails them all from now on.
  void InjectFailure(SoundCall call, SoundResult code, int times = 1);
  void ClearFailures();
  // The code to answer for this call (kSoundOk when none is injected); used by the buffers too.
  SoundResult TakeFailure(SoundCall call);

  // Mixes `frames` output frames (interleaved stereo) of every playing buffer.
  void Mix(int16_t* out, int frames);
  int GetBufferCount() const;

 protected:
  SoundDevice() = default;

 private:
  friend class SoundBuffer;
  // Takes the buffer off the mix and keeps its storage for a later buffer of the same size.
  void Detach(SoundBuffer* buffer, std::vector<uint8_t> data, std::vector<uint8_t> staging);
  // Zeroed storage of `size` bytes, spare when there is one; the staging memory that came with it.
  void TakeStorage(uint32_t size, std::vector<uint8_t>* data, std::vector<uint8_t>* staging);

  mutable std::mutex m_mutex;
  std::vector<SoundBuffer*> m_buffers;
  struct Spare {
    std::vector<uint8_t> data;
    std::vector<uint8_t> staging;
  };
  std::vector<Spare> m_spares;
  std::vector<int32_t> m_accumulator;
  SoundFormat m_primary;
  struct Failure {
    SoundResult code = kSoundOk;
    int times = 0;
  };
  Failure m_failures[static_cast<int>(SoundCall::Count)];
};

// Plays through SDL audio; its callback takes only the device's own lock.
class SdlSoundDevice final : public SoundDevice {
 public:
  ~SdlSoundDevice() override;
  // Null (with the reason in `result`) when SDL has no audio output.
  static std::unique_ptr<SdlSoundDevice> Open(SoundResult* result);

 private:
  SdlSoundDevice() = default;
  static void Callback(void* self, uint8_t* stream, int bytes);
  uint32_t m_id = 0;
  bool m_ownsSubsystem = false;
};

// Mixes only when told to and keeps every mixed frame, for tests.
class MemorySoundDevice final : public SoundDevice {
 public:
  MemorySoundDevice() = default;
  // Mixes the next `ms` milliseconds (rounded to whole frames over the running total).
  void Advance(uint32_t ms);
  void AdvanceFrames(int frames);
  // Interleaved stereo samples mixed so far.
  const std::vector<int16_t>& GetCapture() const { return m_capture; }
  void ClearCapture() { m_capture.clear(); }

 private:
  std::vector<int16_t> m_capture;
  uint64_t m_mixedMs = 0;
  uint64_t m_mixedFrames = 0;
};

// What the sound manager calls to make its device: by default the SDL output; a test installs
// a maker that hands out its memory device. The maker returns the result code.
using SoundDeviceMaker = std::function<SoundResult(std::shared_ptr<SoundDevice>* device)>;
SoundResult CreateSoundDevice(std::shared_ptr<SoundDevice>* device);
void SetSoundDeviceMaker(SoundDeviceMaker maker);

}  // namespace platform
