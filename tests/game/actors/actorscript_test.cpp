// The actor's methods as scene scripts call them.
#include "game/actors/actor.h"
#include "tests/game/support/actorfixture.h"

#include <string>

namespace actorscripttest {

using actortest::ActorTest;

// Every test starts from one 100 by 100 rectangle named "meadow" and a vertex "stump" at (40, 60);
// the hero is spawned at (10, 10) and bound to the script global "hero".
class ActorScriptMethods : public ActorTest {
 protected:
  void SetUp() override {
    ActorTest::SetUp();
    walkwriter::Room room;
    room.AddRect(0, 0, 100, 100, "meadow");
    room.AddVertex(40, 60, "stump");
    // The room goes into the scene's ground before the hero is spawned, so the "stump" and
    // "meadow" lookups made by the tests below find them.
    walktest::LoadRoom(m_scene.GetGround(), room);
    hero = Spawn("{name = 'hero'}", TVec2(10, 10));
    Global(*hero, "hero");
  }
  tGirl* hero = nullptr;
};

// A zero flag is refused: the flags keep their value and exactly one report names the call. A real
// flag then sets, tests and clears with no report.
TEST_F(ActorScriptMethods, FlagMethodsReportAZeroAndChangeNothing) {
  const struct {
    const char* call;
    const char* report;
  } cases[] = {{"hero:AddFlag(0)", "hero: AddFlag(0)"},
               {"hero:ClearFlag(0)", "hero: ClearFlag(0)"},
               {"r = hero:TestFlag(0)", "hero: TestFlag(0)"}};
  for (const auto& c : cases) {
    // Cleared for each case so that the size check counts only this call's report.
    m_reports.clear();
    const uint32_t before = hero->GetFlags();
    ASSERT_EQ(Run(c.call), "");
    EXPECT_EQ(hero->GetFlags(), before);
    ASSERT_EQ(m_reports.size(), 1u) << c.call;
    EXPECT_NE(m_reports[0].find(c.report), std::string::npos) << m_reports[0];
  }
  m_reports.clear();
  ASSERT_EQ(Run("hero:AddFlag(AFLAG.AFLAG_SCALE_BY_Y) a = hero:TestFlag(AFLAG.AFLAG_SCALE_BY_Y) "
                "hero:ClearFlag(AFLAG.AFLAG_SCALE_BY_Y) b = hero:TestFlag(AFLAG.AFLAG_SCALE_BY_Y)"),
            "");
  EXPECT_EQ(Eval("a"), "true");
  EXPECT_EQ(Eval("b"), "false");
  EXPECT_TRUE(m_reports.empty());
}

// The rows run in order on one hero, so each row expects what the row before left. A jump moves
// both the position and the target, SetPosition moves only the position, and WalkToXY moves only
// the target because no tick runs between calls.
TEST_F(ActorScriptMethods, PositionsJumpsAndWalks) {
  const struct {
    const char* call;
    TVec2 position;
    TVec2 target;
  } cases[] = {
      {"hero:JumpToPoint({x = 30, y = 40})", {30, 40}, {30, 40}},
      {"hero:SetPositionXY(5, 6)", {5, 6}, {30, 40}},
      {"hero:SetPosition({x = 7, y = 8})", {7, 8}, {30, 40}},
      {"hero:JumpToNamedPoint('stump')", {40, 60}, {40, 60}},
      {"hero:JumpToNamedPoint('nowhere')", {40, 60}, {40, 60}},  // logged, stays
      {"hero:WalkToXY({x = 90, y = 90})", {40, 60}, {90, 90}},
      {"hero:StopWalking()", {40, 60}, {40, 60}},
      {"hero:WalkTo('stump')", {40, 60}, {40, 60}},
      {"hero:WalkTo('nowhere')", {40, 60}, {40, 60}},
      // No place at all: logged, and nothing moves.
      {"hero:WalkToXY({x = 0/0, y = 50})", {40, 60}, {40, 60}},
      {"hero:WalkToXY({x = 50, y = 1/0})", {40, 60}, {40, 60}},
      {"hero:SetPositionXY(-1/0, 5)", {40, 60}, {40, 60}},
      {"hero:SetPosition({x = 0/0, y = 0/0})", {40, 60}, {40, 60}},
      {"hero:JumpToPoint({x = 5, y = 0/0})", {40, 60}, {40, 60}},
  };
  // Every call, including the refused ones, must run without a script error; the refusals show
  // only in the log.
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(hero->GetPosition(), c.position) << c.call;
    EXPECT_EQ(hero->GetTarget(), c.target) << c.call;
  }
  EXPECT_NE(Log().find("tGirl[hero]: no vertex [nowhere]"), std::string::npos);
  for (const char* logged : {"tGirl[hero]::SetWalkTarget(", "tGirl[hero]::SetPosition(", "tGirl[hero]::JumpToPoint("})
    EXPECT_NE(Log().find(std::string("ERROR: ") + logged), std::string::npos) << logged;
  EXPECT_NE(Log().find("): no place in the room, ignored"), std::string::npos);
  EXPECT_EQ(Eval("hero:GetPosition().x .. ',' .. hero:GetPosition().y"), "40,60");
  // StopWalking and the walks to "stump" left the target on the position (40, 60), so the hero
  // counts as at its target.
  EXPECT_EQ(Eval("hero:AtTarget()"), "true");
}

// The rectangle's far corner (100, 100) still counts as meadow; a point one unit past an edge has
// no polygon, and the script sees nil.
TEST_F(ActorScriptMethods, PolyNameIsNilOffTheGround) {
  const struct {
    TVec2 at;
    const char* name;
  } cases[] = {{{50, 50}, "meadow"}, {{100, 100}, "meadow"}, {{101, 50}, "nil"}, {{-1, -1}, "nil"}};
  for (const auto& c : cases) {
    hero->JumpToPoint(c.at);
    EXPECT_EQ(Eval("hero:GetPolyName()"), c.name) << c.at.x << "," << c.at.y;
  }
}

TEST_F(ActorScriptMethods, ANegativeWalkSpeedIsStoredAsZero) {
  const struct {
    const char* speed;
    float stored;
  } cases[] = {{"-3", 0}, {"0", 0}, {"2.5", 2.5f}};
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("hero:SetWalkSpeed(") + c.speed + ")"), "");
    EXPECT_EQ(hero->GetWalkSpeed(), c.stored);
  }
  ASSERT_EQ(Run("hero:SetMode(2) m = hero:GetMode() hero:Expire()"), "");
  EXPECT_EQ(Eval("m"), "2");
  EXPECT_TRUE(hero->IsExpired());
}

}  // namespace actorscripttest
