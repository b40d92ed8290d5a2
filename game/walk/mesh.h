// The walk mesh: triangles ("polys") over 2-D vertices in room-picture pixels, with labels on
// vertices and polys. One class serves as the ground of a room (walking, path planning) and as
// a click zone (hit tests and the "walkto" vertex). Polys are switched on and off by label;
// every change rebuilds adjacency, boundary and the waypoint graph from scratch.
//
// The script class "tMesh" exposes SetPolyState, PolyCollide, LookupPolyLabelByIndex,
// LookupVertByLabel and VertExists; the member functions of those names are what its methods
// wrap.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/binding/binding.h"
#include "game/walk/meshgrid.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

struct lua_State;

// Tags and versions of the two files.
constexpr uint32_t kVertFileTag = 0x56455254;  // "VERT"
constexpr uint32_t kMeshFileTag = 0x4D455348;  // "MESH"
constexpr uint32_t kDbfWord = 0x44424600;      // "DBF" and a zero byte
constexpr uint32_t kVertFileVersion = 1;
constexpr uint32_t kMeshFileVersionNoDepth = 1;
constexpr uint32_t kMeshFileVersionDepth = 2;
constexpr int32_t kNoDepth = -1;
constexpr int kMaxAdjacentPolys = 3;
// Node numbers of a plan's start and goal; boundary vertices count on from kFirstBoundaryNode.
constexpr int32_t kStartNode = 0;
constexpr int32_t kGoalNode = 1;
constexpr int32_t kFirstBoundaryNode = 2;

struct tPoly {
  uint32_t vertices[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  int32_t adjacent[3] = {-1, -1, -1};
  int32_t labelIndex = -1;
  int32_t depth = 0;
  TVec2 centroid;
  uint8_t enabled = 1;
};

struct tWaypoint {
  int32_t node = 0;
  int32_t vertex = 0;
  std::set<int32_t> links;
};

// The waypoint graph in node order (node kFirstBoundaryNode + i is entry i), flat for the
// planner: each node's vertex and its links, ascending, as links[linkStart[i], linkStart[i + 1]).
struct TWaypointTable {
  std::vector<int32_t> vertices;
  std::vector<uint32_t> linkStart;
  std::vector<int32_t> links;
  void Clear() {
    vertices.clear();
    linkStart.clear();
    links.clear();
  }
};

// What keeps a segment from being clear: a boundary edge it crosses, or else the stretch between
// two of the places where it touches boundary vertices (segment parameters a < b; 0 and 1 are
// its ends) whose middle lies on no enabled poly.
struct TSegmentBlock {
  int32_t crossed = -1;
  bool offMesh = false;
  float a = 0, b = 0;
};

class tMesh : public baseObj {
 public:
  static const ScriptClassDesc& StaticClassDesc();
  tMesh();

  // 0 on success, 1 on failure (logged). What was read before a failure stays.
  int LoadVerts(const str& name);
  int LoadMesh(const str& name);
  void SetPolyState(const str& label, bool enabled);
  void Clear();
  void SetOffset(float x, float y) { m_offset = TVec2(x, y); }
  void SetScale(float x, float y) { m_scale = TVec2(x, y); }

  void BuildAdjacency();
  void ComputeCentroids();
  void RebuildBoundary();
  void BuildWaypointGraph();

  // Scene coordinates, through the placement.
  int PolyCollide(const TVec2& p) const;
  int PointInPoly(int poly, const TVec2& p) const;
  bool IsSegmentClear(const TVec2& p, const TVec2& q) const;
  bool LookupVertPosition(const str& label, TVec2& out) const;
  TVec2 LookupVertByLabel(const str& label) const;
  bool VertExists(const str& label) const;
  // False stands for nil: the index is out of range or the poly has no label.
  bool LookupPolyLabelByIndex(int index, str& out) const;
  // The same for scripts: null (nil) or the label's characters, valid until the labels change.
  const char* LookupPolyLabelByIndex(int index) const;
  void DrawDebug(float x, float y) const;

  // Mesh coordinates: used on the ground, whose placement is the identity.
  TVec2 ClosestPointInPoly(int poly, const TVec2& p) const;
  TVec2 NearestPointOnMesh(const TVec2& p) const;
  void FloodFill(int poly, std::set<int>& set) const;
  TVec2 NearestReachablePoint(const TVec2& target, const TVec2& start) const;
  // PolyCollide and IsSegmentClear without the placement.
  int PolyCollideLocal(const TVec2& p) const;
  bool IsSegmentClearLocal(const TVec2& p, const TVec2& q) const;
  // The same, telling in `block` what was found in the way of a segment that is not clear.
  bool IsSegmentClearLocal(const TVec2& p, const TVec2& q, TSegmentBlock& block) const;
  // Whether P-Q crosses boundary edge `edge`: the segment is then not clear.
  bool CrossesBoundaryEdge(const TVec2& p, const TVec2& q, int32_t edge) const;
  // Whether P-Q crosses boundary edge `edge`; when it does not, the segment parameters where it
  // touches the edge's ends go into `cuts`.
  bool CrossesOrTouchesEdge(const TVec2& p, const TVec2& q, int32_t edge, std::vector<float>& cuts) const;
  // The boundary edges that can touch or cross a segment inside the box, ascending.
  void BoundaryEdgesNear(float x0, float y0, float x1, float y1, std::vector<int32_t>& out) const;
  // Whether the segment test may look at only the boundary edges near a stretch of P-Q.
  bool CanTestNear(const TVec2& p, const TVec2& q) const;

  const str& GetName() const { return m_name; }
  void SetName(const str& name) { m_name = name; }
  const std::vector<TVec2>& GetVerts() const { return m_Vertlist; }
  const std::vector<tPoly>& GetPolys() const { return m_polys; }
  const std::vector<str>& GetPolyLabels() const { return m_polyLabels; }
  const std::map<str, int32_t>& GetVertLabels() const { return m_vertLabels; }
  const std::vector<std::pair<int32_t, int32_t>>& GetBoundaryEdges() const { return m_boundaryEdges; }
  // Their end points, in the same order.
  const std::vector<std::pair<TVec2, TVec2>>& GetBoundarySegments() const { return m_boundarySegments; }
  // The link sets are filled from the waypoint table when first asked for after a rebuild.
  const std::map<int32_t, tWaypoint>& GetBoundaryVerts() const;
  const TWaypointTable& GetWaypointTable() const { return m_waypointTable; }
  // Counts RebuildBoundary runs, so callers can tell a change that rebuilt from one that did not.
  uint32_t GetRebuildCount() const { return m_rebuildCount; }

 private:
  int ReadVerts(const str& name);
  int ReadPolys(const str& name);
  // A vertex file that no longer covers the polys' indices takes the polys with it.
  void DropPolysPastVertices();
  TVec2 ToMesh(const TVec2& p) const;
  TVec2 ToScene(const TVec2& v) const;
  TVec2 Vert(uint32_t index) const { return index < m_Vertlist.size() ? m_Vertlist[index] : TVec2(); }
  bool PolyHolds(const tPoly& poly, const TVec2& p) const;
  int PolyCollideAll(const TVec2& p) const;
  // Buckets for PolyCollide and the segment test, remade whenever polys, flags or vertices change.
  void BuildGrids();
  // A box no point a poly holds lies outside, padded for the on-line tolerance; "everywhere" when
  // no box can be given.
  TGridBox PolyBox(const tPoly& poly) const;
  // Whether P-Q passes near a poly SetPolyState switched.
  bool NearSwitched(const TVec2& p, const TVec2& q) const;

  str m_name;
  TVec2 m_offset{0, 0};
  TVec2 m_scale{1, 1};
  std::vector<TVec2> m_Vertlist;
  std::map<str, int32_t> m_vertLabels;
  std::vector<tPoly> m_polys;
  std::vector<str> m_polyLabels;
  std::vector<std::pair<int32_t, int32_t>> m_boundaryEdges;
  mutable std::map<int32_t, tWaypoint> m_boundaryVerts;
  mutable bool m_linkSetsStale = false;
  TWaypointTable m_waypointTable;
  // The boundary edges' end points, in list order, for the segment test.
  std::vector<std::pair<TVec2, TVec2>> m_boundarySegments;
  uint32_t m_rebuildCount = 0;
  // The waypoint graph was built on the present vertices; SetPolyState lets the next build keep
  // the sights that pass away from the polys it switched (their boxes in m_switched).
  bool m_graphReusable = false;
  bool m_reuseSights = false;
  bool m_droppedNeighbours = false;
  std::vector<TGridBox> m_switched;
  TMeshGrid m_polyGrid;
  TMeshGrid m_edgeGrid;
  mutable std::vector<float> m_cuts;
};

// Pushes a new table {x = x, y = y}.
void PushPointTable(lua_State* L, float x, float y);
