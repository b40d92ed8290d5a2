// The sound manager: the audio device, the playing streams, the volume groups and the worker
// thread that keeps every stream's buffer filled. Completions come back to the main thread in
// DispatchNotifications.
#pragma once

#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
class SoundDevice;
}

class TSoundManager;
class TSoundStream;

// What the manager shares with its worker thread.
struct SoundManagerState {
  std::shared_ptr<platform::SoundDevice> device;
  bool primary = false;
  std::list<std::shared_ptr<TSoundStream>> active;
  std::map<int32_t, float> groups;
  float masterVolume = 1.0f;
  std::thread worker;
  std::atomic<bool> stop{false};
  std::mutex wakeMutex;
  std::condition_variable wake;
  std::list<std::shared_ptr<TSoundStream>> finished;
  // "TSoundManagerMutex": recursive, because stream operations and source reads take it again.
  std::recursive_mutex mutex;
  // What a refill let go on the worker; the main thread drops it.
  std::vector<std::shared_ptr<void>> released;
  TSoundManager* manager = nullptr;
  // Passes the worker has made, for tests that step it in lockstep.
  std::atomic<uint64_t> workerPasses{0};
  bool kicked = false;  // under wakeMutex
};

class TSoundManager {
 public:
  TSoundManager();
  virtual ~TSoundManager();
  TSoundManager(const TSoundManager&) = delete;
  TSoundManager& operator=(const TSoundManager&) = delete;

  // The process's manager (the one most recently made and still alive), or null.
  static TSoundManager* Instance();

  // Starts the worker and opens the audio device on the main window.
  bool Init();
  // Tests sweep the streams themselves (UpdateStreams) instead of running the worker.
  bool InitWithoutWorker();
  bool IsInitialised() const { return m_initialised.load(); }
  bool IsShuttingDown() const { return m_shuttingDown.load(); }
  bool IsActive() const { return m_active.load(); }

  // The main-thread step, on every idle pass of the event pump.
  void DispatchNotifications();
  // False pauses every stream, true resumes them and applies the volumes again.
  void SetActive(bool active);

  // Group -1 is the master volume; a group never set answers the master volume.
  float GetGroupVolume(int group);
  void SetMasterVolume(float volume);
  void SetGroupVolume(int group, float volume);
  // Group -1: every stream.
  void StopAll(int group);
  void PauseAll(bool pause, int group);

  void AddStream(const std::shared_ptr<TSoundStream>& stream);
  // The caller holds the lock.
  void RetireStream(TSoundStream* stream);
  void RemoveStream(TSoundStream* stream);

  void Lock();
  void Unlock();

  void ApplyVolume(TSoundStream& stream);
  void ReapplyVolumes();
  // The refill sweep; the worker passes true.
  void UpdateStreams(bool retire);

  // Keeps something a refill let go until the main thread's next step.
  void Release(std::shared_ptr<void> object);

  platform::SoundDevice* GetDevice();
  // Wakes the worker at once; a test steps it with GetWorkerPasses.
  void WakeWorker();
  uint64_t GetWorkerPasses() const { return m_state->workerPasses.load(); }
  int GetStreamCount();
  int GetFinishedCount();

 private:
  bool Start(bool worker);
  bool OpenDevice();
  static void WorkerMain(SoundManagerState* state);
  void LogDxError(uint32_t result, int line);
  std::vector<std::shared_ptr<TSoundStream>> ActiveCopy();

  std::unique_ptr<SoundManagerState> m_state;
  TClock m_clock;
  std::atomic<bool> m_initialised{false};
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<bool> m_active{true};
  bool m_workerStarted = false;
};

// Holds the process manager's lock for a scope (nothing when there is no manager).
class TSoundManagerLock {
 public:
  TSoundManagerLock();
  ~TSoundManagerLock();
  TSoundManagerLock(const TSoundManagerLock&) = delete;
  TSoundManagerLock& operator=(const TSoundManagerLock&) = delete;

 private:
  TSoundManager* m_manager;
};

// Logs a device failure in the common form; the out-of-video-memory code reaches the platform first.
void LogSoundDxError(uint32_t result, const char* file, int line);
