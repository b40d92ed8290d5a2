// Every script method of an actor, in the order the class lists them, each called from a scene
// script with an effect the script (or the actor) shows; and the still image from an atlas
// frame or a file.
#include "core/clock.h"
#include "core/task.h"
#include "game/actors/actor.h"
#include "game/actors/actorscript.h"
#include "game/binding/binding.h"
#include "game/scenes/imagecache.h"
#include "game/scenes/scene.h"
#include "render/animsprite.h"
#include "render/animtexture.h"
#include "script/lauxlib.h"
#include "tests/game/support/luachunk.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "tools/walkwriter.h"
#include "windows/script.h"
#include "windows/services.h"

#include <cstdio>
#include <functional>
#include <list>
#include <string>

namespace actorscriptmethodstest {

// Three animation functions, each showing one frame and waiting ten frames. Loading this file
// registers exactly these three, which is why the registry size is checked against 3. Playing
// DoWave leaves the sprite on frame 1.
constexpr const char* kAnimScript =
    "function DoStandS() SetCurrentFrame(2) WaitLuaNextFrame(10) end "
    "function DoStand() SetCurrentFrame(3) WaitLuaNextFrame(10) end "
    "function DoWave() SetCurrentFrame(1) WaitLuaNextFrame(10) end";

// Builds a sequence over fin_sheet.png with four frames side by side, each 8 wide, at x = i*8,
// with heights 4 + i. For example, i = 2 gives a frame at x 16 that is 6 high. The 32-wide sheet
// written in SetUp holds all four across.
std::string Sheet(const char* script) {
  std::string xml = "<sequence name=\"a\"><img name=\"fin_sheet.png\"/><framelist>";
  for (int i = 0; i < 4; ++i)
    xml += "<frame x=\"" + std::to_string(i * 8) + "\" y=\"0\" w=\"8\" h=\"" + std::to_string(4 + i) + "\"/>";
  return xml + "</framelist><script>" + script + "</script></sequence>";
}

// The two named frames sit side by side on the same sheet. Loading a still image by "badge" or
// "lamp" picks one of them, and the image size reported is that frame's w and h (12,7 and 8,4).
std::string Atlas() {
  return "<sequence name=\"atlas\"><img name=\"fin_sheet.png\"/><framelist>"
         "<frame name=\"lamp.png\" x=\"0\" y=\"0\" w=\"8\" h=\"4\"/>"
         "<frame name=\"badge.png\" x=\"8\" y=\"0\" w=\"12\" h=\"7\"/>"
         "</framelist></sequence>";
}

// Writes a w by h RGBA PNG in one solid colour; the pixel callback ignores both coordinates.
std::string Png(uint32_t w, uint32_t h) {
  return testsupport::WritePng(testsupport::RgbaPng(w, h, [](uint32_t, uint32_t) { return 0xFF406080u; }));
}

// Uses %g so whole numbers print without a fraction (10.0 becomes "10", -5 becomes "-5"). This
// matches how Lua concatenates the same numbers, so C++ and script results compare as equal
// strings.
std::string V(const TVec2& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%g,%g", double(p.x), double(p.y));
  return text;
}
// Uses the same %g form for single numbers; 1.875 and 0.5 print exactly as written.
std::string N(double n) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", n);
  return text;
}

class ActorMethods : public rendertest::RenderFixture {
 protected:
  // The order matters. Hooks and the global clock are set before the scene opens its script state,
  // and every in-memory file is registered before LoadGround reads fin_ground. The halo zone is a
  // rect from -10,-20 to 10,0 with a walkto vertex at 5,-3. The ground is a 100 by 100 meadow with
  // a stump at 40,60. The room scale runs from 0.5 at y 0 to 1.0 at y 100, so an actor at y 50 is
  // scaled by 0.75.
  void SetUp() override {
    RenderFixture::SetUp();
    InstallScriptHooks();
    TAnimatedSprite::SetTaskList(&m_tasks);
    Self() = this;
    m_gameClock.Start();
    tSceneHooks hooks;
    hooks.GameClock = [] { return &Self()->m_gameClock; };
    SetSceneHooks(hooks);
    SetGlobalLuaErrorHook(
        [](const char* title, const char* text) { Self()->m_reports.push_back(std::string(title) + ": " + text); });
    ClearImageCache();
    m_files.emplace_back("fin_sheet.png", Png(32, 8));
    m_files.emplace_back("fin_still.png", Png(6, 5));
    m_files.emplace_back("fin_walker.xml", Sheet(kAnimScript));
    m_files.emplace_back("fin_atlas.xml", Atlas());
    walkwriter::Room halo;
    halo.AddRect(-10, -20, 10, 0);
    halo.AddVertex(5, -3, "walkto");
    m_files.emplace_back("fin_halo.dverts", walkwriter::VertexFile(halo));
    m_files.emplace_back("fin_halo.dmesh", walkwriter::PolyFile(halo));
    walkwriter::Room ground;
    ground.AddRect(0, 0, 100, 100, "meadow");
    ground.AddVertex(40, 60, "stump");
    m_files.emplace_back("fin_ground.dverts", walkwriter::VertexFile(ground));
    m_files.emplace_back("fin_ground.dmesh", walkwriter::PolyFile(ground));
    m_scene.OpenScriptState();
    ASSERT_EQ(m_scene.LoadGround("fin_ground"), 0);
    m_scene.SetRoomScale(0, 100, 0.5f, 1.0f);
  }
  // Undoes SetUp roughly in reverse. The scene is unloaded before its tasks are deleted, and every
  // global hook and search path is reset, so later tests never reach this fixture through Self().
  void TearDown() override {
    m_scene.Unload();
    m_tasks.DeleteAll();
    TAnimatedSprite::SetTaskList(nullptr);
    TScript::SetSearchPath(kDefaultScriptSearchPath);
    SetGlobalLuaErrorHook(nullptr);
    SetSceneHooks(tSceneHooks());
    ClearImageCache();
    m_files.clear();
    Self() = nullptr;
    RenderFixture::TearDown();
  }
  // The hooks are captureless lambdas and cannot hold this, so they reach the running fixture
  // through this static slot. It is set in SetUp and cleared in TearDown.
  static ActorMethods*& Self() {
    static ActorMethods* self = nullptr;
    return self;
  }
  lua_State* L() { return m_scene.GetLuaState(); }
  // Returns the Lua error text, which is empty when the chunk ran without error; every test
  // asserts on that empty string.
  std::string Run(const std::string& code) { return luachunk::Run(L(), code); }
  std::string Eval(const std::string& expression) { return luachunk::Eval(L(), expression, "r_"); }
  // Spawns an actor from the spec (script text) at the point and publishes it under its name.
  tGirl* Spawn(const std::string& name, const std::string& spec, TVec2 at) {
    const int top = lua_gettop(L());
    const std::string code = "return " + spec;
    if (luaL_loadbuffer(L(), code.data(), code.size(), "=spec") != 0 || lua_pcall(L(), 0, 1, 0) != 0) {
      ADD_FAILURE() << lua_tostring(L(), -1);
      lua_settop(L(), top);
      return nullptr;
    }
    tGirl* actor = m_scene.SpawnActor(at);
    lua_settop(L(), top);
    if (!actor) return nullptr;
    lua_pushstring(L(), name.c_str());
    actor->GetLuaObj(L())->Push();
    lua_settable(L(), LUA_GLOBALSINDEX);
    return actor;
  }
  // Advances the fixture clock by 20 and then updates the actors, which gives waiting actor
  // scripts a chance to run.
  void Tick() {
    m_clock.Advance(20);
    m_scene.UpdateActors();
  }

  TTaskList m_tasks;
  TClock m_gameClock;
  // Kept as a list, so adding more files never moves the ones already added.
  std::list<testsupport::MemoryFile> m_files;
  std::vector<std::string> m_reports;
  tScene m_scene;
};

// One row per registered method: the script to run, a probe that reads the result, and the string
// that probe must produce.
struct MethodCase {
  const char* method;
  const char* code;                       // run in the scene's state; may leave a result in r
  std::function<std::string()> observed;  // what the script or the actor shows afterwards
  const char* expected;
};

// One shared hero carries state from case to case, so the expected values depend on the cases
// before them.
TEST_F(ActorMethods, EveryMethodInItsPlaceHasAnEffectTheScriptSees) {
  tGirl* hero = Spawn("hero", "{name = 'hero'}", TVec2(10, 50));
  tGirl* heron = Spawn("heron",
                       "{name = 'heron', command = function(self) coroutine.yield(RESUME.ON_SIGNAL) "
                       "heard = true end}",
                       TVec2(50, 50));
  tGirl* pebble = Spawn("pebble", "{name = 'pebble'}", TVec2(20, 20));
  ASSERT_TRUE(hero && heron && pebble);
  tGirl& a = *hero;
  auto r = [this] { return Eval("r"); };
  auto talking = [&a] { return std::string(a.TestFlag(AFLAG_TALKING) ? "talking" : "quiet"); };
  // Cases run in order on the same actor. SetScaleX expects "3,2" because SetScale left 2.
  // GetWalkSpeed multiplies the earlier 2.5 by the 0.75 room scale at y 50, giving 1.875.
  // GetZoneWalkToPoint first falls back to the actor's own position 10,50; once the halo zone is
  // loaded, its walkto vertex 5,-3 is offset from the actor, giving 15,47. Expire is used on
  // pebble so that hero and heron stay alive for the later cases.
  const MethodCase cases[] = {
      {"GetPartyOffset", "hero:SetPartyOffset({x = 3, y = 4}) local p = hero:GetPartyOffset() r = p.x .. ',' .. p.y", r,
       "3,4"},
      {"SetPartyOffset", "hero:SetPartyOffset({x = -5, y = 6})", [&] { return V(a.GetPartyOffset()); }, "-5,6"},
      {"LoadParty", "hero:LoadParty('SetNumParticles(1)')",
       [&] { return N(a.GetParty() ? a.GetPartyDepth() : -1) + (a.GetPartySprite() ? " sprite" : ""); }, "0"},
      {"LoadPartyDepth", "hero:LoadPartyDepth('SetNumParticles(1)', 3)",
       [&] { return N(a.GetParty() ? a.GetPartyDepth() : -1) + (a.GetPartySprite() ? " sprite" : ""); }, "3 sprite"},
      {"DumpParty", "hero:DumpParty()",
       [&] { return std::string(a.GetParty() || a.GetPartySprite() ? "party" : "none"); }, "none"},
      {"IsPartyDone", "r = hero:IsPartyDone()", r, "true"},
      {"SetWalkSpeed", "hero:SetWalkSpeed(2.5)", [&] { return N(a.GetWalkSpeed()); }, "2.5"},
      // Scaled by the room at the actor's feet: y 50 of 0..100 gives 0.75.
      {"GetWalkSpeed", "hero:AddFlag(AFLAG.AFLAG_SCALE_BY_Y) r = hero:GetWalkSpeed() hero:ClearFlag(32)", r, "1.875"},
      {"SetTint", "hero:SetTint({r = 0.5, g = 0.25})",
       [&] { return N(a.GetTint().r) + "," + N(a.GetTint().g) + "," + N(a.GetTint().b) + "," + N(a.GetTint().a); },
       "0.5,0.25,1,1"},
      {"SetAlpha", "hero:SetAlpha(0.5)", [&] { return N(a.GetAlpha()); }, "0.5"},
      {"SetScale", "hero:SetScale(2)", [&] { return N(a.GetScaleX()) + "," + N(a.GetScaleY()); }, "2,2"},
      {"SetScaleX", "hero:SetScaleX(3)", [&] { return N(a.GetScaleX()) + "," + N(a.GetScaleY()); }, "3,2"},
      {"SetScaleY", "hero:SetScaleY(4)", [&] { return N(a.GetScaleX()) + "," + N(a.GetScaleY()); }, "3,4"},
      {"LoadImage", "hero:LoadImage('fin_still.png')",
       [&] {
         // A still image counts as shown only if the sprite has a texture and hangs directly under
         // the room layer.
         const auto& s = a.GetImageSprite();
         return std::string(s && s->GetTexture() && s->GetParent() == m_scene.GetLayer(kRoomLayer).get() ? "shown"
                                                                                                         : "none");
       },
       "shown"},
      {"HasGraphics", "r = hero:HasGraphics()", r, "true"},
      {"GetImageSize", "local s = hero:GetImageSize() r = s.x .. ',' .. s.y", r, "6,5"},
      {"LoadAnimFile", "hero:LoadAnimFile('fin_walker.xml')", [&] { return N(double(a.GetAnimRegistry().size())); },
       "3"},
      {"DumpAnimFile", "hero:DumpAnimFile('fin_walker.xml')", [&] { return N(double(a.GetAnimRegistry().size())); },
       "0"},
      // Nothing loaded: only the loaded file's animations play.
      {"PlayAnim_LL", "r = hero:PlayAnim_LL('DoStandS')", r, "false"},
      {"PlayAnim", "hero:LoadAnimFile('fin_walker.xml') r = hero:PlayAnim('DoWave')",
       [&] { return Eval("r") + " " + a.GetAnimFile().c_str() + " " + N(a.GetAnimSprite()->GetCurrentFrame()); },
       "true fin_walker.xml 1"},
      {"SetMode", "hero:SetMode(MODE.FOLLOWCLICKS)", [&] { return N(a.GetMode()); }, "2"},
      {"GetMode", "r = hero:GetMode()", r, "2"},
      {"Signal", "heron:Signal()",
       [&] {
         // Signal alone does not run the heron's command. The coroutine yielded on a signal and
         // only resumes during an actor update, so one tick is needed before heard is set.
         Tick();
         return Eval("heard");
       },
       "true"},
      {"Expire", "pebble:Expire()", [&] { return std::string(pebble->IsExpired() ? "expired" : "alive"); }, "expired"},
      {"AddFlag", "hero:AddFlag(AFLAG.AFLAG_NO_VOX)", [&] { return N(a.GetFlags()); }, "512"},
      {"ClearFlag", "hero:ClearFlag(AFLAG.AFLAG_NO_VOX)", [&] { return N(a.GetFlags()); }, "0"},
      {"TestFlag",
       "hero:AddFlag(64) r = tostring(hero:TestFlag(64)) .. tostring(hero:TestFlag(128)) hero:ClearFlag(64)", r,
       "truefalse"},
      {"LoadZone", "hero:LoadZone('fin_halo')",
       [&] { return a.GetZone() && a.GetZone()->VertExists("walkto") ? a.GetZone()->GetName().c_str() : "none"; },
       "hero"},
      {"DumpZone", "hero:DumpZone()", [&] { return std::string(a.GetZone() ? "zone" : "none"); }, "none"},
      {"GetZoneWalkToPoint",
       "local p = hero:GetZoneWalkToPoint() r = p.x .. ',' .. p.y hero:LoadZone('fin_halo') "
       "p = hero:GetZoneWalkToPoint() r = r .. ' ' .. p.x .. ',' .. p.y",
       r, "10,50 15,47"},
      {"SetPointAtCursor", "hero:SetPointAtCursor('hand', {x = 3, y = 4})",
       [&] { return std::string(a.GetPointAtCursor().c_str()) + " " + V(a.GetPointAtCursorPoint()); }, "hand 3,4"},
      {"AtTarget",
       "hero:WalkToXY({x = 90, y = 50}) r = tostring(hero:AtTarget()) hero:StopWalking() "
       "r = r .. tostring(hero:AtTarget())",
       r, "falsetrue"},
      {"Face", "hero:Face(DIR.N)", [&] { return N(a.GetDesiredFacing()) + "," + N(a.GetFacing()); }, "1,5"},
      {"FaceNow", "hero:FaceNow(DIR.W)", [&] { return N(a.GetDesiredFacing()) + "," + N(a.GetFacing()); }, "7,7"},
      // The heron stands to the east: the actor will turn there.
      {"FaceActor", "hero:FaceActor(heron)", [&] { return N(a.GetDesiredFacing()) + "," + N(a.GetFacing()); }, "3,7"},
      {"SetDesiredAngle", "hero:SetDesiredAngle(1.5)", [&] { return N(a.GetAngle()); }, "1.5"},
      {"SetDepthMode", "hero:SetDepthMode(DEPTH.DEPTH_BACKMOST)",
       [&] { return N(a.GetDepthMode()) + "," + N(a.GetDepthValue()); }, "-2,0"},
      {"SetDepthValue", "hero:SetDepthValue(42)", [&] { return N(a.GetDepthMode()) + "," + N(a.GetDepthValue()); },
       "-2,42"},
      {"GetPosition", "local p = hero:GetPosition() r = p.x .. ',' .. p.y", r, "10,50"},
      {"SetPositionXY", "hero:SetPositionXY(20, 30)", [&] { return V(a.GetPosition()) + " " + V(a.GetTarget()); },
       "20,30 10,50"},
      {"SetPosition", "hero:SetPosition({x = 10, y = 50})", [&] { return V(a.GetPosition()); }, "10,50"},
      {"JumpToNamedPoint", "hero:JumpToNamedPoint('stump')",
       [&] { return V(a.GetPosition()) + " " + V(a.GetTarget()); }, "40,60 40,60"},
      {"JumpToPoint", "hero:JumpToPoint({x = 10, y = 50})", [&] { return V(a.GetPosition()) + " " + V(a.GetTarget()); },
       "10,50 10,50"},
      {"GetPolyName", "r = hero:GetPolyName()", r, "meadow"},
      {"WalkTo", "hero:WalkTo('stump')", [&] { return V(a.GetTarget()) + " " + V(a.GetNextWaypoint()); },
       "40,60 40,60"},
      {"StopWalking", "hero:StopWalking()", [&] { return V(a.GetTarget()); }, "10,50"},
      {"WalkToXY", "hero:WalkToXY({x = 90, y = 90})", [&] { return V(a.GetTarget()); }, "90,90"},
      {"Spawn", "r = hero:Spawn({name = 'pip'}).name",
       [&] {
         // The spawned actor is expected at the spawner's own position. Earlier cases put the hero
         // back at 10,50.
         tGirl* pip = m_scene.FindActor("pip");
         return Eval("r") + " " + (pip ? V(pip->GetPosition()) : "none");
       },
       "pip 10,50"},
      {"StartProc", "hero:StartProc(function(self) started = self.name end)", [&] { return Eval("started"); }, "hero"},
      {"SetSaySpec", "hero:SetSaySpec({x = 1, y = 2, w = 30, h = 40})",
       [&] {
         // The box is stored as edges: right = x + w and bottom = y + h, so x 1, w 30 gives 31 and
         // y 2, h 40 gives 42. The table leaves clamp out, and the probe expects 1 for it.
         const tSpeechSpec& s = a.GetSpeechSpec();
         return V(TVec2(float(s.box.left), float(s.box.top))) + "," +
                V(TVec2(float(s.box.right), float(s.box.bottom))) + " clamp " + N(s.clamp);
       },
       "1,2,31,42 clamp 1"},
      {"ModifySaySpec", "hero:ModifySaySpec({x = 5})",
       [&] {
         // Only x changes and the width of 30 is kept, so the right edge moves with it: 5 + 30 =
         // 35.
         const tSpeechSpec& s = a.GetSpeechSpec();
         return V(TVec2(float(s.box.left), float(s.box.top))) + "," + V(TVec2(float(s.box.right), float(s.box.bottom)));
       },
       "5,2,35,42"},
      {"StopMouth", "hero:AddFlag(AFLAG.AFLAG_TALKING) hero:StopMouth()", talking, "quiet"},
      {"Say", "hero:AddFlag(AFLAG.AFLAG_NO_VOX) hero:Say('fin_line', 10)",
       [&] { return N(a.GetSpeechEndFrame() - a.GetFrameCounter()) + " " + talking(); }, "10 talking"},
      {"SayRawEx", "hero:StopMouth() hero:SayRawEx('...', 5, true)",
       [&] { return std::string(a.IsBackgroundSpeech() ? "background " : "front ") + talking(); }, "background quiet"},
      {"SayRaw", "hero:SayRaw('Hello', -1)",
       [&] { return N(a.GetSpeechEndFrame()) + (a.IsBackgroundSpeech() ? " background " : " front ") + talking(); },
       "-1 front talking"},
      {"SayRawBG", "hero:SayRawBG('Hum', 0)",
       [&] { return N(a.GetSpeechEndFrame()) + (a.IsBackgroundSpeech() ? " background" : " front"); }, "0 background"},
      {"OfferChoices", "hero:OfferChoices({'yes|Yes', 'no|No', '', 'late|Late'})",
       [&] {
         // Counts the SEEING CHOICE log lines. The empty third entry ends the list, so only 2 are
         // seen, and offering choices takes the current line of speech away.
         const std::string log = Log();
         int seen = 0;
         for (size_t at = log.find("SEEING CHOICE"); at != std::string::npos; at = log.find("SEEING CHOICE", at + 1))
           ++seen;
         return N(seen) + (a.GetSpeechText() ? " speaking" : " silent");
       },
       "2 silent"},
      {"WasClicked", "r = tostring(hero:WasClicked())", r, "false"},
      {"GetBGScale", "hero:JumpToPoint({x = 10, y = 50}) hero:AddFlag(AFLAG.AFLAG_SCALE_BY_Y) r = hero:GetBGScale()", r,
       "0.75"},
  };
  // The registry and the table must list the same 59 methods in the same order.
  ASSERT_EQ(ActorScriptMethodCount(), 59);
  ASSERT_EQ(std::size(cases), 59u);
  for (int i = 0; i < 59; ++i) {
    const MethodCase& c = cases[i];
    ASSERT_STREQ(ActorScriptMethodName(i), c.method) << "registered in place " << i;
    // The call names its method, so every method is run from a script.
    ASSERT_NE(std::string(c.code).find(std::string(":") + c.method + "("), std::string::npos) << c.method;
    // r is reset before each script, so a case that writes no result can never pass on a value
    // left by the case before it.
    ASSERT_EQ(Run("r = nil " + std::string(c.code)), "") << c.method;
    EXPECT_EQ(c.observed(), c.expected) << c.method;
  }
  EXPECT_TRUE(m_reports.empty()) << m_reports[0];
}

// The atlas is loaded first so that the names "badge" and "lamp" resolve to its frames. The cases
// run in order on one actor, and each load replaces the image before it.
TEST_F(ActorMethods, TheStillImageComesFromAnAtlasFrameOrAFile) {
  ASSERT_EQ(m_scene.LoadAtlas("fin_atlas.xml"), 0);
  tGirl* hero = Spawn("hero", "{name = 'hero'}", TVec2(10, 50));
  ASSERT_NE(hero, nullptr);
  struct Case {
    const char* image;  // "" removes it
    bool atlasFrame;
    bool shown;
    const char* size;
  } cases[] = {
      {"badge", true, true, "12,7"}, {"fin_still.png", false, true, "6,5"}, {"lamp", true, true, "8,4"},
      {"", false, false, "0,0"},     {"missing.png", false, false, "0,0"},
  };
  // An atlas frame gives an animated sprite and a file gives a plain one. The empty name and the
  // missing file both leave no sprite, with size 0,0. Whenever a sprite is shown, its layer must
  // equal the actor's depth value.
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("hero:LoadImage('") + c.image + "')"), "") << c.image;
    const auto& sprite = hero->GetImageSprite();
    EXPECT_EQ(sprite != nullptr, c.shown) << c.image;
    EXPECT_EQ(Eval("hero:HasGraphics()"), c.shown ? "true" : "false") << c.image;
    EXPECT_EQ(Eval("hero:GetImageSize().x .. ',' .. hero:GetImageSize().y"), c.size) << c.image;
    if (!sprite) continue;
    EXPECT_EQ(sprite->IsKindOf(TAnimatedSprite::ClassId()), c.atlasFrame) << c.image;
    EXPECT_EQ(sprite->GetParent(), m_scene.GetLayer(kRoomLayer).get()) << c.image;
    EXPECT_EQ(sprite->GetLayer(), hero->GetDepthValue()) << c.image;
  }
  // Exactly one still image hangs in the room at a time.
  ASSERT_EQ(Run("hero:LoadImage('badge') hero:LoadImage('fin_still.png')"), "");
  // Counts the room-layer children that are the still image, or any textured child other than the
  // actor's animation sprite. Replacing the badge with a file must leave only one such child.
  int images = 0;
  for (const auto& child : m_scene.GetLayer(kRoomLayer)->GetChildren())
    if (child == hero->GetImageSprite() || (child->GetTexture() && child != hero->GetAnimSprite())) ++images;
  EXPECT_EQ(images, 1);
  // The missing file is reported in the log by name.
  EXPECT_NE(Log().find("missing.png"), std::string::npos);
}

TEST_F(ActorMethods, AnActorTurnsTowardTheOthersLookatPoint) {
  // The cases run in order on these two actors, and each case's facing starts from the one before
  // it.
  tGirl* hero = Spawn("hero", "{name = 'hero'}", TVec2(50, 50));
  // The heron stands east, but its zone looks at a point far below the hero.
  tGirl* heron = Spawn("heron", "{name = 'heron'}", TVec2(60, 50));
  ASSERT_TRUE(hero && heron);
  walkwriter::Room zone;
  zone.AddRect(-5, -5, 5, 5);
  // The lookat vertex is relative to the heron at 60,50, so it lands at 50,130. That is straight
  // below the hero at 50,50, which is why the hero turns south rather than east.
  zone.AddVertex(-10, 80, "lookat");
  // These files last only for this test and are dropped when it returns.
  testsupport::MemoryFile v("fin_look.dverts", walkwriter::VertexFile(zone));
  testsupport::MemoryFile m("fin_look.dmesh", walkwriter::PolyFile(zone));
  struct Case {
    const char* setup;
    const char* call;
    int desired;
    bool logged;
  } cases[] = {
      {"", "hero:FaceActor(heron)", DIR_E, false},
      {"heron:LoadZone('fin_look')", "hero:FaceActor(heron)", DIR_S, false},
      {"", "hero:FaceActor({})", DIR_S, true},  // no actor: logged, nothing changes
  };
  // The log is cleared for each case, so only that case's call can produce the bad-actors line.
  // The table that is not an actor leaves the facing at the south set by the case before.
  for (const Case& c : cases) {
    m_log.Clear();
    ASSERT_EQ(Run(c.setup), "");
    Run(c.call);
    EXPECT_EQ(hero->GetDesiredFacing(), c.desired) << c.call;
    EXPECT_EQ(Log().find("SetFacingByActor with bad actors") != std::string::npos, c.logged) << c.call;
  }
}

TEST_F(ActorMethods, AWalkToATableWithoutAnActorIsLogged) {
  tGirl* hero = Spawn("hero", "{name = 'hero'}", TVec2(10, 50));
  ASSERT_NE(hero, nullptr);
  // A table that is not an actor is logged. The target stays at the spawn point, so no walk
  // starts.
  ASSERT_EQ(Run("hero:WalkTo({})"), "");
  EXPECT_NE(Log().find("this wasn't present"), std::string::npos);
  EXPECT_EQ(hero->GetTarget(), TVec2(10, 50));
}

}  // namespace actorscriptmethodstest
