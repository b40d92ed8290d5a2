// The planner's bucketed segment test and its heap search with sight tested on demand must give
// exactly what the plain forms give: every boundary edge and every poly tested for a segment, and
// a search that tests every sight up front and scans the open set for the lowest key. Both plain
// forms are written out here and run against the mesh on generated rooms.
#include "game/walk/geometry.h"
#include "game/walk/planner.h"
#include "tests/game/support/walkfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace plannerreferencetest {

using walktest::LoadRoom;
using walktest::Room;
using walktest::WalkTest;

class PlanDifferential : public WalkTest {};

// A grid of square cells with holes, random diagonals and inner corners pushed about, so edges
// run at all angles; some cells carry the label "door" to switch off. A few rooms also get
// stray triangles laid over the others.
Room GeneratedRoom(std::mt19937& rng, int cols, int rows, int cell, int x0 = 0, int y0 = 0) {
  Room room;
  int jitter = int(rng() % 3) * cell / 4;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cols; ++x) {
      bool inner = x > 0 && y > 0 && x < cols && y < rows;
      int jx = inner && jitter ? int(rng() % unsigned(2 * jitter + 1)) - jitter : 0;
      int jy = inner && jitter ? int(rng() % unsigned(2 * jitter + 1)) - jitter : 0;
      room.AddVertex(x0 + x * cell + jx, y0 + y * cell + jy);
    }
  auto at = [&](int x, int y) { return y * (cols + 1) + x; };
  int holePercent = 5 + int(rng() % 30);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (int(rng() % 100) < holePercent) continue;
      std::string label = rng() % 12 == 0 ? "door" : "";
      if (rng() & 1) {
        room.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), label);
        room.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), label);
      } else {
        room.AddTriangle(at(x + 1, y), at(x + 1, y + 1), at(x, y + 1), label);
        room.AddTriangle(at(x, y), at(x + 1, y), at(x, y + 1), label);
      }
    }
  if (rng() % 4 == 0) {
    int n = int(room.vertices.size());
    for (int i = 0; i < 3; ++i)
      room.AddTriangle(int(rng() % unsigned(n)), int(rng() % unsigned(n)), int(rng() % unsigned(n)));
  }
  return room;
}

// ---- plain forms ---------------------------------------------------------------------------

int EveryPoly(const tMesh& mesh, const TVec2& p) {
  const auto& verts = mesh.GetVerts();
  for (size_t i = 0; i < mesh.GetPolys().size(); ++i) {
    const tPoly& poly = mesh.GetPolys()[i];
    if (poly.enabled &&
        PointInTriangleTest(p, verts[poly.vertices[0]], verts[poly.vertices[1]], verts[poly.vertices[2]]))
      return int(i);
  }
  return -1;
}

// No boundary edge crossed; cut where the segment touches boundary vertices, every piece's
// midpoint on an enabled poly.
bool EveryEdgeClear(const tMesh& mesh, const TVec2& p, const TVec2& q) {
  std::vector<float> cuts;
  float dx = q.x - p.x, dy = q.y - p.y;
  float lengthSq = dx * dx + dy * dy;
  for (const auto& [ia, ib] : mesh.GetBoundaryEdges()) {
    TVec2 a = mesh.GetVerts()[size_t(ia)], b = mesh.GetVerts()[size_t(ib)];
    if (SegmentsCross(p, q, a, b)) return false;
    if (lengthSq == 0) continue;
    float det = dx * (b.y - a.y) - dy * (b.x - a.x);
    if (std::fabs(det) >= kParallelTolerance) {
      float t = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / det;
      float u = (dx * (p.y - a.y) - dy * (p.x - a.x)) / det;
      bool nearEnd =
          (u >= -kCrossEndMargin && u <= kCrossEndMargin) || (u >= 1 - kCrossEndMargin && u <= 1 + kCrossEndMargin);
      if (nearEnd && t > 0 && t < 1) cuts.push_back(t);
      continue;
    }
    for (const TVec2& v : {a, b}) {
      float cross = dx * (v.y - p.y) - dy * (v.x - p.x);
      if (std::fabs(cross) >= kOnLineTolerance) continue;
      float t = ((v.x - p.x) * dx + (v.y - p.y) * dy) / lengthSq;
      if (t > 0 && t < 1) cuts.push_back(t);
    }
  }
  if (cuts.empty()) return EveryPoly(mesh, TVec2((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f)) >= 0;
  cuts.push_back(0);
  cuts.push_back(1);
  std::sort(cuts.begin(), cuts.end());
  for (size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i] == cuts[i - 1]) continue;
    float t = (cuts[i - 1] + cuts[i]) * 0.5f;
    if (EveryPoly(mesh, TVec2(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y))) < 0) return false;
  }
  return true;
}

struct PlainAnswer {
  bool found = false;
  TVec2 next;
  std::vector<TVec2> path;
};

// Node 0 the start, 1 the goal, then the boundary vertices in order. Every sight is tested
// before the search; the open set is scanned for the lowest key, the lowest node on a tie, and
// a node's way is replaced only by a strictly shorter one.
PlainAnswer PlainPlan(const tMesh& mesh, TVec2 start, TVec2 goal) {
  PlainAnswer answer;
  answer.next = goal;
  if (EveryEdgeClear(mesh, start, goal)) {
    answer.found = true;
    answer.path = {goal, start};
    return answer;
  }
  std::vector<TVec2> pos{start, goal};
  std::vector<std::vector<int32_t>> links(2);
  std::vector<bool> goalSees{false, false};
  for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts()) {
    int32_t k = int32_t(pos.size());
    pos.push_back(mesh.GetVerts()[size_t(vertex)]);
    links.emplace_back(waypoint.links.begin(), waypoint.links.end());
    if (EveryEdgeClear(mesh, start, pos.back())) links[0].push_back(k);
    goalSees.push_back(EveryEdgeClear(mesh, goal, pos.back()));
  }
  size_t n = pos.size();
  std::vector<float> f(n, 0), g(n, 0), h(n, 0);
  std::vector<int32_t> parent(n, -1);
  std::vector<bool> open(n, false), closed(n, false);
  for (size_t i = 0; i < n; ++i) h[i] = Distance(pos[i], goal);
  f[0] = h[0];
  open[0] = true;
  auto relax = [&](int32_t m, int32_t c) {
    if (closed[size_t(m)]) return;
    float ng = Distance(pos[size_t(m)], pos[size_t(c)]) + g[size_t(c)];
    if (open[size_t(m)] && !(g[size_t(m)] > ng)) return;
    open[size_t(m)] = true;
    g[size_t(m)] = ng;
    f[size_t(m)] = ng + h[size_t(m)];
    parent[size_t(m)] = c;
  };
  for (;;) {
    int32_t c = -1;
    float best = kOpenKeyLimit;
    for (size_t m = 0; m < n; ++m)
      if (open[m] && f[m] < best) {
        best = f[m];
        c = int32_t(m);
      }
    if (c < 0) break;
    open[size_t(c)] = false;
    closed[size_t(c)] = true;
    if (c == 1) {
      answer.found = true;
      int32_t m = 1;
      while (parent[size_t(m)] != 0) {
        answer.path.push_back(pos[size_t(m)]);
        m = parent[size_t(m)];
      }
      answer.path.push_back(pos[size_t(m)]);
      answer.next = pos[size_t(m)];
      break;
    }
    for (int32_t m : links[size_t(c)]) relax(m, c);
    if (goalSees[size_t(c)]) relax(1, c);
  }
  answer.path.push_back(start);
  return answer;
}

// Points on vertices, on edges, in cells, beside the room, at eighths of a pixel so that many
// keys tie and many segments graze vertices.
TVec2 SomePoint(std::mt19937& rng, const tMesh& mesh, int width, int height, int x0 = 0, int y0 = 0) {
  const auto& verts = mesh.GetVerts();
  switch (rng() % 4) {
    case 0: return verts[rng() % verts.size()];
    case 1: {
      const TVec2& a = verts[rng() % verts.size()];
      const TVec2& b = verts[rng() % verts.size()];
      float t = float(rng() % 9) / 8;
      return TVec2(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
    }
    case 2: return TVec2(float(x0 + int(rng() % unsigned(width + 1))), float(y0 + int(rng() % unsigned(height + 1))));
    default:
      return TVec2(float(x0) + float(int(rng() % unsigned(8 * width + 40))) / 8 - 2.5f,
                   float(y0) + float(int(rng() % unsigned(8 * height + 40))) / 8 - 2.5f);
  }
}

std::string Where(int room, const TVec2& p, const TVec2& q) {
  return "room " + std::to_string(room) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ") to (" +
         std::to_string(q.x) + "," + std::to_string(q.y) + ")";
}

TEST_F(PlanDifferential, SegmentTestAndLinksAnswerLikeTestingEveryEdge) {
  std::mt19937 rng(4242);
  int clear = 0, blocked = 0;
  for (int r = 0; r < 30; ++r) {
    int cols = 3 + int(rng() % 8), rows = 3 + int(rng() % 6), cell = 8 + int(rng() % 5) * 4;
    // Every third room at the far corner of the vertex range, where single precision is coarsest.
    int x0 = r % 3 == 2 ? 32000 - cols * cell : 0, y0 = r % 3 == 2 ? -32000 : 0;
    Room room = GeneratedRoom(rng, cols, rows, cell, x0, y0);
    if (room.triangles.empty()) continue;
    tMesh mesh;
    LoadRoom(mesh, room);
    for (bool doorOpen : {true, false}) {
      mesh.SetPolyState("door", doorOpen);
      // The links the rebuild made, against every pair tested plainly.
      std::vector<std::pair<int32_t, TVec2>> nodes;
      for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts())
        nodes.emplace_back(waypoint.node, mesh.GetVerts()[size_t(vertex)]);
      for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts()) {
        std::set<int32_t> want;
        TVec2 v = mesh.GetVerts()[size_t(vertex)];
        for (const auto& [node, at] : nodes)
          if (node != waypoint.node &&
              EveryEdgeClear(mesh, node < waypoint.node ? at : v, node < waypoint.node ? v : at))
            want.insert(node);
        ASSERT_EQ(waypoint.links, want) << "room " << r << " vertex " << vertex;
      }
      for (int k = 0; k < 300; ++k) {
        TVec2 p = SomePoint(rng, mesh, cols * cell, rows * cell, x0, y0);
        TVec2 q = SomePoint(rng, mesh, cols * cell, rows * cell, x0, y0);
        bool want = EveryEdgeClear(mesh, p, q);
        ASSERT_EQ(mesh.IsSegmentClear(p, q), want) << Where(r, p, q);
        ++(want ? clear : blocked);
      }
    }
  }
  EXPECT_GE(clear, 2000);
  EXPECT_GE(blocked, 2000);
}

// A wall along the diagonal from (0, 0) through a corner C to (19, 19), then round into a pocket
// above y = 19: from (0, 0) the way to the pocket runs along the wall to (19, 19). In single
// precision |C| + |(19, 19) - C| can come out below |(19, 19)|, and then the way through C is
// the strictly shorter one and must be kept although the start sees (19, 19) directly.
TEST_F(PlanDifferential, RoundingThatShortensTheWayThroughACornerIsKept) {
  struct Case {
    int c;  // C = (c, c)
    bool throughC;
  } cases[] = {{3, true}, {4, false}, {7, true}, {9, false}, {12, true}};
  for (const Case& k : cases) {
    ASSERT_EQ(Distance(TVec2(0, 0), TVec2(19, 19)) > Distance(TVec2(0, 0), TVec2(float(k.c), float(k.c))) +
                                                         Distance(TVec2(float(k.c), float(k.c)), TVec2(19, 19)),
              k.throughC)
        << k.c;
    Room room;
    int o = room.AddVertex(0, 0), b = room.AddVertex(60, 0), t = room.AddVertex(60, 40), q = room.AddVertex(5, 40);
    int r = room.AddVertex(5, 19), corner = room.AddVertex(19, 19), c = room.AddVertex(k.c, k.c);
    room.AddTriangle(o, b, c);
    room.AddTriangle(c, b, corner);
    room.AddTriangle(corner, b, t);
    room.AddTriangle(r, corner, t);
    room.AddTriangle(r, t, q);
    tMesh mesh;
    LoadRoom(mesh, room);
    TVec2 start(0, 0), goal(8, 30), next;
    ASSERT_TRUE(PlanWalkPath(&mesh, start, goal, false, next)) << k.c;
    std::vector<TVec2> want{goal, TVec2(19, 19)};
    if (k.throughC) want.emplace_back(float(k.c), float(k.c));
    want.push_back(start);
    EXPECT_EQ(GetPlannedPath(), want) << k.c;
    EXPECT_EQ(GetPlannedPath(), PlainPlan(mesh, start, goal).path) << k.c;
  }
}

// The planner keeps the waypoint graph in its own flat form; after a vertex file that moves the
// corners (with or without the rebuild a poly file brings) or a poly file cut short (polys kept,
// boundary gone), it must still plan on what the mesh now says.
TEST_F(PlanDifferential, PlansFollowTheMeshThroughReloads) {
  Room room = walktest::GridRoom({12});  // a pillar from (40, 40) to (60, 60)
  Room moved = room;
  for (auto& v : moved.vertices) v.x = int16_t(v.x + v.y / 10);
  std::string verts = walkwriter::VertexFile(room), polys = walkwriter::PolyFile(room);
  struct Case {
    const char* what;
    std::function<void(tMesh&)> change;
  } cases[] = {
      {"both files again, corners moved",
       [&](tMesh& m) { walktest::LoadBytes(m, walkwriter::VertexFile(moved), polys); }},
      {"vertex file alone, corners moved",
       [&](tMesh& m) {
         testsupport::MemoryFile file("walk/moved.dverts", walkwriter::VertexFile(moved));
         ASSERT_EQ(m.LoadVerts("walk/moved.dverts"), 0);
       }},
      {"poly file cut in its labels",
       [&](tMesh& m) { walktest::LoadBytes(m, verts, polys.substr(0, polys.size() - 2)); }},
  };
  // Each pair on the mesh before and after, with the pillar between.
  const TVec2 ends[][2] = {{{30, 50}, {80, 50}}, {{50, 30}, {50, 70}}, {{20, 90}, {90, 10}}, {{45, 35}, {55, 65}}};
  int searched = 0;
  for (const Case& c : cases) {
    tMesh mesh;
    LoadRoom(mesh, room);
    TVec2 next;
    for (const auto& [s, g] : ends) PlanWalkPath(&mesh, s, g, false, next);  // plans before the change
    c.change(mesh);
    for (const auto& [s, g] : ends) {
      PlainAnswer want = PlainPlan(mesh, s, g);
      EXPECT_EQ(PlanWalkPath(&mesh, s, g, false, next), want.found) << c.what;
      EXPECT_EQ(GetPlannedPath(), want.path) << c.what << " " << Where(0, s, g);
      searched += want.path.size() > 2;
    }
  }
  EXPECT_GE(searched, 4);  // ways round the pillar, not just straight lines and failures
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A corridor two polys per 20-pixel step whose rungs go up and down by `shift` every second step:
// by 15 a straight band runs its whole length and the corners along it see far down it past many
// corners they only touch; by 25 every corner sees only its own stretch.
Room Corridor(int steps, int shift) {
  Room room;
  for (int x = 0; x <= steps; ++x) {
    int y = (x / 2) % 2 * shift;
    room.AddVertex(x * 20, y);
    room.AddVertex(x * 20, y + 20);
  }
  for (int x = 0; x < steps; ++x) {
    std::string label = x == steps / 2 ? "door" : "";
    room.AddTriangle(2 * x, 2 * x + 2, 2 * x + 3, label);
    room.AddTriangle(2 * x, 2 * x + 3, 2 * x + 1, label);
  }
  return room;
}

// The waypoint graph remembers what blocked earlier sights from a corner (edges crossed, and
// stretches that left the mesh between touched corners) and tries those first. On the demo's
// grounds, on corridors where long rows of corners line up, and on rooms with holes, the links
// must be those of testing every pair plainly and plans those of the plain search.
TEST_F(PlanDifferential, RememberedBlockersKeepEveryLinkAndPath) {
  struct Case {
    std::string what;
    std::string verts, polys;
    int width, height;
  };
  std::vector<Case> cases;
  for (const char* name : {"cellar", "meadow"}) {
    std::string base = std::string(MG_SOURCE_DIR) + "/assets/quest/" + name + "/ground.";
    cases.push_back({name, ReadFile(base + "dverts"), ReadFile(base + "dmesh"), 800, 600});
  }
  for (int shift : {15, 25}) {
    Room room = Corridor(36, shift);
    cases.push_back({"corridor " + std::to_string(shift), walkwriter::VertexFile(room), walkwriter::PolyFile(room), 720,
                     20 + shift});
  }
  std::mt19937 rng(7113);
  for (int r = 0; r < 6; ++r) {
    int cols = 6 + int(rng() % 6), rows = 4 + int(rng() % 4), cell = 10 + int(rng() % 3) * 10;
    Room room = GeneratedRoom(rng, cols, rows, cell);
    cases.push_back({"room " + std::to_string(r), walkwriter::VertexFile(room), walkwriter::PolyFile(room), cols * cell,
                     rows * cell});
  }
  int searched = 0, links = 0;
  for (const Case& c : cases) {
    tMesh mesh;
    ASSERT_EQ(walktest::LoadBytes(mesh, c.verts, c.polys), std::make_pair(0, 0)) << c.what;
    ASSERT_FALSE(mesh.GetBoundaryVerts().empty()) << c.what;
    for (bool doorOpen : {true, false}) {
      mesh.SetPolyState("door", doorOpen);
      std::vector<std::pair<int32_t, TVec2>> nodes;
      for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts())
        nodes.emplace_back(waypoint.node, mesh.GetVerts()[size_t(vertex)]);
      for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t j = i + 1; j < nodes.size(); ++j) {
          bool want = EveryEdgeClear(mesh, nodes[i].second, nodes[j].second);
          const std::set<int32_t>& have =
              mesh.GetBoundaryVerts()
                  .at(mesh.GetWaypointTable().vertices[size_t(nodes[i].first - kFirstBoundaryNode)])
                  .links;
          ASSERT_EQ(have.count(nodes[j].first) == 1, want)
              << c.what << " nodes " << nodes[i].first << " and " << nodes[j].first << " door open " << doorOpen;
          links += want;
        }
      for (int k = 0; k < 25; ++k) {
        TVec2 s = SomePoint(rng, mesh, c.width, c.height), g = SomePoint(rng, mesh, c.width, c.height);
        PlainAnswer want = PlainPlan(mesh, s, g);
        TVec2 next;
        ASSERT_EQ(PlanWalkPath(&mesh, s, g, false, next), want.found) << c.what << " " << Where(0, s, g);
        ASSERT_EQ(next, want.next) << c.what << " " << Where(0, s, g);
        ASSERT_EQ(GetPlannedPath(), want.path) << c.what << " " << Where(0, s, g);
        searched += want.path.size() > 2;
      }
    }
  }
  EXPECT_GE(links, 2000);
  EXPECT_GE(searched, 100);
}

// Every pair of boundary corners linked exactly when the plain segment test finds it clear.
void ExpectLinksOfEveryPair(const tMesh& mesh, const std::string& what) {
  std::vector<std::pair<int32_t, TVec2>> nodes;
  for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts())
    nodes.emplace_back(waypoint.node, mesh.GetVerts()[size_t(vertex)]);
  int wrong = 0;
  for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts())
    for (const auto& [node, at] : nodes) {
      if (node <= waypoint.node) continue;
      bool want = EveryEdgeClear(mesh, mesh.GetVerts()[size_t(vertex)], at);
      wrong += waypoint.links.count(node) != (want ? 1u : 0u);
    }
  EXPECT_EQ(wrong, 0) << what;
}

// A room of 12 x 4 squares of 20 pixels with a pillar at squares (5..6, 1..2) and a door of two
// squares at the left end and a crate on the top square 10; `pillarShift` moves the pillar's
// corners.
Room PillarAndDoor(int pillarShift) {
  Room room;
  for (int y = 0; y <= 4; ++y)
    for (int x = 0; x <= 12; ++x) {
      bool pillar = x >= 5 && x <= 7 && y >= 1 && y <= 3;
      room.AddVertex(x * 20 + (pillar ? pillarShift : 0), y * 20 + (pillar ? pillarShift / 2 : 0));
    }
  auto at = [](int x, int y) { return y * 13 + x; };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) {
      if (x >= 5 && x <= 6 && y >= 1 && y <= 2) continue;
      std::string label = x == 1 && y >= 1 && y <= 2 ? "door" : x == 10 && y == 0 ? "crate" : "";
      room.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), label);
      room.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), label);
    }
  return room;
}

// Switching polys rebuilds the graph keeping the sights that pass away from them; what changed
// the mesh otherwise since the last graph (corners moved by a vertex file, a new poly file, a poly
// with too many neighbours) must make every sight be tested again.
TEST_F(PlanDifferential, SwitchedPolysKeepOnlySightsTheyCannotReach) {
  const Room room = PillarAndDoor(0), moved = PillarAndDoor(7);
  Room crowded = room;
  // A third poly on the edge between the top squares 9 and 10, far from the door, gives one of
  // them a fourth neighbour.
  crowded.AddTriangle(10, 23, crowded.AddVertex(215, 10));
  struct Case {
    const char* what;
    const Room* start;
    std::function<void(tMesh&)> between;
    const char* label = "door";
  } cases[] = {
      {"door shut and opened", &room, [](tMesh&) {}},
      {"corners moved by a vertex file", &room,
       [&](tMesh& m) {
         testsupport::MemoryFile file("walk/moved.dverts", walkwriter::VertexFile(moved));
         ASSERT_EQ(m.LoadVerts("walk/moved.dverts"), 0);
       }},
      {"both files again, corners moved", &room,
       [&](tMesh& m) {
         ASSERT_EQ(walktest::LoadBytes(m, walkwriter::VertexFile(moved), walkwriter::PolyFile(room)),
                   std::make_pair(0, 0));
       }},
      {"a poly with too many neighbours beside the crate", &crowded, [](tMesh&) {}, "crate"},
  };
  for (const Case& c : cases) {
    tMesh mesh;
    LoadRoom(mesh, *c.start);
    c.between(mesh);
    for (bool open : {false, true, false}) {
      mesh.SetPolyState(c.label, open);
      ExpectLinksOfEveryPair(mesh, std::string(c.what) + (open ? ", open" : ", shut"));
    }
  }
}

TEST_F(PlanDifferential, SearchFindsThePlainSearchsPathExactly) {
  std::mt19937 rng(20261213);
  int searched = 0, failed = 0, multiLeg = 0;
  for (int r = 0; r < 40; ++r) {
    int cols = 3 + int(rng() % 10), rows = 3 + int(rng() % 8), cell = 8 + int(rng() % 5) * 4;
    Room room = GeneratedRoom(rng, cols, rows, cell);
    if (room.triangles.empty()) continue;
    tMesh mesh;
    LoadRoom(mesh, room);
    mesh.SetPolyState("door", rng() % 2 == 0);
    for (int k = 0; k < 40; ++k) {
      TVec2 s = SomePoint(rng, mesh, cols * cell, rows * cell), g = SomePoint(rng, mesh, cols * cell, rows * cell);
      PlainAnswer want = PlainPlan(mesh, s, g);
      TVec2 next;
      bool found = PlanWalkPath(&mesh, s, g, false, next);
      ASSERT_EQ(found, want.found) << Where(r, s, g);
      ASSERT_EQ(next, want.next) << Where(r, s, g);
      ASSERT_EQ(GetPlannedPath(), want.path) << Where(r, s, g);
      if (want.path.size() > 2) ++searched;
      if (want.path.size() > 3) ++multiLeg;
      if (!found) ++failed;
    }
  }
  // Enough of every kind of answer to mean something.
  EXPECT_GE(searched, 200);
  EXPECT_GE(multiLeg, 60);
  EXPECT_GE(failed, 60);
}

}  // namespace plannerreferencetest
