// A headless sound system: virtual time, the memory device, a manager swept by the test the way
// the worker would, an asset manager, and files written by our own encoders.
#pragma once

#include "audio/datasource.h"
#include "audio/sound.h"
#include "audio/soundmanager.h"
#include "audio/soundstream.h"
#include "platform/clock.h"
#include "platform/sounddevice.h"
#include "render/asset.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"
#include "tools/audiowriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audiotest {

// Interleaved samples of one constant value.
inline std::vector<int16_t> Constant(int16_t value, double seconds, int rate, int channels) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * rate + 0.5) * static_cast<size_t>(channels), value);
}

inline std::shared_ptr<TMemDataSource> MemSource(std::vector<int16_t> samples, int rate, int channels) {
  return std::make_shared<TMemDataSource>(std::move(samples), rate, channels);
}

// A sound over a source, without any file.
inline std::shared_ptr<TSound> MakeSound(TSoundDataSourcePtr source, int group = 0, const char* name = "made") {
  auto sound = std::make_shared<TSound>();
  sound->GetData()->m_source = std::move(source);
  sound->GetData()->m_group = group;
  sound->GetData()->m_name = name;
  return sound;
}

// Counts completions and can run something from inside OnComplete.
class RecordingCallBack : public TSoundCallBack {
 public:
  void OnComplete(const std::shared_ptr<TSoundInstance>& instance, const std::shared_ptr<TSound>& next) override {
    ++m_calls;
    m_lastInstance = instance;
    m_lastNext = next;
    if (m_onComplete) m_onComplete();
  }
  int m_calls = 0;
  std::shared_ptr<TSoundInstance> m_lastInstance;
  std::shared_ptr<TSound> m_lastNext;
  std::function<void()> m_onComplete;
};

class AudioTest : public ::testing::Test {
 public:
  void SetUp() override {
    platform::SetClock(&m_clock);
    platform::SetSoundDeviceMaker([this](std::shared_ptr<platform::SoundDevice>* device) {
      if (m_noDevice) return platform::kSoundErrNoDriver;
      *device = m_device;
      return platform::kSoundOk;
    });
    ClearDataSourceBuilders();
    RegisterOggDataSource();
    RegisterSpeexDataSource();
    SetAssetManager(&m_assets);
  }

  void TearDown() override {
    m_manager.reset();
    SetAssetManager(nullptr);
    ClearDataSourceBuilders();
    platform::SetSoundDeviceMaker(nullptr);
    platform::SetClock(nullptr);
  }

  void StartManager() {
    m_manager = std::make_unique<TSoundManager>();
    m_startResult = m_manager->InitWithoutWorker();
  }

  // Moves virtual time and the device together in 10 ms steps; the streams are swept every
  // 50 ms, as the worker wakes.
  void Run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      m_clock.Advance(10);
      m_device->Advance(10);
      m_elapsed += 10;
      if (m_elapsed % 50 == 0 && m_manager) m_manager->UpdateStreams(true);
    }
  }

  // Writes a file into the scratch folder; the result is the engine's name for it.
  str WriteFile(const std::string& name, const std::string& bytes) {
    m_folder.Write(name, bytes);
    return str(("::" + (m_folder / name)).c_str());
  }
  str PathOf(const std::string& name) { return str(("::" + (m_folder / name)).c_str()); }

  std::string Log() const { return m_log.Text(); }

  platform::VirtualClock m_clock{100000};
  std::shared_ptr<platform::MemorySoundDevice> m_device = std::make_shared<platform::MemorySoundDevice>();
  bool m_noDevice = false;
  testsupport::TempFolder m_folder{"mg_audio_"};
  testsupport::LogCapture m_log{m_folder};
  TAssetManager m_assets;
  std::unique_ptr<TSoundManager> m_manager;
  bool m_startResult = false;
  uint32_t m_elapsed = 0;
};

// Root mean square of a channel over [first, first + count) output frames.
inline double Rms(const std::vector<int16_t>& capture, size_t first, size_t count, int channel = 0) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = first; i < first + count && i * 2 + channel < capture.size(); ++i, ++n) {
    double v = capture[i * 2 + channel];
    sum += v * v;
  }
  return n ? std::sqrt(sum / n) : 0.0;
}

inline size_t FramesOf(uint32_t ms) { return static_cast<size_t>(ms) * platform::kSoundOutputRate / 1000; }

}  // namespace audiotest
