// Actors' parties: where the party script sees its actor, fixed 16 ms steps, the sprite of a
// party at its own depth, the wait for a finished party, and an actor deleted under its sprite.
#include "game/actors/actor.h"
#include "game/actors/party.h"
#include "particles/collection.h"
#include "particles/particlesystem.h"
#include "particles/renderer.h"
#include "render/drawspec.h"
#include "script/lua.h"
#include "tests/game/support/actorfixture.h"

#include <string>

namespace partytest {

using actortest::ActorTest;

// Reads a global number from the party's Lua state. It looks the name up in the globals table,
// converts the value and pops it, so the stack is left as it was. A value that is not a number
// reads as 0.
double PartyNumber(TLuaParticleSystem& s, const char* global) {
  lua_State* L = s.GetState();
  lua_pushstring(L, global);
  lua_gettable(L, LUA_GLOBALSINDEX);
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

TEST(PartyPlacement, TheOffsetGrowsWithTheActorsDrawnScale) {
  const struct {
    TVec2 position, offset;
    float sx, sy, depth;
    TVec2 point, scale;
  } cases[] = {
      {{100, 200}, {0, 0}, 1, 1, 1, {100, 200}, {1, 1}},    {{100, 200}, {10, -20}, 1, 1, 1, {110, 180}, {1, 1}},
      {{100, 200}, {10, -20}, 2, 3, 1, {120, 140}, {2, 3}}, {{100, 200}, {10, -20}, 2, 3, 0.5f, {110, 170}, {1, 1.5f}},
      {{100, 200}, {10, -20}, 1, 1, 0, {100, 200}, {0, 0}},
  };
  for (const auto& c : cases) {
    const tPartyPlacement p = PlaceParty(c.position, c.offset, c.sx, c.sy, c.depth);
    EXPECT_FLOAT_EQ(p.point.x, c.point.x);
    EXPECT_FLOAT_EQ(p.point.y, c.point.y);
    EXPECT_FLOAT_EQ(p.scale.x, c.scale.x);
    EXPECT_FLOAT_EQ(p.scale.y, c.scale.y);
  }
}

// By default the camera is taken off: (300, 200) − (100, 50) gives (200, 150). AFLAG_FIXED_SCREEN
// keeps the point. AFLAG_NEW_PARTY starts from zero instead of the point. AFLAG_SCALE_BY_Y changes
// nothing, and without a scene the camera counts as (0, 0).
TEST(PartyPlacement, TheDrawOriginFollowsTheCameraUnlessFixedToTheScreen) {
  const TVec2 point(300, 200);
  tScene scene;
  scene.SetCameraPosition(TVec2(100, 50));
  const struct {
    uint32_t flags;
    bool inScene;
    TVec2 origin;
  } cases[] = {
      {0, true, {200, 150}},
      {AFLAG_FIXED_SCREEN, true, {300, 200}},
      {AFLAG_NEW_PARTY, true, {-100, -50}},
      {AFLAG_NEW_PARTY | AFLAG_FIXED_SCREEN, true, {0, 0}},
      {AFLAG_SCALE_BY_Y, true, {200, 150}},
      // Without a scene there is no camera.
      {0, false, {300, 200}},
      {AFLAG_NEW_PARTY, false, {0, 0}},
  };
  for (const auto& c : cases) {
    const TVec2 origin = PartyDrawOrigin(point, c.flags, c.inScene ? &scene : nullptr);
    EXPECT_FLOAT_EQ(origin.x, c.origin.x) << c.flags << " " << c.inScene;
    EXPECT_FLOAT_EQ(origin.y, c.origin.y) << c.flags << " " << c.inScene;
  }
}

// A bare locus answers two values and starts at (400, 300).
TEST(EmitterLocus, AnswersItsOwnAndTheFunctionsKind) {
  TEmitterLocus locus;
  EXPECT_STREQ(locus.GetClassName(), "TEmitterLocus");
  EXPECT_TRUE(locus.IsKindOf(TEmitterLocus::ClassId()));
  EXPECT_TRUE(locus.IsKindOf(TParticleFunction::ClassId()));
  EXPECT_EQ(locus.ResultWidth(0, nullptr), 2);
  EXPECT_EQ(locus.X(), 400);
  EXPECT_EQ(locus.Y(), 300);
}

// The actor stands at (100, 200) with scale (2, 3) and offset (10, -20), so the particle is born
// at (120, 140). dScale[2] gives the scale's second component, 3.
TEST_F(ActorTest, ThePartySeesItsActorsPointAndScale) {
  tGirl* heron = Spawn("{ name = 'heron' }", TVec2(100, 200));
  ASSERT_NE(heron, nullptr);
  heron->SetScale(2, 3);
  heron->SetPartyOffset(TVec2(10, -20));
  heron->LoadPartyDepth("SetNumParticles(4) pPosition:Init(dLocus) pScale:Init(dScale[2])", 0);
  ASSERT_NE(heron->GetParty(), nullptr);
  EXPECT_NE(Log().find("tGirl[heron]::LoadPartyDepth("), std::string::npos);
  // UpdateParty runs before the particle is created, so the locus already holds the placed point
  // when the particle is born.
  heron->UpdateParty();
  heron->GetParty()->CreateParticles(1);
  ASSERT_EQ(heron->GetParty()->GetCollection().GetLiveCount(), 1) << Log();
  const float* block = heron->GetParty()->GetCollection().Block(0);
  EXPECT_FLOAT_EQ(block[0], 120);
  EXPECT_FLOAT_EQ(block[1], 140);
  EXPECT_FLOAT_EQ(block[kAttrScale], 3);
}

// Each 20 ms tick advances the party in fixed 0.016 s steps. Five ticks give exactly five Update
// calls, totalling 0.08 s rather than 0.1 s.
TEST_F(ActorTest, APartyMovesOnInSixteenMillisecondStepsEachTick) {
  tGirl* heron = Spawn("{ name = 'heron' }");
  ASSERT_NE(heron, nullptr);
  heron->LoadParty("steps = 0 total = 0 function Update(s) steps = steps + 1 total = total + s end");
  Tick(5);  // 20 ms of game time each
  EXPECT_EQ(PartyNumber(*heron->GetParty(), "steps"), 5);
  EXPECT_NEAR(PartyNumber(*heron->GetParty(), "total"), 5 * 0.016, 1e-9);
}

// Depth 0 shares the actor's drawing and gets no sprite. Any other depth, negative included, gets
// a sprite attached to a parent, pointing back to the actor and drawn at a layer equal to the
// depth.
TEST_F(ActorTest, OnlyAPartyAtAnotherDepthGetsItsOwnSprite) {
  const struct {
    int depth;
    bool sprite;
  } cases[] = {{0, false}, {1, true}, {-1, true}, {300, true}};
  for (const auto& c : cases) {
    tGirl* heron = Spawn("{ name = 'heron' }");
    ASSERT_NE(heron, nullptr);
    heron->LoadPartyDepth("SetNumParticles(1)", c.depth);
    EXPECT_EQ(heron->GetPartyDepth(), c.depth);
    EXPECT_EQ(heron->GetPartySprite() != nullptr, c.sprite) << c.depth;
    if (c.sprite) {
      EXPECT_NE(heron->GetPartySprite()->GetParent(), nullptr) << c.depth;
      EXPECT_EQ(heron->GetPartySprite()->GetActor(), heron);
      EXPECT_EQ(heron->GetPartySprite()->GetLayer(), c.depth);
    }
    // Loading again replaces the party and its sprite.
    std::shared_ptr<TPartySprite> old = heron->GetPartySprite();
    heron->LoadPartyDepth("SetNumParticles(1)", 0);
    if (old) {
      EXPECT_EQ(old->GetParent(), nullptr);
      EXPECT_EQ(old->GetActor(), nullptr);
    }
    EXPECT_EQ(heron->GetPartySprite(), nullptr);
    // The actor expires and is ticked away, so the next case spawns a fresh "heron" rather than
    // finding this one.
    heron->Expire();
    Tick();
  }
}

// Removing the actor detaches the sprite and clears its actor, yet a holder of the shared_ptr can
// still call Draw.
TEST_F(ActorTest, DeletingAnActorTakesItsPartySpriteAway) {
  tGirl* heron = Spawn("{ name = 'heron' }");
  ASSERT_NE(heron, nullptr);
  heron->LoadPartyDepth("SetNumParticles(1)", 5);
  std::shared_ptr<TPartySprite> sprite = heron->GetPartySprite();
  ASSERT_TRUE(sprite && sprite->GetParent());
  heron->Expire();
  Tick();
  EXPECT_EQ(m_scene.FindActor("heron"), nullptr);
  EXPECT_EQ(sprite->GetParent(), nullptr);
  EXPECT_EQ(sprite->GetActor(), nullptr);
  // Whoever still holds the sprite may draw it: it has nothing left to draw.
  sprite->Draw(TDrawSpec(), 0);
}

// A coroutine waiting on RESUME.ON_PARTY wakes within three ticks with 9 when there is no party or
// the party has called Done(). A running party keeps it waiting until DumpParty, and it then wakes
// on the next tick.
TEST_F(ActorTest, AWaitForThePartyEndsWhenItIsDoneOrGone) {
  const struct {
    const char* script;
    bool wokeAtOnce;
  } cases[] = {{nullptr, true}, {"SetNumParticles(1)", false}, {"SetNumParticles(1) Done()", true}};
  for (const auto& c : cases) {
    tGirl* heron = Spawn("{ name = 'heron' }");
    ASSERT_NE(heron, nullptr);
    if (c.script) heron->LoadParty(c.script);
    EXPECT_EQ(heron->IsPartyDone(), c.wokeAtOnce);
    Global(*heron, "heron");
    ASSERT_EQ(Run("woke = nil heron:StartProc(function(self) woke = coroutine.yield(RESUME.ON_PARTY) end)"), "");
    Tick(3);
    EXPECT_EQ(Eval("woke"), c.wokeAtOnce ? "9" : "nil") << (c.script ? c.script : "none");
    heron->DumpParty();
    EXPECT_TRUE(heron->IsPartyDone());
    Tick();
    EXPECT_EQ(Eval("woke"), "9");
    heron->Expire();
    Tick();
  }
}

}  // namespace partytest
