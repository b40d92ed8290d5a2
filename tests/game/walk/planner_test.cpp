#include "game/walk/planner.h"

#include "game/walk/geometry.h"
#include "tests/game/support/walkfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <random>
#include <vector>

namespace plannertest {

using walktest::GridRoom;
using walktest::LoadRoom;
using walktest::Room;
using walktest::WalkTest;

class Planner : public WalkTest {};

std::vector<TVec2> Path() { return GetPlannedPath(); }

TEST_F(Planner, ClearSegmentGoesStraightToTheGoal) {
  tMesh mesh;
  LoadRoom(mesh, GridRoom({12}));
  TVec2 next;
  EXPECT_TRUE(PlanWalkPath(&mesh, TVec2(10, 10), TVec2(90, 30), false, next));
  EXPECT_EQ(next, TVec2(90, 30));
  EXPECT_EQ(Path(), (std::vector<TVec2>{{90, 30}, {10, 10}}));
  EXPECT_EQ(GetLastPlannedTarget(), TVec2(90, 30));
}

TEST_F(Planner, IgnoringTheGroundCrossesHolesAndLeavesTheMesh) {
  tMesh mesh;
  LoadRoom(mesh, GridRoom({2, 7, 12, 17, 22}));  // two halves that never meet
  TVec2 next;
  EXPECT_FALSE(PlanWalkPath(&mesh, TVec2(10, 50), TVec2(90, 50), false, next));
  EXPECT_EQ(next, TVec2(90, 50));
  EXPECT_EQ(Path(), (std::vector<TVec2>{{10, 50}}));
  EXPECT_TRUE(PlanWalkPath(&mesh, TVec2(10, 50), TVec2(90, 50), true, next));
  EXPECT_TRUE(PlanWalkPath(&mesh, TVec2(10, 50), TVec2(500, -50), true, next));
  EXPECT_EQ(next, TVec2(500, -50));

  tMesh empty;
  EXPECT_FALSE(PlanWalkPath(&empty, TVec2(1, 1), TVec2(2, 2), false, next));
  EXPECT_FALSE(PlanWalkPath(nullptr, TVec2(1, 1), TVec2(2, 2), false, next));
  EXPECT_TRUE(PlanWalkPath(&empty, TVec2(1, 1), TVec2(2, 2), true, next));
}

TEST_F(Planner, WallCornerFirstThenTheGoalInSight) {
  // An L-shaped room: the top-right 2 x 2 squares are missing, the inner corner is (60, 40).
  tMesh mesh;
  LoadRoom(mesh, GridRoom({3, 4, 8, 9}));
  TVec2 next;
  ASSERT_TRUE(PlanWalkPath(&mesh, TVec2(10, 10), TVec2(90, 50), false, next));
  EXPECT_EQ(next, TVec2(60, 40));
  EXPECT_EQ(Path(), (std::vector<TVec2>{{90, 50}, {60, 40}, {10, 10}}));
  ASSERT_TRUE(PlanWalkPath(&mesh, next, TVec2(90, 50), false, next));
  EXPECT_EQ(next, TVec2(90, 50));
}

TEST_F(Planner, EqualKeysExpandTheLowerNodeFirst) {
  // A pillar in the middle with mirror-equal ways round it; which way is taken depends only on
  // which corner has the lower vertex index, so the room is built once as is and once mirrored.
  for (bool mirrored : {false, true}) {
    Room room = GridRoom({12});
    if (mirrored)
      for (auto& v : room.vertices) v.y = int16_t(100 - v.y);
    tMesh mesh;
    LoadRoom(mesh, room);
    TVec2 next;
    ASSERT_TRUE(PlanWalkPath(&mesh, TVec2(30, 50), TVec2(70, 50), false, next)) << mirrored;
    // Vertex 14 is (40, 40) as built and (40, 60) mirrored.
    EXPECT_EQ(next, mirrored ? TVec2(40, 60) : TVec2(40, 40)) << mirrored;
  }
}

TEST_F(Planner, SegmentsThroughBoundaryVerticesStayOnTheMesh) {
  tMesh pillar;
  LoadRoom(pillar, GridRoom({12}));  // pillar (40, 40) to (60, 60)
  tMesh ell;
  LoadRoom(ell, GridRoom({3, 4, 8, 9}));  // inner corner (60, 40)
  tMesh checker;
  LoadRoom(checker, GridRoom({1, 5}));  // squares 0 and 6 meet at the corner (20, 20) only
  struct Case {
    const char* what;
    const tMesh* mesh;
    TVec2 p, q;
    bool clear;
  } cases[] = {
      {"diagonal through both pillar corners", &pillar, {35, 35}, {95, 95}, false},
      {"diagonal ending on a pillar corner", &pillar, {35, 35}, {40, 40}, true},
      {"along the pillar's side", &pillar, {40, 20}, {40, 80}, true},
      {"through the pillar", &pillar, {50, 20}, {50, 80}, false},
      {"past the inner corner", &ell, {40, 20}, {80, 60}, true},
      {"along the wall into the corner", &ell, {60, 0}, {60, 40}, true},
      {"across the missing block", &ell, {50, 30}, {70, 30}, false},
      {"corner to corner of touching squares", &checker, {10, 10}, {30, 30}, true},
      {"beside the touching corner", &checker, {10, 12}, {30, 32}, false},
      {"a point", &pillar, {10, 10}, {10, 10}, true},
      {"off the mesh", &pillar, {-10, 10}, {-20, 10}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mesh->IsSegmentClear(c.p, c.q), c.clear) << c.what;
  EXPECT_FALSE(SegmentsCross(TVec2(0, 0), TVec2(10, 10), TVec2(0, 0), TVec2(10, 0)));  // shared end
  EXPECT_FALSE(SegmentsCross(TVec2(0, 0), TVec2(10, 0), TVec2(0, 1), TVec2(10, 1)));   // parallel
  EXPECT_TRUE(SegmentsCross(TVec2(0, 0), TVec2(10, 10), TVec2(0, 10), TVec2(10, 0)));
  EXPECT_FALSE(SegmentsCross(TVec2(0, 0), TVec2(10, 10), TVec2(5, 5), TVec2(10, 0)));  // touch
}

// ---- against an exact reference -----------------------------------------------------------

// A room of square cells; a cell is walkable or not. Everything exact in integers.
struct CellRoom {
  int cols = 0, rows = 0, cell = 0;
  std::vector<uint8_t> open;
  bool Open(int cx, int cy) const {
    return cx >= 0 && cy >= 0 && cx < cols && cy < rows && open[size_t(cy * cols + cx)];
  }

  // Whether the closed segment P-Q (integer ends) lies in the union of open closed cells: cut
  // at every grid line it crosses, each piece then lies in one cell or along one grid line.
  bool SegmentInside(int px, int py, int qx, int qy) const {
    int64_t dx = qx - px, dy = qy - py;
    if (dx == 0 && dy == 0) return PointInside(2 * int64_t(px), 2 * int64_t(py), 2);
    // Parameters are n / D with D = |dx| |dy| (or the nonzero one).
    int64_t D = (dx ? std::abs(dx) : 1) * (dy ? std::abs(dy) : 1);
    std::vector<int64_t> cuts{0, D};
    auto addLines = [&](int64_t from, int64_t delta, int64_t other) {
      if (!delta) return;
      for (int64_t line = 0; line <= int64_t(std::max(cols, rows)) * cell; line += cell) {
        int64_t num = (line - from) * other * (delta > 0 ? 1 : -1);  // (line - from) / delta * D
        if (num > 0 && num < D) cuts.push_back(num);
      }
    };
    addLines(px, dx, dy ? std::abs(dy) : 1);
    addLines(py, dy, dx ? std::abs(dx) : 1);
    std::sort(cuts.begin(), cuts.end());
    for (size_t i = 1; i < cuts.size(); ++i) {
      if (cuts[i] == cuts[i - 1]) continue;
      // Midpoint times 2D.
      int64_t s = cuts[i] + cuts[i - 1];
      int64_t mx = 2 * D * px + dx * s, my = 2 * D * py + dy * s;
      if (!PointInside(mx, my, 2 * D)) return false;
    }
    return true;
  }
  // Point (x / scale, y / scale): inside when any closed open cell holds it.
  bool PointInside(int64_t x, int64_t y, int64_t scale) const {
    int64_t c = int64_t(cell) * scale;
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    int64_t cx = floorDiv(x, c), cy = floorDiv(y, c);
    bool onX = x % c == 0, onY = y % c == 0;
    for (int ox = onX ? -1 : 0; ox <= 0; ++ox)
      for (int oy = onY ? -1 : 0; oy <= 0; ++oy)
        if (Open(int(cx + ox), int(cy + oy))) return true;
    return false;
  }
};

Room BuildRoom(const CellRoom& cells, std::mt19937& rng) { return walktest::BuildCellRoom(cells, rng); }

struct Pt {
  int x, y;
};

// Shortest path over start, goal and every grid corner, linked when the segment lies inside:
// infinity when the goal cannot be reached.
double ReferenceLength(const CellRoom& cells, Pt s, Pt g) {
  return walktest::CornerGraphShortest(
      cells, s.x, s.y, g.x, g.y, [&](int ax, int ay, int bx, int by) { return cells.SegmentInside(ax, ay, bx, by); });
}

// Dijkstra over the planner's own graph: the mesh's links, the start's and the goal's sight.
double GraphLength(const tMesh& mesh, TVec2 s, TVec2 g) {
  if (mesh.IsSegmentClear(s, g)) return std::hypot(double(s.x - g.x), double(s.y - g.y));
  std::vector<TVec2> pos{s, g};
  std::vector<const std::set<int32_t>*> links{nullptr, nullptr};
  for (const auto& [v, w] : mesh.GetBoundaryVerts()) {
    pos.push_back(mesh.GetVerts()[size_t(v)]);
    links.push_back(&w.links);
  }
  size_t n = pos.size();
  std::vector<std::vector<size_t>> adj(n);
  for (size_t k = 2; k < n; ++k) {
    for (int32_t j : *links[k]) adj[k].push_back(size_t(j));
    if (mesh.IsSegmentClear(s, pos[k])) adj[0].push_back(k);
    if (mesh.IsSegmentClear(pos[k], g)) adj[k].push_back(1);
  }
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> dist(n, inf);
  using Item = std::pair<double, size_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  dist[0] = 0;
  open.push({0, 0});
  while (!open.empty()) {
    auto [d, u] = open.top();
    open.pop();
    if (d > dist[u]) continue;
    for (size_t v : adj[u]) {
      double nd = d + std::hypot(double(pos[u].x - pos[v].x), double(pos[u].y - pos[v].y));
      if (nd < dist[v]) {
        dist[v] = nd;
        open.push({nd, v});
      }
    }
  }
  return dist[1];
}

double PathLength(const std::vector<TVec2>& path) {
  double sum = 0;
  for (size_t i = 1; i < path.size(); ++i)
    sum += std::hypot(double(path[i].x - path[i - 1].x), double(path[i].y - path[i - 1].y));
  return sum;
}

TEST_F(Planner, AgreesWithAnExactReferenceOnGeneratedRooms) {
  std::mt19937 rng(20261213);
  int rooms = 0, paths = 0, blocked = 0;
  for (int r = 0; r < 40; ++r) {
    CellRoom cells;
    cells.cols = 4 + int(rng() % 6);
    cells.rows = 3 + int(rng() % 5);
    cells.cell = 10 + int(rng() % 4) * 5;
    int holePercent = 10 + int(rng() % 35);
    for (int i = 0; i < cells.cols * cells.rows; ++i) cells.open.push_back(int(rng() % 100) >= holePercent);
    Room room = BuildRoom(cells, rng);
    if (room.triangles.empty()) continue;
    tMesh mesh;
    LoadRoom(mesh, room);
    ++rooms;
    int w = cells.cols * cells.cell, h = cells.rows * cells.cell;
    for (int k = 0; k < 12; ++k) {
      Pt s{int(rng() % unsigned(w + 1)), int(rng() % unsigned(h + 1))};
      Pt g{int(rng() % unsigned(w + 1)), int(rng() % unsigned(h + 1))};
      if (!cells.PointInside(s.x, s.y, 1) || !cells.PointInside(g.x, g.y, 1)) continue;
      std::string where = "room " + std::to_string(r) + " (" + std::to_string(s.x) + "," + std::to_string(s.y) +
                          ") to (" + std::to_string(g.x) + "," + std::to_string(g.y) + ")";
      double want = ReferenceLength(cells, s, g);
      TVec2 start(float(s.x), float(s.y)), goal(float(g.x), float(g.y));
      TVec2 next;
      bool found = PlanWalkPath(&mesh, start, goal, false, next);
      ASSERT_EQ(found, std::isfinite(want)) << where;
      if (!found) {
        ++blocked;
        continue;
      }
      ++paths;
      EXPECT_NEAR(PathLength(GetPlannedPath()), GraphLength(mesh, start, goal), 1e-3) << where;
      // Walk it, planning again at every waypoint, every leg checked exactly.
      TVec2 at = start;
      double walked = 0;
      for (int step = 0; step < 100 && !(at == goal); ++step) {
        ASSERT_TRUE(PlanWalkPath(&mesh, at, goal, false, next)) << where;
        ASSERT_TRUE(next.x == std::floor(next.x) && next.y == std::floor(next.y)) << where;
        ASSERT_TRUE(cells.SegmentInside(int(at.x), int(at.y), int(next.x), int(next.y)))
            << where << ": leg (" << at.x << "," << at.y << ") to (" << next.x << "," << next.y << ")";
        walked += std::hypot(double(next.x - at.x), double(next.y - at.y));
        at = next;
      }
      ASSERT_EQ(at, goal) << where;
      EXPECT_NEAR(walked, want, want * 1e-4) << where;
    }
  }
  // The generator must give both kinds of answer in quantity.
  EXPECT_GE(rooms, 30);
  EXPECT_GE(paths, 100);
  EXPECT_GE(blocked, 10);
}

}  // namespace plannertest
