// Walk mesh: plans that need a search on rooms of about 50, 200 and 400 boundary vertices, a
// SetPolyState that rebuilds a 300-poly room, and PolyCollide on it. Beside them the plain
// search (open set scanned for the lowest key, every start and goal link tested up front) as
// the reference the mesh's planner must answer alike, and PolyCollide testing every poly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/vfs.h"
#include "game/walk/geometry.h"
#include "game/walk/mesh.h"
#include "game/walk/planner.h"
#include "tools/walkwriter.h"

namespace {

// A square room of cells x cells squares of 20 pixels with single-square pillars on every
// second square of every second row; the middle square of the top row carries `label`.
walkwriter::Room PillarRoom(int cells, int pillarStep) {
  walkwriter::Room room;
  for (int y = 0; y <= cells; ++y)
    for (int x = 0; x <= cells; ++x) room.AddVertex(x * 20, y * 20);
  auto at = [&](int x, int y) { return y * (cells + 1) + x; };
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      if (x % pillarStep == 1 && y % 2 == 1 && x < cells - 1 && y < cells - 1) continue;
      std::string label = (y == 0 && x == cells / 2) ? "crate" : "";
      room.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), label);
      room.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), label);
    }
  return room;
}

struct Loaded {
  tMesh mesh;
  std::string verts, polys;
  explicit Loaded(const walkwriter::Room& room)
      : verts(walkwriter::VertexFile(room)), polys(walkwriter::PolyFile(room)) {
    RegisterMemoryFile("bench.dverts", verts.data(), uint32_t(verts.size()));
    RegisterMemoryFile("bench.dmesh", polys.data(), uint32_t(polys.size()));
    mesh.LoadVerts("bench.dverts");
    mesh.LoadMesh("bench.dmesh");
    RegisterMemoryFile("bench.dverts", nullptr, 0);
    RegisterMemoryFile("bench.dmesh", nullptr, 0);
  }
};

// Room sizes giving 52, 200 and 400 boundary vertices.
walkwriter::Room RoomFor(int boundary) {
  if (boundary <= 50) return PillarRoom(7, 3);
  if (boundary <= 200) return PillarRoom(14, 2);
  return PillarRoom(19, 2);
}

// The plain search, written the simple way.
bool PlainPlan(const tMesh& mesh, TVec2 start, TVec2 goal, TVec2& first) {
  const auto& boundary = mesh.GetBoundaryVerts();
  size_t n = boundary.size() + 2;
  std::vector<TVec2> pos{start, goal};
  std::vector<const std::set<int32_t>*> links{nullptr, nullptr};
  std::set<int32_t> startSees, goalSees;
  int32_t k = 2;
  for (const auto& [v, w] : boundary) {
    TVec2 p = mesh.GetVerts()[size_t(v)];
    if (mesh.IsSegmentClearLocal(start, p)) startSees.insert(k);
    if (mesh.IsSegmentClearLocal(goal, p)) goalSees.insert(k);
    pos.push_back(p);
    links.push_back(&w.links);
    ++k;
  }
  links[0] = &startSees;
  links[1] = &goalSees;
  std::vector<float> f(n, 0), g(n, 0), h(n, 0);
  std::vector<int32_t> parent(n, -1);
  for (size_t i = 0; i < n; ++i) h[i] = Distance(pos[i], goal);
  f[0] = h[0];
  std::set<int32_t> open{0}, closed;
  auto relax = [&](int32_t m, int32_t c) {
    if (closed.count(m)) return;
    float ng = Distance(pos[size_t(m)], pos[size_t(c)]) + g[size_t(c)];
    if (!open.count(m)) {
      open.insert(m);
    } else if (!(g[size_t(m)] > ng)) {
      return;
    }
    g[size_t(m)] = ng;
    f[size_t(m)] = ng + h[size_t(m)];
    parent[size_t(m)] = c;
  };
  while (!open.empty()) {
    int32_t c = -1;
    float best = 2147483648.0f;
    for (int32_t m : open)
      if (f[size_t(m)] < best) {
        best = f[size_t(m)];
        c = m;
      }
    if (c < 0) return false;
    open.erase(c);
    closed.insert(c);
    if (c == 1) {
      int32_t m = 1;
      while (parent[size_t(m)] != 0) m = parent[size_t(m)];
      first = pos[size_t(m)];
      return true;
    }
    for (int32_t m : *links[size_t(c)]) relax(m, c);
    if (goalSees.count(c)) relax(1, c);
  }
  return false;
}

const TVec2 kStart(10, 10);
TVec2 GoalOf(const tMesh& mesh) {
  float far = 0;
  for (const TVec2& v : mesh.GetVerts()) far = std::max(far, v.x);
  return TVec2(far - 10, far - 30);
}

void BM_WalkPlanSearch(benchmark::State& state) {
  Loaded room(RoomFor(int(state.range(0))));
  TVec2 goal = GoalOf(room.mesh);
  TVec2 next, plain;
  if (room.mesh.IsSegmentClear(kStart, goal) || !PlanWalkPath(&room.mesh, kStart, goal, false, next) ||
      !PlainPlan(room.mesh, kStart, goal, plain) || !(next == plain)) {
    state.SkipWithError("the room needs a search and both planners must agree");
    return;
  }
  for (auto _ : state) {
    PlanWalkPath(&room.mesh, kStart, goal, false, next);
    benchmark::DoNotOptimize(next);
  }
  state.counters["boundary"] = double(room.mesh.GetBoundaryVerts().size());
}
BENCHMARK(BM_WalkPlanSearch)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_WalkPlanSearchPlain(benchmark::State& state) {
  Loaded room(RoomFor(int(state.range(0))));
  TVec2 goal = GoalOf(room.mesh);
  TVec2 first;
  for (auto _ : state) {
    PlainPlan(room.mesh, kStart, goal, first);
    benchmark::DoNotOptimize(first);
  }
  state.counters["boundary"] = double(room.mesh.GetBoundaryVerts().size());
}
BENCHMARK(BM_WalkPlanSearchPlain)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

// About 300 polys: 12 x 13 squares less the pillars.
walkwriter::Room RebuildRoom() { return PillarRoom(13, 3); }

void BM_WalkSetPolyStateRebuild(benchmark::State& state) {
  Loaded room(RebuildRoom());
  bool on = false;
  for (auto _ : state) {
    room.mesh.SetPolyState("crate", on);
    on = !on;
  }
  state.counters["polys"] = double(room.mesh.GetPolys().size());
  state.counters["boundary"] = double(room.mesh.GetBoundaryVerts().size());
}
BENCHMARK(BM_WalkSetPolyStateRebuild)->Unit(benchmark::kMillisecond);

void BM_WalkPolyCollide(benchmark::State& state) {
  Loaded room(RebuildRoom());
  const TVec2 points[] = {{15, 15}, {130, 250}, {255, 255}, {-5, 40}, {200, 21}};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(room.mesh.PolyCollide(points[i]));
    i = (i + 1) % 5;
  }
  state.counters["polys"] = double(room.mesh.GetPolys().size());
}
BENCHMARK(BM_WalkPolyCollide);

// The same points tested against every poly in order.
void BM_WalkPolyCollidePlain(benchmark::State& state) {
  Loaded room(RebuildRoom());
  const TVec2 points[] = {{15, 15}, {130, 250}, {255, 255}, {-5, 40}, {200, 21}};
  const auto& polys = room.mesh.GetPolys();
  const auto& verts = room.mesh.GetVerts();
  size_t i = 0;
  for (auto _ : state) {
    int found = -1;
    for (size_t k = 0; k < polys.size() && found < 0; ++k)
      if (polys[k].enabled && PointInTriangleTest(points[i], verts[polys[k].vertices[0]], verts[polys[k].vertices[1]],
                                                  verts[polys[k].vertices[2]]))
        found = int(k);
    benchmark::DoNotOptimize(found);
    i = (i + 1) % 5;
  }
  state.counters["polys"] = double(polys.size());
}
BENCHMARK(BM_WalkPolyCollidePlain);

// A winding corridor of `polys` triangles, two per 20-pixel step, its rungs shifted up and down by
// `shift` every second step. The corridor is 20 pixels wide: shifted by 15, a straight band 5
// pixels high runs its whole length, and the corners on the band's two edges all see one another
// (about a quarter of a million links at 2000 polys); shifted by 25, each corner sees only its
// stretch of the corridor. Loading the winding one must stay well inside one frame at 2000 polys
// (goal: 20 ms). The two polys of the middle step carry the label "door".
walkwriter::Room Strip(int polys, int shift = 15) {
  walkwriter::Room room;
  const int columns = polys / 2 + 1;
  for (int x = 0; x < columns; ++x) {
    const int y = (x / 2) % 2 * shift;
    room.AddVertex(x * 20, y);
    room.AddVertex(x * 20, y + 20);
  }
  for (int x = 0; x + 1 < columns; ++x) {
    const std::string label = x == columns / 2 ? "door" : "";
    room.AddTriangle(2 * x, 2 * x + 2, 2 * x + 3, label);
    room.AddTriangle(2 * x, 2 * x + 3, 2 * x + 1, label);
  }
  return room;
}

void BM_WalkLoadStrip(benchmark::State& state) {
  const walkwriter::Room room = Strip(int(state.range(0)));
  for (auto _ : state) {
    Loaded loaded(room);
    benchmark::DoNotOptimize(loaded.mesh.GetPolys().size());
  }
  state.counters["polys"] = double(state.range(0));
}
BENCHMARK(BM_WalkLoadStrip)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_WalkLoadWindingStrip(benchmark::State& state) {
  const walkwriter::Room room = Strip(int(state.range(0)), 25);
  for (auto _ : state) {
    Loaded loaded(room);
    benchmark::DoNotOptimize(loaded.mesh.GetPolys().size());
  }
  state.counters["polys"] = double(state.range(0));
}
BENCHMARK(BM_WalkLoadWindingStrip)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Closing and opening the door in the middle of the strip: each change rebuilds the boundary and
// the waypoint graph, and must stay as cheap as the load.
void BM_WalkStripSetPolyState(benchmark::State& state) {
  Loaded loaded(Strip(int(state.range(0)), int(state.range(1))));
  bool open = false;
  for (auto _ : state) {
    loaded.mesh.SetPolyState("door", open);
    open = !open;
  }
  state.counters["polys"] = double(state.range(0));
  state.counters["boundary"] = double(loaded.mesh.GetBoundaryVerts().size());
}
BENCHMARK(BM_WalkStripSetPolyState)
    ->ArgsProduct({{500, 1000, 2000}, {15, 25}})
    ->ArgNames({"polys", "shift"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
