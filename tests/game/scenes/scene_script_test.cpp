// The scene's methods as scene scripts call them.
#include "game/actors/actor.h"
#include "tests/game/support/actorfixture.h"

#include <string>

namespace scenescripttest {

using actortest::ActorTest;

// Adds nothing to ActorTest; each test sends Lua to the scene through Run, which must answer an
// empty string, and reads results back as text through Eval.
class SceneScript : public ActorTest {};

// The four numbers read as y0, y1 and the scales at each end. At y 300 the point lies half way
// from 100 to 500, so the scale is 0.5 + 0.5 × (1.0 − 0.5) = 0.75. Beyond either end it clamps to
// that end's scale. A line whose ends are both 200 gives 0.75 and logs the bad inv_flerp line.
TEST_F(SceneScript, ComputeRoomScaleFollowsItsLineAndClamps) {
  const struct {
    const char* line;
    float y;
    const char* scale;
  } cases[] = {
      {"100, 500, 0.5, 1.0", 300, "0.75"}, {"100, 500, 0.5, 1.0", 50, "0.5"}, {"100, 500, 0.5, 1.0", 700, "1"},
      {"100, 500, 0.5, 1.0", 100, "0.5"},  {"100, 500, 0.5, 1.0", 500, "1"},  {"200, 200, 0.5, 1.0", 10, "0.75"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("scene:SetRoomScale(") + c.line + ")"), "");
    // Expected scales are written as Lua prints numbers, so a whole value reads "1", not "1.0".
    EXPECT_EQ(Eval("scene:ComputeRoomScale(" + std::to_string(c.y) + ")"), c.scale) << c.line << " at " << c.y;
  }
  EXPECT_NE(Log().find("bad inv_flerp(200.0"), std::string::npos) << Log();
}

// A fade counts as done only when all four channels match, alpha included; 0.8 against 0.7 is
// enough to keep it running.
TEST_F(SceneScript, FadesAreDoneWhenColourAndTargetAgree) {
  const struct {
    const char* color;
    const char* target;
    const char* done;
  } cases[] = {
      {"{r=0.2, g=0.4, b=0.6, a=0.8}", "{r=0.2, g=0.4, b=0.6, a=0.8}", "true"},
      {"{r=0.2, g=0.4, b=0.6, a=0.8}", "{r=0.2, g=0.4, b=0.6, a=0.7}", "false"},
      {"{r=0, g=0, b=0, a=1}", "{r=1, g=0, b=0, a=1}", "false"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("scene:SetFadeColor(") + c.color + ") scene:SetFadeTarget(" + c.target + ")"), "");
    EXPECT_EQ(Eval("scene:IsFadeDone()"), c.done);
  }
}

// The cases run in order and share the scene's state. The nil case expects conversation mode still
// on with the hero only because the case before it set that. False and 0 clear the actor as well
// as the mode, and 1 turns the mode on with no actor.
TEST_F(SceneScript, ConversationModeTakesAnActorAFlagOrNothing) {
  tGirl* hero = Spawn("{name = 'hero'}");
  Global(*hero, "hero");
  const struct {
    const char* argument;
    const char* answer;
    bool on;
    bool withActor;
  } cases[] = {
      {"hero", "true", true, true},     {"nil", "false", true, true},  // nil changes nothing
      {"false", "false", false, false}, {"1", "true", true, false},   {"0", "false", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string("scene:ConversationMode(") + c.argument + ")"), c.answer) << c.argument;
    EXPECT_EQ(m_scene.GetConversationMode(), c.on) << c.argument;
    EXPECT_EQ(m_scene.GetConversationActor() != nullptr, c.withActor) << c.argument;
  }
}

TEST_F(SceneScript, CameraTextBoundsModeAndRequests) {
  tGirl* hero = Spawn("{name = 'hero'}");
  Global(*hero, "hero");
  // SetTextBounds takes x, y, w, h and stores a rectangle's sides, so 20 + 100 gives right 120 and
  // 30 + 50 gives bottom 80.
  ASSERT_EQ(Run("scene:SetCameraMargin({x = 60, y = 40}) scene:SetTextBounds({x = 20, y = 30, w = 100, h = 50}) "
                "scene:SetMode(4) scene:SetCameraFollowActor(hero) "
                "m = scene:GetCameraMargin() mode = scene:GetMode()"),
            "");
  EXPECT_EQ(Eval("m.x .. ',' .. m.y"), "60,40");
  EXPECT_EQ(Eval("mode"), "4");
  EXPECT_EQ(m_scene.GetTextBounds(), TRect(20, 30, 120, 80));
  EXPECT_EQ(m_scene.GetFollowActor(), hero);
  ASSERT_EQ(Run("scene:SetCameraFollowActor(nil)"), "");
  EXPECT_EQ(m_scene.GetFollowActor(), nullptr);
  // A name string in place of an actor table leaves the follow actor unchanged and logs the
  // unimplemented message instead.
  ASSERT_EQ(Run("scene:SetCameraFollowActor('hero')"), "");
  EXPECT_NE(Log().find("oops. Unimplemented lf_SetCameraFollowActor!!"), std::string::npos);
  // The margins mirror on both sides of the 800 × 600 screen: right 800 − 15 = 785, bottom 600 −
  // 25 = 575.
  ASSERT_EQ(Run("scene:SetTextBoundsXY(15, 25)"), "");
  EXPECT_EQ(m_scene.GetTextBounds(), TRect(15, 25, 785, 575));
  ASSERT_EQ(Run("scene:AbortBGConversation(1)"), "");
  EXPECT_EQ(Eval("scene:IsBGConversationAborted()"), "true");
  EXPECT_NE(Log().find("tScene::AbortBGConversation(1)"), std::string::npos);
}

// Text bounds of any size a script asks for keep their sides within 65536 pixels of the screen,
// so the layout can take their width and the label placement add positions to them.
TEST_F(SceneScript, TextBoundsBeyondTheirLimitAreKeptInRange) {
  // Example: x −64736 gives right 800 + 64736 = 65536, exactly at the limit, so nothing is logged.
  // In the last case the infinite width becomes 2147483647 and NaN becomes 0, giving right
  // 2147483647 − 10 and bottom −10.
  const struct {
    const char* call;
    TRect bounds;
    const char* logged;  // or null for nothing
  } cases[] = {
      {"scene:SetTextBoundsXY(-2147483648, 0)", TRect(-65536, 0, 65536, 600),
       "ERROR: text bounds -2147483648, 0, 2147484448, 600 out of range, kept as -65536, 0, 65536, 600"},
      {"scene:SetTextBoundsXY(-64736, 65536)", TRect(-64736, 65536, 65536, -64936), nullptr},
      {"scene:SetTextBoundsXY(-64737, 1/0)", TRect(-64737, 65536, 65536, -65536),
       "ERROR: text bounds -64737, 2147483647, 65537, -2147483047 out of range, kept as -64737, 65536, 65536, "
       "-65536"},
      {"scene:SetTextBounds({x = 65536, y = -65536, w = 0, h = 131072})", TRect(65536, -65536, 65536, 65536), nullptr},
      {"scene:SetTextBounds({x = 2e9, y = 0, w = 2e9, h = 65537})", TRect(65536, 0, -65536, 65536),
       "ERROR: text bounds 2000000000, 0, -294967296, 65537 out of range, kept as 65536, 0, -65536, 65536"},
      {"scene:SetScreenSize({x = 1e30, y = 0/0}) scene:SetTextBoundsXY(10, 10)", TRect(10, 10, 65536, -10),
       "ERROR: text bounds 10, 10, 2147483637, -10 out of range, kept as 10, 10, 65536, -10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Each case checks only its own log, so errors logged by earlier cases must not count against
    // a case that expects none.
    ClearLog();
    ASSERT_EQ(Run(c.call), "");
    EXPECT_EQ(m_scene.GetTextBounds(), c.bounds);
    if (c.logged)
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    else
      EXPECT_EQ(Log().find("ERROR: text bounds"), std::string::npos) << Log();
  }
}

TEST_F(SceneScript, SpawnFromAScriptGivesTheActorsTable) {
  // Each Spawn hands back a separate table for its actor, so comparing cat's table with dog's
  // gives false.
  ASSERT_EQ(Run("cat = scene:Spawn({name = 'cat'}) same = (cat == scene:Spawn({name = 'dog'}))"), "");
  EXPECT_EQ(Eval("cat.name"), "cat");
  EXPECT_EQ(Eval("same"), "false");
  ASSERT_NE(m_scene.FindActor("dog"), nullptr);
}

// Three zones are listed, two of them named "well". The cases run in order against that one list:
// the first zap takes the earlier well, an unknown name changes nothing, and the later zaps take
// what is left.
TEST_F(SceneScript, ZapZoneRemovesTheFirstZoneOfTheName) {
  for (const char* name : {"well", "gate", "well"}) {
    auto zone = std::make_unique<tMesh>();
    zone->SetName(name);
    m_scene.GetZones().push_back(std::move(zone));
  }
  const struct {
    const char* name;
    const char* remaining;
  } cases[] = {{"well", "gate,well,"}, {"none", "gate,well,"}, {"well", "gate,"}, {"gate", ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("scene:ZapZone('") + c.name + "')"), "");
    std::string names;
    for (const auto& zone : m_scene.GetZones()) names += std::string(zone->GetName().c_str()) + ",";
    EXPECT_EQ(names, c.remaining) << c.name;
  }
}

}  // namespace scenescripttest
