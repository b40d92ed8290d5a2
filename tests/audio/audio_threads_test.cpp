// The worker thread refilling streams while the main thread plays, pauses, stops and drops
// sounds, and a mixer thread standing in for the audio callback. Run under ThreadSanitizer.
#include "tests/audio/audiofixture.h"

#include <atomic>
#include <random>
#include <thread>

using namespace audiotest;

namespace audiothreadstest {

TEST_F(AudioTest, TheWorkerRefillsWhileTheMainThreadPlaysPausesStopsAndDrops) {
  m_manager = std::make_unique<TSoundManager>();
  // Init starts the real worker thread, unlike the fixture's StartManager, so streams are refilled
  // concurrently with the random actions below.
  ASSERT_TRUE(m_manager->Init());
  std::atomic<bool> mixing{true};
  // Like the SDL callback: only the device's own lock.
  std::thread mixer([this, &mixing] {
    while (mixing.load()) {
      // 441 frames is 10 ms at the 44.1 kHz output rate.
      m_device->AdvanceFrames(441);
      // 44100 * 4 interleaved stereo samples is two seconds, so the capture stays bounded over the
      // run.
      if (m_device->GetCapture().size() > 44100 * 4) m_device->ClearCapture();
      std::this_thread::yield();
    }
  });

  std::vector<std::shared_ptr<TSound>> sounds;
  for (int i = 0; i < 8; ++i) {
    // Durations run from 0.5 s (i = 0) to 4.7 s (i = 7); odd indices are mono at 22050 Hz, even
    // ones stereo at 44100 Hz, and the group is i % 3.
    double seconds = 0.5 + i * 0.6;
    int rate = i % 2 ? 22050 : 44100;
    int channels = i % 2 ? 1 : 2;
    sounds.push_back(MakeSound(
        MemSource(Constant(static_cast<int16_t>(100 * (i + 1)), seconds, rate, channels), rate, channels), i % 3));
  }
  RecordingCallBack callback;
  int chained = 0;
  std::vector<std::shared_ptr<TSoundInstance>> playing;
  // Runs inside DispatchNotifications on this thread and chains at most 40 further plays, cycling
  // through the sounds; chained instances are never added to playing.
  callback.m_onComplete = [&] {
    if (chained < 40) {
      ++chained;
      auto more = sounds[chained % sounds.size()]->Play(false);
      if (more) more->SetCallBack(&callback, nullptr);
    }
  };
  for (const auto& sound : sounds) {
    // Only the first sound loops.
    auto instance = sound->Play(sound == sounds[0]);
    instance->SetCallBack(&callback, nullptr);
    playing.push_back(instance);
  }
  // The fixed seed makes the action sequence repeatable from run to run.
  std::mt19937 random(7);
  for (int step = 0; step < 400; ++step) {
    m_clock.Advance(25);
    // Eight outcomes; 7 does nothing.
    switch (random() % 8) {
      case 0: m_manager->PauseAll(true, static_cast<int>(random() % 3)); break;
      case 1: m_manager->PauseAll(false, -1); break;
      case 2:
        if (!playing.empty()) {
          auto instance = playing[random() % playing.size()];
          // The instance stays in playing, so a later step may pick one already removed.
          if (auto sound = instance->GetSound()) sound->RemoveInstance(instance);
        }
        break;
      case 3:
        // Drops only this test's reference; the sound may still hold the instance.
        if (!playing.empty()) playing.erase(playing.begin() + static_cast<long>(random() % playing.size()));
        break;
      case 4: {
        auto instance = sounds[random() % sounds.size()]->Play(random() % 4 == 0);
        if (instance) {
          instance->SetCallBack(&callback, sounds[random() % sounds.size()]);
          playing.push_back(instance);
        }
        break;
      }
      case 5: m_manager->SetActive(random() % 2 == 0); break;
      case 6:
        m_manager->SetGroupVolume(static_cast<int>(random() % 3), static_cast<float>(random() % 100) / 100.0f);
        break;
      default: break;
    }
    m_manager->DispatchNotifications();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  // The last random step may have left the manager inactive.
  m_manager->SetActive(true);
  EXPECT_GT(callback.m_calls, 0);
  // Streams are still playing: the worker ends first, then every stream and buffer goes.
  EXPECT_GT(m_manager->GetStreamCount(), 0);
  m_manager.reset();
  EXPECT_EQ(m_device->GetBufferCount(), 0);
  // The mixer is stopped only after the manager is gone, so the whole teardown overlaps the
  // device's callback thread.
  mixing.store(false);
  mixer.join();
  // The instances outlive the manager.
  playing.clear();
}

}  // namespace audiothreadstest
