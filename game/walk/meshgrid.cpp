#include "game/walk/meshgrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Cells per side at most.
constexpr int32_t kMaxGridSide = 1024;
constexpr float kGridShift = 0.382f;

}  // namespace

void TMeshGrid::Reset() {
  m_built = false;
  m_cellStart.clear();
  m_entries.clear();
  m_everywhere.clear();
  m_stamp.clear();
  m_cols = m_rows = 0;
}

void TMeshGrid::Build(const std::vector<TGridBox>& boxes) {
  Reset();
  m_built = true;
  m_stamp.assign(boxes.size(), 0);
  m_tick = 0;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  size_t bounded = 0;
  for (const TGridBox& b : boxes) {
    if (b.everywhere) continue;
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
    ++bounded;
  }
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].everywhere) m_everywhere.push_back(int32_t(i));
  if (!bounded) return;
  // About one cell per item, as near square as the extent allows: a long corridor gets many
  // columns and few rows rather than cells as long as a tenth of it.
  double width = std::max(double(x1) - double(x0), 1.0), height = std::max(double(y1) - double(y0), 1.0);
  double across = std::sqrt(double(bounded) * width / height);
  int32_t cols = int32_t(std::clamp(across, 1.0, double(kMaxGridSide)));
  int32_t rows = int32_t(std::clamp(double(bounded) / double(cols), 1.0, double(kMaxGridSide)));
  m_cellW = std::max((x1 - x0) / float(cols), 1.0f);
  m_cellH = std::max((y1 - y0) / float(rows), 1.0f);
  // Rooms are often drawn on a lattice whose step the cells would match; shifted by an odd
  // fraction of a cell, the lattice lines fall inside cells instead of on their borders, where
  // every edge along them would sit in two cells.
  m_cols = cols + 1;
  m_rows = rows + 1;
  m_x0 = x0 - kGridShift * m_cellW;
  m_y0 = y0 - kGridShift * m_cellH;
  auto col = [&](float x) { return std::clamp(int32_t(std::floor((x - m_x0) / m_cellW)), 0, m_cols - 1); };
  auto row = [&](float y) { return std::clamp(int32_t(std::floor((y - m_y0) / m_cellH)), 0, m_rows - 1); };
  // Counted first, then filled in item order, so every cell lists its items ascending.
  size_t cells = size_t(m_cols) * size_t(m_rows);
  m_cellStart.assign(cells + 1, 0);
  for (const TGridBox& b : boxes) {
    if (b.everywhere) continue;
    for (int32_t r = row(b.y0); r <= row(b.y1); ++r)
      for (int32_t c = col(b.x0); c <= col(b.x1); ++c) ++m_cellStart[size_t(r) * size_t(m_cols) + size_t(c) + 1];
  }
  for (size_t c = 0; c < cells; ++c) m_cellStart[c + 1] += m_cellStart[c];
  m_entries.resize(m_cellStart[cells]);
  std::vector<uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TGridBox& b = boxes[i];
    if (b.everywhere) continue;
    for (int32_t r = row(b.y0); r <= row(b.y1); ++r)
      for (int32_t c = col(b.x0); c <= col(b.x1); ++c)
        m_entries[fill[size_t(r) * size_t(m_cols) + size_t(c)]++] = {int32_t(i), b.x0, b.y0, b.x1, b.y1};
  }
}

bool TMeshGrid::CellAt(const TVec2& p, const TGridEntry*& begin, const TGridEntry*& end) const {
  begin = end = nullptr;
  float fc = std::floor((p.x - m_x0) / m_cellW), fr = std::floor((p.y - m_y0) / m_cellH);
  if (!(fc >= 0 && fc < float(m_cols) && fr >= 0 && fr < float(m_rows))) return false;
  size_t cell = size_t(fr) * size_t(m_cols) + size_t(fc);
  begin = m_entries.data() + m_cellStart[cell];
  end = m_entries.data() + m_cellStart[cell + 1];
  return true;
}
