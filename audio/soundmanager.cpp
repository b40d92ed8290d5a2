#include "audio/soundmanager.h"

TSoundManager::TSoundManager() = default;

TSoundManager::~TSoundManager() = default;

bool TSoundManager::Init() { return true; }

void TSoundManager::DispatchNotifications() { std::lock_guard<std::recursive_timed_mutex> lock(m_mutex); }

void TSoundManager::SetActive(bool active) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  m_active = active;
}

float TSoundManager::GetGroupVolume(int group) const {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  return group == -1 ? m_masterVolume : 1.0f;
}

void TSoundManager::SetMasterVolume(float volume) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  m_masterVolume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
}
