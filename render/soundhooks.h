// The asset map and buttons sit below audio but load and play sounds: they reach the sound
// asset through this interface, which the audio subsystem registers at process entry.
#pragma once

#include "core/str.h"
#include "render/asset.h"

#include <memory>

class ISoundHooks {
 public:
  virtual ~ISoundHooks() = default;
  // The sound asset for the name (with its "?" options), or empty when no sound file is found.
  virtual TAssetPtr GetSound(const str& name, bool preload, int defaultGroup) = 0;
  // Starts the sound; the result is the playing instance (opaque here), empty on failure.
  virtual std::shared_ptr<void> PlaySound(const TAssetPtr& sound, bool loop) = 0;
  // The class token sound assets answer in IsKindOf.
  virtual TClassToken SoundClassId() = 0;
};

inline ISoundHooks*& SoundHooksSlot() {
  static ISoundHooks* hooks = nullptr;
  return hooks;
}
// Null until the audio subsystem has registered; callers then treat sounds as missing.
inline ISoundHooks* GetSoundHooks() { return SoundHooksSlot(); }
inline void SetSoundHooks(ISoundHooks* hooks) { SoundHooksSlot() = hooks; }
