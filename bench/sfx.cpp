// The sound director's two hot paths: a 3-second voice line never played before (file found,
// opened, first buffer filled) and a short effect already in the cache. Budgets: a new line within one
// 16 ms frame, a cached effect within 0.1 ms. Played into the memory device, so only our own
// work is measured.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/datasource.h"
#include "audio/soundmanager.h"
#include "core/log.h"
#include "core/vfs.h"
#include "game/app/gamemain.h"
#include "game/actors/sounddirector.h"
#include "platform/sounddevice.h"
#include "render/asset.h"
#include "tools/audiowriter.h"

namespace {

constexpr int kLineRate = 22050;
constexpr double kLineSeconds = 3.0;
// Effects are short: below two seconds the source keeps them decoded.
constexpr double kClickSeconds = 0.5;
// A long effect stays compressed and decodes its first half-buffer on every play.
constexpr double kLongEffectSeconds = 3.0;

// A sound system on the memory device with the Ogg source, for one benchmark.
struct SoundBench {
  SoundBench() {
    platform::SetSoundDeviceMaker([this](std::shared_ptr<platform::SoundDevice>* out) {
      *out = device;
      return platform::kSoundOk;
    });
    ClearDataSourceBuilders();
    RegisterOggDataSource();
    RegisterSpeexDataSource();
    SetAssetManager(&assets);
    manager = std::make_unique<TSoundManager>();
    manager->InitWithoutWorker();
    line = audiowriter::EncodeVorbis(audiowriter::Sine(440.0, kLineSeconds, kLineRate, 1), kLineRate, 1);
    click = audiowriter::EncodeVorbis(audiowriter::Sine(880.0, kClickSeconds, kLineRate, 1), kLineRate, 1);
    longEffect = audiowriter::EncodeVorbis(audiowriter::Sine(660.0, kLongEffectSeconds, kLineRate, 1), kLineRate, 1);
  }
  ~SoundBench() {
    tSFXManager::Get().Clear();
    manager.reset();
    for (const std::string& name : names) RegisterMemoryFile(name.c_str(), nullptr, 0);
    SetAssetManager(nullptr);
    ClearDataSourceBuilders();
    platform::SetSoundDeviceMaker(nullptr);
  }
  // Publishes the bytes (by default the line) under a new name.
  void Publish(const std::string& name, const std::string* bytes = nullptr) {
    if (!bytes) bytes = &line;
    names.push_back(name);
    RegisterMemoryFile(name.c_str(), bytes->data(), uint32_t(bytes->size()));
  }

  std::shared_ptr<platform::MemorySoundDevice> device = std::make_shared<platform::MemorySoundDevice>();
  TAssetManager assets;
  std::unique_ptr<TSoundManager> manager;
  std::string line;
  std::string click;
  std::string longEffect;
  std::vector<std::string> names;
};

void BM_PlayVoxNewLine(benchmark::State& state) {
  SoundBench bench;
  tSFXManager& sfx = tSFXManager::Get();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The line before goes from the cache, as a scene change drops it.
    sfx.KillVox();
    sfx.DumpVoices();
    bench.manager->UpdateStreams(true);
    bench.manager->DispatchNotifications();
    std::string name = "line" + std::to_string(n++);
    bench.Publish(std::string(kVoxFolder) + name + kOggSuffix);
    state.ResumeTiming();
    sfx.PlayVox(name.c_str(), "Three seconds of speech.");
  }
}
BENCHMARK(BM_PlayVoxNewLine)->Unit(benchmark::kMillisecond);

void PlayCachedEffect(benchmark::State& state, bool longEffect = false) {
  SoundBench bench;
  tSFXManager& sfx = tSFXManager::Get();
  const std::string name = longEffect ? "audio/sfx/long.ogg" : "audio/sfx/click.ogg";
  bench.Publish(name, longEffect ? &bench.longEffect : &bench.click);
  sfx.PlaySFX(name.c_str(), false);
  sfx.KillSFX();
  int played = 0;
  for (auto _ : state) {
    sfx.PlaySFX(name.c_str(), false);
    if (++played % 64 == 0) {
      state.PauseTiming();
      sfx.KillSFX();
      bench.manager->UpdateStreams(true);
      bench.manager->DispatchNotifications();
      state.ResumeTiming();
    }
  }
}

void BM_PlaySfxCached(benchmark::State& state) { PlayCachedEffect(state); }
BENCHMARK(BM_PlaySfxCached)->Unit(benchmark::kMicrosecond);

// The same with the log file written, as in the game: each play logs two lines.
void BM_PlaySfxCachedWithLog(benchmark::State& state) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("sfx-bench-log-" + std::to_string(std::random_device{}()));
  SetLogFolder(folder.string().c_str());
  PlayCachedEffect(state);
  SetLogFolder("");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PlaySfxCachedWithLog)->Unit(benchmark::kMicrosecond);

void BM_PlaySfxCachedLong(benchmark::State& state) { PlayCachedEffect(state, true); }
BENCHMARK(BM_PlaySfxCachedLong)->Unit(benchmark::kMicrosecond);

}  // namespace
