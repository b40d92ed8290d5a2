// The game's sound director: effects, music, voice lines and background voice lines, each in its
// own volume group, with a cache of the sounds it loaded and three completion trackers that tell
// actor scripts when the music or a line is done, or nearly done.
#pragma once

#include "audio/sound.h"
#include "core/str.h"
#include "game/binding/binding.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

constexpr const char* kVoxFolder = "audio/vox/";
constexpr const char* kOggSuffix = ".ogg";
constexpr const char* kSpeexSuffix = ".spx";
constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;
// How long a music that did not start counts as playing.
constexpr float kFailedMusicSeconds = 2.0f;
// Owned sounds kept before the ones that played out are swept from the list.
constexpr size_t kOwnedSoundsBeforeSweep = 64;

// Reading time of a line: a base, a share per word and per sign, shortened by the talk speed.
constexpr float kSpeechBaseSeconds = 3.0f;
constexpr float kSpeechWordSeconds = 0.2f;
constexpr float kSpeechSignSeconds = 0.4f;
constexpr float kSpeechFastestShare = 0.3f;

// `talkSpeed` is the player's choice in [0, 1]; the first form reads it from the profile.
float EstimateSpeechTime(const char* text);
float EstimateSpeechTime(const char* text, float talkSpeed);

// Tells waiting scripts whether a sound is done (complete) or nearly done (its deadline passed).
class tVoxCompletion : public TSoundCallBack {
 public:
  void Reset();
  void WaiveCallback();
  void SetDelay(float seconds);
  bool IsMostlyComplete();
  bool IsComplete() const { return m_complete; }
  // The tracker follows this instance only: a stopped earlier line finishing late is not ours.
  void Attach(const std::shared_ptr<TSoundInstance>& instance);
  void OnComplete(const std::shared_ptr<TSoundInstance>& instance, const std::shared_ptr<TSound>& next) override;

 private:
  bool m_complete = false;
  uint32_t m_deadline = kNoDeadline;
  std::weak_ptr<TSoundInstance> m_instance;
};

class tSFXManager : public baseObj {
 public:
  static tSFXManager& Get();
  static const ScriptClassDesc& StaticClassDesc();

  std::shared_ptr<TSoundInstance> Play(const str& name, bool loop, int group);
  void PauseAllSounds();
  void UnpauseAllSounds();
  // Drops every cached voice line.
  void DumpVoices();
  // Forgets every cached sound and the current music (shutdown and tests).
  void Clear();

  // Effects and voice lines started while a scope lives belong to the script state L (a room's);
  // the room stops them when it unloads. Music plays on across rooms.
  class tOwnerScope {
   public:
    explicit tOwnerScope(lua_State* L);
    ~tOwnerScope();
    tOwnerScope(const tOwnerScope&) = delete;
    tOwnerScope& operator=(const tOwnerScope&) = delete;

   private:
    const void* m_outer;
  };
  void StopSoundsOf(lua_State* L);

  tVoxCompletion& GetMusicTracker() { return m_music; }
  tVoxCompletion& GetVoiceTracker() { return m_voice; }
  tVoxCompletion& GetBackgroundVoiceTracker() { return m_backgroundVoice; }
  const str& GetCurrentMusic() const { return m_currentMusic; }
  bool IsCached(const str& name) const { return m_cache.count(name) != 0; }
  size_t GetCacheSize() const { return m_cache.size(); }

  // Script methods; the three that start effects and lines note the calling state as their owner.
  int ScriptPlayVox(lua_State* L);
  int ScriptPlayBGVox(lua_State* L);
  int ScriptPlaySFX(lua_State* L);
  void PlayVox(const char* name, const char* text);
  void KillVox();
  void PlayBGVox(const char* name, const char* text);
  void KillBGVox();
  void PlaySFX(const char* name, bool loop);
  void KillSFX();
  void SetMusic(const char* name, bool loop);
  void PlayMusic(const char* name, bool loop);
  void KillMusic();
  void KillAll();
  void AdjustBGVoxVolume(float factor);

 private:
  tSFXManager();
  void StartMusic(const str& name, bool loop);
  void PlayLine(const char* name, const char* text, bool background);

  std::map<str, std::shared_ptr<TSound>> m_cache;
  const void* m_owner = nullptr;
  std::vector<std::pair<const void*, std::weak_ptr<TSoundInstance>>> m_owned;
  str m_currentMusic;
  tVoxCompletion m_music;
  tVoxCompletion m_voice;
  tVoxCompletion m_backgroundVoice;
};
