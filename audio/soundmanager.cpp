#include "audio/soundmanager.h"

TSoundManager::TSoundManager() = default;

TSoundManager::~TSoundManager() = default;

bool TSoundManager::Init() { return true; }

void TSoundManager::DispatchNotifications() { std::lock_guard<std::recursive_timed_mutex> lock(mMutex); }

void TSoundManager::SetActive(bool active) {
  std::lock_guard<std::recursive_timed_mutex> lock(mMutex);
  mActive = active;
}

float TSoundManager::GetGroupVolume(int group) const {
  std::lock_guard<std::recursive_timed_mutex> lock(mMutex);
  return group == -1 ? mMasterVolume : 1.0f;
}

void TSoundManager::SetMasterVolume(float volume) {
  std::lock_guard<std::recursive_timed_mutex> lock(mMutex);
  mMasterVolume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
}
