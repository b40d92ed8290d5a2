#include "game/walk/mesh.h"

#include "core/log.h"
#include "game/binding/datafile.h"
#include "game/binding/dispatch.h"
#include "game/walk/geometry.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

constexpr int64_t kVertRecordBytes = 4;
constexpr int64_t kPolyRecordBytesNoDepth = 8;
constexpr int64_t kPolyRecordBytesDepth = 10;
constexpr const char* kVertIndexAssert = "IsBelow(vi, (uint)m_Vertlist.size())";

int RanOut(const str& name) {
  LogPrintf("Ran out of data in %s\n", name.c_str());
  return 1;
}

int Corrupt(const str& name) {
  LogPrintf("File [%s] was corrupt\n", name.c_str());
  return 1;
}

// A hostile count must not reserve more than the bytes left could hold.
size_t ReserveFor(DFileBase& file, uint32_t count, int64_t recordBytes) {
  int64_t left = file.GetSize() - file.Tell();
  if (left <= 0) return 0;
  return size_t(std::min<int64_t>(count, left / recordBytes));
}

// The end flag before each record, and the reader's own failure after it: both mean the data
// ended inside the list.
bool Ended(DFileBase& file) { return file.Failed() || file.AtEnd(); }

// The label list that ends both files: a count, then (index, name) records whose index must
// name one of the `count` records before it. 0, or 1 with the reason logged.
template <typename OnLabel>
int ReadLabels(DFileBase& file, uint32_t count, const str& name, OnLabel onLabel) {
  uint32_t labels = file.ReadU32();
  if (file.Failed()) return RanOut(name);
  for (uint32_t i = 0; i < labels; ++i) {
    if (Ended(file)) return RanOut(name);
    uint32_t index = file.ReadU32();
    if (file.Failed()) return RanOut(name);
    if (index >= count) {
      LogPrintf("Bad label index %x\n", index);
      return 1;
    }
    str label = file.ReadString();
    if (file.Failed()) return RanOut(name);
    onLabel(index, std::move(label));
  }
  return 0;
}

// Appends k to a poly's neighbour slots.
// False when all three slots hold other polys: the neighbour is dropped.
bool AddNeighbour(tPoly& poly, int32_t k) {
  for (int32_t& slot : poly.adjacent) {
    if (slot == k) return true;
    if (slot == -1) {
      slot = k;
      return true;
    }
  }
  return false;
}

int SharedVertices(const tPoly& a, const tPoly& b) {
  int shared = 0;
  for (uint32_t va : a.vertices)
    for (uint32_t vb : b.vertices)
      if (va == vb) {
        ++shared;
        break;
      }
  return shared;
}

bool HasVertex(const tPoly& poly, uint32_t v) {
  return poly.vertices[0] == v || poly.vertices[1] == v || poly.vertices[2] == v;
}

void RegisterMesh(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "SetPolyState", &tMesh::SetPolyState);
  AddMethod(lua, "PolyCollide", &tMesh::PolyCollide);
  AddMethod(lua, "LookupPolyLabelByIndex",
            static_cast<const char* (tMesh::*)(int) const>(&tMesh::LookupPolyLabelByIndex));
  AddMethod(lua, "LookupVertByLabel", &tMesh::LookupVertByLabel);
  AddMethod(lua, "VertExists", &tMesh::VertExists);
}

const ScriptClassDesc kMeshDesc = {"tMesh", 0, []() -> baseObj* { return new tMesh(); }, RegisterMesh,
                                   &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerMesh(kMeshDesc);

}  // namespace

const ScriptClassDesc& tMesh::StaticClassDesc() { return kMeshDesc; }

tMesh::tMesh() { m_classDesc = &kMeshDesc; }

int tMesh::LoadVerts(const str& name) {
  // The corners may have moved: no sight is known any more.
  m_graphReusable = false;
  int result = ReadVerts(name);
  DropPolysPastVertices();
  // The boundary is not rebuilt, but its edges now end at the new positions.
  m_boundarySegments.clear();
  for (const auto& [a, b] : m_boundaryEdges) m_boundarySegments.emplace_back(Vert(uint32_t(a)), Vert(uint32_t(b)));
  BuildGrids();
  return result;
}

int tMesh::ReadVerts(const str& name) {
  m_Vertlist.clear();
  m_vertLabels.clear();
  DFileTFile file;
  if (!file.Open(name, kFileReadBinary)) return 1;
  uint32_t tag = file.ReadU32BE();
  uint32_t dbf = file.ReadU32BE();
  uint32_t version = file.ReadU32();
  if (file.Failed() || tag != kVertFileTag || dbf != kDbfWord || version != kVertFileVersion) return Corrupt(name);

  uint32_t count = file.ReadU32();
  if (file.Failed()) return RanOut(name);
  m_Vertlist.reserve(ReserveFor(file, count, kVertRecordBytes));
  for (uint32_t i = 0; i < count; ++i) {
    if (Ended(file)) return RanOut(name);
    int16_t x = int16_t(file.ReadU16());
    int16_t y = int16_t(file.ReadU16());
    if (file.Failed()) return RanOut(name);
    m_Vertlist.emplace_back(float(x), float(y));
  }

  return ReadLabels(file, count, name, [&](uint32_t index, str label) { m_vertLabels[label] = int32_t(index); });
}

void tMesh::DropPolysPastVertices() {
  for (const tPoly& poly : m_polys)
    for (uint32_t v : poly.vertices)
      if (v >= m_Vertlist.size()) {
        LogPrintf("ASSERT: %s\n", kVertIndexAssert);
        m_polys.clear();
        m_polyLabels.clear();
        RebuildBoundary();
        return;
      }
}

int tMesh::LoadMesh(const str& name) {
  int result = ReadPolys(name);
  if (result == 0) {
    BuildAdjacency();
    ComputeCentroids();
    RebuildBoundary();
  }
  return result;
}

int tMesh::ReadPolys(const str& name) {
  m_graphReusable = false;
  m_polys.clear();
  m_polyLabels.clear();
  // The old boundary names polys that are gone; a failed load leaves none rather than stale ones.
  m_boundaryEdges.clear();
  m_boundaryVerts.clear();
  m_waypointTable.Clear();
  m_boundarySegments.clear();
  m_polyGrid.Reset();
  m_edgeGrid.Reset();
  DFileTFile file;
  if (!file.Open(name, kFileReadBinary)) return 1;
  uint32_t tag = file.ReadU32BE();
  uint32_t dbf = file.ReadU32BE();
  uint32_t version = file.ReadU32();
  if (file.Failed() || tag != kMeshFileTag || dbf != kDbfWord ||
      (version != kMeshFileVersionNoDepth && version != kMeshFileVersionDepth))
    return Corrupt(name);
  bool hasDepth = version == kMeshFileVersionDepth;

  uint32_t count = file.ReadU32();
  if (file.Failed()) return RanOut(name);
  m_polys.reserve(ReserveFor(file, count, hasDepth ? kPolyRecordBytesDepth : kPolyRecordBytesNoDepth));
  for (uint32_t i = 0; i < count; ++i) {
    if (Ended(file)) return RanOut(name);
    tPoly poly;
    for (uint32_t& v : poly.vertices) v = file.ReadU16();
    poly.labelIndex = int16_t(file.ReadU16());
    poly.depth = hasDepth ? int32_t(file.ReadU16()) : kNoDepth;
    if (file.Failed()) return RanOut(name);
    for (uint32_t v : poly.vertices)
      if (v >= m_Vertlist.size()) {
        // Every later step indexes the vertex list with these; such a poly is never kept.
        LogPrintf("ASSERT: %s\n", kVertIndexAssert);
        return 1;
      }
    m_polys.push_back(poly);
  }

  return ReadLabels(file, count, name, [&](uint32_t, str label) { m_polyLabels.push_back(std::move(label)); });
}

void tMesh::BuildAdjacency() {
  for (tPoly& poly : m_polys) std::fill(std::begin(poly.adjacent), std::end(poly.adjacent), -1);
  // Neighbours share vertices: a map from each vertex to the polys before the current one finds
  // them without testing every pair, so big meshes load in time proportional to their size. Each
  // poly meets its lower neighbours in ascending order and appends itself to theirs; a walk over
  // every pair, lower poly first, fills the slots in the same order.
  std::unordered_map<uint32_t, std::vector<int32_t>> byVertex;
  byVertex.reserve(m_polys.size() * 3);
  std::vector<int32_t> lower;
  int dropped = 0;
  for (size_t i = 0; i < m_polys.size(); ++i) {
    tPoly& poly = m_polys[i];
    if (!poly.enabled) continue;
    lower.clear();
    for (uint32_t v : poly.vertices)
      for (int32_t k : byVertex[v])
        if (SharedVertices(m_polys[size_t(k)], poly) == 2) lower.push_back(k);
    std::sort(lower.begin(), lower.end());
    lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
    for (int32_t k : lower) {
      if (!AddNeighbour(m_polys[size_t(k)], int32_t(i))) ++dropped;
      if (!AddNeighbour(poly, k)) ++dropped;
    }
    for (uint32_t v : poly.vertices) {
      std::vector<int32_t>& polys = byVertex[v];
      if (polys.empty() || polys.back() != int32_t(i)) polys.push_back(int32_t(i));
    }
  }
  // One line for a complaint however often it comes: a fan of hundreds of polys would flood the log.
  m_droppedNeighbours = dropped > 0;
  if (dropped == 1) LogPrintf("Too many adjacent polygons\n");
  if (dropped > 1) LogPrintf("Too many adjacent polygons (%d dropped)\n", dropped);
}

void tMesh::ComputeCentroids() {
  for (tPoly& poly : m_polys) {
    TVec2 sum;
    for (uint32_t v : poly.vertices) sum += Vert(v);
    poly.centroid = TVec2(sum.x / 3, sum.y / 3);
  }
}

void tMesh::RebuildBoundary() {
  ++m_rebuildCount;
  m_boundaryVerts.clear();
  m_boundaryEdges.clear();
  m_boundarySegments.clear();
  m_edgeGrid.Reset();
  for (const tPoly& poly : m_polys) {
    if (!poly.enabled) continue;
    const uint32_t ends[3][2] = {{poly.vertices[0], poly.vertices[2]},
                                 {poly.vertices[1], poly.vertices[0]},
                                 {poly.vertices[2], poly.vertices[1]}};
    for (const auto& end : ends) {
      uint32_t a = std::min(end[0], end[1]);
      uint32_t b = std::max(end[0], end[1]);
      bool inner = false;
      for (int32_t k : poly.adjacent) {
        if (k < 0 || size_t(k) >= m_polys.size()) continue;
        const tPoly& other = m_polys[size_t(k)];
        if (HasVertex(other, a) && HasVertex(other, b)) {
          inner = true;
          break;
        }
      }
      if (inner) continue;
      m_boundaryEdges.emplace_back(int32_t(a), int32_t(b));
      m_boundarySegments.emplace_back(Vert(a), Vert(b));
      for (uint32_t v : {a, b}) m_boundaryVerts[int32_t(v)].vertex = int32_t(v);
    }
  }
  BuildGrids();
  BuildWaypointGraph();
}

void tMesh::SetPolyState(const str& label, bool enabled) {
  int changed = 0;
  uint8_t wanted = enabled ? 1 : 0;
  std::vector<TGridBox> switched;
  for (tPoly& poly : m_polys) {
    str own;
    if (poly.labelIndex >= 0 && size_t(poly.labelIndex) < m_polyLabels.size())
      own = m_polyLabels[size_t(poly.labelIndex)];
    if (own == label && poly.enabled != wanted) {
      poly.enabled = wanted;
      ++changed;
      switched.push_back(PolyBox(poly));
    }
  }
  if (changed) {
    bool droppedBefore = m_droppedNeighbours;
    BuildAdjacency();
    // The sights between corners away from the switched polys stay as they were, unless a poly
    // with too many neighbours makes the boundary hang on more than the switched polys.
    if (!droppedBefore && !m_droppedNeighbours) m_switched = std::move(switched);
    m_reuseSights = m_graphReusable && !droppedBefore && !m_droppedNeighbours;
    RebuildBoundary();
  }
}

void tMesh::Clear() {
  m_Vertlist.clear();
  m_vertLabels.clear();
  m_polys.clear();
  m_polyLabels.clear();
  m_name = str();
  m_graphReusable = false;
  // Nothing may go on naming the vertices just dropped.
  m_boundaryEdges.clear();
  m_boundaryVerts.clear();
  m_waypointTable.Clear();
  m_boundarySegments.clear();
  m_polyGrid.Reset();
  m_edgeGrid.Reset();
}

TGridBox tMesh::PolyBox(const tPoly& poly) const {
  TVec2 v[3] = {Vert(poly.vertices[0]), Vert(poly.vertices[1]), Vert(poly.vertices[2])};
  double lengths[3];
  for (int i = 0; i < 3; ++i)
    lengths[i] = std::hypot(double(v[(i + 1) % 3].x - v[i].x), double(v[(i + 1) % 3].y - v[i].y));
  double shortest = std::min({lengths[0], lengths[1], lengths[2]});
  double longest = std::max({lengths[0], lengths[1], lengths[2]});
  double twiceArea =
      std::fabs(double(v[1].x - v[0].x) * double(v[2].y - v[0].y) - double(v[1].y - v[0].y) * double(v[2].x - v[0].x));
  TGridBox box;
  // The on-line tolerance widens each edge by 0.02 / its length; the corners of the widened
  // triangle move out by at most that over the inradius times the longest edge.
  double reach = kGridPolyPad;
  if (shortest > 0 && twiceArea > 0)
    reach += kOnLineTolerance * longest * (lengths[0] + lengths[1] + lengths[2]) / (shortest * twiceArea);
  if (!(shortest > 0 && twiceArea > 0) || reach > kGridMaxReach) {
    box.everywhere = true;
  } else {
    box.x0 = float(std::min({v[0].x, v[1].x, v[2].x}) - reach);
    box.y0 = float(std::min({v[0].y, v[1].y, v[2].y}) - reach);
    box.x1 = float(std::max({v[0].x, v[1].x, v[2].x}) + reach);
    box.y1 = float(std::max({v[0].y, v[1].y, v[2].y}) + reach);
  }
  return box;
}

void tMesh::BuildGrids() {
  std::vector<TGridBox> boxes;
  boxes.reserve(m_polys.size());
  for (const tPoly& poly : m_polys) boxes.push_back(PolyBox(poly));
  m_polyGrid.Build(boxes);
  boxes.clear();
  for (const auto& [a, b] : m_boundarySegments) {
    // A touch counts within a ten-thousandth of the edge beyond either end.
    float reach = 2 * kCrossEndMargin * Distance(a, b);
    TGridBox box;
    box.x0 = std::min(a.x, b.x) - reach;
    box.y0 = std::min(a.y, b.y) - reach;
    box.x1 = std::max(a.x, b.x) + reach;
    box.y1 = std::max(a.y, b.y) + reach;
    boxes.push_back(box);
  }
  m_edgeGrid.Build(boxes);
}

TVec2 tMesh::ToMesh(const TVec2& p) const { return TVec2(p.x / m_scale.x - m_offset.x, p.y / m_scale.y - m_offset.y); }

TVec2 tMesh::ToScene(const TVec2& v) const {
  return TVec2((v.x + m_offset.x) * m_scale.x, (v.y + m_offset.y) * m_scale.y);
}
