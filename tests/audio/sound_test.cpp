// Sounds, instances and completion callbacks.
#include "tests/audio/audiofixture.h"

using namespace audiotest;

namespace soundtest {

// Each test gets a 1.5 s, 440 Hz, mono 22050 Hz Vorbis file in the scratch folder; m_effect holds
// the engine's name for it.
struct SoundTest : AudioTest {
  void SetUp() override {
    AudioTest::SetUp();
    std::vector<int16_t> pcm = audiowriter::Sine(440.0, 1.5, 22050, 1);
    m_effect = WriteFile("sounds/effect.ogg", audiowriter::EncodeVorbis(pcm, 22050, 1));
  }
  str m_effect;
};

TEST_F(SoundTest, GetCachesUnderNamePreloadAndGroup) {
  StartManager();
  std::string base = std::string(m_effect.c_str());
  struct Case {
    std::string name;
    bool preload;
    int defaultGroup;
    std::string key;
    int group;
  } cases[] = {
      {base + "?group=3", true, 0, base + ";1;3", 3},
      {base, true, 0, base + ";1;0", 0},
      {base, false, 0, base + ";0;0", 0},
      {base + "?loud", true, -1, base + ";1;-1", -1},
      {base + "?x&group=1001", false, 5, base + ";0;1001", 1001},
  };
  for (const Case& c : cases) {
    auto sound = TSound::Get(str(c.name.c_str()), c.preload, c.defaultGroup);
    ASSERT_TRUE(sound) << c.name;
    // The returned name carries no query.
    EXPECT_STREQ(sound->GetName().c_str(), base.c_str());
    EXPECT_EQ(sound->GetGroup(), c.group) << c.name;
    EXPECT_EQ(m_assets.Find(str(c.key.c_str())), sound) << c.key;
    // A second Get with the same arguments returns the cached object.
    EXPECT_EQ(TSound::Get(str(c.name.c_str()), c.preload, c.defaultGroup), sound) << c.name;
    EXPECT_TRUE(sound->IsKindOf(TSound::ClassId()));
    EXPECT_TRUE(sound->IsKindOf(TAsset::ClassId()));
    EXPECT_STREQ(sound->GetClassName(), "TSound");
  }
  auto preloaded = TSound::Get(m_effect, true, 0);
  auto streamed = TSound::Get(m_effect, false, 0);
  // Preload is part of the key, so preloaded and streamed copies are separate: the first decodes
  // into a memory source, the second does not.
  EXPECT_NE(preloaded, streamed);
  EXPECT_TRUE(std::dynamic_pointer_cast<TMemDataSource>(preloaded->GetData()->m_source));
  EXPECT_FALSE(std::dynamic_pointer_cast<TMemDataSource>(streamed->GetData()->m_source));
}

TEST_F(SoundTest, FailuresLogTheirMessages) {
  EXPECT_FALSE(TSound::Get("", true, 0));
  EXPECT_FALSE(TSound::Get(PathOf("sounds/missing"), true, 0));
  // The logged message carries the full engine path of the missing file.
  EXPECT_NE(Log().find("TSound::Get: No valid sound file found: " + std::string(PathOf("sounds/missing").c_str())),
            std::string::npos)
      << Log();
  TSound empty;
  auto unloaded = std::make_shared<TSound>();
  // A sound with no data yields no instance and logs the attempt.
  EXPECT_FALSE(unloaded->Play(false));
  EXPECT_NE(Log().find("Play of uninitialized sound"), std::string::npos);
  auto sound = TSound::Get(m_effect, true, 0);
  ASSERT_TRUE(sound);
  // Loading works without a manager, but playing needs one.
  EXPECT_FALSE(sound->Play(false));  // no manager yet
  EXPECT_NE(Log().find("No Sound Manager"), std::string::npos);
  // An unloaded sound has zero length; the file's is 1.5 s within 10 ms.
  EXPECT_FLOAT_EQ(unloaded->GetLength(), 0.0f);
  EXPECT_NEAR(sound->GetLength(), 1.5f, 0.01f);
}

TEST_F(SoundTest, TwoInstancesOfOneEffectPlayIndependently) {
  StartManager();
  auto sound = TSound::Get(m_effect, true, 0);
  ASSERT_TRUE(sound);
  auto first = sound->Play(false);
  // No worker runs here: Run sweeps the streams every 50 ms of virtual time.
  Run(300);
  auto second = sound->Play(false);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->GetStream(), second->GetStream());
  EXPECT_EQ(sound->GetInstanceCount(), 2u);
  // Removing one instance stops only its own stream.
  EXPECT_TRUE(sound->RemoveInstance(first));
  EXPECT_TRUE(second->GetStream() && !second->GetStream()->IsStopped());
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  EXPECT_FALSE(sound->RemoveInstance(nullptr));
  Run(3000);
  m_manager->DispatchNotifications();
  // 3 s is well past the 1.5 s effect; the stream is released and the instance dropped only once
  // notifications are dispatched.
  EXPECT_EQ(second->GetStream(), nullptr);
  EXPECT_EQ(sound->GetInstanceCount(), 0u);
}

TEST_F(SoundTest, ACallbackFiresOncePerCompletedSoundAndNeverAfterItsDestruction) {
  StartManager();
  auto sound = MakeSound(MemSource(Constant(1000, 1.0, 44100, 2), 44100, 2));
  RecordingCallBack callback;
  auto instance = sound->Play(false);
  instance->SetCallBack(&callback, nullptr);
  EXPECT_EQ(instance->GetCallBack(), &callback);
  // 2.6 s is well past the one-second sound.
  Run(2600);
  EXPECT_EQ(callback.m_calls, 0);  // only on the main thread's step
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);
  EXPECT_EQ(callback.m_lastInstance, instance);
  // A second dispatch does not repeat the call.
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);

  auto again = sound->Play(false);
  {
    RecordingCallBack gone;
    // Destroying the callback object clears it from the instance, as the next check requires.
    again->SetCallBack(&gone, nullptr);
  }
  EXPECT_EQ(again->GetCallBack(), nullptr);
  Run(2600);
  m_manager->DispatchNotifications();  // no call into the dead callback (ASan would see it)
}

TEST_F(SoundTest, ACallbackMayPlayAndStopSoundsAndShutdownCallsNone) {
  StartManager();
  auto sound = MakeSound(MemSource(Constant(1000, 1.0, 44100, 2), 44100, 2), 4);
  auto loop = MakeSound(MemSource(Constant(500, 1.0, 44100, 2), 44100, 2), 4);
  RecordingCallBack callback;
  std::shared_ptr<TSoundInstance> chained;
  auto looping = loop->Play(true);
  // The callback stops group 4, holding the loop, and starts a chained play from inside the
  // dispatch.
  callback.m_onComplete = [&] {
    m_manager->StopAll(4);
    chained = sound->Play(false);
    chained->SetCallBack(&callback, nullptr);
  };
  auto instance = sound->Play(false);
  instance->SetCallBack(&callback, nullptr);
  Run(2600);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);
  ASSERT_TRUE(chained);
  EXPECT_TRUE(looping->GetStream() == nullptr || looping->GetStream()->IsStopped());
  // Only the chained sound's stream remains.
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  // The chained sound is still playing when the manager goes: no callback then.
  m_manager.reset();
  EXPECT_EQ(callback.m_calls, 1);
  EXPECT_EQ(chained->GetStream(), nullptr);
}

TEST_F(SoundTest, AQueueRefusedAfterTheSoundPlayedOutLeavesTheInstanceUnchanged) {
  StartManager();
  auto sound = MakeSound(MemSource(Constant(1000, 1.5, 44100, 2), 44100, 2));
  auto next = MakeSound(MemSource(Constant(2000, 1.0, 44100, 2), 44100, 2));
  RecordingCallBack callback;
  auto instance = sound->Play(false);
  // 2.7 s is past the 1.5 s sound, but its stream stays until the main thread dispatches.
  Run(2700);
  ASSERT_NE(instance->GetStream(), nullptr);  // played out, waiting for the main thread
  // Refused after play-out: neither the callback nor the queued sound is taken.
  instance->SetCallBack(&callback, next);
  EXPECT_EQ(instance->GetNext(), nullptr);
  EXPECT_EQ(instance->GetCallBack(), nullptr);
  EXPECT_EQ(instance->GetSound(), sound);
  m_manager->DispatchNotifications();
  // With no callback set, the dispatch calls nothing.
  EXPECT_EQ(callback.m_calls, 0);
}

TEST_F(SoundTest, StoppingEveryInstanceCompletesEachOnce) {
  StartManager();
  RecordingCallBack callback;
  std::shared_ptr<TSoundInstance> instance;
  {
    auto sound = MakeSound(MemSource(Constant(1000, 5.0, 44100, 2), 44100, 2));
    instance = sound->Play(false);
    instance->SetCallBack(&callback, nullptr);
    // The streams go at once, and the instance outlives its sound's scope.
    sound->StopAllInstances();
  }
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
  EXPECT_EQ(instance->GetStream(), nullptr);
  m_manager->DispatchNotifications();
  EXPECT_EQ(callback.m_calls, 1);  // the stop completes the sound once
}

// A 1.5 s effect held before it was heard: started while the program is in the background, or
// paused by the game right after it started. Nothing sounds and nothing completes while it is
// held; released, it plays all of its 1.5 s once and then completes once.
TEST_F(SoundTest, AnEffectHeldBeforeItWasHeardPlaysWholeWhenReleased) {
  struct Case {
    const char* name;
    // before runs ahead of Play, after follows it, and release lets the sound go.
    std::function<void(TSoundManager&)> before, after, release;
  } const cases[] = {
      {"started in the background", [](TSoundManager& m) { m.SetActive(false); }, [](TSoundManager&) {},
       [](TSoundManager& m) { m.SetActive(true); }},
      {"paused at once by the game", [](TSoundManager&) {}, [](TSoundManager& m) { m.PauseAll(true, -1); },
       [](TSoundManager& m) { m.PauseAll(false, -1); }},
  };
  const auto heardFrames = [this] {
    size_t frames = 0;
    const auto& capture = m_device->GetCapture();
    // Counts frames whose left sample is nonzero; the constant 1000 makes each heard frame count.
    for (size_t i = 0; i < capture.size(); i += 2) frames += capture[i] != 0 ? 1 : 0;
    return frames;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new manager, and the capture is cleared since the device is shared across
    // cases.
    StartManager();
    m_device->ClearCapture();
    auto sound = MakeSound(MemSource(Constant(1000, 1.5, 44100, 2), 44100, 2));
    RecordingCallBack callback;
    c.before(*m_manager);
    auto instance = sound->Play(false);
    ASSERT_TRUE(instance);
    instance->SetCallBack(&callback, nullptr);
    c.after(*m_manager);
    // Held for 3 s, twice the sound's length.
    Run(3000);
    m_manager->DispatchNotifications();
    EXPECT_EQ(heardFrames(), 0u);
    EXPECT_EQ(callback.m_calls, 0);
    EXPECT_EQ(m_manager->GetStreamCount(), 1);

    c.release(*m_manager);
    Run(3000);
    m_manager->DispatchNotifications();
    // 1.5 s is 66150 frames, within 441 frames (10 ms).
    EXPECT_NEAR(double(heardFrames()), double(FramesOf(1500)), double(FramesOf(10)));
    EXPECT_EQ(callback.m_calls, 1);
    EXPECT_EQ(m_manager->GetStreamCount(), 0);
    m_manager.reset();
  }
}

}  // namespace soundtest

#include "audio/services.h"
#include "render/soundhooks.h"

namespace soundtest {

TEST_F(SoundTest, TheLayersBelowReachSoundsThroughTheRegisteredHooks) {
  // The render layer's hooks reach TSound only after InstallAudioServices registers them.
  InstallAudioServices();
  ISoundHooks* hooks = GetSoundHooks();
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(hooks->SoundClassId(), TSound::ClassId());
  StartManager();
  // The query sets group 2 over the default of -1.
  TAssetPtr sound = hooks->GetSound(m_effect + "?group=2", true, -1);
  ASSERT_TRUE(sound);
  EXPECT_TRUE(sound->IsKindOf(hooks->SoundClassId()));
  EXPECT_FALSE(hooks->GetSound(PathOf("nothing"), true, -1));
  EXPECT_TRUE(hooks->PlaySound(sound, false));
  // PlaySound started exactly one stream.
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  // A plain asset that is not a TSound is refused, as is null.
  EXPECT_FALSE(hooks->PlaySound(std::make_shared<TAsset>(), false));
  EXPECT_FALSE(hooks->PlaySound(nullptr, false));
}

}  // namespace soundtest
