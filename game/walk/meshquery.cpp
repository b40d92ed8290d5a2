// The questions actors, clicks and the planner ask of a mesh. Nothing here fails or logs:
// "not found" is -1 for a poly, (0, 0) for a point, false otherwise.
#include "game/walk/geometry.h"
#include "game/walk/mesh.h"
#include "script/lua.h"

#include <cmath>
#include <vector>

bool tMesh::PolyHolds(const tPoly& poly, const TVec2& p) const {
  return PointInTriangleTest(p, Vert(poly.vertices[0]), Vert(poly.vertices[1]), Vert(poly.vertices[2]));
}

// The reference answer is the lowest-indexed enabled poly that holds p. Both grid paths below keep
// to the same order, so they return the same index.
int tMesh::PolyCollideAll(const TVec2& p) const {
  for (size_t i = 0; i < m_polys.size(); ++i)
    if (m_polys[i].enabled && PolyHolds(m_polys[i], p)) return int(i);
  return -1;
}

int tMesh::PolyCollideLocal(const TVec2& p) const {
  // Until BuildGrids has run, every poly is tested.
  if (!m_polyGrid.IsBuilt()) return PolyCollideAll(p);
  const TGridEntry *cell, *cellEnd;
  // Outside the grid, CellAt leaves both cell pointers null. So within kGridTrustRange only the
  // everywhere list is searched below, while farther out every poly is tested.
  if (!m_polyGrid.CellAt(p, cell, cellEnd) && !(std::fabs(p.x) < kGridTrustRange && std::fabs(p.y) < kGridTrustRange))
    return PolyCollideAll(p);
  const std::vector<int32_t>& everywhere = m_polyGrid.Everywhere();
  // Cell entries are ascending, so the first hit is the lowest index, as in PolyCollideAll.
  if (everywhere.empty()) {
    // A poly holds no point outside its padded box.
    for (; cell != cellEnd; ++cell) {
      if (p.x < cell->x0 || p.x > cell->x1 || p.y < cell->y0 || p.y > cell->y1) continue;
      if (m_polys[size_t(cell->item)].enabled && PolyHolds(m_polys[size_t(cell->item)], p)) return cell->item;
    }
    return -1;
  }
  // The cell's items and the everywhere list, merged in index order.
  auto other = everywhere.begin();
  // Merges two ascending lists so the lowest holding index still wins. For example, cell items 2
  // and 7 with everywhere item 5 are tested as 2, 5, 7.
  for (;;) {
    int32_t i;
    if (cell != cellEnd && (other == everywhere.end() || cell->item < *other)) {
      i = (cell++)->item;
    } else if (other != everywhere.end()) {
      i = *other++;
    } else {
      return -1;
    }
    if (m_polys[size_t(i)].enabled && PolyHolds(m_polys[size_t(i)], p)) return int(i);
  }
}

int tMesh::PolyCollide(const TVec2& p) const { return PolyCollideLocal(ToMesh(p)); }

// Takes p in scene coordinates. Gives -1 for an index out of range, a disabled poly or a point
// outside the poly.
int tMesh::PointInPoly(int poly, const TVec2& p) const {
  if (poly < 0 || size_t(poly) >= m_polys.size()) return -1;
  const tPoly& tri = m_polys[size_t(poly)];
  return tri.enabled && PolyHolds(tri, ToMesh(p)) ? poly : -1;
}

// An index out of range returns p unchanged. A point the poly holds is its own answer. Otherwise,
// including any point on a disabled poly, the answer is the nearest point on the triangle's edges.
TVec2 tMesh::ClosestPointInPoly(int poly, const TVec2& p) const {
  if (poly < 0 || size_t(poly) >= m_polys.size()) return p;
  if (PointInPoly(poly, p) == poly) return p;
  const tPoly& tri = m_polys[size_t(poly)];
  return ClosestPointOnTriangleEdges(p, Vert(tri.vertices[0]), Vert(tri.vertices[1]), Vert(tri.vertices[2]));
}

// Only points strictly nearer than kNearestSearchLimitSq count, and ties keep the lower index.
// With no enabled poly in that reach the answer is (0, 0).
TVec2 tMesh::NearestPointOnMesh(const TVec2& p) const {
  float best = kNearestSearchLimitSq;
  TVec2 answer;
  for (size_t i = 0; i < m_polys.size(); ++i) {
    if (!m_polys[i].enabled) continue;
    TVec2 x = ClosestPointInPoly(int(i), p);
    float d = DistanceSq(x, p);
    if (d < best) {
      best = d;
      answer = x;
    }
  }
  return answer;
}

// Collects the enabled polys joined to `poly` through adjacent slots. Slots of -1, indices out of
// range, disabled polys and polys already in the set end a branch. A start of -1 leaves the set
// unchanged.
void tMesh::FloodFill(int poly, std::set<int>& set) const {
  // An explicit stack, so a long chain of polys cannot exhaust the call stack. Slots are pushed
  // last first, which visits them in slot order, depth first.
  std::vector<int> pending{poly};
  while (!pending.empty()) {
    int i = pending.back();
    pending.pop_back();
    if (i < 0 || size_t(i) >= m_polys.size() || set.count(i)) continue;
    const tPoly& tri = m_polys[size_t(i)];
    if (!tri.enabled) continue;
    set.insert(i);
    for (int slot = kMaxAdjacentPolys - 1; slot >= 0; --slot) pending.push_back(tri.adjacent[slot]);
  }
}

TVec2 tMesh::NearestReachablePoint(const TVec2& target, const TVec2& start) const {
  int s = PolyCollide(start);
  // If even the nearest mesh point lands in no poly, s stays -1. Then nothing is reachable and the
  // answer is (0, 0).
  if (s == -1) s = PolyCollide(NearestPointOnMesh(start));
  std::set<int> reachable;
  FloodFill(s, reachable);
  float best = kNearestSearchLimitSq;
  TVec2 answer;
  // The set iterates in ascending index order, so the lowest index wins a tie.
  for (int poly : reachable) {
    TVec2 x = ClosestPointInPoly(poly, target);
    float d = DistanceSq(x, target);
    if (d < best) {
      best = d;
      answer = x;
    }
  }
  return answer;
}

bool tMesh::LookupVertPosition(const str& label, TVec2& out) const {
  auto it = m_vertLabels.find(label);
  if (it == m_vertLabels.end()) return false;
  out = ToScene(Vert(uint32_t(it->second)));
  return true;
}

// A missing label gives (0, 0), the same as a vertex placed there. VertExists tells the two apart.
TVec2 tMesh::LookupVertByLabel(const str& label) const {
  TVec2 position;
  LookupVertPosition(label, position);
  return position;
}

bool tMesh::VertExists(const str& label) const { return m_vertLabels.count(label) != 0; }

bool tMesh::LookupPolyLabelByIndex(int index, str& out) const {
  if (index < 0 || size_t(index) >= m_polys.size()) return false;
  int32_t label = m_polys[size_t(index)].labelIndex;
  // A label index past the label list reads as no label.
  if (label < 0 || size_t(label) >= m_polyLabels.size()) return false;
  out = m_polyLabels[size_t(label)];
  return true;
}

const char* tMesh::LookupPolyLabelByIndex(int index) const {
  str label;
  if (!LookupPolyLabelByIndex(index, label)) return nullptr;
  // Points into m_polyLabels rather than into the local copy, so the pointer outlives this call.
  return m_polyLabels[size_t(m_polys[size_t(index)].labelIndex)].c_str();
}

// Leaves the table on top of the stack. Each lua_settable pops its key and value, so -3 keeps
// naming the table.
void PushPointTable(lua_State* L, float x, float y) {
  lua_newtable(L);
  lua_pushstring(L, "x");
  lua_pushnumber(L, x);
  lua_settable(L, -3);
  lua_pushstring(L, "y");
  lua_pushnumber(L, y);
  lua_settable(L, -3);
}
