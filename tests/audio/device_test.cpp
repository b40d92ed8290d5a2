// The device layer under the sound code: buffer bounds, positions, status, gain, the mixer's
// resampling and saturation, and the SDL output under SDL's dummy driver.
#include "platform/sounddevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace devicetest {

using namespace platform;

// Sizes the buffer to exactly the samples, 2 bytes each, and copies as many bytes as the
// whole-buffer lock reports.
std::shared_ptr<SoundBuffer> Filled(SoundDevice& device, uint16_t channels, uint32_t rate,
                                    const std::vector<int16_t>& samples) {
  SoundFormat format;
  format.channels = channels;
  format.rate = rate;
  std::shared_ptr<SoundBuffer> buffer;
  EXPECT_EQ(device.CreateBuffer(format, static_cast<uint32_t>(samples.size() * 2), &buffer), kSoundOk);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(buffer->Lock(0, buffer->GetSize(), &data, &size), kSoundOk);
  std::memcpy(data, samples.data(), size);
  EXPECT_EQ(buffer->Unlock(data, size), kSoundOk);
  return buffer;
}

TEST(SoundDeviceTest, BuffersOutsideTheFormatBoundsAreRefused) {
  auto device = std::make_shared<MemorySoundDevice>();
  // Accepted: rate 100 to 200000 inclusive, 1 or 2 channels, 16 bits, and a nonzero size that is
  // whole frames; 3 channels fail even with 12 bytes, a multiple of their frame.
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint32_t size;
    SoundResult result;
  } cases[] = {
      {1, 100, 16, 8, kSoundOk},
      {1, 99, 16, 8, kSoundErrInvalidParam},
      {2, 200000, 16, 8, kSoundOk},
      {2, 200001, 16, 8, kSoundErrInvalidParam},
      {0, 44100, 16, 8, kSoundErrInvalidParam},
      {3, 44100, 16, 12, kSoundErrInvalidParam},
      {2, 44100, 8, 8, kSoundErrInvalidParam},
      {2, 44100, 16, 6, kSoundErrInvalidParam},  // not whole frames
      {2, 44100, 16, 0, kSoundErrInvalidParam},
  };
  for (const Case& c : cases) {
    SoundFormat format;
    format.channels = c.channels;
    format.rate = c.rate;
    format.bits = c.bits;
    std::shared_ptr<SoundBuffer> buffer;
    EXPECT_EQ(device->CreateBuffer(format, c.size, &buffer), c.result) << c.channels << " " << c.rate << " " << c.bits;
    // A refused buffer leaves the out pointer empty.
    EXPECT_EQ(buffer != nullptr, c.result == kSoundOk);
  }
}

TEST(SoundDeviceTest, AOneShotStopsAtItsEndWithBothCursorsEqualAndALoopWraps) {
  auto device = std::make_shared<MemorySoundDevice>();
  // 4410 frames at 44.1 kHz is 100 ms; the values differ, 1000 and 10, so the capture shows which
  // buffer is heard.
  auto once = Filled(*device, 2, 44100, std::vector<int16_t>(4410 * 2, 1000));  // 100 ms
  auto loop = Filled(*device, 2, 44100, std::vector<int16_t>(4410 * 2, 10));
  once->Play(false);
  loop->Play(true);
  // 50 ms is 2205 frames, and positions are in bytes, 4 per stereo frame.
  device->Advance(50);
  uint32_t play = 0, write = 0;
  once->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 2205u * 4);
  EXPECT_EQ(write, (2205u + 441) * 4);  // 10 ms ahead
  // 110 ms in all passes the one-shot's 100 ms end.
  device->Advance(60);
  once->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, write);
  uint32_t status = 0;
  once->GetStatus(&status);
  // Zero: neither playing nor looping.
  EXPECT_EQ(status, 0u);
  loop->GetCurrentPosition(&play, &write);
  // 110 ms is 4851 frames; 4851 mod 4410 leaves 441 frames.
  EXPECT_EQ(play, 441u * 4);  // 110 ms into a 100 ms loop
  loop->GetStatus(&status);
  EXPECT_EQ(status, kSoundStatusPlaying | kSoundStatusLooping);
  // Stop keeps the position.
  loop->Stop();
  device->Advance(20);
  loop->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 441u * 4);
  const auto& capture = device->GetCapture();
  // The first frame sums both voices: 1000 + 10.
  EXPECT_EQ(capture[0], 1010);
  // Index 4410 * 2 + 10 is frame 4415, past the one-shot's 4410 frames, so only the loop's 10
  // remains.
  EXPECT_EQ(capture[4410 * 2 + 10], 10);  // the one-shot has ended, the loop goes on
}

TEST(SoundDeviceTest, TheMixerResamplesLinearlyAppliesGainAndSaturates) {
  auto device = std::make_shared<MemorySoundDevice>();
  // A 22050 Hz source under the 44100 Hz output spans two output frames per source frame.
  auto ramp = Filled(*device, 1, 22050, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000});
  ramp->Play(false);
  device->AdvanceFrames(6);
  const auto& capture = device->GetCapture();
  // Every other output frame falls between two source frames; mono goes to both channels.
  std::vector<int16_t> left;
  for (size_t i = 0; i < 6; ++i) left.push_back(capture[i * 2]);
  // Odd output frames are the midpoint of their neighbours, for example 500 between 0 and 1000.
  EXPECT_EQ(left, (std::vector<int16_t>{0, 500, 1000, 1500, 2000, 2500}));
  // The right channel of frame 1 equals its left, so mono is duplicated.
  EXPECT_EQ(capture[3], capture[2]);
  device->ClearCapture();

  struct Case {
    int32_t volume;
    int16_t sample;
    int voices;
    int16_t expected;
  } cases[] = {
      {0, 1000, 1, 1000},   {-2000, 1000, 1, 100},  {-10000, 30000, 1, 0},
      {0, 20000, 2, 32767}, {0, -20000, 2, -32768}, {-600, 10000, 1, 5012},
  };
  for (const Case& c : cases) {
    auto fresh = std::make_shared<MemorySoundDevice>();
    std::vector<std::shared_ptr<SoundBuffer>> buffers;
    for (int v = 0; v < c.voices; ++v) {
      // 64 samples is 32 stereo frames, looped; capture[2] is the left sample of output frame 1.
      buffers.push_back(Filled(*fresh, 2, 44100, std::vector<int16_t>(64, c.sample)));
      buffers.back()->SetVolume(c.volume);
      buffers.back()->Play(true);
    }
    fresh->AdvanceFrames(4);
    EXPECT_EQ(fresh->GetCapture()[2], c.expected) << c.volume << " " << c.sample;
  }
}

TEST(SoundDeviceTest, ALostBufferReportsItUntilRestored) {
  auto device = std::make_shared<MemorySoundDevice>();
  auto buffer = Filled(*device, 2, 44100, std::vector<int16_t>(64, 5));
  buffer->Play(true);
  // A lost buffer reports only the lost bit, and Lock and Play refuse until Restore.
  buffer->MarkLost();
  uint32_t status = 0;
  buffer->GetStatus(&status);
  EXPECT_EQ(status, kSoundStatusLost);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(buffer->Lock(0, 8, &data, &size), kSoundErrBufferLost);
  EXPECT_EQ(buffer->Play(true), kSoundErrBufferLost);
  EXPECT_EQ(buffer->Restore(), kSoundOk);
  EXPECT_EQ(buffer->Play(true), kSoundOk);
  // Volumes outside -10000 to 0 are refused.
  EXPECT_EQ(buffer->SetVolume(1), kSoundErrInvalidParam);
  EXPECT_EQ(buffer->SetVolume(-10001), kSoundErrInvalidParam);
  // The buffer holds 128 bytes: offsets below that and the stop marker are accepted, 128 itself is
  // not.
  EXPECT_EQ(buffer->SetNotificationPositions({0, 64, kSoundNotifyStop}), kSoundOk);
  EXPECT_EQ(buffer->SetNotificationPositions({128}), kSoundErrInvalidParam);
}

TEST(SoundDeviceTest, InjectedFailuresAnswerTheirCodeTheGivenNumberOfTimes) {
  auto device = std::make_shared<MemorySoundDevice>();
  auto buffer = Filled(*device, 2, 44100, std::vector<int16_t>(64, 5));
  // A count of 2 fails the next two calls, then Play behaves normally; -1 fails until
  // ClearFailures.
  device->InjectFailure(SoundCall::Play, kSoundErrOutOfMemory, 2);
  EXPECT_EQ(buffer->Play(true), kSoundErrOutOfMemory);
  EXPECT_EQ(buffer->Play(true), kSoundErrOutOfMemory);
  EXPECT_EQ(buffer->Play(true), kSoundOk);
  device->InjectFailure(SoundCall::Stop, kSoundErrGeneric, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer->Stop(), kSoundErrGeneric);
  device->ClearFailures();
  EXPECT_EQ(buffer->Stop(), kSoundOk);
}

TEST(SoundDeviceTest, SdlOutputMixesThroughItsCallback) {
  SoundResult result = kSoundOk;
  std::unique_ptr<SdlSoundDevice> opened = SdlSoundDevice::Open(&result);
  if (!opened) GTEST_SKIP() << "no SDL audio driver here";
  std::shared_ptr<SoundDevice> device(std::move(opened));
  // One second of stereo at 44.1 kHz, looped.
  auto buffer = Filled(*device, 2, 44100, std::vector<int16_t>(44100 * 2, 100));
  buffer->Play(true);
  uint32_t play = 0, write = 0;
  // The dummy driver calls back on its own thread; wait (boundedly) for the cursor to move.
  for (int i = 0; i < 400 && play == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // At most 400 waits of 5 ms, two seconds, before the check fails.
    buffer->GetCurrentPosition(&play, &write);
  }
  EXPECT_GT(play, 0u);
  // The buffer is released before its device.
  buffer.reset();
  device.reset();
}

}  // namespace devicetest
