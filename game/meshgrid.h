// Buckets that let the walk mesh's point and segment tests look only at the polys and boundary
// edges near the point or segment. Each item is entered in every cell its padded box covers;
// the padding is wide enough that an item outside the cells looked at could not have answered
// differently, so the answers stay those of testing every item in order. Items whose padded box
// cannot be bounded go into a list looked at every time.
#pragma once

#include "core/types.h"

#include <cstdint>
#include <vector>

struct TGridBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool everywhere = false;
};

class TMeshGrid {
 public:
  void Build(const std::vector<TGridBox>& boxes);
  void Reset();
  bool IsBuilt() const { return m_built; }

  // The items of the point's cell merged with the everywhere list, ascending. False when the
  // point lies outside the grid: only the everywhere list can hold it then.
  bool ItemsAt(const TVec2& p, std::vector<int32_t>& out) const;
  // Every item whose cell comes within `margin` of the segment, each once, plus the everywhere
  // list, in no particular order.
  void ItemsNear(const TVec2& p, const TVec2& q, float margin, std::vector<int32_t>& out) const;
  const std::vector<int32_t>& Everywhere() const { return m_everywhere; }

 private:
  bool m_built = false;
  float m_x0 = 0, m_y0 = 0, m_cellW = 1, m_cellH = 1;
  int32_t m_cols = 0, m_rows = 0;
  std::vector<std::vector<int32_t>> m_cells;
  std::vector<int32_t> m_everywhere;
  mutable std::vector<uint32_t> m_stamp;
  mutable uint32_t m_tick = 0;
};
