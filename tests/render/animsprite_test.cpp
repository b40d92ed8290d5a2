// Animated sprites on the virtual clock: each sprite's own script state with the animation
// vocabulary, frames stepped by the task list, fades, waits without a time, pauses and playing
// queries down a tree, frame indices, a sprite that removes itself from its own script, switching
// animations with run, a failed start, bounds at the registration point, and fifty sprites with
// their states. Sheets and descriptions are made here.
#include "core/clock.h"
#include "core/task.h"
#include "render/animsprite.h"
#include "render/scripthooks.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "windows/script.h"
#include "windows/services.h"

#include <list>
#include <set>
#include <string>

namespace rendertest {
namespace animspritetest {

constexpr uint32_t kFrameMs = 60;

// An XML description of n frames of 8 x 8 side by side, registration point (2, 3), with an
// optional script text.
std::string Description(int frames, const std::string& script = "") {
  std::string xml = "<sequence name=\"t\"><img name=\"sheet.png\"/><framelist>";
  for (int i = 0; i < frames; ++i)
    xml += "<frame x=\"" + std::to_string(i * 8) + "\" w=\"8\" h=\"8\" regx=\"2\" regy=\"3\"/>";
  xml += "</framelist>";
  if (!script.empty()) xml += "<script>" + script + "</script>";
  return xml + "</sequence>";
}

class AnimSprites : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    InstallScriptHooks();
    TAnimatedSprite::SetTaskList(&m_tasks);
    Publish("anims/sheet.png", testsupport::WritePng(testsupport::RgbaPng(40, 8, [](uint32_t x, uint32_t) {
              return 0xFF000000u | (x / 8 + 1) * 0x30 << 16;
            })));
  }
  void TearDown() override {
    m_tasks.DeleteAll();
    TAnimatedSprite::SetTaskList(nullptr);
    TScript::SetSearchPath(kDefaultScriptSearchPath);
    RenderFixture::TearDown();
  }
  void Publish(const std::string& name, const std::string& bytes) { m_files.emplace_back(name, bytes); }

  // A sprite showing the animation "anims/<name>".
  TAnimatedSprite::Ptr Sprite(const std::string& name, int frames, const std::string& script = "") {
    Publish("anims/" + name + ".xml", Description(frames, script));
    TAnimatedSprite::Ptr sprite = TAnimatedSprite::Create(0);
    sprite->SetTexture(TAnimatedTexture::Get(("anims/" + name).c_str(), "", ""));
    EXPECT_NE(sprite->GetAnimatedTexture(), nullptr) << name;
    return sprite;
  }
  // Moves the virtual clock and lets the task list run once.
  void Step(uint32_t ms) {
    m_clock.Advance(ms);
    m_tasks.Run(0);
  }
  // A global of the sprite's script state, as text.
  static std::string Global(TAnimatedSprite& sprite, const char* name) {
    lua_State* L = GetScriptHooks()->GetState(sprite.GetScript());
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
    std::string value = lua_isnil(L, -1)      ? "nil"
                        : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                              : lua_typename(L, lua_type(L, -1));
    lua_pop(L, 1);
    return value;
  }

  TTaskList m_tasks;
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(AnimSprites, TheDefaultScriptShowsEveryFrameForSixtyMillisecondsOnce) {
  TAnimatedSprite::Ptr s = Sprite("five", 5);
  s->Play("DoAnim");
  struct Point {
    uint32_t advance;
    int32_t frame;
    bool playing;
  } points[] = {{0, 0, true},  {59, 0, true}, {1, 1, true}, {60, 2, true},
                {60, 3, true}, {59, 3, true}, {1, 4, true}, {60, 4, false}};
  uint32_t at = 0;
  for (const Point& step : points) {
    Step(step.advance);
    at += step.advance;
    EXPECT_EQ(s->GetCurrentFrame(), step.frame) << at << " ms";
    EXPECT_EQ(s->IsPlaying(0), step.playing) << at << " ms";
  }
  EXPECT_EQ(Global(*s, "count"), "5");
  EXPECT_EQ(Global(*s, "frame"), "5");
}

TEST_F(AnimSprites, FadesStepOncePerFrame) {
  TAnimatedSprite::Ptr s = Sprite("fade", 4,
                                  "function Fade() delay(10); fadeout(4); frames{1,2,3,4}; fadein(4); "
                                  "frames{4,3,2,1} end");
  s->Play("Fade");
  const float alphas[] = {0.75f, 0.5f, 0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  const int32_t shown[] = {0, 1, 2, 3, 3, 2, 1, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(s->m_spec.alpha, alphas[i], 1e-6) << "frame " << i;
    EXPECT_EQ(s->GetCurrentFrame(), shown[i]) << "frame " << i;
    Step(10);
  }
  EXPECT_EQ(Global(*s, "alphacount"), "0");
  EXPECT_EQ(Global(*s, "alphadelta"), "0");
}

TEST_F(AnimSprites, AWaitWithoutATimeStopsUntilLetGoOrPlayedAgain) {
  TAnimatedSprite::Ptr s = Sprite(
      "wait", 3, "function Hold() SetCurrentFrame(1); WaitLuaNextFrame(); SetCurrentFrame(2); WaitLuaNextFrame(5) end");
  s->Play("Hold");
  Step(10000);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  EXPECT_TRUE(s->IsPlaying(0));
  s->Pause(false, 0);
  Step(0);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  Step(1);
  EXPECT_EQ(s->GetCurrentFrame(), 2);
  s->Play("Hold");
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  Step(10000);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
}

TEST_F(AnimSprites, PauseAndIsPlayingFollowTheirDepth) {
  auto make = [&](const char* name) {
    TAnimatedSprite::Ptr s = Sprite(name, 2, "function Spin() while true do frames{1,2} end end");
    return s;
  };
  TAnimatedSprite::Ptr root = make("root"), child = make("child"), grandchild = make("grand");
  root->AddChild(child);
  child->AddChild(grandchild);
  root->AddChild(TSprite::Create(0, nullptr));

  // Nothing plays: every depth says no, and a pause on a sprite without a thread reaches nobody.
  EXPECT_FALSE(root->IsPlaying(-1));
  grandchild->Play("Spin");
  root->Pause(true, -1);
  Step(100);
  EXPECT_TRUE(grandchild->IsPlaying(0));
  const int32_t before = grandchild->GetCurrentFrame();
  Step(16);
  EXPECT_NE(grandchild->GetCurrentFrame(), before);

  struct Case {
    int32_t depth;
    bool playing;
  } queries[] = {{0, false}, {1, false}, {2, true}, {-1, true}};
  for (const Case& q : queries) EXPECT_EQ(root->IsPlaying(q.depth), q.playing) << q.depth;

  root->Play("Spin");
  child->Play("Spin");
  struct PauseCase {
    int32_t depth;
    bool rootRuns, childRuns, grandRuns;
  } pauses[] = {{0, false, true, true}, {1, false, false, true}, {-1, false, false, false}};
  for (const PauseCase& p : pauses) {
    root->Pause(false, -1);
    Step(1);
    root->Pause(true, p.depth);
    const int32_t frames[3] = {root->GetCurrentFrame(), child->GetCurrentFrame(), grandchild->GetCurrentFrame()};
    Step(16);
    EXPECT_EQ(root->GetCurrentFrame() != frames[0], p.rootRuns) << "depth " << p.depth;
    EXPECT_EQ(child->GetCurrentFrame() != frames[1], p.childRuns) << "depth " << p.depth;
    EXPECT_EQ(grandchild->GetCurrentFrame() != frames[2], p.grandRuns) << "depth " << p.depth;
  }
  // Paused coroutines are still yielded: they count as playing.
  EXPECT_TRUE(root->IsPlaying(0));
}

TEST_F(AnimSprites, FrameIndicesBelowMinusOneAndBeyondTheTexture) {
  TAnimatedSprite::Ptr s = Sprite("idx", 3);
  struct Case {
    int32_t set, current, textureFrame;
  } cases[] = {{2, 2, 2}, {-1, -1, -1}, {-2, -1, -1}, {1, 1, 1}, {3, 3, 1}, {50, 50, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    s->SetCurrentFrame(c.set);
    EXPECT_EQ(s->GetCurrentFrame(), c.current) << c.set;
    EXPECT_EQ(s->GetAnimatedTexture()->GetFrame(), c.textureFrame) << c.set;
  }
  // Drawing selects the sprite's frame on the shared texture; an index beyond it is left alone.
  s->SetCurrentFrame(2);
  s->GetAnimatedTexture()->SetFrame(0);
  s->Draw(TDrawSpec(), 0);
  EXPECT_EQ(s->GetAnimatedTexture()->GetFrame(), 2);
}

// Numbers of any size an animation script hands the sprite are read saturated: the frame list
// {2, -1e3082} shows frame 1, then asks for a frame far below -1, which is ignored.
TEST_F(AnimSprites, NumbersBeyondTheIntegerRangeSaturate) {
  TAnimatedSprite::Ptr s = Sprite("far", 3, "function Far() frames{2, -1e3082} end");
  s->Play("Far");
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  Step(kFrameMs);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  lua_State* L = GetScriptHooks()->GetState(s->GetScript());
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"SetCurrentFrame(1e300) r = 'set'", "set"},     {"r = Random(-1/0, -1/0)", "-2147483648"},
      {"r = Random(1e300, 0/0)", "2147483647"},        {"r = tostring(IsPlaying(0/0))", "false"},
      {"Pause(false, -1e300) r = 'paused'", "paused"}, {"SetLayer(-1/0) r = 'layered'", "layered"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(lua_dostring(L, c.code), 0) << c.code;
    EXPECT_EQ(Global(*s, "r"), c.result) << c.code;
  }
  EXPECT_EQ(s->GetCurrentFrame(), INT32_MAX);
  EXPECT_EQ(s->GetLayer(), INT32_MIN);
}

TEST_F(AnimSprites, ASpriteThatRemovesItselfLivesUntilItsCoroutineYields) {
  TSprite::Ptr parent = TSprite::Create(0, nullptr);
  TAnimatedSprite::Ptr s = Sprite("leave", 4,
                                  "function Go() SetCurrentFrame(1); WaitLuaNextFrame(10); RemoveSprite(); "
                                  "SetCurrentFrame(2); WaitLuaNextFrame(10); SetCurrentFrame(3) end");
  std::weak_ptr<TAnimatedSprite> watch = s;
  parent->AddChild(s);
  s->Play("Go");
  TAnimatedSprite* raw = s.get();
  s.reset();
  // Resumed by the task list, the script lets go of its own sprite and runs on to its wait.
  Step(10);
  ASSERT_FALSE(watch.expired());
  EXPECT_TRUE(parent->GetChildren().empty());
  EXPECT_EQ(raw->GetCurrentFrame(), 2);
  m_tasks.Run(0);
  EXPECT_TRUE(watch.expired());
  Step(20);

  // Started by Play, the same happens before Play returns; the sprite goes as Play ends.
  s = Sprite("leave", 4);
  watch = s;
  parent->AddChild(s);
  raw = s.get();
  s.reset();
  GetScriptHooks()->DoLuaString(raw->GetScript(), "function Gone() RemoveSprite(); SetCurrentFrame(3) end");
  raw->Play("Gone");
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(TSprite::GetLiveCount(), 1);
}

TEST_F(AnimSprites, RunSwitchesToAnotherAnimationInTheSameCoroutine) {
  Publish("anims/other.xml", Description(2,
                                         "function Walk() SetCurrentFrame(1); WaitLuaNextFrame(30); "
                                         "SetCurrentFrame(0); WaitLuaNextFrame(30) end"));
  TAnimatedSprite::Ptr s = Sprite("first", 5,
                                  "function DoAnim() SetCurrentFrame(4); WaitLuaNextFrame(10); "
                                  "run{'anims/other', anim = 'Walk'}; SetCurrentFrame(3) end");
  TAnimatedTexture::Ptr first = s->GetAnimatedTexture();
  s->Play("DoAnim");
  EXPECT_EQ(s->GetCurrentFrame(), 4);
  Step(10);
  ASSERT_NE(s->GetAnimatedTexture(), first);
  EXPECT_EQ(s->GetAnimatedTexture()->GetFrameCount(), 2);
  EXPECT_EQ(s->GetTexture(), first);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  Step(30);
  EXPECT_EQ(s->GetCurrentFrame(), 0);
  Step(30);
  EXPECT_EQ(s->GetCurrentFrame(), 3);
  EXPECT_FALSE(s->IsPlaying(0));
  // A name that loads nothing leaves the animation as it is.
  s->Play("");
  lua_State* L = GetScriptHooks()->GetState(s->GetScript());
  EXPECT_EQ(lua_dostring(L, "run{'anims/none'}"), 0);
}

TEST_F(AnimSprites, AnUnknownFunctionLogsItsResumeErrorAndPlaysNothing) {
  TAnimatedSprite::Ptr s = Sprite("unknown", 2);
  s->Play("NoSuchAnimation");
  EXPECT_NE(Log().find("TAnimatedSprite::Play: lua_resume error: "), std::string::npos) << Log();
  EXPECT_FALSE(s->IsPlaying(-1));
  Step(100);
  // Without an animation there is no script to play.
  TAnimatedSprite::Ptr bare = TAnimatedSprite::Create(0);
  bare->Play("DoAnim");
  EXPECT_EQ(bare->GetState().script, nullptr);
  EXPECT_EQ(m_tasks.Size(), 2u);
}

TEST_F(AnimSprites, TheLibraryAndTheSpriteFunctionsAreGlobalsOfTheState) {
  TAnimatedSprite::Ptr s = Sprite("lib", 2);
  s->Play("");
  for (const char* name : {"delay",
                           "pause",
                           "showFrame",
                           "fadeout",
                           "fadein",
                           "setAlpha",
                           "frames",
                           "loop",
                           "run",
                           "die",
                           "halt",
                           "isPlaying",
                           "stop",
                           "endReferences",
                           "random",
                           "SetCurrentFrame",
                           "WaitLuaNextFrame",
                           "Die",
                           "Pause",
                           "IsPlaying",
                           "Load",
                           "GetScript",
                           "SetAlpha",
                           "SetLayer",
                           "RemoveSprite",
                           "Random",
                           "DoAnim"})
    EXPECT_EQ(Global(*s, name), "function") << name;
  EXPECT_EQ(Global(*s, "alpha"), "1");
  EXPECT_EQ(TScript::GetSearchPath(), "?;?.lua;scripts/?;scripts/?.lua;anims/?;anims/?.lua");

  lua_State* L = GetScriptHooks()->GetState(s->GetScript());
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"r = random(7, 7)", "7"},
      {"r = random(9, 3)", "9"},
      {"r = Random(-5, -4)", "-5"},
      {"local v = random(10, 13); r = (v >= 10 and v < 13) and 'in' or v", "in"},
      {"r = GetScript()", "function DoAnim()\n    delay(60);\n    frames{1,2};\nend\n"},
      {"SetAlpha(0.5); r = 'set'", "set"},
      {"r = tostring(isPlaying(0))", "false"},
      {"r = tostring(IsPlaying(0))", "false"},
      {"loop(2, {2, 1}); r = frame", "1"},
      {"r = tostring(Load('anims/nothing', '', ''))", "false"},
      {"endReferences(); r = 'ok'", "ok"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lua_dostring(L, c.code), 0) << c.code;
    EXPECT_EQ(Global(*s, "r"), c.result) << c.code;
  }
  EXPECT_FLOAT_EQ(s->m_spec.alpha, 0.5f);
  // Load failed above: the animation is gone, and GetScript then answers empty.
  EXPECT_EQ(s->GetAnimatedTexture(), nullptr);
  ASSERT_EQ(lua_dostring(L, "r = GetScript()"), 0);
  EXPECT_EQ(Global(*s, "r"), "");
}

TEST_F(AnimSprites, WaitingInsideANativeCallReturnsAtOnce) {
  TAnimatedSprite::Ptr s = Sprite("native", 4,
                                  "function Go() pcall(WaitLuaNextFrame, 10); SetCurrentFrame(2); "
                                  "WaitLuaNextFrame(10); SetCurrentFrame(3) end");
  s->Play("Go");
  EXPECT_EQ(s->GetCurrentFrame(), 2);
  Step(10);
  EXPECT_EQ(s->GetCurrentFrame(), 3);
}

TEST_F(AnimSprites, SetClockKeepsTheTimeLeft) {
  TAnimatedSprite::Ptr s = Sprite("clock", 3);
  s->Play("DoAnim");
  Step(20);
  TClock clock;
  clock.Start();
  clock.Pause();
  // The frame still has 40 ms to go, now on the sprite's clock, which stands still.
  s->SetClock(&clock);
  Step(100);
  EXPECT_EQ(s->GetCurrentFrame(), 0);
  // Re-attaching in the middle keeps what is left as well.
  s->SetClock(nullptr);
  Step(39);
  EXPECT_EQ(s->GetCurrentFrame(), 0);
  Step(1);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
}

TEST_F(AnimSprites, BoundsUseTheFramesRegistrationPoint) {
  TAnimatedSprite::Ptr s = Sprite("bounds", 2);
  s->m_spec.transform.rows[2] = TVec3(100, 100, 1);
  struct Case {
    int32_t flags;
    TRect expect;
  } cases[] = {
      {0, TRect(98, 97, 106, 105)},
      {kDrawMirrorX, TRect(94, 97, 102, 105)},
      {kDrawMirrorY, TRect(98, 95, 106, 103)},
  };
  for (const Case& c : cases) {
    s->m_spec.flags = c.flags;
    EXPECT_EQ(s->GetBounds(TDrawSpec(), 0), c.expect) << c.flags;
    EXPECT_EQ(s->m_spec.flags, c.flags);
  }
  s->m_spec.flags = kDrawAnchor;
  s->m_spec.anchor = TVec2(0, 0);
  EXPECT_EQ(s->GetBounds(TDrawSpec(), 0), TRect(100, 100, 108, 108));
}

TEST_F(AnimSprites, FiftySpritesEachHaveAStateOfTheirOwn) {
  std::vector<TAnimatedSprite::Ptr> sprites;
  std::set<lua_State*> states;
  for (int i = 0; i < 50; ++i) {
    sprites.push_back(i == 0 ? Sprite("fifty", 3) : TAnimatedSprite::Create(0));
    if (i) sprites.back()->SetTexture(sprites.front()->GetAnimatedTexture());
    sprites.back()->Play("DoAnim");
    states.insert(GetScriptHooks()->GetState(sprites.back()->GetState().script));
  }
  EXPECT_EQ(states.size(), 50u);
  EXPECT_EQ(m_tasks.Size(), 100u);
  Step(60);
  for (const TAnimatedSprite::Ptr& s : sprites) EXPECT_EQ(s->GetCurrentFrame(), 1);
  sprites[7]->Die();
  sprites[7]->Die();
  EXPECT_EQ(m_tasks.Size(), 98u);
  sprites.clear();
  EXPECT_EQ(m_tasks.Size(), 0u);
  EXPECT_EQ(TSprite::GetLiveCount(), 0);
}

// The whole path on the pretend card: the default script steps the frames on the virtual clock
// and each frame is drawn through the renderer, four times enlarged.
TEST_F(AnimSprites, PlayingSpriteDrawsItsFramesThroughTheRenderer) {
  TAnimatedSprite::Ptr s = Sprite("shown", 5);
  s->m_spec.transform.Scale(4);
  s->m_spec.transform.rows[2] = TVec3(400, 300, 1);
  s->Play("DoAnim");
  for (uint32_t at : {0u, 60u, 120u}) {
    if (at) Step(60);
    m_renderer->FillRect(Screen(), TColor(0, 0, 0.5f, 1));
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->SetTextureFilter(0);
    s->Draw(TDrawSpec(), 1);
    m_renderer->End2d();
    m_renderer->EndDraw(false);
    SavePng("animsprite_" + std::to_string(at) + "ms");
    // Frame i of the sheet is red (i + 1) * 0x30; its registration point (2, 3) sits on
    // (400, 300), so the frame spans 392..424 across and 288..320 down.
    const uint32_t red = (at / kFrameMs + 1) * 0x30;
    EXPECT_EQ(Rgb(400, 300), red << 16) << at << " ms";
    EXPECT_EQ(Rgb(392, 288), red << 16) << at << " ms";
    EXPECT_EQ(Rgb(423, 319), red << 16) << at << " ms";
    EXPECT_EQ(Rgb(391, 300), 0x7Fu) << at << " ms";
    EXPECT_EQ(Rgb(424, 300), 0x7Fu) << at << " ms";
    EXPECT_EQ(Rgb(400, 320), 0x7Fu) << at << " ms";
  }
}

}  // namespace animspritetest
}  // namespace rendertest
