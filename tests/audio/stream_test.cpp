// Streams and the manager on the memory device, in virtual time.
#include "tests/audio/audiofixture.h"

#include "core/services.h"

using namespace audiotest;

namespace streamtest {

// MakeStream wraps the source in a new spooler and gives the stream a 16-bit buffer of two seconds
// at the source's rate and channels; PlayStream also plays it. IsActive holds while some owner
// besides the caller's pointer keeps the stream and it has not ended.
struct StreamTest : AudioTest {
  std::shared_ptr<TSoundStream> MakeStream(TSoundDataSourcePtr source, bool loop, int group = 0) {
    auto stream = TSoundStream::Create(m_manager.get(), std::make_unique<TStreamSpooler>(source), loop, group, nullptr);
    stream->CreateBuffer(source->GetSampleRate(), source->GetChannels(), 16, 2.0f);
    return stream;
  }
  std::shared_ptr<TSoundStream> PlayStream(TSoundDataSourcePtr source, bool loop, int group = 0) {
    auto stream = MakeStream(source, loop, group);
    // Plays once only when not looping and the whole sound fits in the buffer, e.g. 1.5 s against
    // 2 s; longer sounds are refilled half by half.
    stream->Play(!loop && source->GetLength() < stream->GetBufferSeconds());
    return stream;
  }
  bool IsActive(const std::shared_ptr<TSoundStream>& stream) { return stream.use_count() > 1 && !stream->HasEnded(); }
};

// The buffer size is rate times channels times two bytes times seconds: 44100 Hz stereo for 2 s is
// 352800. Asking for nothing gives the 4-byte floor, tiny requests round up to a multiple of 8,
// and 2000 s is capped at 0x0FFFFFFF. Buffer seconds are recomputed from the actual size, e.g. 4 /
// (22050 × 2) = 4 / 44100.
TEST_F(StreamTest, BufferSizeFollowsRateChannelsAndSecondsWithItsFloorAndCap) {
  StartManager();
  struct Case {
    int rate, channels;
    float seconds;
    uint32_t size;
    float bufferSeconds;
  } cases[] = {
      {44100, 2, 2.0f, 352800, 2.0f},
      {22050, 1, 2.0f, 88200, 2.0f},
      {22050, 1, 0.0f, 4, 4.0f / 44100},                        // nothing asked: the smallest buffer
      {11025, 1, 0.0001f, 8, 8.0f / 22050},                     // 2.705 bytes round up to a multiple of 8
      {44100, 2, 2000.0f, 0x0FFFFFFF, 0x0FFFFFFF / 176400.0f},  // capped
  };
  for (const Case& c : cases) {
    auto source = MemSource(Constant(0, 0.1, c.rate, c.channels), c.rate, c.channels);
    auto stream = TSoundStream::Create(m_manager.get(), std::make_unique<TStreamSpooler>(source), false, 0, nullptr);
    stream->CreateBuffer(c.rate, c.channels, 16, c.seconds);
    EXPECT_EQ(stream->GetBufferSize(), c.size) << c.rate << " " << c.seconds;
    EXPECT_FLOAT_EQ(stream->GetBufferSeconds(), c.bufferSeconds) << c.rate << " " << c.seconds;
    // Stopped so the next case starts with no stream of this one left playing.
    stream->Stop(false);
  }
}

// A 2 s stereo buffer at 44100 Hz is 352800 bytes, two halves of one second each. Refill fills the
// half that both cursors have left. At 500 ms the write cursor sits at 510 in the first half, so
// the second is filled and the spooler reaches 352800. At 2100 ms both have wrapped into the first
// half, so the second is filled again, reaching 705600.
TEST_F(StreamTest, RefillPicksTheHalfTheWriteCursorHasLeft) {
  StartManager();
  auto source = MemSource(Constant(100, 10.0, 44100, 2), 44100, 2);
  auto stream = MakeStream(source, false);
  stream->Play(false);
  // Play positions in ms (the write cursor runs 10 ms ahead), the half last filled, bytes read.
  struct Step {
    uint32_t playMs;
    uint8_t half;
    uint32_t read;
  } steps[] = {
      {0, 1, 176400},                        // the initial fill
      {500, 2, 352800},                      // write in the first half: the second is free
      {995, 2, 352800},                      // write crossed the middle, play has not: nothing yet
      {1005, 1, 529200},                     // both in the second half: the first is free
      {1500, 1, 529200}, {2100, 2, 705600},  // wrapped
  };
  uint32_t at = 0;
  for (const Step& step : steps) {
    // Advances the device clock by the gap since the last step, in frames.
    m_device->AdvanceFrames(static_cast<int>(FramesOf(step.playMs - at)));
    at = step.playMs;
    // The first step only checks the fill done by Play.
    if (step.playMs > 0) {
      EXPECT_TRUE(stream->Refill(false));
    }
    EXPECT_EQ(stream->GetLastHalf(), step.half) << step.playMs;
    EXPECT_EQ(stream->GetSpooler()->GetPosition(), step.read) << step.playMs;
  }
}

// A 1.5 s sound fits the 2 s buffer, so it plays once without the looping flag. The stream is
// still counted at 1990 ms and gone by 2590 ms, with the cursors met. The capture holds the tone
// just before 1.5 s and silence after it.
TEST_F(StreamTest, AShortOneShotPlaysOnceAndEndsWhenThePlayCursorReachesTheWriteCursor) {
  StartManager();
  auto source = MemSource(Constant(1000, 1.5, 44100, 2), 44100, 2);
  auto stream = PlayStream(source, false);
  ASSERT_TRUE(stream->IsPlayOnce());
  uint32_t status = 0;
  stream->GetBuffer()->GetStatus(&status);
  EXPECT_EQ(status, platform::kSoundStatusPlaying);  // not looping
  Run(1990);
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  Run(600);
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
  EXPECT_EQ(m_manager->GetFinishedCount(), 1);
  uint32_t play = 1, write = 2;
  stream->GetBuffer()->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, write);
  const auto& capture = m_device->GetCapture();
  EXPECT_GT(Rms(capture, FramesOf(1400), FramesOf(90)), 900.0);
  EXPECT_EQ(Rms(capture, FramesOf(1510), FramesOf(1000)), 0.0);
}

// A 10 s mono sound at 22050 Hz has read all its bytes by 10 s yet keeps its stream, and is
// removed by 11.6 s; only silence follows the data.
TEST_F(StreamTest, ALongStreamStopsTwoHalfSwitchesAfterItsLastData) {
  StartManager();
  auto source = MemSource(Constant(1000, 10.0, 22050, 1), 22050, 1);
  auto stream = PlayStream(source, false);
  EXPECT_FALSE(stream->IsPlayOnce());
  Run(10000);
  // Every byte has been played and the buffer still runs: the tail half and a half of silence.
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  // Equal to the source length: every byte has been read into the buffer.
  EXPECT_EQ(stream->GetSpooler()->GetPosition(), source->GetByteLength());
  Run(1600);
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
  const auto& capture = m_device->GetCapture();
  EXPECT_GT(Rms(capture, FramesOf(9900), FramesOf(90)), 900.0);
  EXPECT_EQ(Rms(capture, FramesOf(10020), FramesOf(900)), 0.0);
}

// A looping 1.5 s sound still runs after 12 s with the spooler wrapped inside the source, and is
// still heard at 11 s.
TEST_F(StreamTest, ALoopingStreamWrapsForeverAndAnEmptyLoopingSourceEnds) {
  StartManager();
  auto source = MemSource(Constant(1000, 1.5, 44100, 2), 44100, 2);
  auto stream = PlayStream(source, true);
  uint32_t status = 0;
  stream->GetBuffer()->GetStatus(&status);
  EXPECT_EQ(status, platform::kSoundStatusPlaying | platform::kSoundStatusLooping);
  Run(12000);
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  EXPECT_LT(stream->GetSpooler()->GetPosition(), source->GetByteLength());
  EXPECT_GT(Rms(m_device->GetCapture(), FramesOf(11000), FramesOf(900)), 900.0);

  // A looping read of nothing comes back instead of spinning.
  TStreamSpooler empty(MemSource({}, 44100, 2));
  std::vector<uint8_t> bytes(64, 0xAA);
  uint32_t read = 7;
  EXPECT_FALSE(empty.Read(64, bytes.data(), &read, true));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0));
}

// Five samples are 10 bytes. Reads of part return true. Reaching the end exactly or running past
// it returns false, counts only the real bytes and zero-fills the rest. Looping wraps to the start
// and counts the whole request, and a zero-byte read returns true. read starts at 99 and out at
// -1, so each case must overwrite both.
TEST_F(StreamTest, SpoolerReadsZeroFillAndReportTheEnd) {
  std::vector<int16_t> samples = {1, 2, 3, 4, 5};
  auto source = MemSource(samples, 44100, 1);
  struct Case {
    uint32_t size;
    bool loop;
    bool result;
    uint32_t read;
    std::vector<int16_t> out;
  } cases[] = {
      {6, false, true, 6, {1, 2, 3}},
      {10, false, false, 10, {1, 2, 3, 4, 5}},  // exactly to the end counts as ended
      {14, false, false, 10, {1, 2, 3, 4, 5, 0, 0}},
      {14, true, true, 14, {1, 2, 3, 4, 5, 1, 2}},
      {0, false, true, 0, {}},
  };
  for (const Case& c : cases) {
    TStreamSpooler spooler(source);
    std::vector<int16_t> out(c.size / 2, -1);
    uint32_t read = 99;
    EXPECT_EQ(spooler.Read(c.size, reinterpret_cast<uint8_t*>(out.data()), &read, c.loop), c.result) << c.size;
    EXPECT_EQ(read, c.read) << c.size;
    EXPECT_EQ(out, c.out) << c.size;
  }
}

// A 3 s sound queues a 1 s one through SetCallBack. The instance switches to the second sound on
// the worker while the first's data runs out, but the callback fires only from
// DispatchNotifications, once per finished sound; a second dispatch has nothing new. The capture
// shows no gap: 1000 up to the 3 s frame, 2000 from the next, then silence.
TEST_F(StreamTest, AQueuedSoundFollowsWithoutAGapAndThePreviousIsNotifiedOnTheMainThread) {
  StartManager();
  auto first = MakeSound(MemSource(Constant(1000, 3.0, 44100, 2), 44100, 2));
  auto second = MakeSound(MemSource(Constant(2000, 1.0, 44100, 2), 44100, 2));
  RecordingCallBack callback;
  auto instance = first->Play(false);
  ASSERT_TRUE(instance);
  instance->SetCallBack(&callback, second);
  EXPECT_EQ(instance->GetNext(), second);
  Run(2600);
  // The refill switched on the worker's sweep; nothing is notified there.
  EXPECT_EQ(instance->GetSound(), second);
  EXPECT_EQ(callback.m_calls, 0);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);
  Run(3000);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 2);
  // 1000 up to three seconds, 2000 for one second right after, then silence.
  const auto& capture = m_device->GetCapture();
  size_t boundary = FramesOf(3000);
  // Stepping 97 frames samples the run cheaply; index i * 2 is the left sample of interleaved
  // stereo.
  for (size_t i = 0; i < boundary - 1; i += 97) ASSERT_EQ(capture[i * 2], 1000) << i;
  EXPECT_EQ(capture[(boundary + 1) * 2], 2000);
  for (size_t i = boundary + 1; i < FramesOf(4000) - 1; i += 97) ASSERT_EQ(capture[i * 2], 2000) << i;
  EXPECT_EQ(Rms(capture, FramesOf(4010), FramesOf(500)), 0.0);
}

// With the instance as the first sound's last owner, the worker's switch to the follow-on still
// keeps the first alive; only DispatchNotifications releases it, after calling the callback.
TEST_F(StreamTest, TheWorkerLeavesTheSoundAFollowOnReplacedForTheMainThreadToDrop) {
  StartManager();
  auto first = MakeSound(MemSource(Constant(1000, 2.5, 44100, 2), 44100, 2));
  auto second = MakeSound(MemSource(Constant(2000, 1.0, 44100, 2), 44100, 2));
  std::weak_ptr<TSound> watch = first;
  RecordingCallBack callback;
  auto instance = first->Play(false);
  instance->SetCallBack(&callback, second);
  first.reset();  // only the instance holds it now
  Run(2100);
  ASSERT_EQ(instance->GetSound(), second);
  EXPECT_FALSE(watch.expired());  // the sweep let it go, but did not drop it
  m_manager->DispatchNotifications();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(callback.m_calls, 1);  // and it was notified before it went
  Run(3500);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 2);
}

// A group's volume is its own times the master, and a group never set takes the master alone, as
// does -1. Stream volumes map to -5000 × (1 - v) in hundredths of decibels, clamped to 0 to 1,
// with 0 giving -10000: 0.5 is -2500 and 0.0001 is -4999.
TEST_F(StreamTest, VolumesCombineGroupAndMasterAndAreNudgedFirst) {
  StartManager();
  EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(7), 1.0f);
  m_manager->SetMasterVolume(0.5f);
  EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(7), 0.5f);  // never set: the master alone
  EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(-1), 0.5f);
  auto stream = PlayStream(MemSource(Constant(20000, 5.0, 44100, 2), 44100, 2), false, 5);
  m_manager->SetGroupVolume(5, 0.3f);
  EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(5), 0.15f);
  std::vector<int32_t> history = stream->GetBuffer()->GetVolumeHistory();
  ASSERT_GE(history.size(), 2u);
  // The buffer first took 0.2, that is -4000, then the group's 0.15, that is -4250.
  EXPECT_EQ(history[history.size() - 2], -4000);  // 0.2 first
  EXPECT_NEAR(history.back(), -4250, 1);          // then 0.15
  struct Case {
    float volume;
    int32_t hundredths;
  } cases[] = {{0.0f, -10000}, {1.0f, 0}, {0.5f, -2500}, {-3.0f, -10000}, {7.0f, 0}, {0.0001f, -4999}};
  for (const Case& c : cases) {
    stream->SetVolume(c.volume);
    EXPECT_EQ(stream->GetBuffer()->GetVolume(), c.hundredths) << c.volume;
  }
  // Heard at the group's level: 0.15 is -42.5 dB.
  m_manager->ReapplyVolumes();
  Run(500);
  // Hundredths of decibels over 2000 give the amplitude exponent: 20000 × 10^-2.125 is about 150,
  // and the measured level must be within 0.1 dB of it.
  double expected = 20000.0 * std::pow(10.0, -4250 / 2000.0);
  EXPECT_NEAR(20 * std::log10(Rms(m_device->GetCapture(), FramesOf(300), FramesOf(100)) / expected), 0.0, 0.1);
}

TEST_F(StreamTest, StopAllByGroupAndEverything) {
  StartManager();
  auto source = MemSource(Constant(1000, 5.0, 44100, 2), 44100, 2);
  auto a = PlayStream(source, false, 1);
  auto b = PlayStream(source, false, 2);
  auto c = PlayStream(source, true, 1);
  // StopAll with a group stops that group's streams, looping or not, and leaves the rest; a group
  // with none changes nothing and -1 stops everything.
  m_manager->StopAll(1);
  EXPECT_TRUE(a->IsStopped());
  EXPECT_FALSE(b->IsStopped());
  EXPECT_TRUE(c->IsStopped());
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  m_manager->StopAll(3);
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  m_manager->StopAll(-1);
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
  m_manager->StopAll(-1);  // an empty list
}

// The game's pause and the system's (the window lost focus) each undo only their own: a stream
// the game paused stays paused when the system resumes sound, whichever of the two came first.
TEST_F(StreamTest, PauseAllAndReactivationResumeOnlyWhatTheyPaused) {
  // Each order runs with a new manager from StartManager.
  for (bool systemFirst : {false, true}) {
    SCOPED_TRACE(systemFirst ? "the system paused first" : "the game paused first");
    StartManager();
    auto source = MemSource(Constant(1000, 5.0, 44100, 2), 44100, 2);
    auto gamePaused = PlayStream(source, false, 1);
    auto playing = PlayStream(source, false, 2);
    if (systemFirst) m_manager->SetActive(false);
    m_manager->PauseAll(true, 1);
    // Only when the system paused first is the other group already paused.
    EXPECT_EQ(playing->IsPaused(), systemFirst);  // another group is not the game's to pause here
    if (!systemFirst) m_manager->SetActive(false);
    EXPECT_TRUE(gamePaused->IsPaused());
    EXPECT_TRUE(playing->IsPaused());
    // Only the stream the system paused carries the system flag; the game-paused one does not, in
    // either order.
    EXPECT_TRUE(playing->IsSystemPaused());
    EXPECT_FALSE(gamePaused->IsSystemPaused());
    // A stream started while inactive waits for activation.
    auto late = PlayStream(source, false, 3);
    EXPECT_TRUE(late->IsSystemPaused());
    m_manager->SetActive(true);
    EXPECT_FALSE(playing->IsPaused());
    EXPECT_FALSE(late->IsPaused());
    EXPECT_TRUE(gamePaused->IsPaused());
    uint32_t status = 0;
    gamePaused->GetBuffer()->GetStatus(&status);
    // Status 0: the game-paused buffer is not playing after reactivation.
    EXPECT_EQ(status, 0u);
    // -1 resumes the game pause of every group.
    m_manager->PauseAll(false, -1);
    EXPECT_FALSE(gamePaused->IsPaused());
    gamePaused->GetBuffer()->GetStatus(&status);
    EXPECT_NE(status & platform::kSoundStatusPlaying, 0u);
  }
}

// Without a device, StartManager fails and logs the create error. A stream gets no buffer and ends
// once the clock passes the sound's length, looping ignored: present at 1450 ms, gone by 2050 ms.
TEST_F(StreamTest, WithoutADeviceInitFailsAndStreamsEndOnTheirClocks) {
  m_noDevice = true;
  StartManager();
  EXPECT_FALSE(m_startResult);
  EXPECT_NE(Log().find("DX Error:  (0x88780078), File .\\soundmanager, Line 163"), std::string::npos) << Log();
  auto stream = PlayStream(MemSource(Constant(1000, 1.5, 44100, 2), 44100, 2), true);
  EXPECT_FALSE(stream->HasBuffer());
  // Looping does not apply on the clock; 1.5 s of sound is over once the clock passes 1.5 s.
  Run(1450);
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  Run(600);
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
}

// Each case makes one device call fail and expects the log line naming that call's file and line.
// Calls made while starting, the ones with no action, fail before StartManager, which must then
// return false; the rest fail after it, then run the action that reaches the call. A new device
// and log per case, and the manager reset at the end, keep cases apart.
TEST_F(StreamTest, EveryDeviceFailureIsLoggedWithItsLine) {
  struct Case {
    platform::SoundCall call;
    const char* file;
    int line;
    std::function<void(StreamTest&)> action;
  };
  auto source = MemSource(Constant(1000, 5.0, 44100, 2), 44100, 2);
  auto shortSource = MemSource(Constant(1000, 1.0, 44100, 2), 44100, 2);
  // A 5 s sound does not fit the 2 s buffer, so it is refilled; the two Play cases differ by that,
  // the 1 s sound playing once.
  auto playLong = [source](StreamTest& t) { t.PlayStream(source, false); };
  std::vector<Case> cases = {
      {platform::SoundCall::Create, "soundmanager", 163, nullptr},
      {platform::SoundCall::SetCooperativeLevel, "soundmanager", 178, nullptr},
      {platform::SoundCall::CreatePrimary, "soundmanager", 183, nullptr},
      {platform::SoundCall::CreateBuffer, "soundstream", 233, playLong},
      {platform::SoundCall::QueryNotify, "soundstream", 252, playLong},
      {platform::SoundCall::SetNotificationPositions, "soundstream", 259, playLong},
      {platform::SoundCall::GetCurrentPosition, "soundstream", 346,
       [source](StreamTest& t) { t.PlayStream(source, false)->Refill(false); }},
      {platform::SoundCall::Lock, "soundstream", 409, playLong},
      {platform::SoundCall::Unlock, "soundstream", 439, playLong},
      {platform::SoundCall::Play, "soundstream", 561, playLong},
      {platform::SoundCall::Play, "soundstream", 559,
       [shortSource](StreamTest& t) { t.PlayStream(shortSource, false); }},
      {platform::SoundCall::Stop, "soundstream", 477,
       [source](StreamTest& t) { t.PlayStream(source, false)->Pause(true); }},
      {platform::SoundCall::Stop, "soundstream", 591,
       [source](StreamTest& t) { t.PlayStream(source, false)->Stop(true); }},
      {platform::SoundCall::Stop, "soundstream", 83,
       [source](StreamTest& t) {
         // Removing a stream that was made but never played still reaches the buffer's Stop.
         auto stream = t.MakeStream(source, false);
         t.m_manager->RemoveStream(stream.get());
       }},
      {platform::SoundCall::GetStatus, "soundstream", 639, playLong},
      {platform::SoundCall::Restore, "soundstream", 643,
       [source](StreamTest& t) {
         auto stream = t.PlayStream(source, false);
         // A lost buffer must be restored before the volume is set, which reaches the failing
         // restore.
         stream->GetBuffer()->MarkLost();
         stream->SetVolume(0.5f);
       }},
      {platform::SoundCall::SetVolume, "soundstream", 645, playLong},
  };
  for (const Case& c : cases) {
    m_device = std::make_shared<platform::MemorySoundDevice>();
    m_log.Clear();
    if (!c.action) m_device->InjectFailure(c.call, platform::kSoundErrOutOfMemory);
    StartManager();
    if (c.action) {
      m_device->InjectFailure(c.call, platform::kSoundErrOutOfMemory);
      c.action(*this);
    }
    std::string expected =
        std::string("DX Error:  (0x8007000e), File .\\") + c.file + ", Line " + std::to_string(c.line);
    EXPECT_NE(Log().find(expected), std::string::npos) << expected << "\n" << Log();
    if (!c.action) {
      EXPECT_FALSE(m_startResult) << c.line;
    }
    // Dropped so the next case starts a new manager on its new device.
    m_manager.reset();
  }
  // The refill stops the buffer once the data has run out: fail exactly that call.
  m_device = std::make_shared<platform::MemorySoundDevice>();
  m_log.Clear();
  StartManager();
  // Nothing else stops the buffer before it.
  m_device->InjectFailure(platform::SoundCall::Stop, platform::kSoundErrOutOfMemory, -1);
  PlayStream(MemSource(Constant(1000, 3.0, 44100, 2), 44100, 2), false);
  Run(6000);
  m_device->ClearFailures();
  EXPECT_NE(Log().find("DX Error:  (0x8007000e), File .\\soundstream, Line 392"), std::string::npos) << Log();
  // The stream is gone even though its stop failed.
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
}

// A create failure with the injected code must call the display's out-of-video-memory hook once
// and still log; a SetVolume failure with another code must not call it.
TEST_F(StreamTest, OutOfVideoMemoryReachesTheDisplayHookBeforeTheLogLine) {
  // Static so the captureless lambda can count into it; reset because a static outlives each test.
  static int calls = 0;
  calls = 0;
  TDisplayServices saved = DisplayServices();
  TDisplayServices display = saved;
  display.OnOutOfVideoMemory = [] { ++calls; };
  // The saved services are put back at the end so later tests see the original hook.
  RegisterDisplayServices(display);
  m_device->InjectFailure(platform::SoundCall::Create, 0x8876017C);
  StartManager();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(Log().find("DX Error:  (0x8876017c), File .\\soundmanager, Line 163"), std::string::npos);
  m_manager.reset();
  m_device = std::make_shared<platform::MemorySoundDevice>();
  StartManager();
  m_device->InjectFailure(platform::SoundCall::SetVolume, platform::kSoundErrOutOfMemory);
  PlayStream(MemSource(Constant(1000, 3.0, 44100, 2), 44100, 2), false);
  EXPECT_EQ(calls, 1);  // other codes leave the display alone
  RegisterDisplayServices(saved);
}

}  // namespace streamtest

namespace streamtest {

// Without a device, a Speex sound with no wave size has the unknown length 0x7FFFFFFF. It must
// still finish when its one second of data runs out: no callback at 900 ms, one by 1600 ms.
TEST_F(StreamTest, WithoutADeviceASpeexSoundOfUnknownLengthEndsWithItsData) {
  m_noDevice = true;
  StartManager();
  audiowriter::SpeexOptions options;
  options.waveSize = false;
  str name = WriteFile("voice.spx", audiowriter::EncodeSpeex(audiowriter::Sine(440.0, 1.0, 8000, 1), 8000, 1, options));
  auto sound = TSound::Get(name, true, 0);
  ASSERT_TRUE(sound);
  ASSERT_EQ(sound->GetData()->m_source->GetByteLength(), 0x7FFFFFFFu);
  RecordingCallBack callback;
  auto instance = sound->Play(false);
  instance->SetCallBack(&callback, nullptr);
  Run(900);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 0);
  Run(700);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);
}

}  // namespace streamtest
