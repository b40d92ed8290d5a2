// Clicks in a room: what the actor that follows clicks makes of an actor, an item used on the
// bare ground, zones and the ground, the answers the click sound is chosen by, and the metrics.
#include "game/actors/actorclick.h"
#include "game/app/gamehooks.h"
#include "tests/game/support/actorfixture.h"

#include <memory>
#include <string>

namespace sceneclicktest {

using actortest::ActorTest;
using walktest::GridRoom;

// A square zone mesh with its "walkto" vertex (none when walkto is null).
std::unique_ptr<tMesh> Zone(const char* name, int x0, int y0, int x1, int y1, const TVec2* walkto) {
  walkwriter::Room room;
  room.AddRect(x0, y0, x1, y1);
  // The walkto vertex is cut to whole numbers and added beside the rectangle, so one mesh carries
  // both the clickable area and the point the hero is sent to.
  if (walkto) room.AddVertex(int(walkto->x), int(walkto->y), "walkto");
  auto zone = std::make_unique<tMesh>();
  walktest::LoadRoom(*zone, room);
  zone->SetName(name);
  return zone;
}

// Every test starts with a grid ground, and with "hero" at (10, 10) following clicks and reachable
// from Lua as the global "hero".
class SceneClick : public ActorTest {
 protected:
  void SetUp() override {
    ActorTest::SetUp();
    walktest::LoadRoom(m_scene.GetGround(), GridRoom());
    hero = Spawn("{name = 'hero'}", TVec2(10, 10));
    hero->SetMode(MODE_FOLLOWCLICKS);
    Global(*hero, "hero");
  }
  void TearDown() override {
    // The hooks and the gamestate are process-wide singletons that UseItem changes, so they are
    // reset here before the base fixture tears the scene down.
    SetGameHooks(tGameHooks());
    tGamestate::Get().Reset();
    ActorTest::TearDown();
  }
  // An object with a zone of its own at (x0, y0)-(x1, y1) relative to its position.
  tGirl* Object(const std::string& spec, TVec2 at, int x0, int y0, int x1, int y1, const TVec2* walkto) {
    tGirl* object = Spawn(spec, at);
    // The zone is named after its object and given in offsets from the object's position: with the
    // chest at (60, 40) and walkto (5, 25), the hero is later sent to (65, 65).
    object->SetZone(Zone(object->GetName().c_str(), x0, y0, x1, y1, walkto));
    object->Update();
    return object;
  }
  void UseItem(const char* key) {
    tGameHooks hooks;
    // Item use is only exercised while the front scene is said to follow clicks, so the hook is
    // forced on.
    hooks.FrontSceneFollowsClicks = [] { return true; };
    SetGameHooks(hooks);
    // Binding the gamestate to the scene's Lua gives the script below BAG_INV and game; an empty
    // Run result means the script raised no error.
    tGamestate::Get().BindToLua(m_scene.GetLua());
    ASSERT_EQ(Run(std::string("BAG_INV:AddInventory({key = '") + key + "'}) game:UseInventory(BAG.BAG_INV, 0)"), "");
  }
  tGirl* hero = nullptr;
};

// One click: where it lands, the answer HandleClick must give, where the hero must be sent and
// with which walk label.
struct ClickCase {
  const char* what;
  TVec2 click;
  int answer;
  TVec2 target;
  const char* label;
  const char* metric;  // a line the click logs, or null
};

TEST_F(SceneClick, GroundAndEdgeClicksWalkWhereTheyShould) {
  // The ground ends at x = 100, and x = 100 itself still counts as ground; a click past it is
  // clamped to the nearest edge point, so (101, 50) goes to (100, 50) and (300, -200) goes to the
  // corner (100, 0).
  const ClickCase cases[] = {
      {"reachable ground", {50, 50}, kClickGround, {50, 50}, "", "MET_Event(ClickedOnZone, Ground, )"},
      {"on the edge itself", {100, 50}, kClickGround, {100, 50}, "", "MET_Event(ClickedOnZone, Ground, )"},
      {"just beyond the edge", {101, 50}, kClickEdge, {100, 50}, "EDGE", "MET_Event(ClickedOnZone, Edge, )"},
      {"far beyond a corner", {300, -200}, kClickEdge, {100, 0}, "EDGE", "MET_Event(ClickedOnZone, Edge, )"},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The hero is put back and the log cleared for each case, so a target or metric left by the
    // previous case cannot pass this one.
    hero->JumpToPoint(TVec2(10, 10));
    ClearLog();
    EXPECT_EQ(HandleClick(*hero, c.click), c.answer);
    EXPECT_EQ(hero->GetTarget(), c.target);
    EXPECT_STREQ(hero->GetWalkLabel().c_str(), c.label);
    EXPECT_NE(Log().find(c.metric), std::string::npos) << Log();
  }
}

TEST_F(SceneClick, TheCameraMovesTheClickIntoTheRoom) {
  m_scene.SetCameraPosition(TVec2(40, 30));
  // The click is in screen space and the camera offset is added: (20, 20) seen from camera (40,
  // 30) lands at room point (60, 50).
  EXPECT_EQ(HandleClick(*hero, TVec2(20, 20)), kClickGround);
  EXPECT_EQ(hero->GetTarget(), TVec2(60, 50));
}

struct ObjectCase {
  const char* what;
  // A handler is given the clicker as a and the clicked actor as b.
  const char* onClick;  // the function's body, or null for none
  bool hasWalkto;
  int answer;
  bool walks;
  const char* report;
};

TEST_F(SceneClick, AClickedObjectTakesTheClickOrIsWalkedTo) {
  // Only a handler that returns 1 keeps the hero still. Returning 0, nothing, text, raising an
  // error or having no handler all send the hero toward the chest. Only the error case files a
  // report, and it begins with "on_click".
  const ObjectCase cases[] = {
      {"ignore", "return 1", true, kClickActor, false, nullptr},
      {"walk to", "return 0", true, kClickActor, true, nullptr},
      {"no answer", "clicked_by = a.name", true, kClickActor, true, nullptr},
      {"no handler", nullptr, true, kClickActor, true, nullptr},
      {"text answer", "return 'one'", true, kClickActor, true, nullptr},
      {"handler fails", "error('broken')", true, kClickActor, true, "on_click"},
      {"no walkto", "return 0", false, kClickActor, true, nullptr},
  };
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.what);
    m_reports.clear();
    hero->JumpToPoint(TVec2(10, 10));
    const std::string handler =
        c.onClick ? std::string(", on_click = function(a, b) ") + c.onClick + " end" : std::string();
    const TVec2 walkto(5, 25);
    tGirl* chest =
        Object("{name = 'chest'" + handler + "}", TVec2(60, 40), -5, -5, 5, 5, c.hasWalkto ? &walkto : nullptr);
    ClearLog();
    EXPECT_EQ(HandleClick(*hero, TVec2(61, 41)), c.answer);
    EXPECT_NE(Log().find("MET_Event(ClickedOnActor, chest, )"), std::string::npos) << Log();
    if (!c.walks) {
      EXPECT_EQ(hero->GetTarget(), TVec2(10, 10));
      EXPECT_STREQ(hero->GetWalkLabel().c_str(), "");
    } else {
      // Without a walkto vertex the hero keeps its place at (10, 10) but still takes the walk
      // label "chest".
      EXPECT_EQ(hero->GetTarget(), c.hasWalkto ? TVec2(65, 65) : TVec2(10, 10));
      EXPECT_STREQ(hero->GetWalkLabel().c_str(), "chest");
    }
    if (c.report) {
      ASSERT_EQ(m_reports.size(), 1u);
      // rfind with position 0 only matches at the start, so this checks that the report begins
      // with the expected name.
      EXPECT_EQ(m_reports[0].rfind(c.report, 0), 0u) << m_reports[0];
    } else {
      EXPECT_TRUE(m_reports.empty());
    }
    // The chest is expired and a tick run, so the next case's chest at the same spot is the only
    // one there.
    chest->Expire();
    Tick();
  }
}

TEST_F(SceneClick, TheLaterOfTwoOverlappingZonesWins) {
  const TVec2 first(20, 20), second(80, 80);
  m_scene.GetZones().push_back(Zone("well", 40, 40, 70, 70, &first));
  m_scene.GetZones().push_back(Zone("tree", 50, 50, 90, 90, &second));
  const struct {
    TVec2 click;
    TVec2 target;
    const char* label;
  } cases[] = {{{45, 45}, first, "well"}, {{60, 60}, second, "tree"}, {{85, 85}, second, "tree"}};
  for (const auto& c : cases) {
    hero->JumpToPoint(TVec2(10, 10));
    EXPECT_EQ(HandleClick(*hero, c.click), kClickGround);
    EXPECT_EQ(hero->GetTarget(), c.target);
    EXPECT_STREQ(hero->GetWalkLabel().c_str(), c.label);
  }
}

TEST_F(SceneClick, ClicksBeyondTheGroundGoToTheEdgeActor) {
  const struct {
    const char* onClick;
    TVec2 target;
    const char* label;
  } cases[] = {{"return 1", {10, 10}, ""}, {"return 0", {100, 50}, "EDGE"}};
  for (const auto& c : cases) {
    hero->JumpToPoint(TVec2(10, 10));
    tGirl* edge =
        Spawn(std::string("{name = 'EDGE', on_click = function(a, b) edge_clicked = a.name ") + c.onClick + " end}");
    EXPECT_EQ(HandleClick(*hero, TVec2(150, 50)), kClickEdge);
    EXPECT_EQ(Eval("edge_clicked"), "hero");
    EXPECT_EQ(hero->GetTarget(), c.target);
    EXPECT_STREQ(hero->GetWalkLabel().c_str(), c.label);
    edge->Expire();
    Tick();
    // The global is cleared, so the next case's check of edge_clicked proves its own handler ran.
    Run("edge_clicked = nil");
  }
}

TEST_F(SceneClick, AnItemUsedOnTheBareGroundIsConsumedWithoutAWalk) {
  const struct {
    const char* handler;  // global on_misuse_inv, or null
    const char* line;
    const char* report;
  } cases[] = {
      {nullptr, "Got back 3 (bug to fix)", nullptr},
      {"function on_misuse_inv(item, who, at) seen = item .. who.name .. at.x .. ',' .. at.y return 2 end",
       "Got back INV_HANDLED: not walking there.", nullptr},
      {"function on_misuse_inv() error('no') end", "Got back 3 (bug to fix)", "generic on_use_inv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    m_reports.clear();
    // Any handler left by an earlier case is removed before this case's handler is defined.
    Run(std::string("on_misuse_inv = nil ") + (c.handler ? c.handler : ""));
    UseItem("key");
    ClearLog();
    hero->JumpToPoint(TVec2(10, 10));
    EXPECT_EQ(HandleClick(*hero, TVec2(50, 60)), kClickGround);
    EXPECT_NE(Log().find("CLICKED ON GROUND WITH OBJECT[key]"), std::string::npos);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    EXPECT_EQ(hero->GetTarget(), TVec2(10, 10));
    EXPECT_EQ(tGamestate::Get().GetItemInUse(), str());
    if (c.report) {
      ASSERT_EQ(m_reports.size(), 1u);
      EXPECT_EQ(m_reports[0].rfind(c.report, 0), 0u);
    }
  }
  // Only the second case's handler sets seen: item "key", then the clicker's name, then the
  // click's x and y, giving "keyhero50,60".
  EXPECT_EQ(Eval("seen"), "keyhero50,60");
}

TEST_F(SceneClick, OnlyTheActorFollowingClicksActsButEveryoneIsClicked) {
  const struct {
    const char* name;
    int mode;
    bool counted;
  } cases[] = {{"VESNA", MODE_CUTSCENE, true},
               {"VESNA", MODE_STATIC, true},
               {"hero2", MODE_CUTSCENE, false},
               {"VESNA", MODE_NONE, true}};
  for (const auto& c : cases) {
    tGirl* actor = Spawn(std::string("{name = '") + c.name + "'}", TVec2(10, 10));
    actor->SetMode(c.mode);
    ClearLog();
    EXPECT_EQ(HandleClick(*actor, TVec2(50, 50)), kClickNotActed);
    EXPECT_TRUE(actor->WasClicked());
    EXPECT_EQ(actor->GetTarget(), TVec2(10, 10));
    EXPECT_EQ(Log().find("MET_COUNT(inactiveclick)") != std::string::npos, c.counted) << c.name;
    actor->Expire();
    Tick();
  }
}

TEST_F(SceneClick, WithNoReachableGroundAClickWalksNowhere) {
  // With the ground emptied, the click answers kClickEdge but has no edge point to go to, so the
  // hero stays at (30, 30).
  m_scene.GetGround().Clear();
  hero->JumpToPoint(TVec2(30, 30));
  EXPECT_EQ(HandleClick(*hero, TVec2(50, 50)), kClickEdge);
  EXPECT_EQ(hero->GetTarget(), TVec2(30, 30));
}

TEST_F(SceneClick, PointingAtAnActorCallsItsPointAtFunction) {
  tGirl* cat = Spawn("{name = 'cat', point_at_fn = function(self, on) pointed = (pointed or '') .. tostring(on) end}");
  tGirl* dog = Spawn("{name = 'dog', point_at_fn = function() error('bad') end}");
  tGirl* rat = Spawn("{name = 'rat'}");
  // point_at_fn is called with the actor and the on flag. Pointing at an actor with no function
  // does nothing, and a failing function files one report that begins with "point_at_fn".
  PointAt(*cat, true);
  PointAt(*cat, false);
  PointAt(*rat, true);
  EXPECT_EQ(Eval("pointed"), "truefalse");
  EXPECT_TRUE(m_reports.empty());
  PointAt(*dog, true);
  ASSERT_EQ(m_reports.size(), 1u);
  EXPECT_EQ(m_reports[0].rfind("point_at_fn", 0), 0u);
}

}  // namespace sceneclicktest
