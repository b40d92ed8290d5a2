// Actors' animations on a pretend card: the animation chosen for motion, facing and flags (mirrored
// stand-ins included), animation files registered by their functions and loaded on demand, the
// walking pace handed to the animation, waits for animations to end, and the sprites' placement.
#include "core/clock.h"
#include "core/task.h"
#include "game/actors/actor.h"
#include "game/scenes/scene.h"
#include "render/animsprite.h"
#include "script/lauxlib.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "windows/script.h"
#include "windows/services.h"

#include <list>
#include <string>

namespace actoranimtest {

// Each animation shows a frame of its own; the walk shows the frame of its pace.
constexpr const char* kWalkerScript =
    "function DoWalkE() SetCurrentFrame(walkspeed) WaitLuaNextFrame(10) end "
    "function DoStandS() SetCurrentFrame(2) WaitLuaNextFrame(10) end "
    "function DoStand() SetCurrentFrame(3) WaitLuaNextFrame(10) end "
    "function DoWalkN() SetCurrentFrame(4) WaitLuaNextFrame(10) end "
    "function DoTalk() SetCurrentFrame(5) WaitLuaNextFrame(10) end "
    "function DoWalk() SetCurrentFrame(7) WaitLuaNextFrame(10) end "
    "function DoOnce() SetCurrentFrame(6) WaitLuaNextFrame(50) end "
    "notAFunction = 1";
constexpr const char* kOtherScript =
    "function DoWave() SetCurrentFrame(6) WaitLuaNextFrame(10) end "
    "function DoStand() SetCurrentFrame(1) WaitLuaNextFrame(10) end";

std::string Description(const char* script) {
  std::string xml = "<sequence name=\"a\"><img name=\"sheet.png\"/><framelist>";
  for (int i = 0; i < 8; ++i) xml += "<frame x=\"" + std::to_string(i * 4) + "\" w=\"4\" h=\"4\"/>";
  return xml + "</framelist><script>" + script + "</script></sequence>";
}

class ActorAnim : public rendertest::RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    InstallScriptHooks();
    // Animated sprites run their script tasks on m_tasks, and only Run ticks that list, so each
    // animation moves forward only when a test asks it to.
    TAnimatedSprite::SetTaskList(&m_tasks);
    // The scene hooks are captureless lambdas, so they reach the fixture through this static slot.
    // It must be set before SetSceneHooks, and TearDown clears it after the hooks are reset.
    Self() = this;
    m_gameClock.Start();
    tSceneHooks hooks;
    hooks.GameClock = [] { return &Self()->m_gameClock; };
    hooks.WalkSpeedValue = [] { return Self()->m_walkSpeedValue; };
    SetSceneHooks(hooks);
    // The 32 x 4 solid sheet is eight frames of 4 pixels wide, exactly as Description lays them
    // out.
    m_files.emplace_back("anims/sheet.png", testsupport::WritePng(testsupport::RgbaPng(
                                                32, 4, [](uint32_t, uint32_t) { return 0xFF406080u; })));
    m_files.emplace_back("anims/walker.xml", Description(kWalkerScript));
    m_files.emplace_back("anims/other.xml", Description(kOtherScript));
    // Animation names such as "walker.xml" resolve under "anims/", where the in-memory files were
    // published.
    m_scene.SetBaseFolder("anims/");
    m_scene.OpenScriptState();
  }
  // TearDown undoes SetUp in reverse. The scene is unloaded before the tasks are deleted and the
  // list is detached, then the global hooks and the script search path are reset so the next test
  // starts clean.
  void TearDown() override {
    m_scene.Unload();
    m_tasks.DeleteAll();
    TAnimatedSprite::SetTaskList(nullptr);
    TScript::SetSearchPath(kDefaultScriptSearchPath);
    SetSceneHooks(tSceneHooks());
    Self() = nullptr;
    RenderFixture::TearDown();
  }
  // The function-local static gives one slot shared by every fixture instance; returning a
  // reference lets SetUp and TearDown assign it.
  static ActorAnim*& Self() {
    static ActorAnim* self = nullptr;
    return self;
  }
  // The spec expression's table is left on top of the Lua stack for SpawnActor to read, and the
  // stack is emptied afterwards. A failed load or call is only an EXPECT failure, and the spawn
  // still goes ahead at (10, 20).
  tGirl* Spawn(const std::string& spec) {
    lua_State* L = m_scene.GetLuaState();
    const std::string code = "return " + spec;
    EXPECT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=spec"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
    tGirl* actor = m_scene.SpawnActor(TVec2(10, 20));
    lua_settop(L, 0);
    return actor;
  }
  // Errors are not checked, so a failing expression yields whatever the stack top holds (such as
  // Lua's error message), or "?" when that is neither a string nor a number.
  std::string Eval(const std::string& expression) {
    lua_State* L = m_scene.GetLuaState();
    const std::string code = "return tostring(" + expression + ")";
    luaL_loadbuffer(L, code.data(), code.size(), "=eval");
    lua_pcall(L, 0, 1, 0);
    std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    return value;
  }
  // -100 marks an actor with no sprite at all, so it is distinct from every real frame, including
  // the 0 that the first test uses for "nothing played".
  int32_t Frame(tGirl& a) { return a.GetAnimSprite() ? a.GetAnimSprite()->GetCurrentFrame() : -100; }
  void Run(uint32_t ms) {
    m_clock.Advance(ms);
    m_tasks.Run(0);
  }

  TTaskList m_tasks;
  TClock m_gameClock;
  // This value is read by the scene's WalkSpeedValue hook. In the pace test the values 0, 500 and
  // 1000 make DoWalkE show frames 1, 2 and 3.
  int m_walkSpeedValue = 0;
  // A std::list never moves its elements on emplace_back, so each MemoryFile stays in place, and
  // stays published, for the whole test.
  std::list<testsupport::MemoryFile> m_files;
  // Declared last, the scene is destroyed first among these members, before the clock and the task
  // list that its actors use.
  tScene m_scene;
};

TEST_F(ActorAnim, TheAnimationFitsMotionFacingAndFlags) {
  tGirl* a = Spawn("{name = 'a', anim = 'walker.xml'}");
  ASSERT_TRUE(a->PlayAnim("DoStandS"));
  ASSERT_EQ(a->GetAnimFile(), str("walker.xml"));
  const float kAngleNE = -2.3f;  // up and to the right, a little more up
  // Each case clears the flags, resets the frame to 0 and then calls FaceNow, so the frame shows
  // which animation FaceNow chose. The angle puts E at pi, W at 0, S at pi/2 and N at -pi/2. For
  // NW with mirroring, there is no NW, NE or W animation, so -0.785 picks E shown mirrored, which
  // is frame 1 flipped.
  struct Case {
    const char* what;
    uint32_t flags;
    int motion;
    int facing;
    float angle;
    bool conversation;
    int32_t frame;  // 0: nothing played
    bool flip;
  } cases[] = {
      {"walking E", 0, MOTION_WALK, DIR_E, 3.14159f, false, 1, false},
      {"walking W, mirrored E", AFLAG_X_FLIPPABLE, MOTION_WALK, DIR_W, 0, false, 1, true},
      {"walking W, not mirrored: the prefix alone", 0, MOTION_WALK, DIR_W, 0, false, 7, false},
      {"walking NE: the four-way name by the angle", 0, MOTION_WALK, DIR_NE, kAngleNE, false, 4, false},
      {"walking NW: no NW, NE or W, then E mirrored by the angle", AFLAG_X_FLIPPABLE, MOTION_WALK, DIR_NW, -0.785398f,
       false, 1, true},
      {"standing S", AFLAG_X_FLIPPABLE, MOTION_STAND, DIR_S, 1.5708f, false, 2, false},
      {"standing N: S is no mirror of N", AFLAG_X_FLIPPABLE, MOTION_STAND, DIR_N, -1.5708f, false, 3, false},
      {"talking", AFLAG_TALKING, MOTION_STAND, DIR_S, 1.5708f, false, 5, false},
      {"talking in a conversation stands", AFLAG_TALKING, MOTION_STAND, DIR_S, 1.5708f, true, 2, false},
      {"special animations are the script's", AFLAG_SPECIAL_ANIM, MOTION_WALK, DIR_E, 3.14159f, false, 0, false},
      {"no motion yet", 0, MOTION_SPECIAL, DIR_E, 3.14159f, false, 0, false},
  };
  for (const Case& c : cases) {
    a->ClearFlag(0xFFFFFFFFu);
    a->AddFlag(c.flags);
    // Conversation mode is set with no conversation actor; in the talking case it alone switches
    // the choice back to standing.
    m_scene.SetConversationMode(c.conversation, nullptr);
    a->SetMotion(c.motion);
    a->SetDesiredAngle(c.angle);
    // The frame is reset so that a case choosing nothing still reads 0, a frame that no script
    // function sets.
    a->GetAnimSprite()->SetCurrentFrame(0);
    a->FaceNow(c.facing);
    EXPECT_EQ(Frame(*a), c.frame) << c.what;
    EXPECT_EQ(a->IsFlipped(), c.flip) << c.what;
  }
}

TEST_F(ActorAnim, AnimationFilesAreRegisteredByTheirFunctionsAndLoadedWhenNeeded) {
  // The missing file is logged and skipped while the other two are registered, and no sprite
  // exists until the first play.
  tGirl* a = Spawn("{name = 'a', anim = {'walker.xml', 'missing.xml', 'other.xml'}}");
  EXPECT_NE(m_log.Text().find("tGirl::RegisterAnimFile(missing.xml) failed"), std::string::npos);
  EXPECT_EQ(a->GetAnimSprite(), nullptr);
  // The cases run in order, and each depends on the file the previous one loaded. DoStand first
  // comes from other.xml (frame 1). DoOnce then loads walker.xml, after which DoStand plays
  // walker's own version (frame 3). Failed plays keep the current file and frame, including the
  // global that is not a function.
  struct Case {
    const char* name;
    bool played;
    const char* file;
    int32_t frame;
  } cases[] = {
      {"DoStand", true, "other.xml", 1},  // the later file took the name
      {"DoWave", true, "other.xml", 6},         {"DoOnce", true, "walker.xml", 6}, {"DoStandS", true, "walker.xml", 2},
      {"DoStand", true, "walker.xml", 3},  // the loaded file has one of its own
      {"notAFunction", false, "walker.xml", 3}, {"DoRun", false, "walker.xml", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a->PlayAnim(c.name), c.played) << c.name;
    EXPECT_EQ(a->GetAnimFile(), str(c.file)) << c.name;
    EXPECT_EQ(Frame(*a), c.frame) << c.name;
  }
  // The low-level call plays only what the loaded file has.
  ASSERT_TRUE(a->PlayAnim("DoWave"));
  // With other.xml loaded, the low-level play finds no DoWalkE there and does not switch files.
  EXPECT_FALSE(a->PlayAnim_LL("DoWalkE"));
  EXPECT_EQ(a->GetAnimFile(), str("other.xml"));
  // An unknown file is logged and leaves no file selected at all, so GetAnimFile returns the empty
  // name.
  a->SelectAnimFile("nothere.xml");
  EXPECT_NE(m_log.Text().find("tGirl::SelectAnimFile(nothere.xml) failed to find file"), std::string::npos);
  EXPECT_EQ(a->GetAnimFile(), str());
}

TEST_F(ActorAnim, TheAnimationGetsThePlayersWalkingPace) {
  tGirl* a = Spawn("{name = 'a', anim = 'walker.xml'}");
  struct Case {
    int profile;
    int32_t frame;
  } cases[] = {{0, 1}, {500, 2}, {1000, 3}};
  for (const Case& c : cases) {
    m_walkSpeedValue = c.profile;
    ASSERT_TRUE(a->PlayAnim("DoWalkE"));
    EXPECT_EQ(Frame(*a), c.frame) << c.profile;
  }
}

TEST_F(ActorAnim, WaitsForAnAnimationEndWhenItStopsPlaying) {
  // Actor a waits for its own animation to end, while b, which has no animation, waits for a's,
  // naming a.
  tGirl* a = Spawn(
      "{name = 'a', anim = 'walker.xml', command = function(self) coroutine.yield(RESUME.ON_ANIM) own = true end}");
  tGirl* b =
      Spawn("{name = 'b', command = function(self) coroutine.yield(RESUME.ON_OTHER_ANIM, 'a') other = true end}");
  ASSERT_TRUE(a && b);
  // Standing would choose its own animation at the first tick.
  a->AddFlag(AFLAG_SPECIAL_ANIM);
  ASSERT_TRUE(a->PlayAnim("DoOnce"));
  struct Step {
    uint32_t ms;
    const char* woken;
  } steps[] = {{0, "nil"}, {49, "nil"}, {1, "true"}};
  for (const Step& s : steps) {
    // In each step the sprite task runs before the actors update.
    Run(s.ms);
    m_scene.UpdateActors();
    EXPECT_EQ(Eval("own"), s.woken) << s.ms;
    EXPECT_EQ(Eval("other"), s.woken) << s.ms;
  }
}

TEST_F(ActorAnim, SpritesArePlacedScaledTintedAndMirrored) {
  tGirl* a = Spawn("{name = 'a', anim = 'walker.xml'}");
  ASSERT_TRUE(a->PlayAnim("DoStandS"));
  // A 4 x 4 light map of a single colour; its effect shows in the lightmap case's expected colour.
  std::vector<uint32_t> light(4 * 4, 0x80FF4000u);
  m_scene.SetLightmap(light, 4, 4);
  // Room scale rises from 0.5 at y 0 to 1.0 at y 40, so the actor at y 30 gets 0.875, and 2 x
  // 0.875 gives the 1.75 of the by-y case.
  m_scene.SetRoomScale(0, 40, 0.5f, 1.0f);
  struct Case {
    uint32_t flags;
    bool flip;
    float scale;
    TColor color;
    float alpha;
  } cases[] = {
      {0, false, 2, {1, 0.5f, 0.25f, 1}, 0.5f},
      {AFLAG_SCALE_BY_Y, true, 1.75f, {1, 0.5f, 0.25f, 1}, 0.5f},  // 0.875 at y 30
      {AFLAG_USE_LIGHTMAP, false, 2, {1, 0.5f * 64 / 255.0f, 0, 128 / 255.0f}, 0.5f},
  };
  for (const Case& c : cases) {
    a->ClearFlag(0xFFFFFFFFu);
    // The special flag is set in every case so that nothing replaces DoStandS before
    // PrepareSprites.
    a->AddFlag(c.flags | AFLAG_SPECIAL_ANIM);
    a->SetPosition(TVec2(50, 30));
    a->SetScale(2, 2);
    a->SetTint(TColor(1, 0.5f, 0.25f, 1));
    a->SetAlpha(0.5f);
    a->PlayAnim("DoStandS");
    // The special flag is dropped only long enough for FaceNow to choose the mirrored E walk for
    // W, as in the first test, and then restored.
    if (c.flip) {
      a->AddFlag(AFLAG_X_FLIPPABLE);
      a->ClearFlag(AFLAG_SPECIAL_ANIM);
      a->SetMotion(MOTION_WALK);
      a->SetDesiredAngle(0);
      a->FaceNow(DIR_W);
      ASSERT_TRUE(a->IsFlipped());
      a->AddFlag(AFLAG_SPECIAL_ANIM);
    }
    a->PrepareSprites();
    const TDrawSpec& spec = a->GetAnimSprite()->m_spec;
    // Position (50, 30) times 0.6 gives (30, 18) in every case; mirroring and scale do not move
    // the translation.
    EXPECT_FLOAT_EQ(spec.transform.At(2, 0), 30.0f) << c.flags;
    EXPECT_FLOAT_EQ(spec.transform.At(2, 1), 18.0f) << c.flags;
    // Position and scale both go in at 0.6: the layer's 5/3 brings the picture back to c.scale.
    EXPECT_FLOAT_EQ(spec.transform.At(0, 0), c.scale * 0.6f) << c.flags;
    EXPECT_FLOAT_EQ(spec.transform.At(1, 1), c.scale * 0.6f) << c.flags;
    // The low bit of the draw flags carries the horizontal mirror.
    EXPECT_EQ(spec.flags & 1, c.flip ? 1 : 0) << c.flags;
    EXPECT_FLOAT_EQ(spec.alpha, c.alpha) << c.flags;
    EXPECT_NEAR(spec.color.r, c.color.r, 1e-6) << c.flags;
    EXPECT_NEAR(spec.color.g, c.color.g, 1e-6) << c.flags;
    EXPECT_NEAR(spec.color.b, c.color.b, 1e-6) << c.flags;
    EXPECT_NEAR(spec.color.a, c.color.a, 1e-6) << c.flags;
  }
}

}  // namespace actoranimtest
