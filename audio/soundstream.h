// One playing sound: a device buffer of about two seconds refilled in halves from a spooler,
// with room for one queued follow-on sound that takes over without a gap. Without a device the
// stream runs on its own clock.
#pragma once

#include "audio/datasource.h"
#include "core/clock.h"

#include <cstdint>
#include <memory>

namespace platform {
class SoundBuffer;
}

class TSoundManager;
class TSoundData;
class TSoundInstance;

// Reads a source as 16-bit PCM from a byte position of its own.
class TStreamSpooler {
 public:
  explicit TStreamSpooler(TSoundDataSourcePtr source);
  virtual ~TStreamSpooler() = default;

  // Fills `buffer` (zeros past what the source gives); true when the request was filled before
  // the source ended, or while looping.
  virtual bool Read(uint32_t size, uint8_t* buffer, uint32_t* bytesRead, bool loop);
  // Only whole sample frames.
  virtual void Seek(float seconds);
  virtual float GetLength();
  virtual void Rewind() { m_position = 0; }

  uint32_t GetPosition() const { return m_position; }
  TSoundDataSource* GetSource() const { return m_source.get(); }

 private:
  // The reading loop; leaves the bytes past `bytesRead` as they were.
  bool ReadFrom(uint32_t size, uint8_t* buffer, uint32_t* bytesRead, bool loop);

  TSoundDataSourcePtr m_source;
  uint32_t m_position = 0;
};

class TSoundStream : public std::enable_shared_from_this<TSoundStream> {
 public:
  // Makes the stream and appends it to the manager's active list.
  static std::shared_ptr<TSoundStream> Create(TSoundManager* manager, std::unique_ptr<TStreamSpooler> spooler,
                                              bool loop, int group, const std::shared_ptr<TSoundData>& soundData);
  virtual ~TSoundStream();
  TSoundStream(const TSoundStream&) = delete;
  TSoundStream& operator=(const TSoundStream&) = delete;

  bool CreateBuffer(int rate, int channels, int bits, float seconds);
  // False once the stream has ended.
  bool Refill(bool initial);
  void Play(bool once);
  void Pause(bool pause);
  void SetSystemPaused(bool pause);
  void Stop(bool toFinishedList);
  void SetVolume(float volume);
  bool QueueNext(const std::shared_ptr<TSoundData>& soundData, std::unique_ptr<TStreamSpooler> spooler);
  void SetInstance(const std::shared_ptr<TSoundInstance>& instance);

  // The sound a follow-on took over from, until it has been notified.
  std::shared_ptr<TSoundData> GetPreviousSound() const { return m_previous.lock(); }
  // Clears the previous-sound target; answers whether it was `data`.
  bool ClearPreviousSound(const TSoundData* data);

  int GetGroup() const { return m_group; }
  bool IsPaused() const { return m_paused; }
  bool IsSystemPaused() const { return m_systemPaused; }
  bool IsStopped() const { return m_stopped; }
  bool HasEnded() const { return m_ended; }
  bool HasBuffer() const { return m_bufferMade; }
  bool IsPlayOnce() const { return m_playOnce; }
  uint32_t GetBufferSize() const { return m_bufferSize; }
  float GetBufferSeconds() const { return m_bufferSeconds; }
  std::shared_ptr<TSoundData> GetSoundData() const { return m_current.lock(); }
  std::shared_ptr<TSoundInstance> GetInstance() const { return m_instance.lock(); }
  platform::SoundBuffer* GetBuffer() const { return m_buffer.get(); }
  TStreamSpooler* GetSpooler() const { return m_spooler.get(); }
  // 0 none yet, 1 the first half, 2 the second.
  uint8_t GetLastHalf() const { return m_lastHalf; }

 private:
  TSoundStream(TSoundManager* manager, std::unique_ptr<TStreamSpooler> spooler, bool loop, int group,
               const std::shared_ptr<TSoundData>& soundData);
  bool RefillOnClock();
  void SwitchToQueued();
  void ReleaseSpooler(std::unique_ptr<TStreamSpooler> spooler);
  void LogDxError(uint32_t result, int line);

  TSoundManager* m_manager;
  std::unique_ptr<TStreamSpooler> m_spooler;
  std::unique_ptr<TStreamSpooler> m_queued;
  std::weak_ptr<TSoundData> m_current;
  std::weak_ptr<TSoundData> m_queuedSound;
  std::weak_ptr<TSoundData> m_previous;
  std::shared_ptr<platform::SoundBuffer> m_buffer;
  std::weak_ptr<TSoundInstance> m_instance;
  bool m_sourceEnded = true;
  bool m_playOnce = false;
  uint32_t m_bufferSize = 0;
  float m_bufferSeconds = 0.0f;
  int32_t m_bytesLeft = 0;
  int32_t m_group = 0;
  bool m_loop = false;
  bool m_paused = false;
  bool m_systemPaused = false;
  bool m_stopped = false;
  // Set when a refill reported the end: nothing may be queued any more.
  bool m_ended = false;
  bool m_bufferMade = false;
  TClock m_clock;
  uint8_t m_lastHalf = 0;
  // Bytes of an unknown-length source already decoded on the clock (no device).
  uint64_t m_clockBytes = 0;
};
