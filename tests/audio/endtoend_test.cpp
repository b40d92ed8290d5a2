// A 1 kHz tone through the whole chain: sound, stream, the worker thread, the mixer and the
// memory device.
#include "tests/audio/audiofixture.h"

#include <thread>

using namespace audiotest;

namespace endtoendtest {

struct EndToEndTest : AudioTest {
  // Moves time 50 ms and lets the worker make two passes, so one ran wholly after the move.
  void Step() {
    m_clock.Advance(50);
    m_device->Advance(50);
    uint64_t before = m_manager->GetWorkerPasses();
    while (m_manager->GetWorkerPasses() < before + 2) {
      m_manager->WakeWorker();
      std::this_thread::yield();
    }
    m_manager->DispatchNotifications();
  }

  void PlayTone(const std::shared_ptr<TSound>& sound, double seconds) {
    m_manager = std::make_unique<TSoundManager>();
    ASSERT_TRUE(m_manager->Init());
    m_manager->SetGroupVolume(1001, 0.5f);
    RecordingCallBack callback;
    auto instance = sound->Play(false);
    ASSERT_TRUE(instance);
    instance->SetCallBack(&callback, nullptr);
    const uint32_t total = static_cast<uint32_t>(seconds * 1000) + 3000;
    for (uint32_t t = 0; t < total; t += 50) Step();
    EXPECT_EQ(callback.m_calls, 1);
    EXPECT_EQ(m_manager->GetStreamCount(), 0);

    const auto& capture = m_device->GetCapture();
    const size_t end = FramesOf(static_cast<uint32_t>(seconds * 1000));
    // Frequency: rising zero crossings over the middle of the tone.
    size_t first = FramesOf(100), last = end - FramesOf(100);
    int crossings = 0;
    for (size_t i = first + 1; i < last; ++i) {
      if (capture[(i - 1) * 2] < 0 && capture[i * 2] >= 0) ++crossings;
    }
    double hertz = crossings / (static_cast<double>(last - first) / platform::kSoundOutputRate);
    EXPECT_NEAR(hertz, 1000.0, 10.0);
    // Level: the tone's RMS (amplitude 0.5) at the group's 0.5 (-25 dB).
    double expected = 0.5 * 32767 / std::sqrt(2.0) * std::pow(10.0, -2500 / 2000.0);
    double measured = Rms(capture, first, last - first);
    EXPECT_NEAR(20 * std::log10(measured / expected), 0.0, 0.5);
    // No step anywhere, the half switches included: a 1 kHz sine moves at most A*2*pi/44.1 a frame.
    double amplitude = expected * std::sqrt(2.0);
    double limit = amplitude * 2 * 3.14159265 * 1000 / platform::kSoundOutputRate * 1.3;
    for (size_t i = first + 1; i < last; ++i) {
      ASSERT_LE(std::abs(capture[i * 2] - capture[(i - 1) * 2]), limit) << "frame " << i;
    }
    EXPECT_EQ(Rms(capture, end + FramesOf(30), FramesOf(1000)), 0.0);
    m_manager.reset();
  }
};

TEST_F(EndToEndTest, AStreamedOggToneArrivesWithItsFrequencyAndLevel) {
  str name =
      WriteFile("music/tone.ogg", audiowriter::EncodeVorbis(audiowriter::Sine(1000.0, 5.0, 44100, 2), 44100, 2, 0.8f));
  auto sound = TSound::Get(name + "?group=1001", false, 0);
  ASSERT_TRUE(sound);
  EXPECT_FALSE(std::dynamic_pointer_cast<TMemDataSource>(sound->GetData()->m_source));
  PlayTone(sound, 5.0);
}

TEST_F(EndToEndTest, AMemoryToneArrivesWithItsFrequencyAndLevel) {
  auto sound = MakeSound(MemSource(audiowriter::Sine(1000.0, 4.0, 22050, 1), 22050, 1), 1001);
  PlayTone(sound, 4.0);
}

}  // namespace endtoendtest
