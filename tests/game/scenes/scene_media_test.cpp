// The scene's own text style (set and changed from scripts, handed to its choice box and to a
// new sub-scene), movies that hold the room still, the music factor reaching the music group,
// voice lines dropped at each load, and the parties' scale while they are drawn.
#include "audio/soundmanager.h"
#include "core/vfs.h"
#include "game/actors/actor.h"
#include "game/actors/party.h"
#include "game/state/gamestate.h"
#include "game/app/profiles.h"
#include "game/actors/sounddirector.h"
#include "platform/movie.h"
#include "platform/testmovie.h"
#include "tests/audio/audiofixture.h"
#include "tests/game/support/actorfixture.h"
#include "tests/support/memoryfile.h"

#include <string>

namespace scenemediatest {

using actortest::ActorTest;

std::string Box(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

TEST(SceneSaySpec, StartsAsTheWholeScreenOutlinedAndClamped) {
  tScene scene;
  const tSpeechSpec& s = scene.GetSaySpec();
  EXPECT_EQ(Box(s.box), "0,0,800,600");
  EXPECT_EQ(s.flags, 5);
  EXPECT_STREQ(s.font.c_str(), "fonts/arial.mvec");
  EXPECT_EQ(s.lineHeight, 20);
  EXPECT_EQ(s.outlineSize, 2);
  EXPECT_EQ(s.outlineColour.a, 1);
  EXPECT_EQ(s.clamp, CLAMP_SCREEN);
  EXPECT_EQ(s.anchor, ANCHOR_CENTER);
  EXPECT_EQ(s.halign, HALIGN_CENTER);
}

TEST_F(ActorTest, SceneScriptsSetAndChangeTheSaySpec) {
  struct Case {
    const char* call;
    const char* box;
    const char* font;
    int clamp, anchor, outline;
    float red;
    bool choicesFollow;  // the choice box's text spec took it over
    const char* logged;
  } cases[] = {
      // Setting replaces everything: left out is 0 (the font empty), clamping stays on.
      {"scene:SetSaySpec({x = 10, y = 20, w = 300, h = 40, font = 'fonts/reed.mvec', outline_size = 3})",
       "10,20,310,60", "fonts/reed.mvec", CLAMP_SCREEN, ANCHOR_TOP, 3, 0, true, nullptr},
      // Changing keeps what the table leaves out; only "x" moves the box and keeps its width.
      {"scene:ModifySaySpec({x = 50})", "50,20,350,60", "fonts/reed.mvec", CLAMP_SCREEN, ANCHOR_TOP, 3, 0, false,
       nullptr},
      {"scene:ModifySaySpec({h = 10, clamp = 0, color = {r = 0.5}})", "50,20,350,30", "fonts/reed.mvec", CLAMP_NONE,
       ANCHOR_TOP, 3, 0.5f, false, nullptr},
      {"scene:SetSaySpec({anchor = 2, color = {r = 1, g = 1, b = 1, a = 1}})", "0,0,0,0", "", CLAMP_SCREEN,
       ANCHOR_BOTTOM, 0, 1, true, nullptr},
      // Not a table: the empty spec, centred.
      {"scene:SetSaySpec(7)", "0,0,0,0", "", CLAMP_SCREEN, ANCHOR_CENTER, 0, 0, true,
       "LUA_GET(TRect) didn't get a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ClearLog();
    // The choice box is marked so a copy shows.
    m_scene.GetChoiceHandler().GetTextSpec().font = "untouched";
    ASSERT_EQ(Run(c.call), "");
    const tSpeechSpec& s = m_scene.GetSaySpec();
    EXPECT_EQ(Box(s.box), c.box);
    EXPECT_STREQ(s.font.c_str(), c.font);
    EXPECT_EQ(s.clamp, c.clamp);
    EXPECT_EQ(s.anchor, c.anchor);
    EXPECT_EQ(s.outlineSize, c.outline);
    EXPECT_FLOAT_EQ(s.colour.r, c.red);
    const tChoiceTextSpec& choices = m_scene.GetChoiceHandler().GetTextSpec();
    EXPECT_EQ(choices.font == s.font, c.choicesFollow);
    if (c.choicesFollow) {
      EXPECT_EQ(Box(choices.box), c.box);
      EXPECT_EQ(choices.outlineSize, c.outline);
    }
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
  }
}

// The sub-scene slot the hooks hand out.
tScene*& SubSlot() {
  static tScene* slot = nullptr;
  return slot;
}
tScene* SubSceneHook(bool create) {
  if (!SubSlot() && create) SubSlot() = new tScene();
  return SubSlot();
}

TEST_F(ActorTest, ANewSubSceneStartsWithTheSaySpecOfTheSceneThatOpenedIt) {
  tSceneHooks hooks = SceneHooks();
  hooks.SubScene = SubSceneHook;
  SetSceneHooks(hooks);
  ASSERT_EQ(Run("scene:SetSaySpec({x = 1, y = 2, w = 3, h = 4, font = 'fonts/reed.mvec'})"), "");
  struct Case {
    bool open;  // a sub-scene is open already
    const char* font;
  } cases[] = {{false, "fonts/reed.mvec"}, {true, "fonts/own.mvec"}};
  for (const Case& c : cases) {
    if (c.open) {
      SubSlot() = new tScene();
      tSpeechSpec own;
      own.font = "fonts/own.mvec";
      SubSlot()->SetSaySpec(own);
    }
    Run("scene:ChainToSubScene('cave')");
    m_scene.Update();
    ASSERT_NE(SubSlot(), nullptr);
    EXPECT_STREQ(SubSlot()->GetSaySpec().font.c_str(), c.font) << c.open;
    EXPECT_STREQ(SubSlot()->GetChoiceHandler().GetTextSpec().font.c_str(), c.font) << c.open;
    delete SubSlot();
    SubSlot() = nullptr;
  }
  tGamestate::Get().SetScene("", false);
}

TEST_F(ActorTest, AMovieHoldsTheRoomStillUntilItStopsPlaying) {
  platform::RecordingMovieHost host;
  testsupport::MemoryFile movie("assets/intro.swf", "FWS");
  tGirl* walker = Spawn(
      "{name = 'walker', command = function(self) "
      "while true do ticks = (ticks or 0) + 1 coroutine.yield(RESUME.NOW) end end}");
  ASSERT_NE(walker, nullptr);
  struct Case {
    const char* name;
    bool installHost;  // else the machine's own: no movie host at all
    bool playing;
    int heldTicks;  // ticks in which the actors stood still
  } cases[] = {
      // Without a player the movie never plays and is closed at the next tick, which goes on.
      {"none", false, false, 0},
      {"stopped at once", true, false, 0},
      {"playing for three ticks", true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetMovieHost(c.installHost ? &host : nullptr);
    host.playing = c.playing;
    ASSERT_EQ(Run("ticks = 0 scene:DisplayFlash('intro.swf')"), "");
    EXPECT_TRUE(m_scene.IsMovieShown());
    for (int tick = 1; tick <= 5; ++tick) {
      if (tick == c.heldTicks + 1) host.playing = false;
      m_clock.Advance(20);
      m_scene.Update();
      EXPECT_EQ(m_scene.IsMovieShown(), tick <= c.heldTicks) << tick;
    }
    EXPECT_EQ(Eval("ticks"), std::to_string(5 - c.heldTicks));
  }
  // A chain waits for the movie too.
  platform::SetMovieHost(&host);
  host.playing = true;
  ASSERT_EQ(Run("scene:DisplayFlash('intro.swf') scene:ChainTo('elsewhere')"), "");
  m_scene.Update();
  EXPECT_TRUE(m_scene.FindActor("walker") != nullptr);
  // The movie ends; the chain goes ahead and the room is left.
  host.playing = false;
  m_scene.Update();
  EXPECT_FALSE(m_scene.IsMovieShown());
  EXPECT_TRUE(m_scene.FindActor("walker") == nullptr);
  platform::SetMovieHost(nullptr);
  tGamestate::Get().SetScene("", false);
}

TEST_F(ActorTest, ADrawnPartySeesItsActorsDrawnScale) {
  // The drawn scale is the actor's scale times the room's depth scale at its feet.
  m_scene.SetRoomScale(0, 200, 0.5f, 1.0f);
  struct Case {
    uint32_t flags;
    int depth;
    float scaleX, scaleY, y;
    float seenX, seenY;
  } cases[] = {
      {0, 0, 2, 3, 100, 2, 3},
      {AFLAG_SCALE_BY_Y, 0, 2, 3, 100, 1.5f, 2.25f},
      {AFLAG_SCALE_BY_Y, 0, 1, 1, 200, 1, 1},
      {AFLAG_SCALE_BY_Y, 4, 2, 2, 0, 1, 1},  // drawn through its own sprite in the room layer
  };
  for (const auto& c : cases) {
    tGirl* heron = Spawn("{ name = 'heron' }", TVec2(50, c.y));
    ASSERT_NE(heron, nullptr);
    heron->AddFlag(c.flags);
    heron->SetScale(c.scaleX, c.scaleY);
    heron->LoadPartyDepth("SetNumParticles(1)", c.depth);
    TEmitterLocus::Scale()->Set(-1, -1);
    m_scene.Draw();
    EXPECT_FLOAT_EQ(TEmitterLocus::Scale()->X(), c.seenX) << c.flags << "/" << c.y;
    EXPECT_FLOAT_EQ(TEmitterLocus::Scale()->Y(), c.seenY) << c.flags << "/" << c.y;
    heron->Expire();
    Tick();
  }
}

// ---- sound

class SceneSound : public audiotest::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    StartManager();
    ASSERT_TRUE(m_startResult);
    tSFXManager::Get().Clear();
  }
  void TearDown() override {
    tSFXManager::Get().Clear();
    m_files.clear();
    AudioTest::TearDown();
  }
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(SceneSound, TheMusicFactorReachesTheMusicGroupAtThePlayersLevel) {
  tScene scene;
  scene.SetMusicVolumeCurrent(1);
  scene.SetMusicVolumeTarget(0.5f);
  scene.SetMusicVolumeSpeed(0.25f);
  // Without a profile the level is the default 750 of 1000.
  const float expected[] = {0.75f * 0.75f, 0.75f * 0.5f, 0.75f * 0.5f};
  for (float volume : expected) {
    scene.Update();
    EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(kGroupMusic), volume);
  }
  // The group keeps what another owner set while the factor stands still.
  m_manager->SetGroupVolume(kGroupMusic, 0.9f);
  scene.Update();
  EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(kGroupMusic), 0.9f);
  scene.SetMusicVolumeCurrent(0);
  scene.Update();
  EXPECT_FLOAT_EQ(m_manager->GetGroupVolume(kGroupMusic), 0.75f * 0.25f);
}

TEST_F(SceneSound, LoadingARoomDropsTheVoiceLinesOfTheLastOne) {
  auto pcm = audiowriter::Sine(440.0, 0.2, 22050, 1);
  m_files.emplace_back("audio/vox/hello.spx", audiowriter::EncodeSpeex(pcm, 22050, 1));
  m_files.emplace_back("audio/vox/bye.ogg", audiowriter::EncodeVorbis(pcm, 22050, 1));
  m_files.emplace_back("audio/sfx/click.ogg", audiowriter::EncodeVorbis(pcm, 22050, 1));
  tSFXManager& sfx = tSFXManager::Get();
  for (const char* name : {"audio/vox/hello.spx", "audio/vox/bye.ogg", "audio/sfx/click.ogg"})
    ASSERT_NE(sfx.Play(name, false, kGroupVoice), nullptr) << name;
  tScene scene;
  scene.LoadSceneSpec("nowhere");
  const std::string log = Log();
  EXPECT_NE(log.find("DUMPVOX[audio/vox/hello.spx]"), std::string::npos);
  EXPECT_NE(log.find("DUMPVOX[audio/vox/bye.ogg]"), std::string::npos);
  EXPECT_EQ(log.find("DUMPVOX[audio/sfx/click.ogg]"), std::string::npos);
  // Dropped before anything of the new room ran.
  EXPECT_LT(log.find("DUMPVOX"), log.find("MET_BeginScene(nowhere)"));
}

}  // namespace scenemediatest
