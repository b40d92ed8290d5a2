// Buffer memory the device hands out: storage a released buffer leaves behind, and the bytes a
// lock presents whether the buffer plays or not.
#include "platform/sounddevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace sfxspeedbuffertest {

using namespace platform;

// Bits stay at their default; each frame is 4 bytes.
SoundFormat Stereo44() {
  SoundFormat format;
  format.channels = 2;
  format.rate = 44100;
  return format;
}

// Writes the samples over the whole buffer through one lock.
void Fill(SoundBuffer& buffer, const std::vector<int16_t>& samples) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // The lock spans the whole buffer, so samples must hold at least GetSize() bytes; a failed
  // ASSERT returns from Fill early.
  ASSERT_EQ(buffer.Lock(0, buffer.GetSize(), &data, &size), kSoundOk);
  std::memcpy(data, samples.data(), size);
  ASSERT_EQ(buffer.Unlock(data, size), kSoundOk);
}

// The buffer's bytes as a lock presents them.
std::vector<int16_t> Contents(SoundBuffer& buffer) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // EXPECT, not ASSERT, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_EQ(buffer.Lock(0, buffer.GetSize(), &data, &size), kSoundOk);
  std::vector<int16_t> samples(size / 2);
  std::memcpy(samples.data(), data, size);
  EXPECT_EQ(buffer.Unlock(data, size), kSoundOk);
  return samples;
}

TEST(SoundBufferMemoryTest, ANewBufferIsSilentEvenOnStorageALoudOneLeft) {
  struct Case {
    uint32_t firstBytes;
    uint32_t secondBytes;
    // Count of first-size buffers alive together before all are dropped at once.
    int released;  // buffers of the first size dropped before the second is made
  } cases[] = {
      {256, 256, 1},  // same size: the storage is taken again
      {256, 128, 1},
      {256, 512, 1},
      {256, 256, 12},  // more than are kept
  };
  for (const Case& c : cases) {
    auto device = std::make_shared<MemorySoundDevice>();
    // All the loud buffers exist together and are filled with 12345 before the clear drops them.
    std::vector<std::shared_ptr<SoundBuffer>> loud(static_cast<size_t>(c.released));
    for (std::shared_ptr<SoundBuffer>& buffer : loud) {
      ASSERT_EQ(device->CreateBuffer(Stereo44(), c.firstBytes, &buffer), kSoundOk);
      Fill(*buffer, std::vector<int16_t>(c.firstBytes / 2, 12345));
    }
    loud.clear();
    // Only live buffers are counted, so the released storage is not.
    EXPECT_EQ(device->GetBufferCount(), 0);
    std::shared_ptr<SoundBuffer> fresh;
    ASSERT_EQ(device->CreateBuffer(Stereo44(), c.secondBytes, &fresh), kSoundOk);
    // Whether or not storage is reused, the lock view of a new buffer must be all zeros.
    EXPECT_EQ(Contents(*fresh), std::vector<int16_t>(c.secondBytes / 2, 0)) << c.secondBytes << " " << c.released;
    fresh->Play(false);
    // bytes / 4 frames plays the whole stereo buffer, so the capture must hold bytes / 2 zero
    // samples.
    device->AdvanceFrames(static_cast<int>(c.secondBytes / 4));
    EXPECT_EQ(device->GetCapture(), std::vector<int16_t>(c.secondBytes / 2, 0)) << c.secondBytes << " " << c.released;
  }
}

TEST(SoundBufferMemoryTest, ALockPresentsTheBytesAndUnlockKeepsWhatWasWritten) {
  struct Case {
    bool playing;
    uint32_t offset;
    uint32_t bytes;
    // For {16, 32, 8}: the lock covers samples 8 to 23 and only samples 8 and 9 change.
    uint32_t written;  // bytes changed before Unlock, given as Unlock's size
  } cases[] = {
      {false, 0, 64, 64},
      {false, 16, 32, 8},
      {true, 0, 64, 64},
      {true, 16, 32, 8},
  };
  for (const Case& c : cases) {
    auto device = std::make_shared<MemorySoundDevice>();
    std::shared_ptr<SoundBuffer> buffer;
    ASSERT_EQ(device->CreateBuffer(Stereo44(), 64, &buffer), kSoundOk);
    std::vector<int16_t> ramp(32);
    // Values 100 to 131 make each position distinct, so a shifted view would fail.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(100 + i);
    Fill(*buffer, ramp);
    if (c.playing) buffer->Play(true);

    uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &data, &size), kSoundOk);
    // The lock must return the whole requested region in one piece.
    ASSERT_EQ(size, c.bytes);
    std::vector<int16_t> presented(size / 2);
    std::memcpy(presented.data(), data, size);
    EXPECT_EQ(presented, std::vector<int16_t>(ramp.begin() + c.offset / 2, ramp.begin() + (c.offset + c.bytes) / 2))
        << c.playing << " " << c.offset;
    // Bytes of 0x7F make each changed sample 0x7F7F.
    std::memset(data, 0x7F, c.written);
    // A size beyond the locked bytes is refused and leaves the lock open, so the next Unlock still
    // succeeds.
    EXPECT_EQ(buffer->Unlock(data, c.bytes + 2), kSoundErrInvalidParam);
    ASSERT_EQ(buffer->Unlock(data, c.written), kSoundOk);

    buffer->Stop();
    std::vector<int16_t> expected = ramp;
    // Only the written prefix changes; the rest of the ramp stays.
    for (uint32_t i = 0; i < c.written / 2; ++i) expected[c.offset / 2 + i] = 0x7F7F;
    EXPECT_EQ(Contents(*buffer), expected) << c.playing << " " << c.offset;
  }
}

TEST(SoundBufferMemoryTest, BytesWrittenInPlaceAreHeardOnlyAfterUnlock) {
  auto device = std::make_shared<MemorySoundDevice>();
  std::shared_ptr<SoundBuffer> buffer;
  ASSERT_EQ(device->CreateBuffer(Stereo44(), 64, &buffer), kSoundOk);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(buffer->Lock(0, 64, &data, &size), kSoundOk);
  std::vector<int16_t> samples(32, 500);
  std::memcpy(data, samples.data(), 32);  // half written when play starts
  buffer->Play(true);
  device->AdvanceFrames(4);
  // Four stereo frames, eight samples, are silent though half the locked memory already holds 500.
  EXPECT_EQ(device->GetCapture(), std::vector<int16_t>(8, 0));
  std::memcpy(data, samples.data(), 64);
  ASSERT_EQ(buffer->Unlock(data, size), kSoundOk);
  device->ClearCapture();
  device->AdvanceFrames(4);
  // After Unlock the same four frames carry 500 on both channels.
  EXPECT_EQ(device->GetCapture(), std::vector<int16_t>(8, 500));
}

TEST(SoundBufferMemoryTest, AtTheOutputRateEverySourceFrameIsMixedOnceWithItsGainAcrossTheEnd) {
  struct Case {
    uint16_t channels;
    int32_t volume;
    bool loop;
    int frames;  // mixed in pieces of 7 frames, so pieces straddle the buffer's end
  } cases[] = {
      {2, 0, true, 50}, {2, -600, true, 50}, {1, -1300, true, 50}, {1, 0, false, 30}, {2, -600, false, 30},
  };
  // With 20 frames a 50-frame loop wraps twice and a 30-frame one-shot is followed by 10 silent
  // frames.
  constexpr uint32_t kFrames = 20;
  for (const Case& c : cases) {
    auto device = std::make_shared<MemorySoundDevice>();
    SoundFormat format = Stereo44();
    format.channels = c.channels;
    std::shared_ptr<SoundBuffer> buffer;
    ASSERT_EQ(device->CreateBuffer(format, kFrames * c.channels * 2, &buffer), kSoundOk);
    std::vector<int16_t> samples(kFrames * c.channels);
    // Values fall in -10000 to 10000 and vary, for example i = 1 gives 7919 - 10000 = -2081, so a
    // skipped or repeated frame changes the capture.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919 % 20001) - 10000);
    Fill(*buffer, samples);
    buffer->SetVolume(c.volume);
    buffer->Play(c.loop);
    // 50 frames go as seven pieces of 7 and a last piece of 1.
    for (int done = 0; done < c.frames; done += 7) device->AdvanceFrames(std::min(7, c.frames - done));

    // The same decibel rule as the device: -600 gives about 0.501.
    const float gain = std::pow(10.0f, c.volume / 2000.0f);
    std::vector<int16_t> expected;
    for (int f = 0; f < c.frames; ++f) {
      for (int ch = 0; ch < 2; ++ch) {
        uint32_t frame = static_cast<uint32_t>(f) % kFrames;
        bool heard = c.loop || static_cast<uint32_t>(f) < kFrames;
        // A mono frame feeds both output channels from its one sample.
        int16_t sample = samples[frame * c.channels + (c.channels == 1 ? 0 : ch)];
        // lrint rounds to nearest, and the device must match it exactly.
        expected.push_back(heard ? static_cast<int16_t>(std::lrint(sample * gain)) : 0);
      }
    }
    EXPECT_EQ(device->GetCapture(), expected) << c.channels << " " << c.volume << " " << c.loop;
    uint32_t status = 0;
    buffer->GetStatus(&status);
    // The one-shot ends with status 0 after its 20 frames; the loop still reports playing.
    EXPECT_EQ(status != 0, c.loop) << c.channels << " " << c.volume;
  }
}

}  // namespace sfxspeedbuffertest
