#include "game/walk/geometry.h"
#include "game/walk/mesh.h"

#include "tests/game/support/walkfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace meshquerytest {

using walktest::GridRoom;
using walktest::LoadRoom;
using walktest::Room;
using walktest::WalkTest;

class MeshQuery : public WalkTest {};

// Polys 3 and 7 share the edge (10, 0)-(10, 10); the others lie far away, and poly 5, the only
// one holding (500, 505), is switched off.
Room SharedEdgeRoom() {
  Room room;
  int far = room.AddVertex(1000, 1000);
  int far2 = room.AddVertex(1010, 1000);
  int far3 = room.AddVertex(1000, 1010);
  int a = room.AddVertex(0, 0), b = room.AddVertex(10, 0), c = room.AddVertex(10, 10), d = room.AddVertex(20, 5);
  int e = room.AddVertex(500, 500), f = room.AddVertex(510, 500), g = room.AddVertex(500, 510);
  for (int i = 0; i < 3; ++i) room.AddTriangle(far, far2, far3);
  room.AddTriangle(a, b, c);  // 3
  room.AddTriangle(far, far2, far3);
  room.AddTriangle(e, f, g, "off");  // 5
  room.AddTriangle(far, far2, far3);
  room.AddTriangle(c, b, d);  // 7
  return room;
}

TEST_F(MeshQuery, PolyCollideFindsTheFirstEnabledPolyHoldingThePoint) {
  tMesh mesh;
  LoadRoom(mesh, SharedEdgeRoom());
  mesh.SetPolyState("off", false);
  struct Case {
    TVec2 p;
    int poly;
  } cases[] = {
      {{10, 5}, 3},      // on the shared edge
      {{10, 0}, 3},      // a vertex of both
      {{0, 0}, 3},       // a corner of 3 only
      {{20, 5}, 7},      // a corner of 7 only
      {{15, 5}, 7},      // inside 7
      {{505, 502}, -1},  // inside the disabled poly only
      {{-0.1f, 0}, -1},  // just outside
      {{1000, 1000}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mesh.PolyCollide(c.p), c.poly) << c.p.x << "," << c.p.y;
  EXPECT_EQ(mesh.PointInPoly(7, TVec2(10, 5)), 7);
  EXPECT_EQ(mesh.PointInPoly(5, TVec2(505, 502)), -1);
  EXPECT_EQ(mesh.PointInPoly(-1, TVec2(10, 5)), -1);
  EXPECT_EQ(mesh.PointInPoly(8, TVec2(10, 5)), -1);
  tMesh empty;
  EXPECT_EQ(empty.PolyCollide(TVec2(0, 0)), -1);
}

TEST_F(MeshQuery, ClosestPointsOnEdgesTieToTheLaterEdge) {
  struct Case {
    const char* what;
    TVec2 p, v0, v1, v2, want;
  } cases[] = {
      // (8, 2) is 2 from the first edge (y = 0) and 2 from the second (x = 10): the second wins.
      {"tie of edges one and two", {8, 2}, {0, 0}, {10, 0}, {10, 10}, {10, 2}},
      // (2, 2) is 2 from the first edge and from the third (x = 0): the third wins.
      {"tie with the third edge", {2, 2}, {0, 0}, {10, 0}, {0, 10}, {0, 2}},
      {"nearest on the first edge", {5, -3}, {0, 0}, {10, 0}, {10, 10}, {5, 0}},
      {"degenerate triangle", {3, 4}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    TVec2 got = ClosestPointOnTriangleEdges(c.p, c.v0, c.v1, c.v2);
    EXPECT_EQ(got, c.want) << c.what << ": " << got.x << "," << got.y;
  }
  EXPECT_EQ(ClosestPointOnSegment(TVec2(9, 9), TVec2(2, 3), TVec2(2, 3)), TVec2(2, 3));
  EXPECT_EQ(ClosestPointOnSegment(TVec2(-5, 1), TVec2(0, 0), TVec2(10, 0)), TVec2(0, 0));
  EXPECT_EQ(ClosestPointOnSegment(TVec2(15, 1), TVec2(0, 0), TVec2(10, 0)), TVec2(10, 0));
}

TEST_F(MeshQuery, NearestPointOnMeshStopsAtTheSearchLimit) {
  Room room;
  room.AddRect(0, 0, 10, 10);
  tMesh mesh;
  LoadRoom(mesh, room);
  EXPECT_EQ(mesh.NearestPointOnMesh(TVec2(3, 4)), TVec2(3, 4));
  EXPECT_EQ(mesh.NearestPointOnMesh(TVec2(20, 5)), TVec2(10, 5));
  // 3162^2 = 9998244 lies inside the limit of 10000000, 3163^2 = 10004569 outside.
  EXPECT_EQ(mesh.NearestPointOnMesh(TVec2(10 + 3162, 5)), TVec2(10, 5));
  EXPECT_EQ(mesh.NearestPointOnMesh(TVec2(10 + 3163, 5)), TVec2(0, 0));
  tMesh empty;
  EXPECT_EQ(empty.NearestPointOnMesh(TVec2(5, 5)), TVec2(0, 0));
}

TEST_F(MeshQuery, NearestReachablePointStaysInTheStartsRegion) {
  // Left region x 0..40, an island x 60..100 cut off by the empty column 40..60.
  Room room = GridRoom({2, 7, 12, 17, 22});
  tMesh mesh;
  LoadRoom(mesh, room);
  struct Case {
    const char* what;
    TVec2 target, start, want;
  } cases[] = {
      {"target on the start's region", {30, 30}, {10, 10}, {30, 30}},
      {"target on the island", {80, 50}, {10, 10}, {40, 50}},
      {"target in the gap", {50, 10}, {10, 10}, {40, 10}},
      {"start off the mesh moves on first", {90, 90}, {120, 50}, {90, 90}},
      {"start off the mesh beside the left region", {80, 50}, {-30, 50}, {40, 50}},
  };
  for (const Case& c : cases) {
    TVec2 got = mesh.NearestReachablePoint(c.target, c.start);
    EXPECT_EQ(got, c.want) << c.what << ": " << got.x << "," << got.y;
  }
  tMesh empty;
  EXPECT_EQ(empty.NearestReachablePoint(TVec2(5, 5), TVec2(5, 5)), TVec2(0, 0));
}

// A strip of polys, each adjacent to the next: the fill reaches the far end and stops at a
// switched-off poly in the middle.
TEST_F(MeshQuery, FloodFillFollowsAStripUpToADisabledPoly) {
  Room strip;
  const int polys = 300;
  for (int i = 0; i < polys + 2; ++i) strip.AddVertex(i / 2 * 10, i % 2 * 10);
  for (int i = 0; i < polys; ++i) strip.AddTriangle(i, i + 1, i + 2, i == 200 ? "gate" : "");
  tMesh chain;
  LoadRoom(chain, strip);
  std::set<int> filled;
  chain.FloodFill(0, filled);
  EXPECT_EQ(filled.size(), size_t(polys));
  chain.SetPolyState("gate", false);
  for (int from : {0, 150}) {
    filled.clear();
    chain.FloodFill(from, filled);
    EXPECT_EQ(filled.size(), 200u) << from;
  }
  filled.clear();
  chain.FloodFill(200, filled);
  EXPECT_TRUE(filled.empty());
  chain.FloodFill(-1, filled);
  EXPECT_TRUE(filled.empty());
}

TEST_F(MeshQuery, LabelsAnswerNothingWhenMissing) {
  Room room;
  room.AddVertex(0, 0, "walkto");
  room.AddVertex(10, 0);
  room.AddVertex(0, 10, "lookat");
  room.AddTriangle(0, 1, 2, "rug");
  room.AddTriangle(0, 1, 2);
  tMesh mesh;
  LoadRoom(mesh, room);
  EXPECT_TRUE(mesh.VertExists("walkto"));
  EXPECT_FALSE(mesh.VertExists("nowhere"));
  EXPECT_EQ(mesh.LookupVertByLabel("nowhere"), TVec2(0, 0));
  TVec2 at(7, 7);
  EXPECT_FALSE(mesh.LookupVertPosition("nowhere", at));
  EXPECT_EQ(at, TVec2(7, 7));
  EXPECT_TRUE(mesh.LookupVertPosition("lookat", at));
  EXPECT_EQ(at, TVec2(0, 10));
  str label("untouched");
  for (int index : {-1, 1, 2, 1000}) EXPECT_FALSE(mesh.LookupPolyLabelByIndex(index, label)) << index;
  EXPECT_TRUE(mesh.LookupPolyLabelByIndex(0, label));
  EXPECT_STREQ(label.c_str(), "rug");
}

TEST_F(MeshQuery, PlacedZoneMapsPointsInAndVerticesOut) {
  Room room;
  room.AddVertex(-10, -20, "walkto");
  room.AddVertex(10, -20);
  room.AddVertex(0, 0);
  room.AddTriangle(0, 1, 2);
  tMesh zone;
  LoadRoom(zone, room);
  zone.SetOffset(100, 50);  // minus the actor's hotspot, as the actor places its zone
  zone.SetScale(2, 0.5f);
  // Mesh point (0, -10) is scene ((0 + 100) * 2, (-10 + 50) * 0.5) = (200, 20).
  EXPECT_EQ(zone.PolyCollide(TVec2(200, 20)), 0);
  EXPECT_EQ(zone.PolyCollide(TVec2(0, -10)), -1);
  EXPECT_EQ(zone.PointInPoly(0, TVec2(200, 20)), 0);
  EXPECT_EQ(zone.LookupVertByLabel("walkto"), TVec2(180, 15));
  zone.SetScale(0, 0);  // a zero scale maps everything away and must not trap
  EXPECT_EQ(zone.PolyCollide(TVec2(200, 20)), -1);
}

}  // namespace meshquerytest

namespace meshquerytest {

// Every poly tested in order, the way PolyCollide is defined.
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

// Slivers, needles, repeated vertices and overlaps: the answer is the first poly in index order
// however the polys are bucketed, for points on, near and far from them.
TEST_F(MeshQuery, PolyCollideAnswersLikeTestingEveryPoly) {
  std::mt19937 rng(7);
  for (int r = 0; r < 20; ++r) {
    Room room;
    int n = 20 + int(rng() % 60);
    for (int i = 0; i < n; ++i) room.AddVertex(int(rng() % 200) - 50, int(rng() % 200) - 50);
    room.AddVertex(30000, 1);
    room.AddVertex(-30000, 0);
    for (int i = 0; i < 3 * n; ++i) {
      int a = int(rng() % unsigned(n + 2)), b = int(rng() % unsigned(n + 2));
      int c = (rng() % 10 == 0) ? a : int(rng() % unsigned(n + 2));
      room.AddTriangle(a, b, c, rng() % 4 ? "" : "off");
    }
    tMesh mesh;
    LoadRoom(mesh, room);
    mesh.SetPolyState("off", false);
    for (int k = 0; k < 2000; ++k) {
      TVec2 p(float(int(rng() % 4000)) / 16 - 80, float(int(rng() % 4000)) / 16 - 80);
      if (k % 3 == 0) {  // on a vertex or an edge
        const TVec2& a = mesh.GetVerts()[rng() % mesh.GetVerts().size()];
        const TVec2& b = mesh.GetVerts()[rng() % mesh.GetVerts().size()];
        float t = float(rng() % 9) / 8;
        p = TVec2(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
      }
      ASSERT_EQ(mesh.PolyCollide(p), EveryPoly(mesh, p)) << "room " << r << " at " << p.x << "," << p.y;
    }
    EXPECT_EQ(mesh.PolyCollide(TVec2(1e9f, 1e9f)), EveryPoly(mesh, TVec2(1e9f, 1e9f)));
  }
}

}  // namespace meshquerytest
