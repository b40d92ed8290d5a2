// Walk meshes over hostile bytes: the input is a vertex file and a poly file (a 16-bit
// little-endian length of the vertex file first), both loaded from memory files; then every
// poly label is switched off and on again and queries and plans run at points taken from the
// input; PolyCollide is checked against testing every poly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

#include "core/vfs.h"
#include "game/walk/geometry.h"
#include "game/walk/mesh.h"
#include "game/walk/planner.h"

namespace {

// Larger inputs only add polys, and the waypoint graph costs the square of the boundary.
constexpr size_t kMaxInput = 4096;

float Coordinate(const uint8_t* data, size_t size, size_t at) {
  if (size < 2) return 0;
  int16_t v;
  std::memcpy(&v, data + (at % (size - 1)), 2);
  return float(v) / 4;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  static const uint8_t kNothing = 0;
  size_t split = size_t(data[0] | data[1] << 8);
  if (split > size - 2) split = size - 2;
  const uint8_t* verts = data + 2;
  const uint8_t* polys = verts + split;
  size_t polySize = size - 2 - split;
  RegisterMemoryFile("fuzz.dverts", split ? verts : &kNothing, uint32_t(split));
  RegisterMemoryFile("fuzz.dmesh", polySize ? polys : &kNothing, uint32_t(polySize));

  tMesh mesh;
  mesh.LoadVerts("fuzz.dverts");
  mesh.LoadMesh("fuzz.dmesh");
  std::set<str> labels(mesh.GetPolyLabels().begin(), mesh.GetPolyLabels().end());
  labels.insert(str());
  for (const str& label : labels) {
    mesh.SetPolyState(label, false);
    mesh.SetPolyState(label, true);
  }
  if (!labels.empty()) mesh.SetPolyState(*labels.begin(), false);

  for (size_t i = 0; i < 4; ++i) {
    TVec2 a(Coordinate(data, size, i * 8), Coordinate(data, size, i * 8 + 2));
    TVec2 b(Coordinate(data, size, i * 8 + 4), Coordinate(data, size, i * 8 + 6));
    int poly = mesh.PolyCollide(a);
    // The bucketed answer must be the first enabled poly in index order.
    if (poly != EveryPoly(mesh, a)) __builtin_trap();
    mesh.ClosestPointInPoly(poly, b);
    mesh.NearestPointOnMesh(a);
    mesh.NearestReachablePoint(a, b);
    str label;
    mesh.LookupPolyLabelByIndex(poly, label);
    TVec2 next;
    if (PlanWalkPath(&mesh, a, b, false, next)) mesh.PolyCollide(next);
  }
  for (const auto& [label, index] : mesh.GetVertLabels()) mesh.LookupVertByLabel(label);

  RegisterMemoryFile("fuzz.dverts", nullptr, 0);
  RegisterMemoryFile("fuzz.dmesh", nullptr, 0);
  return 0;
}
