/*
 * Exercises the sound manager as the game uses it: choosing a voice line's file, judging when a
 * line or a piece of music has finished, restarting music, dropping cached voices, stopping the
 * sounds a room started, and pausing. The fixture starts the audio manager on a fresh game clock
 * and empties the manager before and after each test. Line files are served from in-memory files
 * published by name. Wait moves the audio and the game clock together and then delivers completion
 * notifications, so the trackers see the sound's end inside the same call.
 */
#include "core/clock.h"
#include "core/log.h"
#include "core/vfs.h"
#include "game/app/gamemain.h"
#include "game/actors/sounddirector.h"
#include "game/scenes/scene.h"
#include "tests/game/support/luachunk.h"
#include "tests/audio/audiofixture.h"
#include "tests/support/memoryfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <string>

namespace sounddirectortest {

using testsupport::ScopedSetting;

// Every written line is mono at this sample rate.
constexpr int kVoxRate = 22050;

class SfxTest : public audiotest::AudioTest {
 protected:
  // The game clock is destroyed and recreated, so every test starts at time 0. Wait(1234)
  // therefore logs as [1.23].
  void SetUp() override {
    AudioTest::SetUp();
    StartManager();
    ASSERT_TRUE(m_startResult);
    DestroyGameClock();
    GameClock();
    sfx.Clear();
  }
  // The manager is emptied before the clock and the in-memory files go.
  void TearDown() override {
    sfx.Clear();
    DestroyGameClock();
    m_files.clear();
    AudioTest::TearDown();
  }

  // A mono line of the length, under its game name.
  void WriteLine(const std::string& name, double seconds, bool speex = false) {
    auto pcm = audiowriter::Sine(440.0, seconds, kVoxRate, 1);
    Publish(name, speex ? audiowriter::EncodeSpeex(pcm, kVoxRate, 1) : audiowriter::EncodeVorbis(pcm, kVoxRate, 1));
  }
  void Publish(const std::string& name, const std::string& bytes) { m_files.emplace_back(name, bytes); }
  int Count(const std::string& text) const {
    std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Moves the game clock (and the sound) forward.
  void Wait(uint32_t ms) {
    Run(ms - ms % 10);
    m_clock.Advance(ms % 10);
    m_manager->DispatchNotifications();
  }

  tSFXManager& sfx = tSFXManager::Get();
  // Voice-over is on for the whole fixture unless a case sets its own ScopedSetting over it.
  ScopedSetting voiceOverOn{"voiceoveractive", "1"};
  // A list keeps each published file at a fixed address as more are added.
  std::list<testsupport::MemoryFile> m_files;
};

// The rows fit a base of 3.0 s, plus 0.2 s a word and 0.4 s a sign, scaled by 1 − 0.7 × talk
// speed. For example, "no.way" is 3.0 + 0.4 + 0.4 = 3.8, and 4.2 × 0.3 = 1.26.
TEST(SpeechTime, WordsSignsAndTalkSpeed) {
  struct Case {
    const char* text;
    float talkSpeed;
    float seconds;
  } cases[] = {
      {"Hello there,!", 0.0f, 4.2f},
      {"Hello there,!", 1.0f, 1.26f},
      {"", 0.0f, 3.0f},
      {"   ", 0.0f, 3.0f},
      // Tabs and line breaks belong to words; a sign ends one.
      {"a\tb c\nd", 0.0f, 3.4f},
      {"no.way", 0.0f, 3.8f},
      {"...", 0.0f, 4.2f},
      {"Hi.", 0.5f, 3.6f * 0.65f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(EstimateSpeechTime(c.text, c.talkSpeed), c.seconds, 1e-5);
  }
}

// When both files exist the .ogg is played. The .spx is played only when it is alone, and with
// neither the line is logged as having no file.
TEST_F(SfxTest, VoiceFileIsTheOggBeforeTheSpeexAndNoneWithoutEither) {
  WriteLine("audio/vox/both.ogg", 0.5);
  WriteLine("audio/vox/both.spx", 0.5, true);
  WriteLine("audio/vox/speexonly.spx", 0.5, true);
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"both", "PlayVox(audio/vox/both.ogg [Hi])\n"},
      {"speexonly", "PlayVox(audio/vox/speexonly.spx [Hi])\n"},
      {"missing", "PlayVox(audio/vox/missing:Hi) No Vox file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfx.PlayVox(c.name, "Hi");
    EXPECT_EQ(Count(c.line), 1) << Log();
  }
}

// A 3 s line is not yet mostly complete at 3000 ms but is at 3001. It is complete only once the
// sound ends, which is polled for up to 5 s.
TEST_F(SfxTest, APlayedLineIsMostlyCompleteAfterItsLengthAndCompleteWhenItEnds) {
  WriteLine("audio/vox/three.ogg", 3.0);
  sfx.PlayVox("three", "One two");
  tVoxCompletion& voice = sfx.GetVoiceTracker();
  EXPECT_FALSE(voice.IsComplete());
  Wait(3000);
  EXPECT_FALSE(voice.IsMostlyComplete());
  Wait(1);
  EXPECT_TRUE(voice.IsMostlyComplete());
  for (int i = 0; i < 100 && !voice.IsComplete(); ++i) Wait(50);
  EXPECT_TRUE(voice.IsComplete());
}

// Each of these plays no sound, so the tracker is complete at once. It is mostly complete only
// once the clock passes the 3.4 s text estimate: false at 3399 and 3400 ms, true at 3401.
TEST_F(SfxTest, WithoutAPlayableFileTheLineIsTimedByItsText) {
  // The reading time of "Hi there" is 3.4 s.
  WriteLine("audio/vox/real.ogg", 0.5);
  Publish("audio/vox/broken.ogg", "not an ogg stream at all");
  Publish("audio/vox/empty.ogg", audiowriter::EncodeVorbis({}, kVoxRate, 1));
  struct Case {
    const char* name;
    const char* voiceOver;
  } cases[] = {
      {"real", "0"},     // voice-over off: no sound even though the file is there
      {"missing", "1"},  // no file
      {"broken", "1"},   // a file that yields no sound
      {"empty", "1"},    // a sound of no length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSetting voiceOver("voiceoveractive", c.voiceOver);
    sfx.PlayVox(c.name, "Hi there");
    tVoxCompletion& voice = sfx.GetVoiceTracker();
    EXPECT_TRUE(voice.IsComplete());
    Wait(3399);
    EXPECT_FALSE(voice.IsMostlyComplete());
    Wait(1);
    EXPECT_FALSE(voice.IsMostlyComplete());
    Wait(1);
    EXPECT_TRUE(voice.IsMostlyComplete());
  }
  // None of the cases left a stream open.
  EXPECT_EQ(m_manager->GetStreamCount(), 0);
}

// After Reset and Attach(second), the first instance's completion is ignored, and only the
// second's completes the tracker.
TEST_F(SfxTest, ATrackerIgnoresTheCompletionOfAnInstanceItNoLongerFollows) {
  auto sound = audiotest::MakeSound(audiotest::MemSource(audiotest::Constant(1000, 0.2, kVoxRate, 1), kVoxRate, 1),
                                    1002, "line");
  tVoxCompletion tracker;
  auto first = sound->Play(false);
  tracker.Reset();
  tracker.Attach(first);
  auto second = sound->Play(false);
  tracker.Reset();
  tracker.Attach(second);
  tracker.OnComplete(first, nullptr);
  EXPECT_FALSE(tracker.IsComplete());
  tracker.OnComplete(second, nullptr);
  EXPECT_TRUE(tracker.IsComplete());
}

// SetMusic skips a track that is already current and logs ALREADY SET. After KillMusic it plays
// the track again, while PlayMusic plays it every time.
TEST_F(SfxTest, MusicStartsOnlyWhenItIsNotTheCurrentOne) {
  WriteLine("audio/music/theme.ogg", 1.0);
  const std::string play = "tSFXManager::Play(audio/music/theme.ogg, 1, 1001)\n";
  sfx.SetMusic("audio/music/theme.ogg", true);
  sfx.SetMusic("audio/music/theme.ogg", true);
  EXPECT_EQ(Count(play), 1);
  EXPECT_EQ(Count("SetMusic(audio/music/theme.ogg) ALREADY SET\n"), 1);
  EXPECT_EQ(m_manager->GetStreamCount(), 1);
  sfx.KillMusic();
  EXPECT_EQ(sfx.GetCurrentMusic(), "");
  sfx.SetMusic("audio/music/theme.ogg", true);
  EXPECT_EQ(Count(play), 2);
  sfx.PlayMusic("audio/music/theme.ogg", true);
  EXPECT_EQ(Count(play), 3);
}

// Music that cannot be loaded completes at once and counts as mostly complete only after 2000 ms:
// false at 2000 and true at 2001.
TEST_F(SfxTest, MusicThatDoesNotStartCountsAsPlayingForTwoSeconds) {
  sfx.PlayMusic("audio/music/absent.ogg", false);
  EXPECT_EQ(Count("tSFXManager::Play()::Couldn't get audio/music/absent.ogg\n"), 1);
  tVoxCompletion& music = sfx.GetMusicTracker();
  EXPECT_TRUE(music.IsComplete());
  Wait(2000);
  EXPECT_FALSE(music.IsMostlyComplete());
  Wait(1);
  EXPECT_TRUE(music.IsMostlyComplete());
}

// The dump takes both the .ogg and the .spx voice lines out of the cache and logs each, leaving
// the effect cached.
TEST_F(SfxTest, TheVoiceDumpDropsEveryVoiceLineAndKeepsTheRest) {
  WriteLine("audio/vox/ogg.ogg", 0.2);
  WriteLine("audio/vox/spx.spx", 0.2, true);
  WriteLine("audio/sfx/click.ogg", 0.2);
  sfx.PlayVox("ogg", "a");
  sfx.PlayVox("spx", "b");
  sfx.PlaySFX("audio/sfx/click.ogg", false);
  ASSERT_EQ(sfx.GetCacheSize(), 3u);
  sfx.DumpVoices();
  EXPECT_FALSE(sfx.IsCached("audio/vox/ogg.ogg"));
  EXPECT_FALSE(sfx.IsCached("audio/vox/spx.spx"));
  EXPECT_TRUE(sfx.IsCached("audio/sfx/click.ogg"));
  EXPECT_EQ(Count("DUMPVOX[audio/vox/ogg.ogg]\n"), 1);
  EXPECT_EQ(Count("DUMPVOX[audio/vox/spx.spx]\n"), 1);
}

// Unload stops the room's effects and voice line, including one started from a coroutine of its
// state. The music started from the room and the effect started outside it keep playing.
TEST_F(SfxTest, LeavingARoomStopsTheEffectsAndLinesItStartedAndNothingElse) {
  for (const char* name : {"audio/sfx/drip.ogg", "audio/sfx/bell.ogg", "audio/vox/hello.ogg", "audio/sfx/menu.ogg",
                           "audio/music/theme.ogg"})
    WriteLine(name, 1.0);
  tScene room;
  room.OpenScriptState();
  // From the room's top level and from a coroutine of its state, as actors run.
  ASSERT_EQ(luachunk::Run(room.GetLuaState(),
                          "sfx:PlaySFX('audio/sfx/drip.ogg', true) sfx:PlayVox('hello', 'Hi') "
                          "sfx:PlayMusic('audio/music/theme.ogg', true) "
                          "coroutine.resume(coroutine.create(function() sfx:PlaySFX('audio/sfx/bell.ogg', true) end))"),
            "");
  // The front end's own sound, started by nobody's room.
  sfx.PlaySFX("audio/sfx/menu.ogg", true);
  const struct {
    const char* name;
    int group;
    size_t playing;
  } cases[] = {
      {"audio/sfx/drip.ogg", 1000, 0}, {"audio/sfx/bell.ogg", 1000, 0},    {"audio/vox/hello.ogg", 1002, 0},
      {"audio/sfx/menu.ogg", 1000, 1}, {"audio/music/theme.ogg", 1001, 1},
  };
  // The groups used here are 1000 for effects, 1001 for music and 1002 for voices. Each sound
  // starts with exactly one playing instance.
  for (const auto& c : cases) ASSERT_EQ(TSound::Get(c.name, true, c.group)->GetInstanceCount(), 1u) << c.name;
  room.Unload();
  for (const auto& c : cases) EXPECT_EQ(TSound::Get(c.name, true, c.group)->GetInstanceCount(), c.playing) << c.name;
  // The surviving sounds are stopped so that nothing carries past the test.
  sfx.KillAll();
}

TEST_F(SfxTest, TrackerLinesCarryTheGameClockInSeconds) {
  Wait(1234);
  sfx.GetMusicTracker().Reset();
  sfx.GetMusicTracker().SetDelay(0.5f);
  sfx.GetMusicTracker().WaiveCallback();
  EXPECT_EQ(Count("[1.23]:tVoxCompletion::Reset()\n"), 1) << Log();
  EXPECT_EQ(Count("[1.23]:tVoxCompletion::SetDelay(0.5"), 1);
  EXPECT_EQ(Count("[1.23]:tVoxCompletion::WaiveCallback()\n"), 1);
  // The 0.5 s delay ends 500 ms after the reset. Waiting 501 ms brings the clock to 1735 ms, which
  // the log shows as [1.74].
  Wait(501);
  EXPECT_TRUE(sfx.GetMusicTracker().IsMostlyComplete());
  EXPECT_EQ(Count("[1.74]:tVoxCompletion::IsMostlyComplete(DONE)\n"), 1);
}

// Both EnterPause calls log and pause the sounds, yet one ExitPause resumes everything. While
// paused, the game clock stands still and the 200 ms captured are silent. After the exit, the
// clock moves on by exactly the 300 ms waited.
TEST_F(SfxTest, TwoPausesAreUndoneByOneAndStopTheGameClockAndTheSounds) {
  WriteLine("audio/sfx/loop.ogg", 1.0);
  sfx.PlaySFX("audio/sfx/loop.ogg", true);
  Wait(100);
  uint32_t before = GameClock().GetTime();
  EnterPause();
  EnterPause();
  EXPECT_TRUE(IsPaused());
  Wait(500);
  EXPECT_EQ(GameClock().GetTime(), before);
  m_device->ClearCapture();
  Wait(200);
  EXPECT_EQ(audiotest::Rms(m_device->GetCapture(), 0, audiotest::FramesOf(200)), 0.0);
  ExitPause();
  EXPECT_FALSE(IsPaused());
  Wait(300);
  EXPECT_EQ(GameClock().GetTime(), before + 300);
  EXPECT_EQ(Count("PAUSE:::::::::::::::::: ENTERED\n"), 2);
  EXPECT_EQ(Count("PAUSE:::::::::::::::::: EXITED\n"), 1);
  EXPECT_EQ(Count("PauseAllSounds()\n"), 2);
  EXPECT_EQ(Count("UnpauseAllSounds()\n"), 1);
}

}  // namespace sounddirectortest
