/*
 * Connects the audio subsystem to the engine. It registers functions that create, start, drive and
 * delete the sound manager. It also installs two adapters: one through which the asset code gets
 * and plays sounds, and one through which the game state reads and sets the master volume. Both
 * adapters are function-static objects, so the addresses handed out stay valid for the rest of the
 * program.
 */
#include "audio/services.h"

#include "audio/datasource.h"
#include "audio/sound.h"
#include "audio/soundmanager.h"
#include "core/gamestate.h"
#include "core/platform.h"
#include "core/services.h"
#include "render/soundhooks.h"

namespace {

// The game state's "mute" key saves, zeroes and restores the master volume through this.
class TAudioMasterVolume final : public IMasterVolume {
 public:
  float GetMasterVolume() override {
    TSoundManager* manager = Manager();
    // With no platform or manager the volume reads as full. Group -1 reads the master volume alone
    // unless a volume for group -1 has been set.
    return manager ? manager->GetGroupVolume(-1) : 1.0f;
  }
  void SetMasterVolume(float volume) override {
    if (TSoundManager* manager = Manager()) manager->SetMasterVolume(volume);
  }

 private:
  static TSoundManager* Manager() {
    TPlatform* platform = TPlatform::Get();
    return platform ? platform->GetSoundManager() : nullptr;
  }
};

// What the asset map and buttons call.
class TAudioSoundHooks final : public ISoundHooks {
 public:
  TAssetPtr GetSound(const str& name, bool preload, int defaultGroup) override {
    return TSound::Get(name, preload, defaultGroup);
  }
  std::shared_ptr<void> PlaySound(const TAssetPtr& sound, bool loop) override {
    // The kind check guards the static cast; any other asset plays nothing and yields null.
    if (!sound || !sound->IsKindOf(TSound::ClassId())) return nullptr;
    return std::static_pointer_cast<TSound>(sound)->Play(loop);
  }
  TClassToken SoundClassId() override { return TSound::ClassId(); }
};

}  // namespace

void InstallAudioServices() {
  TSoundServices services;
  services.Create = [] { return new TSoundManager(); };
  services.Init = [](TSoundManager* manager) { return manager->Init(); };
  services.Delete = [](TSoundManager* manager) { delete manager; };
  services.DispatchNotifications = [](TSoundManager* manager) { manager->DispatchNotifications(); };
  services.SetActive = [](TSoundManager* manager, bool active) { manager->SetActive(active); };
  services.RegisterOggDataSource = [] { RegisterOggDataSource(); };
  RegisterSoundServices(services);
  static TAudioSoundHooks hooks;
  SetSoundHooks(&hooks);
  static TAudioMasterVolume masterVolume;
  TGameState::SetVolumeControl(&masterVolume);
}
