// Walking actors: turning in steps on the game clock, the step length, exact landing, the slide
// along the mesh's edge and the stop near an edge target, the handlers of what a walk arrives at
// or bumps into, depth by y, and whole walks on generated rooms against an exact shortest length.
#include "game/walk/geometry.h"
#include "game/app/gamehooks.h"
#include "tests/game/support/actorfixture.h"
#include "tests/support/memoryfile.h"

#include <cmath>
#include <limits>
#include <list>
#include <random>

namespace actormovetest {

using actortest::ActorTest;
using walktest::GridRoom;
using walktest::Room;

class ActorMove : public ActorTest {
 protected:
  void TearDown() override {
    SetGameHooks(tGameHooks());
    tGamestate::Get().Reset();
    ActorTest::TearDown();
  }
  // Ticks until the actor stands at its target with nothing left to do, at most `limit` times.
  int WalkUntilThere(tGirl& a, int limit) {
    for (int tick = 1; tick <= limit; ++tick) {
      Tick();
      if (a.AtTarget() && a.GetStep() == TVec2()) return tick;
    }
    return -1;
  }
  void WalkTo(tGirl& a, TVec2 target, const char* label = "") {
    a.SetWalkTarget(target, label);
    a.PlanWalk();
  }
  // An item of the bag in use, as a click on the bag's strip leaves it.
  void UseItem(const char* key) {
    tGameHooks hooks;
    hooks.FrontSceneFollowsClicks = [] { return true; };
    SetGameHooks(hooks);
    tGamestate::Get().BindToLua(m_scene.GetLua());
    ASSERT_EQ(Run(std::string("BAG_INV:AddInventory({key = '") + key + "'}) game:UseInventory(BAG.BAG_INV, 0)"), "");
    ASSERT_EQ(tGamestate::Get().GetItemInUse(), str(key));
  }
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(ActorMove, TurningStepsOnceEveryHundredMillisecondsTheShortWay) {
  struct Case {
    int from, to;
    std::vector<int> steps;
  } cases[] = {
      {DIR_N, DIR_S, {DIR_NE, DIR_E, DIR_SE, DIR_S}},  // a half turn goes clockwise
      {DIR_S, DIR_N, {DIR_SE, DIR_E, DIR_NE, DIR_N}},  // ... and from S counter-clockwise
      {DIR_N, DIR_W, {DIR_NW, DIR_W}},                 // counter-clockwise through the wrap
      {DIR_NW, DIR_NE, {DIR_N, DIR_NE}},               // clockwise through the wrap
      {DIR_E, DIR_W, {DIR_SE, DIR_S, DIR_SW, DIR_W}},  // difference 4
      {DIR_W, DIR_E, {DIR_SW, DIR_S, DIR_SE, DIR_E}},  // difference -4
      {DIR_NONE, DIR_E, {DIR_E}},                      // no facing: at once
      {12, DIR_SW, {DIR_SW}},                          // a facing off the compass likewise
      {DIR_N, DIR_NONE, {}},                           // nowhere to turn to
      {DIR_N, 9, {}},
      {DIR_N, -3, {}},
  };
  tGirl* a = Spawn("{name = 'a'}");
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.from) + " to " + std::to_string(c.to);
    m_clock.Advance(1000);
    a->FaceNow(c.from);
    a->Face(c.to);
    for (int step : c.steps) {
      a->Turn();
      EXPECT_EQ(a->GetFacing(), step) << what;
      m_clock.Advance(99);
      a->Turn();
      EXPECT_EQ(a->GetFacing(), step) << what << ": turned again after 99 ms";
      m_clock.Advance(1);
    }
    const int last = a->GetFacing();
    for (int i = 0; i < 3; ++i) {
      a->Turn();
      m_clock.Advance(100);
    }
    EXPECT_EQ(a->GetFacing(), c.steps.empty() ? c.from : last) << what;
  }
}

TEST_F(ActorMove, TurningHaltsWhileTheGameClockIsPaused) {
  tGirl* a = Spawn("{name = 'a'}");
  a->FaceNow(DIR_N);
  a->Face(DIR_S);
  a->Turn();
  EXPECT_EQ(a->GetFacing(), DIR_NE);
  m_gameClock.Pause();
  m_clock.Advance(5000);
  a->Turn();
  EXPECT_EQ(a->GetFacing(), DIR_NE);
  m_gameClock.Start();
  m_clock.Advance(99);
  a->Turn();
  EXPECT_EQ(a->GetFacing(), DIR_NE);
  m_clock.Advance(1);
  a->Turn();
  EXPECT_EQ(a->GetFacing(), DIR_E);
}

TEST_F(ActorMove, TheStepFollowsSpeedProfileAndDepthScale) {
  struct Case {
    float speed;
    int profile;
    bool byY;
    float length;
  } cases[] = {
      {1, 500, false, 2},  {1, 0, false, 1},  {1, 1000, false, 3}, {2, 250, false, 3},
      {1, 0, true, 0.75f}, {4, 500, true, 6}, {-3, 500, false, 0}, {0.5f, 0, false, 0.5f},
  };
  m_scene.SetRoomScale(100, 500, 0.5f, 1.0f);
  for (const Case& c : cases) {
    tGirl* a = Spawn("{name = 'a'}", TVec2(10, 300));
    a->AddFlag(AFLAG_IGNORE_GROUND_MESH);
    if (c.byY) a->AddFlag(AFLAG_SCALE_BY_Y);
    a->SetWalkSpeed(c.speed);
    m_walkSpeedValue = c.profile;
    a->FaceNow(DIR_E);
    WalkTo(*a, TVec2(200, 300));
    a->ComputeStep();
    EXPECT_NEAR(a->GetStep().x, c.length, 1e-6) << c.speed << " at " << c.profile;
    EXPECT_EQ(a->GetStep().y, 0.0f);
    EXPECT_EQ(a->GetMotion(), c.length > 0 ? MOTION_WALK : MOTION_STAND);
    a->Expire();
    Tick();
  }
}

TEST_F(ActorMove, ASpeedOfZeroStillTurnsButNeverMoves) {
  tGirl* a = Spawn("{name = 'a'}", TVec2(50, 50));
  a->AddFlag(AFLAG_IGNORE_GROUND_MESH);
  a->SetWalkSpeed(-3);
  EXPECT_EQ(a->GetWalkSpeed(), 0.0f);
  a->FaceNow(DIR_S);
  WalkTo(*a, TVec2(50, 10));
  Tick(30);
  EXPECT_EQ(a->GetFacing(), DIR_N);
  EXPECT_EQ(a->GetPosition(), TVec2(50, 50));
  EXPECT_EQ(a->GetMotion(), MOTION_STAND);
}

TEST_F(ActorMove, AWalkLandsExactlyOnItsTargetAndWakesTheWalkToWait) {
  struct Case {
    TVec2 from, to;
    float speed;
  } cases[] = {
      {{0.1f, 0.3f}, {10.7f, 3.9f}, 1},
      {{3, 3}, {3.3f, 2.9f}, 1},
      {{-7.77f, 0.001f}, {123.456f, -98.7f}, 0.7f},
      {{1e-3f, 1e3f}, {-0.3f, 0.1f}, 3.1f},
      {{0.1f, 0.2f}, {0.3f, 0.7f}, 0.01f},
      // One step of a large and a tiny coordinate: the sum would round to 0, not the target.
      {{100.3f, 0.1f}, {1e-6f, 3e-7f}, 500},
  };
  for (const Case& c : cases) {
    Run("arrived = nil");
    tGirl* a = Spawn(
        "{name = 'a', command = function(self) coroutine.yield(RESUME.ON_DELAY, 1) "
        "arrived = coroutine.yield(RESUME.ON_WALKTO) end}",
        c.from);
    a->AddFlag(AFLAG_IGNORE_GROUND_MESH);
    a->SetWalkSpeed(c.speed);
    WalkTo(*a, c.to);
    // Whole steps, then the rest: the last step lands on the target, not on a sum rounded near it.
    const int steps = int(std::ceil(std::hypot(double(c.to.x - c.from.x), double(c.to.y - c.from.y)) / c.speed));
    int moved = 0;
    for (int tick = 0; tick < 20000 && !a->AtTarget(); ++tick) {
      const TVec2 before = a->GetPosition();
      Tick();
      moved += !(a->GetPosition() == before);
    }
    EXPECT_EQ(a->GetPosition(), c.to);
    EXPECT_EQ(moved, steps) << c.to.x;
    Tick();
    EXPECT_EQ(Eval("arrived"), "1") << c.to.x;
    a->Expire();
    Tick();
  }
}

TEST_F(ActorMove, AWalkBeyondTheEdgeSlidesAndStopsNearItsTarget) {
  walktest::LoadRoom(m_scene.GetGround(), GridRoom());
  Spawn("{name = 'EDGE', on_arrive = function(w, o) edge = w.name .. '>' .. o.name end}", TVec2(-500, -500));
  struct Case {
    TVec2 target;
    bool stopNearEdge;
    bool stops;  // and "EDGE" gets on_arrive
  } cases[] = {
      {{101.5f, 50}, true, true},  // the slide ends 1.5 from the target
      {{101.9f, 50}, true, true},
      {{102.1f, 50}, true, false},  // 2.1 away: it slides on for ever
      {{101.5f, 50}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.x);
    Run("edge = nil");
    ClearLog();
    tGirl* w = Spawn("{name = 'walker'}", TVec2(50, 50));
    w->FaceNow(DIR_E);
    WalkTo(*w, c.target, kEdgeLabel);
    w->SetStopNearEdge(c.stopNearEdge);
    Tick(60);
    EXPECT_EQ(w->GetPosition(), TVec2(100, 50));
    EXPECT_EQ(Eval("edge"), c.stops ? "walker>EDGE" : "nil");
    EXPECT_EQ(Log().find("FINAL WAS OUTER KICKS IN SO WE STOP WALKING") != std::string::npos, c.stops);
    EXPECT_EQ(w->AtTarget(), c.stops);
    EXPECT_EQ(w->GetWalkLabel(), str(c.stops ? "" : kEdgeLabel));
    w->Expire();
    Tick();
  }
  // A label that names no actor is dropped on arrival without a call.
  tGirl* w = Spawn("{name = 'walker'}", TVec2(50, 50));
  WalkTo(*w, TVec2(60, 50), "nobody");
  EXPECT_GT(WalkUntilThere(*w, 200), 0);
  EXPECT_EQ(w->GetWalkLabel(), str());
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(ActorMove, AWalkerWithNoGroundInReachStaysWhereItIs) {
  // A room far away: nothing within the nearest-point search's reach.
  Room far;
  for (int y = 0; y <= 1; ++y)
    for (int x = 0; x <= 1; ++x) far.AddVertex(5000 + 100 * x, 5000 + 100 * y);
  far.AddTriangle(0, 1, 3);
  far.AddTriangle(0, 3, 2);
  struct Case {
    Room room;
    TVec2 from, to, after;
  } cases[] = {
      {far, {7, 3}, {20, 3}, {7, 3}},
      {far, {-40, 2}, {-60, 2}, {-40, 2}},
      // A nearest point that is the corner (0, 0) itself is a place like any other.
      {GridRoom(), {-3, -3}, {-10, -10}, {0, 0}},
  };
  for (const Case& c : cases) {
    m_scene.GetGround().Clear();
    walktest::LoadRoom(m_scene.GetGround(), c.room);
    tGirl* a = Spawn("{name = 'a'}", c.from);
    const TVec2 d = c.to - c.from;
    a->FaceNow(AngleToDir8(std::atan2(d.y, -d.x)));
    WalkTo(*a, c.to);
    Tick();
    EXPECT_EQ(a->GetPosition(), c.after) << c.from.x;
    a->Expire();
    Tick();
  }
}

TEST_F(ActorMove, ArrivingWithAnItemAsksTheObjectThenTheScene) {
  struct Case {
    const char* what;
    const char* objectHandler;  // the gate's on_use_inv, or nil
    const char* sceneHandler;   // the global on_use_inv, or nil
    const char* calls;
    const char* report;
  } cases[] = {
      {"handled by the object", "function(i, w, o) calls = calls .. 'obj:' .. i .. w.name .. o.name return 2 end",
       "function(i, w, o) calls = calls .. 'scene' end", "obj:keywalkergate", ""},
      {"unhandled by the object", "function(i, w, o) calls = calls .. 'obj,' return RESPONSE.INV_UNHANDLED end",
       "function(i, w, o) calls = calls .. 'scene:' .. i .. w.name .. o.name end", "obj,scene:keywalkergate", ""},
      {"no object handler", "nil", "function(i, w, o) calls = calls .. 'scene' end", "scene", ""},
      {"no answer", "function() calls = calls .. 'obj,' end", "function() calls = calls .. 'scene' end", "obj,", ""},
      {"an object handler that fails", "function() calls = calls .. 'obj,' error('no') end",
       "function() calls = calls .. 'scene' end", "obj,", "obj on_use_inv"},
      {"a scene handler that fails", "nil", "function() calls = calls .. 'scene' error('no') end", "scene",
       "generic on_use_inv"},
      {"no handler at all", "nil", "nil", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_scene.Unload();
    m_scene.OpenScriptState();
    m_reports.clear();
    walktest::LoadRoom(m_scene.GetGround(), GridRoom());
    UseItem("key");
    ASSERT_EQ(Run(std::string("calls = '' on_use_inv = ") + c.sceneHandler), "");
    Spawn(std::string("{name = 'gate', on_use_inv = ") + c.objectHandler +
              ", on_arrive = function() calls = calls .. 'arrive' end}",
          TVec2(90, 90));
    tGirl* w = Spawn("{name = 'walker'}", TVec2(10, 50));
    WalkTo(*w, TVec2(60, 50), "gate");
    EXPECT_GT(WalkUntilThere(*w, 500), 0);
    EXPECT_EQ(Eval("calls"), c.calls);
    EXPECT_EQ(tGamestate::Get().GetItemInUse(), str());
    ASSERT_EQ(m_reports.size(), *c.report ? 1u : 0u);
    if (*c.report) {
      EXPECT_EQ(m_reports[0].rfind(std::string(c.report) + ": ", 0), 0u) << m_reports[0];
    }
  }
  // Without an item the object hears of the arrival.
  tGirl* w = m_scene.FindActor("walker");
  WalkTo(*w, TVec2(20, 20), "gate");
  EXPECT_GT(WalkUntilThere(*w, 500), 0);
  EXPECT_EQ(Eval("calls"), "arrive");
}

TEST_F(ActorMove, CollisionsCallTheObjectEveryFrameTheWalkerStandsOnIt) {
  // The puddle's zone covers x 50..90, y 0..20 of the room.
  Room zone;
  zone.AddVertex(0, 0);
  zone.AddVertex(40, 0);
  zone.AddVertex(40, 20);
  zone.AddVertex(0, 20);
  zone.AddTriangle(0, 1, 2);
  zone.AddTriangle(0, 2, 3);
  m_files.emplace_back("zones/puddle.dverts", walkwriter::VertexFile(zone));
  m_files.emplace_back("zones/puddle.dmesh", walkwriter::PolyFile(zone));
  struct Case {
    bool detects, causes;
    const char* hits;
  } cases[] = {
      {true, true, "21"},  // x = 50, 52, ..., 90
      {false, true, "0"},
      {true, false, "0"},
  };
  for (const Case& c : cases) {
    Run("hits, who = 0, nil");
    tGirl* puddle = Spawn(
        "{name = 'puddle', halo = 'zones/puddle', on_collide = function(w, o) hits = hits + 1 who = w.name .. o.name "
        "end}",
        TVec2(50, 0));
    if (c.causes) puddle->AddFlag(AFLAG_OBJECT_COLLIDE_CAUSE);
    tGirl* w = Spawn("{name = 'walker'}", TVec2(0, 5));
    w->AddFlag(AFLAG_IGNORE_GROUND_MESH);
    if (c.detects) w->AddFlag(AFLAG_OBJECT_COLLIDE_DETECT);
    w->SetWalkSpeed(2);
    w->FaceNow(DIR_E);
    WalkTo(*w, TVec2(120, 5));
    EXPECT_GT(WalkUntilThere(*w, 500), 0);
    EXPECT_EQ(Eval("hits"), c.hits) << c.detects << c.causes;
    if (std::string(c.hits) != "0") {
      EXPECT_EQ(Eval("who"), "walkerpuddle");
    }
    puddle->Expire();
    w->Expire();
    Tick();
  }
}

TEST_F(ActorMove, DepthFollowsTheFeetByY) {
  tGirl* a = Spawn("{name = 'a'}", TVec2(0, 10));
  a->AddFlag(AFLAG_IGNORE_GROUND_MESH);
  a->SetDepthMode(DEPTH_BY_Y);
  a->FaceNow(DIR_S);
  a->SetWalkSpeed(3);
  WalkTo(*a, TVec2(0, 20.5f));
  Tick();
  EXPECT_EQ(a->GetDepthValue(), 13);
  Tick(5);
  EXPECT_EQ(a->GetDepthValue(), 20);
  a->SetDepthMode(DEPTH_FIXED);
  a->SetDepthValue(5);
  WalkTo(*a, TVec2(0, 90));
  Tick(5);
  EXPECT_EQ(a->GetDepthValue(), 5);
}

TEST_F(ActorMove, EnteringAnotherPolyWakesANewPolyWait) {
  walktest::LoadRoom(m_scene.GetGround(), GridRoom());
  ASSERT_EQ(Run("polys = {}"), "");
  tGirl* a = Spawn(
      "{name = 'a', command = function(self) while true do "
      "table.insert(polys, coroutine.yield(RESUME.ON_NEWPOLY)) end end}",
      TVec2(10, 10));
  // The first tick finds the poly under the actor: the wait holds at the next.
  Tick();
  EXPECT_EQ(Eval("table.getn(polys)"), "0");
  EXPECT_TRUE(a->HasNewPoly());
  Tick();
  EXPECT_EQ(Eval("table.getn(polys)"), "1");
  EXPECT_EQ(Eval("polys[1]"), "6");
  EXPECT_FALSE(a->HasNewPoly());
  // Standing still enters nothing.
  Tick(5);
  EXPECT_EQ(Eval("table.getn(polys)"), "1");
  a->FaceNow(DIR_E);
  WalkTo(*a, TVec2(90, 10));
  EXPECT_GT(WalkUntilThere(*a, 200), 0);
  // Across four squares, each of two triangles.
  EXPECT_EQ(Eval("table.getn(polys)"), "9");
}

// ---- whole walks on generated rooms ---------------------------------------------------------

// A room of square cells, each walkable or not, two triangles to a walkable cell.
struct CellRoom {
  int cols = 0, rows = 0, cell = 0;
  std::vector<uint8_t> open;
  bool Open(int cx, int cy) const {
    return cx >= 0 && cy >= 0 && cx < cols && cy < rows && open[size_t(cy * cols + cx)];
  }
  // Whether some walkable cell, grown by `slack`, holds the point.
  bool Holds(double x, double y, double slack) const {
    // A point on a grid line lies in the cells on both sides of it.
    for (int cy = int(std::floor((y - slack) / cell)) - 1; cy <= int(std::floor((y + slack) / cell)); ++cy)
      for (int cx = int(std::floor((x - slack) / cell)) - 1; cx <= int(std::floor((x + slack) / cell)); ++cx)
        if (Open(cx, cy) && x >= cx * cell - slack && x <= (cx + 1) * cell + slack && y >= cy * cell - slack &&
            y <= (cy + 1) * cell + slack)
          return true;
    return false;
  }
  // Whether the segment stays on walkable cells: checked at points no farther apart than a
  // tenth of a cell, with a hair's slack for the rounding of single precision.
  bool SegmentInside(double px, double py, double qx, double qy) const {
    const double length = std::hypot(qx - px, qy - py);
    const int pieces = 1 + int(length * 10 / cell);
    for (int i = 0; i <= pieces; ++i) {
      const double t = double(i) / pieces;
      if (!Holds(px + (qx - px) * t, py + (qy - py) * t, 1e-3)) return false;
    }
    return true;
  }
  // Exact for integer ends: the segment cut at every grid line, each piece's midpoint tested.
  bool SegmentInsideExact(int px, int py, int qx, int qy) const {
    int64_t dx = qx - px, dy = qy - py;
    if (dx == 0 && dy == 0) return Holds(px, py, 0);
    int64_t D = (dx ? std::abs(dx) : 1) * (dy ? std::abs(dy) : 1);
    std::vector<int64_t> cuts{0, D};
    auto addLines = [&](int64_t from, int64_t delta, int64_t other) {
      if (!delta) return;
      for (int64_t line = 0; line <= int64_t(std::max(cols, rows)) * cell; line += cell) {
        int64_t num = (line - from) * other * (delta > 0 ? 1 : -1);
        if (num > 0 && num < D) cuts.push_back(num);
      }
    };
    addLines(px, dx, dy ? std::abs(dy) : 1);
    addLines(py, dy, dx ? std::abs(dx) : 1);
    std::sort(cuts.begin(), cuts.end());
    for (size_t i = 1; i < cuts.size(); ++i) {
      if (cuts[i] == cuts[i - 1]) continue;
      const double t = double(cuts[i] + cuts[i - 1]) / (2.0 * double(D));
      if (!Holds(px + double(dx) * t, py + double(dy) * t, 0)) return false;
    }
    return true;
  }
};

Room BuildRoom(const CellRoom& cells, std::mt19937& rng) { return walktest::BuildCellRoom(cells, rng); }

// The shortest way over start, goal and every grid corner; infinity when there is none.
double ShortestLength(const CellRoom& cells, int sx, int sy, int gx, int gy) {
  return walktest::CornerGraphShortest(
      cells, sx, sy, gx, gy, [&](int ax, int ay, int bx, int by) { return cells.SegmentInsideExact(ax, ay, bx, by); });
}

TEST_F(ActorMove, WalksOnGeneratedRoomsAreShortestAndStayOnTheGround) {
  std::mt19937 rng(20261213);
  int walks = 0;
  for (int r = 0; r < 30; ++r) {
    CellRoom cells;
    cells.cols = 4 + int(rng() % 6);
    cells.rows = 3 + int(rng() % 5);
    cells.cell = 10 + int(rng() % 4) * 5;
    const int holePercent = 10 + int(rng() % 30);
    for (int i = 0; i < cells.cols * cells.rows; ++i) cells.open.push_back(int(rng() % 100) >= holePercent);
    Room room = BuildRoom(cells, rng);
    if (room.triangles.empty()) continue;
    m_scene.GetGround().Clear();
    walktest::LoadRoom(m_scene.GetGround(), room);
    const int w = cells.cols * cells.cell, h = cells.rows * cells.cell;
    for (int k = 0; k < 6; ++k) {
      const int sx = int(rng() % unsigned(w + 1)), sy = int(rng() % unsigned(h + 1));
      const int gx = int(rng() % unsigned(w + 1)), gy = int(rng() % unsigned(h + 1));
      if (!cells.Holds(sx, sy, 0) || !cells.Holds(gx, gy, 0)) continue;
      const double want = ShortestLength(cells, sx, sy, gx, gy);
      if (!std::isfinite(want)) continue;
      const std::string where = "room " + std::to_string(r) + " (" + std::to_string(sx) + "," + std::to_string(sy) +
                                ") to (" + std::to_string(gx) + "," + std::to_string(gy) + ")";
      tGirl* a = Spawn("{name = 'walker'}", TVec2(float(sx), float(sy)));
      a->SetWalkSpeed(1.0f + float(rng() % 300) / 100.0f);
      WalkTo(*a, TVec2(float(gx), float(gy)));
      double walked = 0;
      bool there = false;
      for (int tick = 0; tick < 20000 && !there; ++tick) {
        const TVec2 before = a->GetPosition();
        Tick();
        const TVec2 after = a->GetPosition();
        walked += std::hypot(double(after.x - before.x), double(after.y - before.y));
        ASSERT_TRUE(cells.SegmentInside(before.x, before.y, after.x, after.y))
            << where << ": stepped off from (" << before.x << "," << before.y << ") to (" << after.x << "," << after.y
            << ")";
        there = a->AtTarget() && a->GetStep() == TVec2();
      }
      ASSERT_TRUE(there) << where << " stopped at (" << a->GetPosition().x << "," << a->GetPosition().y << ")";
      EXPECT_NEAR(walked, want, std::max(want * 1e-4, 1e-4)) << where;
      ++walks;
      a->Expire();
      Tick();
    }
  }
  EXPECT_GE(walks, 40);
}

}  // namespace actormovetest
