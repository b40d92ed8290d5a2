/*
 * Checks how tMesh reads its vertex and poly files and what it derives from them, building the
 * bytes with the walkwriter helpers and loading them through the WalkTest fixture's LoadRoom and
 * LoadBytes. The load tests feed bad headers, cut files and out-of-range indices, then check the
 * return codes, the logged line and how many vertices or polys stay. The derived tests check
 * adjacency slots, boundary edges, boundary waypoints and the rebuilds that SetPolyState triggers.
 * Each case builds its own mesh, and the failure tables clear the log first so each search only
 * sees that case's lines.
 */
#include "game/walk/mesh.h"

#include "tests/game/support/walkfixture.h"
#include "tools/walkwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meshtest {

using walktest::GridRoom;
using walktest::LoadBytes;
using walktest::LoadRoom;
using walktest::Room;
using walktest::WalkTest;
using walkwriter::PolyFile;
using walkwriter::PutString;
using walkwriter::PutU16;
using walkwriter::PutU32;
using walkwriter::VertexFile;

class MeshLoad : public WalkTest {};
class MeshDerived : public WalkTest {};

// A 10 by 10 square labelled floor, with 4 vertices and 2 polys; the failure tables rely on those
// counts for their capacity bounds and vertex-range cases.
Room Square() {
  Room room;
  room.AddRect(0, 0, 10, 10, "floor");
  return room;
}

// Version 1 files carry no depth, so both polys read -1; version 2 keeps the stored values 0 and
// 65535, and the second poly's label number reads as no label.
TEST_F(MeshLoad, DepthComesFromVersionTwoOnly) {
  for (uint32_t version : {1u, 2u}) {
    Room room;
    // The vertices are (0, 0), (1, 1) and (2, 4), which are not collinear.
    for (int i = 0; i < 3; ++i) room.AddVertex(i, i * i);
    room.version = version;
    room.AddTriangle(0, 1, 2, "a", 0);
    room.AddTriangle(0, 1, 2, "", 65535);
    tMesh mesh;
    LoadRoom(mesh, room);
    ASSERT_EQ(mesh.GetPolys().size(), 2u);
    EXPECT_EQ(mesh.GetPolys()[0].depth, version == 1 ? -1 : 0);
    EXPECT_EQ(mesh.GetPolys()[1].depth, version == 1 ? -1 : 65535);
    str label;
    EXPECT_TRUE(mesh.LookupPolyLabelByIndex(0, label));
    EXPECT_STREQ(label.c_str(), "a");
    EXPECT_FALSE(mesh.LookupPolyLabelByIndex(1, label));  // stored as 0xFFFF
    EXPECT_EQ(mesh.GetPolys()[1].labelIndex, -1);
  }
}

// Both vertices carry the same label; the lookup answers the second position and the label map
// holds a single entry.
TEST_F(MeshLoad, LaterDuplicateVertexLabelWins) {
  Room room;
  room.AddVertex(1, 1, "walkto");
  room.AddVertex(-7, 300, "walkto");
  tMesh mesh;
  LoadBytes(mesh, VertexFile(room), "");
  EXPECT_EQ(mesh.LookupVertByLabel("walkto"), TVec2(-7, 300));
  EXPECT_EQ(mesh.GetVertLabels().size(), 1u);
}

// std::string(tag, 4) and append(dbf, 4) copy exactly four bytes each, so the trailing nul of
// "DBF\0" is kept; version and count follow as 32-bit values.
std::string VertHeader(const char* tag, const char* dbf, uint32_t version, uint32_t count) {
  std::string out(tag, 4);
  out.append(dbf, 4);
  PutU32(out, version);
  PutU32(out, count);
  return out;
}

// Each broken vertex file is loaded with a good poly file; LoadVerts must answer 1, log the case's
// line and leave the vertex list's capacity at 4 or less, so a huge header count must not reserve
// memory up front.
TEST_F(MeshLoad, VertexFileFailuresLogTheirLineAndAnswerOne) {
  std::string good = VertexFile(Square());
  // One vertex followed by one label whose vertex index is 1, equal to the vertex count and so out
  // of range.
  std::string badLabel = VertHeader("VERT", "DBF\0", 1, 1);
  PutU32(badLabel, 0);  // vertex (0, 0)
  // The label count; the value after it is the label's vertex index.
  PutU32(badLabel, 1);
  PutU32(badLabel, 1);  // index 1 of 1 vertex
  PutString(badLabel, "x");
  // A header claiming 2^32 - 1 vertices with only 4 bytes behind it: the read must run out of
  // data, and the capacity check below rules out reserving for the count.
  std::string hugeCount = VertHeader("VERT", "DBF\0", 1, 0xFFFFFFFFu);
  PutU32(hugeCount, 0);
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"wrong tag", "VERX" + good.substr(4), "File [walk/room.dverts] was corrupt"},
      {"wrong DBF word", good.substr(0, 7) + "!" + good.substr(8), "File [walk/room.dverts] was corrupt"},
      {"version 2", VertHeader("VERT", "DBF\0", 2, 0), "File [walk/room.dverts] was corrupt"},
      {"header cut", good.substr(0, 10), "File [walk/room.dverts] was corrupt"},
      {"vertices cut", good.substr(0, 20), "Ran out of data in walk/room.dverts"},
      {"label count missing", good.substr(0, 32), "Ran out of data in walk/room.dverts"},
      {"label index at the count", badLabel, "Bad label index 1"},
      {"count 2^32 - 1 in 20 bytes", hugeCount, "Ran out of data in walk/room.dverts"},
  };
  for (const Case& c : cases) {
    ClearLog();
    tMesh mesh;
    // Only the vertex result is checked here, since the poly file is well formed.
    auto [verts, polys] = LoadBytes(mesh, c.bytes, PolyFile(Square()));
    EXPECT_EQ(verts, 1) << c.what;
    EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
    EXPECT_LE(mesh.GetVerts().capacity(), 4u) << c.what;
  }
  ClearLog();
  tMesh mesh;
  mesh.SetName("kept");
  // A path with nothing behind it also answers 1 and logs the open failure.
  EXPECT_EQ(mesh.LoadVerts("walk/none.dverts"), 1);
  EXPECT_NE(Log().find("Failed to open (walk/none.dverts)"), std::string::npos);
}

// The poly-file header: seven tag and word characters plus a nul make 8 bytes, then version and
// count as 32-bit values.
std::string MeshHeader(uint32_t version, uint32_t count) {
  std::string out = "MESHDBF";
  out += '\0';
  PutU32(out, version);
  PutU32(out, count);
  return out;
}

// One 8-byte poly record of four 16-bit values: three vertex indices and a label number; a label
// of -1 passes through int16_t so it is written as 0xFFFF.
void PutPoly(std::string& out, int a, int b, int c, int label) {
  PutU16(out, uint32_t(a));
  PutU16(out, uint32_t(b));
  PutU16(out, uint32_t(c));
  PutU16(out, uint16_t(int16_t(label)));
}

// Broken poly files after a good vertex file: LoadMesh answers 1, the polys read before the
// failure stay, and no adjacency or boundary is built for them.
TEST_F(MeshLoad, PolyFileFailuresLogTheirLineAndKeepWhatWasRead) {
  std::string good = PolyFile(Square());  // version 2, 2 polys, label "floor"
  // One poly, then one label whose poly number is 1, equal to the poly count.
  std::string badLabel = MeshHeader(1, 1);
  PutPoly(badLabel, 0, 1, 2, 0);
  PutU32(badLabel, 1);
  PutU32(badLabel, 1);  // not below the poly count
  PutString(badLabel, "x");
  // Two polys, the second naming vertex 4 of the square's four vertices; only the first is kept.
  std::string badVertex = MeshHeader(1, 2);
  PutPoly(badVertex, 0, 1, 2, -1);
  PutPoly(badVertex, 0, 1, 4, -1);  // the square has vertices 0 to 3
  PutU32(badVertex, 0);
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;
    // Polys read before the failure; cutting at 30 bytes leaves the 16-byte header, the first
    // 8-byte poly and 6 bytes of the second, so 1 stays.
    size_t polysKept;
  } cases[] = {
      {"wrong tag", "MESX" + good.substr(4), "File [walk/room.dmesh] was corrupt", 0},
      {"version 3", MeshHeader(3, 0), "File [walk/room.dmesh] was corrupt", 0},
      {"version 0", MeshHeader(0, 0), "File [walk/room.dmesh] was corrupt", 0},
      {"second poly cut", good.substr(0, 30), "Ran out of data in walk/room.dmesh", 1},
      {"label list cut", good.substr(0, good.size() - 2), "Ran out of data in walk/room.dmesh", 2},
      {"label number at the poly count", badLabel, "Bad label index 1", 1},
      {"vertex index past the vertices", badVertex, "ASSERT: IsBelow(vi, (uint)m_Vertlist.size())", 1},
      {"count 2^32 - 1", MeshHeader(2, 0xFFFFFFFFu) + "1234", "Ran out of data in walk/room.dmesh", 0},
  };
  for (const Case& c : cases) {
    ClearLog();
    tMesh mesh;
    auto [verts, polys] = LoadBytes(mesh, VertexFile(Square()), c.bytes);
    EXPECT_EQ(verts, 0) << c.what;
    EXPECT_EQ(polys, 1) << c.what;
    EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
    ASSERT_EQ(mesh.GetPolys().size(), c.polysKept) << c.what;
    EXPECT_LE(mesh.GetPolys().capacity(), 2u) << c.what;
    // Kept polys get neither adjacency nor boundary, and nothing reads past the vertices.
    for (const tPoly& poly : mesh.GetPolys()) EXPECT_EQ(poly.adjacent[0], -1) << c.what;
    EXPECT_TRUE(mesh.GetBoundaryEdges().empty()) << c.what;
    // With a poly kept, (1, 1) lies in poly 0 of the square; with none, nothing is hit.
    EXPECT_EQ(mesh.PolyCollide(TVec2(1, 1)), c.polysKept ? 0 : -1) << c.what;
  }
}

// Poly 1's label number 5 is past the single label, yet the load still answers 0 and the poly
// simply has no label.
TEST_F(MeshLoad, LabelIndexPastTheLabelsReadsAsNoLabel) {
  std::string polys = MeshHeader(1, 2);
  PutPoly(polys, 0, 1, 2, 0);
  PutPoly(polys, 0, 2, 3, 5);
  // One label, for poly 0, named door.
  PutU32(polys, 1);
  PutU32(polys, 0);
  PutString(polys, "door");
  tMesh mesh;
  auto [v, p] = LoadBytes(mesh, VertexFile(Square()), polys);
  ASSERT_EQ(p, 0);
  str label;
  EXPECT_TRUE(mesh.LookupPolyLabelByIndex(0, label));
  EXPECT_FALSE(mesh.LookupPolyLabelByIndex(1, label));
  // So the empty label reaches it like any unlabelled poly.
  mesh.SetPolyState("", false);
  EXPECT_TRUE(mesh.GetPolys()[0].enabled);
  EXPECT_FALSE(mesh.GetPolys()[1].enabled);
}

// Reloading vertices under existing polys: the square's polys name vertex 3, past the three new
// vertices, so polys and boundary are dropped while LoadVerts still answers 0 and logs the assert
// line.
TEST_F(MeshLoad, ShorterVertexFileLaterDropsThePolys) {
  tMesh mesh;
  LoadRoom(mesh, Square());
  Room fewer;
  fewer.AddVertex(0, 0);
  fewer.AddVertex(1, 0);
  fewer.AddVertex(1, 1);
  ClearLog();
  testsupport::MemoryFile v("walk/fewer.dverts", VertexFile(fewer));
  EXPECT_EQ(mesh.LoadVerts("walk/fewer.dverts"), 0);
  EXPECT_TRUE(mesh.GetPolys().empty());
  EXPECT_TRUE(mesh.GetBoundaryVerts().empty());
  EXPECT_NE(Log().find("ASSERT: IsBelow(vi, (uint)m_Vertlist.size())"), std::string::npos);
  EXPECT_EQ(mesh.PolyCollide(TVec2(0.5f, 0.2f)), -1);
}

// The polys stay over a vertex file that moves their corners: every test sees the new corners.
TEST_F(MeshLoad, LaterVertexFileMovesThePolysCorners) {
  tMesh mesh;
  LoadRoom(mesh, Square());
  Room moved;
  // The square's four corners shifted by 100 on both axes.
  for (auto [x, y] : {std::pair{100, 100}, {110, 100}, {110, 110}, {100, 110}}) moved.AddVertex(x, y);
  testsupport::MemoryFile v("walk/moved.dverts", VertexFile(moved));
  ASSERT_EQ(mesh.LoadVerts("walk/moved.dverts"), 0);
  ASSERT_EQ(mesh.GetPolys().size(), 2u);
  // (5, 5) is now off the mesh and (105, 103) in poly 0; a segment ending at x 115 leaves the
  // square at x 110.
  EXPECT_EQ(mesh.PolyCollide(TVec2(5, 5)), -1);
  EXPECT_EQ(mesh.PolyCollide(TVec2(105, 103)), 0);
  EXPECT_TRUE(mesh.IsSegmentClear(TVec2(101, 101), TVec2(109, 109)));
  EXPECT_FALSE(mesh.IsSegmentClear(TVec2(105, 105), TVec2(115, 105)));
}

TEST_F(MeshDerived, AdjacencyNeedsASharedEdgeBetweenEnabledPolys) {
  // Poly 0 in the middle; 1, 2 and 3 on its edges, 4 a second poly on its first edge, 5 touching
  // a corner only, 6 on an edge but switched off.
  Room room;
  // Vertex indices 0 to 8 in this order; poly 6 uses vertex 8 only to make a triangle on edge 1-2.
  for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {5, 10}, {5, -10}, {15, 10}, {-5, 10}, {5, -20}, {-5, -5}, {20, 20}})
    room.AddVertex(x, y);
  room.AddTriangle(0, 1, 2);
  room.AddTriangle(1, 0, 3);
  room.AddTriangle(1, 2, 4);
  room.AddTriangle(2, 0, 5);
  room.AddTriangle(0, 1, 6);
  room.AddTriangle(0, 7, 8);
  room.AddTriangle(1, 2, 8, "off");
  tMesh mesh;
  LoadRoom(mesh, room);
  // Poly 0 has four edge neighbours, 1, 2, 3 and 4, for three slots, so the load logs the
  // overflow.
  EXPECT_NE(Log().find("Too many adjacent polygons"), std::string::npos);
  auto slots = [&](int i) {
    const tPoly& p = mesh.GetPolys()[size_t(i)];
    return std::vector<int>{p.adjacent[0], p.adjacent[1], p.adjacent[2]};
  };
  EXPECT_EQ(slots(0), (std::vector<int>{1, 2, 3}));  // 4 dropped as a fourth neighbour
  // Poly 4 lies on edge 0-1 like polys 0 and 1, so it links to both and its third slot stays -1.
  EXPECT_EQ(slots(4), (std::vector<int>{0, 1, -1}));
  // Poly 5 shares only vertex 0 with poly 0, which is not enough for a link.
  EXPECT_EQ(slots(5), (std::vector<int>{-1, -1, -1}));
  mesh.SetPolyState("off", false);
  // Once switched off, poly 6 has no neighbours, and poly 2, which shared edge 1-2 with it, keeps
  // only poly 0.
  EXPECT_EQ(slots(6), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(slots(2), (std::vector<int>{0, -1, -1}));
}

// The shared diagonal 0-2 is not a boundary; poly 0's two outer edges are listed before poly 1's,
// each with the smaller vertex index first.
TEST_F(MeshDerived, BoundaryEdgesComeInPolyOrderSmallerIndexFirst) {
  Room room;
  for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}, {0, 10}}) room.AddVertex(x, y);
  room.AddTriangle(2, 1, 0);
  room.AddTriangle(3, 2, 0);
  tMesh mesh;
  LoadRoom(mesh, room);
  std::vector<std::pair<int32_t, int32_t>> want{{1, 2}, {0, 1}, {0, 3}, {2, 3}};
  EXPECT_EQ(mesh.GetBoundaryEdges(), want);
  // Waypoint nodes are numbered from kFirstBoundaryNode, one per boundary vertex, in the order the
  // boundary map iterates.
  int node = kFirstBoundaryNode;
  for (const auto& [vertex, waypoint] : mesh.GetBoundaryVerts()) {
    EXPECT_EQ(waypoint.vertex, vertex);
    EXPECT_EQ(waypoint.node, node++);
  }
  // Every corner of a convex square sees every other one, the diagonal included.
  EXPECT_EQ(mesh.GetBoundaryVerts().at(0).links, (std::set<int32_t>{3, 4, 5}));
  // Poly 1 is (10, 10), (0, 10), (0, 0): its centroid x is (10 + 0 + 0) / 3.
  EXPECT_EQ(mesh.GetPolys()[1].centroid.x, 10.0f / 3);
}

// A SetPolyState call that changes at least one poly rebuilds once; a call that changes nothing
// leaves the count alone. GridRoom gives 50 polys here, poly 0 labelled crate, so the empty label
// covers the other 49.
TEST_F(MeshDerived, SetPolyStateRebuildsOnlyOnAChange) {
  Room room = GridRoom();
  room.triangles[0].label = "crate";
  tMesh mesh;
  LoadRoom(mesh, room);
  uint32_t rebuilds = mesh.GetRebuildCount();
  struct Step {
    const char* label;
    bool enabled;
    int changedPolys;
  } steps[] = {
      {"crate", true, 0},  // already so
      {"nothing", false, 0}, {"crate", false, 1},
      {"crate", false, 0},   {"", false, 49},  // the empty label is every unlabelled poly
      {"", true, 49},
  };
  for (const Step& s : steps) {
    mesh.SetPolyState(s.label, s.enabled);
    uint32_t now = mesh.GetRebuildCount();
    EXPECT_EQ(now - rebuilds, s.changedPolys ? 1u : 0u) << s.label << s.enabled;
    rebuilds = now;
  }
  EXPECT_FALSE(mesh.GetPolys()[0].enabled);
  EXPECT_TRUE(mesh.GetPolys()[1].enabled);
}

// Closing the door adds boundary edges and blocks the way across; reopening must give back the
// same adjacency, boundary edges, waypoint nodes and links as the first build.
TEST_F(MeshDerived, DoorwayClosedAndOpenedGivesTheSameMeshBack) {
  // Two rooms joined through the middle square of a wall column.
  Room room = GridRoom({2, 22});
  for (auto& t : room.triangles) {
    // cx and cy are three times the centroid, so 120 to 180 picks triangles whose centroid lies
    // between 40 and 60 on both axes.
    int cx = room.vertices[t.a].x + room.vertices[t.b].x + room.vertices[t.c].x;
    int cy = room.vertices[t.a].y + room.vertices[t.b].y + room.vertices[t.c].y;
    if (cx > 120 && cx < 180 && cy > 120 && cy < 180) t.label = "door";
  }
  tMesh mesh;
  LoadRoom(mesh, room);
  std::vector<tPoly> polys = mesh.GetPolys();
  auto edges = mesh.GetBoundaryEdges();
  auto verts = mesh.GetBoundaryVerts();
  EXPECT_TRUE(mesh.IsSegmentClear(TVec2(10, 50), TVec2(90, 50)));

  mesh.SetPolyState("door", false);
  EXPECT_GT(mesh.GetBoundaryEdges().size(), edges.size());
  EXPECT_FALSE(mesh.IsSegmentClear(TVec2(10, 50), TVec2(90, 50)));

  mesh.SetPolyState("door", true);
  EXPECT_EQ(mesh.GetBoundaryEdges(), edges);
  ASSERT_EQ(mesh.GetPolys().size(), polys.size());
  for (size_t i = 0; i < polys.size(); ++i)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(mesh.GetPolys()[i].adjacent[s], polys[i].adjacent[s]) << i;
  ASSERT_EQ(mesh.GetBoundaryVerts().size(), verts.size());
  for (const auto& [vertex, waypoint] : verts) {
    EXPECT_EQ(mesh.GetBoundaryVerts().at(vertex).node, waypoint.node);
    EXPECT_EQ(mesh.GetBoundaryVerts().at(vertex).links, waypoint.links);
  }
}

// Clear also resets the name, and PolyCollide then finds nothing.
TEST_F(MeshDerived, ClearEmptiesEverything) {
  tMesh mesh;
  LoadRoom(mesh, Square());
  mesh.SetName("ground");
  mesh.Clear();
  EXPECT_TRUE(mesh.GetVerts().empty());
  EXPECT_TRUE(mesh.GetPolys().empty());
  EXPECT_TRUE(mesh.GetPolyLabels().empty());
  EXPECT_TRUE(mesh.GetVertLabels().empty());
  EXPECT_TRUE(mesh.GetBoundaryVerts().empty());
  EXPECT_STREQ(mesh.GetName().c_str(), "");
  EXPECT_EQ(mesh.PolyCollide(TVec2(1, 1)), -1);
}

}  // namespace meshtest
