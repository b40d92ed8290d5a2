// The sound manager: sounds, volume groups and the streaming worker. The host
// makes it through TPlatform::InitSound and deletes it at shutdown.
#pragma once

#include <mutex>

class TSoundManager {
 public:
  TSoundManager();
  virtual ~TSoundManager();
  TSoundManager(const TSoundManager&) = delete;
  TSoundManager& operator=(const TSoundManager&) = delete;

  // Opens the audio device on the main window and starts the worker.
  bool Init();
  // The main-thread step, on every idle pass of the event pump.
  void DispatchNotifications();
  // False pauses every stream, true resumes them and applies the volumes again.
  void SetActive(bool active);
  bool IsActive() const { return m_active; }

  // Group -1 is the master volume.
  float GetGroupVolume(int group) const;
  void SetMasterVolume(float volume);

 private:
  bool m_active = true;
  float m_masterVolume = 1.0f;
  mutable std::recursive_timed_mutex m_mutex;
};
