#include "game/walk/planner.h"

#include "game/walk/geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace {

// Whether P-Q passes through the box (or, by a hair, near it).
bool SegmentMeetsBox(const TVec2& p, const TVec2& q, float x0, float y0, float x1, float y1);
// Segment parameters this far inside the crossing range stay inside it however they round.
constexpr float kSureCrossLow = 0.001f;
constexpr float kSureCrossHigh = 0.999f;

std::vector<TVec2> g_plannedPath;
TVec2 g_lastPlannedTarget;

// Whether P-Q crosses boundary edge A-B (the arithmetic of SegmentsCross, done once for both
// questions); when it does not, where it touches A or B goes into `cuts`: at a vertex the
// crossing test sees only a touch, yet the segment may pass from the mesh into a hole there, so
// the pieces between touches are tested one by one.
inline bool CrossesOrTouches(const TVec2& p, const TVec2& q, const TVec2& a, const TVec2& b, std::vector<float>& cuts) {
  float dx = q.x - p.x, dy = q.y - p.y;
  float det = dx * (b.y - a.y) - dy * (b.x - a.x);
  if (std::fabs(det) >= kParallelTolerance) {
    float t = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / det;
    float u = (dx * (p.y - a.y) - dy * (p.x - a.x)) / det;
    if (t > kCrossEndMargin && t < 1 - kCrossEndMargin && u > kCrossEndMargin && u < 1 - kCrossEndMargin)
      return !(p == a || p == b || q == a || q == b);
    bool nearEnd =
        (u >= -kCrossEndMargin && u <= kCrossEndMargin) || (u >= 1 - kCrossEndMargin && u <= 1 + kCrossEndMargin);
    if (nearEnd && t > 0 && t < 1 && dx * dx + dy * dy != 0) cuts.push_back(t);
    return false;
  }
  float lengthSq = dx * dx + dy * dy;
  if (lengthSq == 0) return false;
  // Along the edge: its ends on the segment's line are touches.
  for (const TVec2& v : {a, b}) {
    float cross = dx * (v.y - p.y) - dy * (v.x - p.x);
    if (std::fabs(cross) >= kOnLineTolerance) continue;
    float t = ((v.x - p.x) * dx + (v.y - p.y) * dy) / lengthSq;
    if (t > 0 && t < 1) cuts.push_back(t);
  }
  return false;
}

}  // namespace

bool tMesh::IsSegmentClearLocal(const TVec2& p, const TVec2& q) const {
  TSegmentBlock block;
  return IsSegmentClearLocal(p, q, block);
}

bool tMesh::CrossesBoundaryEdge(const TVec2& p, const TVec2& q, int32_t edge) const {
  const auto& [a, b] = m_boundarySegments[size_t(edge)];
  if (p == a || p == b || q == a || q == b) return false;
  // The numbers SegmentsCross divides, worked out the same way. Well inside both ranges, the
  // quotients cannot round out of them, and the divisions are spared.
  float det = (q.x - p.x) * (b.y - a.y) - (q.y - p.y) * (b.x - a.x);
  float tn = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  float un = (q.x - p.x) * (p.y - a.y) - (q.y - p.y) * (p.x - a.x);
  if (det < 0) {
    det = -det;
    tn = -tn;
    un = -un;
  }
  // Outside them, or parallel, the quotients cannot round into them either.
  if (det < kParallelTolerance || tn <= 0 || tn >= det || un <= 0 || un >= det) return false;
  if (det >= 2 * kParallelTolerance && tn > kSureCrossLow * det && tn < kSureCrossHigh * det &&
      un > kSureCrossLow * det && un < kSureCrossHigh * det)
    return true;
  return SegmentsCross(p, q, a, b);
}

bool tMesh::CrossesOrTouchesEdge(const TVec2& p, const TVec2& q, int32_t edge, std::vector<float>& cuts) const {
  const auto& [a, b] = m_boundarySegments[size_t(edge)];
  return CrossesOrTouches(p, q, a, b, cuts);
}

bool tMesh::CanTestNear(const TVec2& p, const TVec2& q) const {
  return m_edgeGrid.IsBuilt() && Distance(p, q) >= kGridShortestSegment && std::fabs(p.x) < kGridTrustRange &&
         std::fabs(p.y) < kGridTrustRange && std::fabs(q.x) < kGridTrustRange && std::fabs(q.y) < kGridTrustRange;
}

void tMesh::BoundaryEdgesNear(float x0, float y0, float x1, float y1, std::vector<int32_t>& out) const {
  out.clear();
  m_edgeGrid.VisitBox(x0, y0, x1, y1, [&](int32_t e) { out.push_back(e); });
}

bool tMesh::IsSegmentClearLocal(const TVec2& p, const TVec2& q, TSegmentBlock& block) const {
  block = TSegmentBlock();
  std::vector<float>& cuts = m_cuts;
  cuts.clear();
  if (CanTestNear(p, q)) {
    float length = Distance(p, q);
    bool clear = m_edgeGrid.VisitNear(p, q, float(kGridSegmentPad) + kOnLineTolerance / length, [&](int32_t e) {
      const auto& [a, b] = m_boundarySegments[size_t(e)];
      if (!CrossesOrTouches(p, q, a, b, cuts)) return true;
      block.crossed = e;
      return false;
    });
    if (!clear) return false;
  } else {
    for (size_t e = 0; e < m_boundarySegments.size(); ++e) {
      const auto& [a, b] = m_boundarySegments[e];
      if (!CrossesOrTouches(p, q, a, b, cuts)) continue;
      block.crossed = int32_t(e);
      return false;
    }
  }
  if (cuts.empty()) {
    if (PolyCollideLocal(TVec2((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f)) >= 0) return true;
    block.offMesh = true;
    block.a = 0;
    block.b = 1;
    return false;
  }
  cuts.push_back(0);
  cuts.push_back(1);
  std::sort(cuts.begin(), cuts.end());
  for (size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i] == cuts[i - 1]) continue;
    float t = (cuts[i - 1] + cuts[i]) * 0.5f;
    if (PolyCollideLocal(TVec2(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y))) >= 0) continue;
    block.offMesh = true;
    block.a = cuts[i - 1];
    block.b = cuts[i];
    return false;
  }
  return true;
}

bool tMesh::IsSegmentClear(const TVec2& p, const TVec2& q) const { return IsSegmentClearLocal(ToMesh(p), ToMesh(q)); }

namespace {
// Room around a stretch kept as a blocker for the stretches of later segments that fall into it,
// and around that for the edges that could touch them.
constexpr float kStretchSlack = 0.25f;
constexpr float kStretchEdgeReach = 1.0f;
// A stretch that many edges come near is not worth keeping.
constexpr size_t kStretchMaxEdges = 256;
// Shorter segments can touch vertices too far from their line for the edges kept.
constexpr float kStretchShortestSegment = 1.0f;

TVec2 PointAt(const TVec2& p, const TVec2& q, float t) { return TVec2(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)); }
}  // namespace

void TSightFrom::Reset(const tMesh& mesh, const TVec2& from) {
  m_mesh = &mesh;
  m_from = from;
  m_count = 0;
  m_stretchCount = 0;
}

bool TSightFrom::Stretch::Holds(const TVec2& v) const { return v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1; }

bool TSightFrom::Stretch::Meets(const TVec2& p, const TVec2& q) const { return SegmentMeetsBox(p, q, x0, y0, x1, y1); }

namespace {
bool SegmentMeetsBox(const TVec2& p, const TVec2& q, float x0, float y0, float x1, float y1) {
  // Clip the segment's parameter range to the box's slabs.
  float t0 = 0, t1 = 1;
  const float from[2] = {p.x, p.y}, d[2] = {q.x - p.x, q.y - p.y}, lo[2] = {x0, y0}, hi[2] = {x1, y1};
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0) {
      if (from[k] < lo[k] || from[k] > hi[k]) return false;
      continue;
    }
    float ta = (lo[k] - from[k]) / d[k], tb = (hi[k] - from[k]) / d[k];
    t0 = std::max(t0, std::min(ta, tb));
    t1 = std::min(t1, std::max(ta, tb));
  }
  // A hair of slack for the rounding; the boxes given are wider than they need to be.
  return t0 <= t1 + 1e-3f;
}
}  // namespace

bool TSightFrom::StretchBlocks(const Stretch& stretch, const TVec2& to) {
  const TVec2& p = m_from;
  if (!stretch.Meets(p, to)) return false;
  std::vector<float>& cuts = m_cuts;
  cuts.clear();
  for (int32_t e : stretch.edges)
    if (m_mesh->CrossesOrTouchesEdge(p, to, e, cuts)) {
      KeepBlocker(e);
      return true;
    }
  if (cuts.empty()) {
    // Touching nothing near, the segment is one stretch, and only when it lies inside the box
    // can nothing else touch it.
    return stretch.Holds(p) && stretch.Holds(to) &&
           m_mesh->PolyCollideLocal(TVec2((p.x + to.x) * 0.5f, (p.y + to.y) * 0.5f)) < 0;
  }
  cuts.push_back(0);
  cuts.push_back(1);
  std::sort(cuts.begin(), cuts.end());
  // Between two touches inside the box no edge but the kept ones can touch the segment, so the
  // stretch there is one the full test looks at too.
  for (size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i] == cuts[i - 1]) continue;
    if (!stretch.Holds(PointAt(p, to, cuts[i - 1])) || !stretch.Holds(PointAt(p, to, cuts[i]))) continue;
    if (m_mesh->PolyCollideLocal(PointAt(p, to, (cuts[i - 1] + cuts[i]) * 0.5f)) < 0) return true;
  }
  return false;
}

void TSightFrom::KeepBlocker(int32_t edge) {
  if (m_count < kRecentBlockers) ++m_count;
  std::rotate(m_recent, m_recent + m_count - 1, m_recent + m_count);
  m_recent[0] = edge;
}

void TSightFrom::KeepStretch(const TVec2& to, float a, float b) {
  TVec2 pa = PointAt(m_from, to, a), pb = PointAt(m_from, to, b);
  Stretch stretch;
  stretch.x0 = std::min(pa.x, pb.x) - kStretchSlack;
  stretch.y0 = std::min(pa.y, pb.y) - kStretchSlack;
  stretch.x1 = std::max(pa.x, pb.x) + kStretchSlack;
  stretch.y1 = std::max(pa.y, pb.y) + kStretchSlack;
  m_mesh->BoundaryEdgesNear(stretch.x0 - kStretchEdgeReach, stretch.y0 - kStretchEdgeReach,
                            stretch.x1 + kStretchEdgeReach, stretch.y1 + kStretchEdgeReach, stretch.edges);
  // Of those whose boxes come near, only edges that pass near can touch a stretch in the box: a
  // touch lies within a ten-thousandth of the edge's length of one of its ends.
  const auto& segments = m_mesh->GetBoundarySegments();
  std::erase_if(stretch.edges, [&](int32_t e) {
    const auto& [a, b] = segments[size_t(e)];
    float reach = kStretchEdgeReach + 2 * kCrossEndMargin * Distance(a, b);
    Stretch near;
    near.x0 = stretch.x0 - reach;
    near.y0 = stretch.y0 - reach;
    near.x1 = stretch.x1 + reach;
    near.y1 = stretch.y1 + reach;
    return !near.Holds(a) && !near.Holds(b) && !near.Meets(a, b);
  });
  if (stretch.edges.size() > kStretchMaxEdges) return;
  if (m_stretchCount < kRecentStretches) ++m_stretchCount;
  std::rotate(m_stretches, m_stretches + m_stretchCount - 1, m_stretches + m_stretchCount);
  m_stretches[0] = std::move(stretch);
}

bool TSightFrom::Sees(const TVec2& to) {
  for (int i = 0; i < m_count; ++i) {
    if (!m_mesh->CrossesBoundaryEdge(m_from, to, m_recent[i])) continue;
    std::rotate(m_recent, m_recent + i, m_recent + i + 1);
    return false;
  }
  bool near = m_mesh->CanTestNear(m_from, to) && Distance(m_from, to) >= kStretchShortestSegment;
  if (near)
    for (int i = 0; i < m_stretchCount; ++i) {
      if (!StretchBlocks(m_stretches[i], to)) continue;
      std::rotate(m_stretches, m_stretches + i, m_stretches + i + 1);
      return false;
    }
  TSegmentBlock block;
  if (m_mesh->IsSegmentClearLocal(m_from, to, block)) return true;
  if (block.crossed >= 0)
    KeepBlocker(block.crossed);
  else if (near && block.offMesh) {
    KeepStretch(to, block.a, block.b);
  }
  return false;
}

bool tMesh::NearSwitched(const TVec2& p, const TVec2& q) const {
  for (const TGridBox& box : m_switched) {
    if (box.everywhere) return true;
    // Beyond the box's own padding: the touch reach of the poly's edges and the bucket padding
    // of the segment test, and as much again.
    float pad = 2 * (float(kGridSegmentPad) + 2 * kCrossEndMargin * ((box.x1 - box.x0) + (box.y1 - box.y0)));
    if (SegmentMeetsBox(p, q, box.x0 - pad, box.y0 - pad, box.x1 + pad, box.y1 + pad)) return true;
  }
  return false;
}

void tMesh::BuildWaypointGraph() {
  TWaypointTable last;
  if (m_reuseSights) last = std::move(m_waypointTable);
  m_waypointTable.Clear();
  int32_t node = kFirstBoundaryNode;
  for (auto& [vertex, waypoint] : m_boundaryVerts) {
    waypoint.node = node++;
    waypoint.links.clear();
    m_waypointTable.vertices.push_back(vertex);
  }
  const std::vector<int32_t>& order = m_waypointTable.vertices;
  // After SetPolyState, the last graph's answer stands for two corners that were on the boundary
  // then and whose segment passes away from every switched poly: it meets the same edges and its
  // pieces lie on the same polys. Rows of the last graph by vertex, for looking it up.
  bool reuse = m_reuseSights;
  std::vector<int32_t> lastRow;
  if (reuse) {
    lastRow.assign(m_Vertlist.size(), -1);
    for (size_t r = 0; r < last.vertices.size(); ++r)
      if (size_t(last.vertices[r]) < lastRow.size()) lastRow[size_t(last.vertices[r])] = int32_t(r);
  }
  // The pairs come row by row, each row ascending, so every node's links come out ascending:
  // first those from the rows before its own, then its own row.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  std::vector<uint32_t> degree(order.size() + 1, 0);
  TSightFrom sight;
  for (size_t i = 0; i < order.size(); ++i) {
    TVec2 from = Vert(uint32_t(order[i]));
    sight.Reset(*this, from);
    int32_t rowI = reuse ? lastRow[size_t(order[i])] : -1;
    // The last row's links ascend as the corners do, so one cursor walks them along with j.
    uint32_t k = rowI >= 0 ? last.linkStart[size_t(rowI)] : 0, end = rowI >= 0 ? last.linkStart[size_t(rowI) + 1] : 0;
    for (size_t j = i + 1; j < order.size(); ++j) {
      TVec2 to = Vert(uint32_t(order[j]));
      int32_t rowJ = rowI >= 0 ? lastRow[size_t(order[j])] : -1;
      bool sees;
      if (rowJ >= 0 && !NearSwitched(from, to)) {
        while (k < end && last.links[k] < rowJ + kFirstBoundaryNode) ++k;
        sees = k < end && last.links[k] == rowJ + kFirstBoundaryNode;
      } else {
        sees = sight.Sees(to);
      }
      if (!sees) continue;
      pairs.emplace_back(int32_t(i), int32_t(j));
      ++degree[i + 1];
      ++degree[j + 1];
    }
  }
  for (size_t i = 0; i < order.size(); ++i) degree[i + 1] += degree[i];
  m_waypointTable.linkStart = degree;
  m_waypointTable.links.resize(pairs.size() * 2);
  std::vector<uint32_t> fill(degree.begin(), degree.end() - 1);
  for (const auto& [i, j] : pairs) {
    m_waypointTable.links[fill[size_t(i)]++] = j + kFirstBoundaryNode;
    m_waypointTable.links[fill[size_t(j)]++] = i + kFirstBoundaryNode;
  }
  m_linkSetsStale = true;
  m_graphReusable = true;
  m_reuseSights = false;
  m_switched.clear();
}

const std::map<int32_t, tWaypoint>& tMesh::GetBoundaryVerts() const {
  if (!m_linkSetsStale) return m_boundaryVerts;
  m_linkSetsStale = false;
  size_t row = 0;
  for (auto& [vertex, waypoint] : m_boundaryVerts) {
    waypoint.links.clear();
    if (row + 1 >= m_waypointTable.linkStart.size()) continue;
    for (uint32_t k = m_waypointTable.linkStart[row]; k < m_waypointTable.linkStart[row + 1]; ++k)
      waypoint.links.insert(waypoint.links.end(), m_waypointTable.links[k]);
    ++row;
  }
  return m_boundaryVerts;
}

namespace {
// Min-heap on (f, node): the lowest key first, equal keys to the lower node.
uint64_t HeapKey(float f, int32_t node) { return uint64_t(std::bit_cast<uint32_t>(f)) << 32 | uint32_t(node); }
float KeyF(uint64_t key) { return std::bit_cast<float>(uint32_t(key >> 32)); }
int32_t KeyNode(uint64_t key) { return int32_t(uint32_t(key)); }
}  // namespace

void WalkPlanner::Setup(const tMesh& mesh, const TVec2& start, const TVec2& goal) {
  m_mesh = &mesh;
  m_fromStart.Reset(mesh, start);
  m_fromGoal.Reset(mesh, goal);
  const TWaypointTable& table = mesh.GetWaypointTable();
  const auto& verts = mesh.GetVerts();
  size_t count = table.vertices.size() + kFirstBoundaryNode;
  m_nodes.resize(count);
  m_state.assign(count, kUnseen);
  m_goalSight.assign(count, 0);
  m_startSight.assign(count, 0);
  m_startG.resize(count);
  m_startExpanded = false;

  WalkNode& s = m_nodes[kStartNode];
  s = WalkNode();
  s.number = kStartNode;
  s.vertex = kStartVertex;
  s.x = start.x;
  s.y = start.y;
  s.h = Distance(start, goal);
  s.f = s.h;

  WalkNode& e = m_nodes[kGoalNode];
  e = WalkNode();
  e.number = kGoalNode;
  e.vertex = kGoalVertex;
  e.x = goal.x;
  e.y = goal.y;

  for (size_t i = 0; i < table.vertices.size(); ++i) {
    int32_t vertex = table.vertices[i];
    TVec2 v = size_t(vertex) < verts.size() ? verts[size_t(vertex)] : TVec2();
    WalkNode& n = m_nodes[i + kFirstBoundaryNode];
    n = WalkNode();
    n.number = int32_t(i) + kFirstBoundaryNode;
    n.vertex = vertex;
    n.x = v.x;
    n.y = v.y;
    n.h = Distance(v, goal);
  }
  m_heap.clear();
  m_heap.push_back(HeapKey(s.f, kStartNode));
  m_state[kStartNode] = kOpen;
}

bool WalkPlanner::GoalSees(int32_t k) {
  if (k < kFirstBoundaryNode) return false;
  uint8_t& sight = m_goalSight[size_t(k)];
  if (sight == 0) {
    const WalkNode& n = m_nodes[size_t(k)];
    sight = m_fromGoal.Sees(TVec2(n.x, n.y)) ? 1 : 2;
  }
  return sight == 1;
}

bool WalkPlanner::StartPending(int32_t k) const {
  return m_startExpanded && k >= kFirstBoundaryNode && m_startSight[size_t(k)] == 0;
}

void WalkPlanner::ResolveStartSight(int32_t k) {
  if (!StartPending(k)) return;
  WalkNode& node = m_nodes[size_t(k)];
  bool sees = m_fromStart.Sees(TVec2(node.x, node.y));
  m_startSight[size_t(k)] = sees ? 1 : 2;
  if (!sees) return;
  // The start's link came before any other and nothing relaxed since came below it, so the
  // node stands as the start's expansion left it, whatever the other links recorded.
  m_state[size_t(k)] = kOpen;
  node.g = m_startG[size_t(k)];
  node.f = node.g + node.h;
  node.parent = kStartNode;
}

void WalkPlanner::Relax(int32_t k, int32_t c) {
  if (k < 0 || size_t(k) >= m_nodes.size()) return;
  if (m_state[size_t(k)] == kClosed) return;
  WalkNode& node = m_nodes[size_t(k)];
  const WalkNode& from = m_nodes[size_t(c)];
  float g = Distance(TVec2(node.x, node.y), TVec2(from.x, from.y)) + from.g;
  // Only a way below the start's own link (rounding can make one) needs the start's sight now.
  if (StartPending(k) && m_startG[size_t(k)] > g) ResolveStartSight(k);
  if (m_state[size_t(k)] == kOpen && !(node.g > g)) return;
  m_state[size_t(k)] = kOpen;
  node.g = g;
  node.f = g + node.h;
  node.parent = c;
  m_heap.push_back(HeapKey(node.f, k));
  std::push_heap(m_heap.begin(), m_heap.end(), std::greater<>());
}

bool WalkPlanner::Search(std::vector<TVec2>& path) {
  for (;;) {
    // Entries left behind by a later improvement or an expansion are skipped as they surface.
    int32_t c = -1;
    while (!m_heap.empty()) {
      uint64_t top = m_heap.front();
      std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<>());
      m_heap.pop_back();
      int32_t k = KeyNode(top);
      ResolveStartSight(k);
      if (m_state[size_t(k)] == kOpen && m_nodes[size_t(k)].f == KeyF(top)) {
        c = k;
        break;
      }
    }
    if (c < 0 || !(m_nodes[size_t(c)].f < kOpenKeyLimit)) return false;
    m_state[size_t(c)] = kClosed;
    if (c == kGoalNode) break;
    if (c == kStartNode) {
      // Every boundary node gets the entry it would have if the start saw it; the sight is
      // tested only for those that are reached.
      m_startExpanded = true;
      const WalkNode& start = m_nodes[kStartNode];
      for (size_t k = kFirstBoundaryNode; k < m_nodes.size(); ++k) {
        const WalkNode& node = m_nodes[k];
        float g = Distance(TVec2(node.x, node.y), TVec2(start.x, start.y)) + start.g;
        m_startG[k] = g;
        m_heap.push_back(HeapKey(g + node.h, int32_t(k)));
      }
      std::make_heap(m_heap.begin(), m_heap.end(), std::greater<>());
      continue;
    }
    const TWaypointTable& table = m_mesh->GetWaypointTable();
    size_t row = size_t(c - kFirstBoundaryNode);
    for (uint32_t i = table.linkStart[row]; i < table.linkStart[row + 1]; ++i) Relax(table.links[i], c);
    if (GoalSees(c)) Relax(kGoalNode, c);
  }
  const WalkNode* node = &m_nodes[kGoalNode];
  while (node->parent != kStartNode) {
    path.emplace_back(node->x, node->y);
    node = &m_nodes[size_t(node->parent)];
  }
  path.emplace_back(node->x, node->y);
  m_firstWaypoint = TVec2(node->x, node->y);
  return true;
}

bool PlanWalkPath(const tMesh* ground, const TVec2& position, const TVec2& target, bool ignoreGroundMesh, TVec2& next) {
  g_plannedPath.clear();
  g_lastPlannedTarget = target;
  next = target;
  if (ignoreGroundMesh || (ground && ground->IsSegmentClear(position, target))) {
    g_plannedPath.push_back(target);
    g_plannedPath.push_back(position);
    return true;
  }
  bool found = false;
  if (ground) {
    // Kept from plan to plan for its buffers.
    thread_local WalkPlanner planner;
    planner.Setup(*ground, position, target);
    found = planner.Search(g_plannedPath);
    if (found) next = planner.GetFirstWaypoint();
  }
  g_plannedPath.push_back(position);
  return found;
}

const std::vector<TVec2>& GetPlannedPath() { return g_plannedPath; }

const TVec2& GetLastPlannedTarget() { return g_lastPlannedTarget; }
