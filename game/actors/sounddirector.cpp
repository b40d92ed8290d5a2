/*
 * Plays voice lines, background voice lines, effects and music through the sound manager, and
 * tells scripts when voice and music are over. A single tSFXManager is exposed to scripts; Play
 * caches loaded sounds by name and, while a tOwnerScope names a script state, records each
 * non-music instance against that state so StopSoundsOf can later stop what the state started.
 * Each line or track resets a tVoxCompletion, which is complete when its instance reports the end
 * (or at once when nothing plays) and mostly complete once its deadline, the sound's length or a
 * time estimated from the text, has passed.
 */
#include "game/actors/sounddirector.h"

#include "audio/soundmanager.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "core/vfs.h"
#include "game/binding/dispatch.h"
#include "game/app/gamemain.h"
#include "game/app/profiles.h"

#include <algorithm>
#include <cstring>

namespace {

// The three Script* methods take the raw state so they can open an owner scope before playing.
void RegisterSfx(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "PlayVox", &tSFXManager::ScriptPlayVox);
  AddMethod(lua, "KillVox", &tSFXManager::KillVox);
  AddMethod(lua, "PlayBGVox", &tSFXManager::ScriptPlayBGVox);
  AddMethod(lua, "KillBGVox", &tSFXManager::KillBGVox);
  AddMethod(lua, "PlaySFX", &tSFXManager::ScriptPlaySFX);
  AddMethod(lua, "KillSFX", &tSFXManager::KillSFX);
  AddMethod(lua, "SetMusic", &tSFXManager::SetMusic);
  AddMethod(lua, "PlayMusic", &tSFXManager::PlayMusic);
  AddMethod(lua, "KillMusic", &tSFXManager::KillMusic);
  AddMethod(lua, "KillAll", &tSFXManager::KillAll);
  AddMethod(lua, "AdjustBGVoxVolume", &tSFXManager::AdjustBGVoxVolume);
}

// There is one director; scripts may not make another.
const ScriptClassDesc kSfxDesc = {"tSFXManager", 0, nullptr, RegisterSfx, &baseObj::StaticClassDesc()};
// Registration happens during static initialisation, when this global is constructed.
ScriptClassRegistrar g_registerSfx(kSfxDesc);

void StopGroup(int group) {
  if (TSoundManager* sound = TSoundManager::Instance()) sound->StopAll(group);
}

str Text(const char* s) { return str(s ? s : ""); }

float GameSeconds() { return float(GameClock().GetTime()) / 1000.0f; }

void TrackerLog(const char* line) { DebugPrint("[%4.2f]:%s", double(GameSeconds()), line); }

// An absent setting reads as "1", so voice over is on unless turned off.
bool VoiceOverActive() { return TPlatform::GetConfig(kVoiceOverActiveSetting, "1").atoi() != 0; }

// Without settings the speed is 0 and estimates are not shortened.
float TalkSpeed() {
  TSettings* settings = TSettings::Get();
  return settings ? settings->GetTalkSpeed() : 0.0f;
}

bool IsSign(char c) { return c == '!' || c == ',' || c == '.' || c == '?'; }

}  // namespace

float EstimateSpeechTime(const char* text) { return EstimateSpeechTime(text, TalkSpeed()); }

// Time grows with words and punctuation signs, then is pulled linearly toward kSpeechFastestShare
// of itself by the talk speed: speed 0 keeps d, speed 1 gives kSpeechFastestShare times d. "Hi
// there." counts two words and one sign.
float EstimateSpeechTime(const char* text, float talkSpeed) {
  int words = 0, signs = 0;
  bool inWord = false;
  // Null text is read as empty and gets only the base time.
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ' ') {
      inWord = false;
    } else if (IsSign(*p)) {
      ++signs;
      inWord = false;
    } else if (!inWord) {
      ++words;
      inWord = true;
    }
  }
  float d = kSpeechBaseSeconds + kSpeechWordSeconds * float(words) + kSpeechSignSeconds * float(signs);
  return d + (kSpeechFastestShare * d - d) * talkSpeed;
}

// ---- tVoxCompletion

void tVoxCompletion::Reset() {
  TrackerLog("tVoxCompletion::Reset()\n");
  m_complete = false;
  m_deadline = kNoDeadline;
  m_instance.reset();
}

// Marks the line complete when no instance will ever call back; mostly complete still waits for
// the deadline.
void tVoxCompletion::WaiveCallback() {
  TrackerLog("tVoxCompletion::WaiveCallback()\n");
  m_complete = true;
}

void tVoxCompletion::SetDelay(float seconds) {
  DebugPrint("[%4.2f]:tVoxCompletion::SetDelay(%f)\n", double(GameSeconds()), double(seconds));
  double ms = double(seconds) * 1000.0;
  // Negative delays become 0 and very long ones are clamped just below kNoDeadline.
  uint32_t delay = ms <= 0.0 ? 0u : ms >= double(kNoDeadline - 1) ? kNoDeadline - 1 : uint32_t(ms);
  m_deadline = GameClock().GetTime() + delay;
}

bool tVoxCompletion::IsMostlyComplete() {
  // Passes only strictly after the deadline; a tracker with no deadline never passes.
  if (m_deadline == kNoDeadline || !(m_deadline < GameClock().GetTime())) return false;
  TrackerLog("tVoxCompletion::IsMostlyComplete(DONE)\n");
  return true;
}

void tVoxCompletion::Attach(const std::shared_ptr<TSoundInstance>& instance) {
  m_instance = instance;
  instance->SetCallBack(this, nullptr);
}

void tVoxCompletion::OnComplete(const std::shared_ptr<TSoundInstance>& instance, const std::shared_ptr<TSound>&) {
  TrackerLog("tVoxCompletion::OnComplete()\n");
  std::shared_ptr<TSoundInstance> followed = m_instance.lock();
  // A report from an instance that is no longer followed (an earlier line, or one dropped by
  // Reset) is ignored, so it cannot end the current line.
  if (!followed || followed != instance) return;
  m_complete = true;
  m_instance.reset();
}

// ---- tSFXManager

// Made on first use and never destroyed: its sounds must not outlive the sound manager in static
// destruction, so shutdown clears it instead.
tSFXManager& tSFXManager::Get() {
  static tSFXManager* manager = new tSFXManager();
  return *manager;
}

const ScriptClassDesc& tSFXManager::StaticClassDesc() { return kSfxDesc; }

tSFXManager::tSFXManager() { m_classDesc = &kSfxDesc; }

std::shared_ptr<TSoundInstance> tSFXManager::Play(const str& name, bool loop, int group) {
  DebugPrint("tSFXManager::Play(%s, %d, %d)\n", name.c_str(), loop ? 1 : 0, group);
  std::shared_ptr<TSound> sound;
  // A sound that fails to load is not cached, so the next play of the name tries again.
  auto found = m_cache.find(name);
  if (found != m_cache.end()) {
    sound = found->second;
  } else {
    sound = TSound::Get(name, true, group);
    if (sound) m_cache[name] = sound;
  }
  std::shared_ptr<TSoundInstance> instance = sound ? sound->Play(loop) : nullptr;
  if (!instance) DebugPrint("tSFXManager::Play()::Couldn't get %s\n", name.c_str());
  // Music and sounds played outside an owner scope are not recorded, so StopSoundsOf never stops
  // them.
  if (instance && m_owner && group != kGroupMusic) {
    // Sounds that played out leave their entries behind: drop them before the list grows.
    if (m_owned.size() >= kOwnedSoundsBeforeSweep)
      m_owned.erase(std::remove_if(m_owned.begin(), m_owned.end(), [](const auto& e) { return e.second.expired(); }),
                    m_owned.end());
    m_owned.emplace_back(m_owner, instance);
  }
  return instance;
}

void tSFXManager::PauseAllSounds() {
  DebugPrint("PauseAllSounds()\n");
  if (TSoundManager* sound = TSoundManager::Instance()) sound->PauseAll(true, -1);
}

void tSFXManager::UnpauseAllSounds() {
  DebugPrint("UnpauseAllSounds()\n");
  if (TSoundManager* sound = TSoundManager::Instance()) sound->PauseAll(false, -1);
}

void tSFXManager::DumpVoices() {
  // Every voice line goes, whatever its format: Ogg lines would otherwise pile up for the
  // whole game.
  const size_t prefix = std::strlen(kVoxFolder);
  // erase returns the next element, so the walk continues without skipping.
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    if (std::strncmp(it->first.c_str(), kVoxFolder, prefix) == 0) {
      DebugPrint("DUMPVOX[%s]\n", it->first.c_str());
      it = m_cache.erase(it);
    } else {
      ++it;
    }
  }
}

void tSFXManager::Clear() {
  m_cache.clear();
  m_owned.clear();
  m_currentMusic = str();
}

void tSFXManager::PlayLine(const char* name, const char* text, bool background) {
  tVoxCompletion& tracker = background ? m_backgroundVoice : m_voice;
  const int group = background ? kGroupBackgroundVoice : kGroupVoice;
  // Whatever the group already plays is stopped before the tracker is reset, so a completion
  // reported for the old line during the stop is wiped.
  if (background) {
    StopGroup(group);
  } else {
    KillVox();
  }
  tracker.Reset();
  str base = kVoxFolder + Text(name);
  str file;
  // With voice over off the file stays empty and the line is timed by its text.
  if (VoiceOverActive()) {
    // An Ogg file wins over a Speex file of the same name.
    if (FileExists((base + kOggSuffix).c_str()))
      file = base + kOggSuffix;
    else if (FileExists((base + kSpeexSuffix).c_str()))
      file = base + kSpeexSuffix;
  }
  if (!file.empty()) {
    if (background)
      DebugPrint("PlayBGVox(%s)\n", file.c_str());
    else
      DebugPrint("PlayVox(%s [%s])\n", file.c_str(), Text(text).c_str());
    std::shared_ptr<TSoundInstance> instance = Play(file, false, group);
    std::shared_ptr<TSound> sound = instance ? instance->GetSound() : nullptr;
    float length = sound ? sound->GetLength() : 0.0f;
    // A line that does not play, or whose length is unknown, is timed by its text like a line
    // without a file; otherwise its waits would hang or end at once.
    if (instance && length > 0.0f) {
      tracker.Attach(instance);
      tracker.SetDelay(length);
      return;
    }
  } else if (background) {
    DebugPrint("PlayBGVox(%s) No BGVox file\n", base.c_str());
  } else {
    DebugPrint("PlayVox(%s:%s) No Vox file\n", base.c_str(), Text(text).c_str());
  }
  // Lines without a playable file, or of unknown length, are complete at once and mostly complete
  // after the estimated speech time.
  tracker.WaiveCallback();
  tracker.SetDelay(EstimateSpeechTime(text));
}

// Saves the current owner and restores it on destruction, so a nested scope hands back the outer
// state's ownership.
tSFXManager::tOwnerScope::tOwnerScope(lua_State* L) : m_outer(Get().m_owner) {
  Get().m_owner = L ? ScriptStateIdentity(L) : nullptr;
}

tSFXManager::tOwnerScope::~tOwnerScope() { Get().m_owner = m_outer; }

// Live instances of the state are gathered into a local list while the rest are compacted in
// place, expired entries of any owner being dropped; the gathered instances are removed from their
// sounds only after the list is rebuilt. A null state, or one without an identity, stops nothing.
void tSFXManager::StopSoundsOf(lua_State* L) {
  const void* owner = L ? ScriptStateIdentity(L) : nullptr;
  if (!owner) return;
  std::vector<std::shared_ptr<TSoundInstance>> playing;
  auto kept = m_owned.begin();
  for (auto& entry : m_owned) {
    std::shared_ptr<TSoundInstance> instance = entry.second.lock();
    if (!instance) continue;
    if (entry.first == owner)
      playing.push_back(instance);
    else
      *kept++ = std::move(entry);
  }
  m_owned.erase(kept, m_owned.end());
  for (const std::shared_ptr<TSoundInstance>& instance : playing)
    if (std::shared_ptr<TSound> sound = instance->GetSound()) sound->RemoveInstance(instance);
}

namespace {

// Argument `index` of a raw script method as a text; null when it is no string.
const char* ArgText(lua_State* L, int index) {
  // Script arguments are read from index 2 on; a number is accepted and converted to its text.
  return lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
}

}  // namespace

int tSFXManager::ScriptPlayVox(lua_State* L) {
  tOwnerScope owner(L);
  PlayVox(ArgText(L, 2), ArgText(L, 3));
  return 0;
}

int tSFXManager::ScriptPlayBGVox(lua_State* L) {
  tOwnerScope owner(L);
  PlayBGVox(ArgText(L, 2), ArgText(L, 3));
  return 0;
}

int tSFXManager::ScriptPlaySFX(lua_State* L) {
  tOwnerScope owner(L);
  // Any nonzero third argument makes the effect loop.
  PlaySFX(ArgText(L, 2), dfLua(L).toint(3) != 0);
  return 0;
}

void tSFXManager::PlayVox(const char* name, const char* text) { PlayLine(name, text, false); }

void tSFXManager::KillVox() {
  DebugPrint("KillVox\n");
  StopGroup(kGroupVoice);
}

void tSFXManager::PlayBGVox(const char* name, const char* text) { PlayLine(name, text, true); }

void tSFXManager::KillBGVox() { StopGroup(kGroupBackgroundVoice); }

void tSFXManager::PlaySFX(const char* name, bool loop) {
  DebugPrint("PlaySFX(%s)\n", Text(name).c_str());
  Play(Text(name), loop, kGroupEffects);
}

void tSFXManager::KillSFX() { StopGroup(kGroupEffects); }

void tSFXManager::StartMusic(const str& name, bool loop) {
  m_currentMusic = str();
  StopGroup(kGroupMusic);
  m_music.Reset();
  // The name is recorded even if playing fails, so a later SetMusic with the same name returns
  // without retrying.
  m_currentMusic = name;
  std::shared_ptr<TSoundInstance> instance = Play(name, loop, kGroupMusic);
  if (instance) {
    m_music.Attach(instance);
    std::shared_ptr<TSound> sound = instance->GetSound();
    // A track of unknown length gets a deadline of now and is mostly complete once the clock moves
    // on.
    m_music.SetDelay(sound ? sound->GetLength() : 0.0f);
  } else {
    m_music.WaiveCallback();
    // A track that cannot play still ends its waits, after kFailedMusicSeconds.
    m_music.SetDelay(kFailedMusicSeconds);
  }
}

void tSFXManager::SetMusic(const char* name, bool loop) {
  str music = Text(name);
  DebugPrint("SetMusic(%s, %d)\n", music.c_str(), loop ? 1 : 0);
  // Asking again for the current track keeps it playing where it is; PlayMusic always restarts.
  if (music == m_currentMusic) {
    DebugPrint("SetMusic(%s) ALREADY SET\n", music.c_str());
    return;
  }
  StartMusic(music, loop);
}

void tSFXManager::PlayMusic(const char* name, bool loop) {
  DebugPrint("PlayMusic(%s, %d)\n", Text(name).c_str(), loop ? 1 : 0);
  StartMusic(Text(name), loop);
}

void tSFXManager::KillMusic() {
  m_currentMusic = str();
  StopGroup(kGroupMusic);
}

void tSFXManager::KillAll() {
  // Forgetting the track lets a later SetMusic of the same name start it again.
  m_currentMusic = str();
  StopGroup(kGroupMusic);
  StopGroup(kGroupEffects);
  KillVox();
  StopGroup(kGroupBackgroundVoice);
}

// Only stores the factor in the settings; playing sounds are not touched here.
void tSFXManager::AdjustBGVoxVolume(float factor) {
  if (TSettings* settings = TSettings::Get()) settings->SetBackgroundVoiceFactor(factor);
}
