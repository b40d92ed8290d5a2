/*
 * Buckets boxes into a square grid so that point and segment queries read only nearby item
 * indices. Build enters each bounded box's index in every cell it overlaps and keeps the
 * everywhere boxes in a list that queries add. Before Build the grid is empty, and ItemsNear's
 * stamps report each item once per call.
 */
#include "game/meshgrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Cells per side at most, and about this many items per cell.
constexpr int32_t kMaxGridSide = 128;

}  // namespace

void TMeshGrid::Reset() {
  m_built = false;
  m_cells.clear();
  m_everywhere.clear();
  m_boxes.clear();
  m_stamp.clear();
  m_cols = m_rows = 0;
}

void TMeshGrid::Build(const std::vector<TGridBox>& boxes) {
  Reset();
  m_built = true;
  m_stamp.assign(boxes.size(), 0);
  m_boxes = boxes;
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
  // About sqrt(n) cells per side: 50 bounded boxes give a 7 by 7 grid, and 20000 give 141, which
  // is capped at 128.
  int32_t side = std::clamp(int32_t(std::sqrt(double(bounded))), 1, kMaxGridSide);
  m_cols = m_rows = side;
  m_x0 = x0;
  m_y0 = y0;
  // The 1.0 floor keeps cells from being zero-sized when all boxes share an edge or a point, so
  // the divisions below stay finite.
  m_cellW = std::max((x1 - x0) / float(side), 1.0f);
  m_cellH = std::max((y1 - y0) / float(side), 1.0f);
  m_cells.assign(size_t(m_cols) * size_t(m_rows), {});
  // A coordinate on the far edge, such as x1, would land one column past the last and is clamped
  // into it.
  auto col = [&](float x) { return std::clamp(int32_t(std::floor((x - m_x0) / m_cellW)), 0, m_cols - 1); };
  auto row = [&](float y) { return std::clamp(int32_t(std::floor((y - m_y0) / m_cellH)), 0, m_rows - 1); };
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TGridBox& b = boxes[i];
    if (b.everywhere) continue;
    for (int32_t r = row(b.y0); r <= row(b.y1); ++r)
      for (int32_t c = col(b.x0); c <= col(b.x1); ++c)
        m_cells[size_t(r) * size_t(m_cols) + size_t(c)].push_back(int32_t(i));
  }
}

bool TMeshGrid::ItemsAt(const TVec2& p, std::vector<int32_t>& out) const {
  out.clear();
  float fc = std::floor((p.x - m_x0) / m_cellW), fr = std::floor((p.y - m_y0) / m_cellH);
  // The negated test also rejects a NaN coordinate.
  if (!(fc >= 0 && fc < float(m_cols) && fr >= 0 && fr < float(m_rows))) return false;
  const std::vector<int32_t>& cell = m_cells[size_t(fr) * size_t(m_cols) + size_t(fc)];
  out.resize(cell.size() + m_everywhere.size());
  std::merge(cell.begin(), cell.end(), m_everywhere.begin(), m_everywhere.end(), out.begin());
  return true;
}

void TMeshGrid::ItemsNear(const TVec2& p, const TVec2& q, float margin, std::vector<int32_t>& out) const {
  out.assign(m_everywhere.begin(), m_everywhere.end());
  if (m_cells.empty()) return;
  // After a wrap the stamps are cleared and the tick restarts at 1, so no old stamp can match it.
  if (++m_tick == 0) {
    std::fill(m_stamp.begin(), m_stamp.end(), 0);
    m_tick = 1;
  }
  // Row by row, only the cells under the part of the segment that crosses the row's band,
  // each band and cell grown by the margin (and a hair for rounding).
  double pad = double(margin) + 1e-3;
  double px = p.x, py = p.y, dx = double(q.x) - px, dy = double(q.y) - py;
  int32_t r0 = std::clamp(int32_t(std::floor((std::min(p.y, q.y) - pad - m_y0) / m_cellH)), 0, m_rows - 1);
  int32_t r1 = std::clamp(int32_t(std::floor((std::max(p.y, q.y) + pad - m_y0) / m_cellH)), 0, m_rows - 1);
  for (int32_t r = r0; r <= r1; ++r) {
    double by0 = m_y0 + double(r) * m_cellH - pad, by1 = m_y0 + double(r + 1) * m_cellH + pad;
    double t0 = 0, t1 = 1;
    if (dy == 0) {
      if (py < by0 || py > by1) continue;
    } else {
      // ta and tb are where the segment enters and leaves the padded row band. For example, p
      // (0,0) to q (100,200) with 100-high rows from 0 gives t from 0 to 0.5 in row 0, so only x
      // from 0 to 50, plus pad, is searched there.
      double ta = (by0 - py) / dy, tb = (by1 - py) / dy;
      t0 = std::max(0.0, std::min(ta, tb));
      t1 = std::min(1.0, std::max(ta, tb));
      if (t0 > t1) continue;
    }
    double xa = px + dx * t0, xb = px + dx * t1;
    int32_t c0 = std::clamp(int32_t(std::floor((std::min(xa, xb) - pad - m_x0) / m_cellW)), 0, m_cols - 1);
    int32_t c1 = std::clamp(int32_t(std::floor((std::max(xa, xb) + pad - m_x0) / m_cellW)), 0, m_cols - 1);
    for (int32_t c = c0; c <= c1; ++c) {
      for (int32_t item : m_cells[size_t(r) * size_t(m_cols) + size_t(c)]) {
        if (m_stamp[size_t(item)] == m_tick) continue;
        m_stamp[size_t(item)] = m_tick;
        out.push_back(item);
      }
    }
  }
}
