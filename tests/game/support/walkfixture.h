// Walk-mesh fixtures: rooms built in the test, published as memory files and loaded, with the
// debug log captured.
#pragma once

#include "core/vfs.h"
#include "game/walk/mesh.h"
#include "tests/support/corefolders.h"
#include "tests/support/memoryfile.h"
#include "tests/support/tempfolder.h"
#include "tools/walkwriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace walktest {

using walkwriter::Room;

// Loads both files of a room (or the raw bytes given) into a mesh; returns the two results.
inline std::pair<int, int> LoadBytes(tMesh& mesh, const std::string& verts, const std::string& polys) {
  testsupport::MemoryFile v("walk/room.dverts", verts);
  testsupport::MemoryFile p("walk/room.dmesh", polys);
  int a = mesh.LoadVerts("walk/room.dverts");
  int b = mesh.LoadMesh("walk/room.dmesh");
  return {a, b};
}

inline void LoadRoom(tMesh& mesh, const Room& room) {
  auto [a, b] = LoadBytes(mesh, walkwriter::VertexFile(room), walkwriter::PolyFile(room));
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 0);
}

// A 100 x 100 room cut into a 5 x 5 grid of squares (20 px), two triangles each; the squares
// listed in `holes` (column + 5 * row) are left out.
inline Room GridRoom(std::initializer_list<int> holes = {}, int cell = 20, int cells = 5) {
  Room room;
  for (int y = 0; y <= cells; ++y)
    for (int x = 0; x <= cells; ++x) room.AddVertex(x * cell, y * cell);
  auto at = [&](int x, int y) { return y * (cells + 1) + x; };
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      bool hole = false;
      for (int h : holes) hole |= h == x + cells * y;
      if (hole) continue;
      room.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
      room.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
    }
  return room;
}

class WalkTest : public ::testing::Test {
 protected:
  std::string Log() const { return m_log.Text(); }
  void ClearLog() const { m_log.Clear(); }

  testsupport::TempFolder m_folder{"mg_walk_"};
  testsupport::LogCapture m_log{m_folder};
};

// A room of square cells (rows x cols of side cell) from a cell map: each open cell is two
// triangles, cut along one diagonal or the other as the generator says.
template <class Cells, class Random>
Room BuildCellRoom(const Cells& cells, Random& rng) {
  Room room;
  for (int y = 0; y <= cells.rows; ++y)
    for (int x = 0; x <= cells.cols; ++x) room.AddVertex(x * cells.cell, y * cells.cell);
  auto at = [&](int x, int y) { return y * (cells.cols + 1) + x; };
  for (int y = 0; y < cells.rows; ++y)
    for (int x = 0; x < cells.cols; ++x) {
      if (!cells.Open(x, y)) continue;
      if (rng() & 1) {
        room.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
        room.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
      } else {
        room.AddTriangle(at(x + 1, y), at(x + 1, y + 1), at(x, y + 1));
        room.AddTriangle(at(x, y), at(x + 1, y), at(x, y + 1));
      }
    }
  return room;
}

// The shortest way from (sx, sy) to (gx, gy) over those two points and every corner of the cell
// grid, two points linked when `inside` holds for their segment; infinity when there is none.
template <class Cells, class Inside>
double CornerGraphShortest(const Cells& cells, int sx, int sy, int gx, int gy, Inside inside) {
  struct Corner {
    int x, y;
  };
  std::vector<Corner> nodes{{sx, sy}, {gx, gy}};
  for (int y = 0; y <= cells.rows; ++y)
    for (int x = 0; x <= cells.cols; ++x) nodes.push_back({x * cells.cell, y * cells.cell});
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> dist(nodes.size(), inf);
  std::vector<bool> done(nodes.size(), false);
  dist[0] = 0;
  for (;;) {
    size_t u = nodes.size();
    for (size_t i = 0; i < nodes.size(); ++i)
      if (!done[i] && dist[i] < inf && (u == nodes.size() || dist[i] < dist[u])) u = i;
    if (u == nodes.size()) return inf;
    if (u == 1) return dist[1];
    done[u] = true;
    for (size_t v = 0; v < nodes.size(); ++v) {
      if (done[v]) continue;
      const double w = std::hypot(double(nodes[u].x - nodes[v].x), double(nodes[u].y - nodes[v].y));
      if (dist[u] + w < dist[v] && inside(nodes[u].x, nodes[u].y, nodes[v].x, nodes[v].y)) dist[v] = dist[u] + w;
    }
  }
}

}  // namespace walktest
