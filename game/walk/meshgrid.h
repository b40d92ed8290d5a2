// Buckets that let the walk mesh's point and segment tests look only at the polys and boundary
// edges near the point or segment. Each item is entered in every cell its padded box covers;
// the padding is wide enough that an item outside the cells looked at could not have answered
// differently, so the answers stay those of testing every item in order. Items whose padded box
// cannot be bounded go into a list looked at every time.
#pragma once

#include "core/types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct TGridBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool everywhere = false;
};

// An item as entered in a cell, with its padded box, so a walk over the cells reads one array.
struct TGridEntry {
  int32_t item = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class TMeshGrid {
 public:
  void Build(const std::vector<TGridBox>& boxes);
  void Reset();
  bool IsBuilt() const { return m_built; }

  // The items of the point's cell, ascending, as [begin, end); the everywhere list comes on
  // top. False when the point lies outside the grid: only the everywhere list can hold it then.
  bool CellAt(const TVec2& p, const TGridEntry*& begin, const TGridEntry*& end) const;
  // Calls fn(item) for the everywhere list and for each item whose cell and own padded box
  // come within `margin` of the segment, each once and in no particular order, until fn
  // returns false. False when stopped.
  template <class Fn>
  bool VisitNear(const TVec2& p, const TVec2& q, float margin, Fn&& fn) const;
  // Calls fn(item) for the everywhere list and for each item whose padded box meets the box,
  // each once, ascending after the everywhere list.
  template <class Fn>
  void VisitBox(float x0, float y0, float x1, float y1, Fn&& fn) const;
  const std::vector<int32_t>& Everywhere() const { return m_everywhere; }

 private:
  bool m_built = false;
  float m_x0 = 0, m_y0 = 0, m_cellW = 1, m_cellH = 1;
  int32_t m_cols = 0, m_rows = 0;
  // Cell c holds m_entries[m_cellStart[c], m_cellStart[c + 1]).
  std::vector<uint32_t> m_cellStart;
  std::vector<TGridEntry> m_entries;
  std::vector<int32_t> m_everywhere;
  mutable std::vector<uint32_t> m_stamp;
  mutable uint32_t m_tick = 0;
};

template <class Fn>
bool TMeshGrid::VisitNear(const TVec2& p, const TVec2& q, float margin, Fn&& fn) const {
  for (int32_t item : m_everywhere)
    if (!fn(item)) return false;
  if (m_entries.empty()) return true;
  if (++m_tick == 0) {
    std::fill(m_stamp.begin(), m_stamp.end(), 0);
    m_tick = 1;
  }
  // Row by row, only the cells under the part of the segment that crosses the row's band,
  // each band and cell grown by the margin (and a hair for rounding).
  double pad = double(margin) + 1e-3;
  double px = p.x, py = p.y, dx = double(q.x) - px, dy = double(q.y) - py;
  float sx0 = float(std::min(double(p.x), double(q.x)) - pad), sx1 = float(std::max(double(p.x), double(q.x)) + pad);
  float sy0 = float(std::min(double(p.y), double(q.y)) - pad), sy1 = float(std::max(double(p.y), double(q.y)) + pad);
  int32_t r0 = std::clamp(int32_t(std::floor((std::min(p.y, q.y) - pad - m_y0) / m_cellH)), 0, m_rows - 1);
  int32_t r1 = std::clamp(int32_t(std::floor((std::max(p.y, q.y) + pad - m_y0) / m_cellH)), 0, m_rows - 1);
  // Reciprocals instead of divisions in the loop: their rounding stays far inside the hair.
  double invDy = dy == 0 ? 0 : 1 / dy, invCellW = 1 / double(m_cellW);
  const TGridEntry* entries = m_entries.data();
  uint32_t* stamp = m_stamp.data();
  for (int32_t r = r0; r <= r1; ++r) {
    double by0 = m_y0 + double(r) * m_cellH - pad, by1 = m_y0 + double(r + 1) * m_cellH + pad;
    double t0 = 0, t1 = 1;
    if (dy == 0) {
      if (py < by0 || py > by1) continue;
    } else {
      double ta = (by0 - py) * invDy, tb = (by1 - py) * invDy;
      t0 = std::max(0.0, std::min(ta, tb));
      t1 = std::min(1.0, std::max(ta, tb));
      if (t0 > t1) continue;
    }
    double xa = px + dx * t0, xb = px + dx * t1;
    int32_t c0 = std::clamp(int32_t(std::floor((std::min(xa, xb) - pad - m_x0) * invCellW)), 0, m_cols - 1);
    int32_t c1 = std::clamp(int32_t(std::floor((std::max(xa, xb) + pad - m_x0) * invCellW)), 0, m_cols - 1);
    // The cells of a row lie side by side in the entry list.
    size_t rowStart = size_t(r) * size_t(m_cols);
    for (uint32_t i = m_cellStart[rowStart + size_t(c0)], end = m_cellStart[rowStart + size_t(c1) + 1]; i < end; ++i) {
      const TGridEntry& b = entries[i];
      if (b.x0 > sx1 || b.x1 < sx0 || b.y0 > sy1 || b.y1 < sy0) continue;
      if (stamp[b.item] == m_tick) continue;
      stamp[b.item] = m_tick;
      if (!fn(b.item)) return false;
    }
  }
  return true;
}

template <class Fn>
void TMeshGrid::VisitBox(float x0, float y0, float x1, float y1, Fn&& fn) const {
  for (int32_t item : m_everywhere) fn(item);
  if (m_entries.empty()) return;
  auto col = [&](float x) { return std::clamp(int32_t(std::floor((x - m_x0) / m_cellW)), 0, m_cols - 1); };
  auto row = [&](float y) { return std::clamp(int32_t(std::floor((y - m_y0) / m_cellH)), 0, m_rows - 1); };
  std::vector<int32_t> found;
  for (int32_t r = row(y0); r <= row(y1); ++r)
    for (uint32_t i = m_cellStart[size_t(r) * size_t(m_cols) + size_t(col(x0))],
                  end = m_cellStart[size_t(r) * size_t(m_cols) + size_t(col(x1)) + 1];
         i < end; ++i) {
      const TGridEntry& b = m_entries[i];
      if (b.x0 > x1 || b.x1 < x0 || b.y0 > y1 || b.y1 < y0) continue;
      found.push_back(b.item);
    }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (int32_t item : found) fn(item);
}
