#include "render/vecdraw.h"

#include "core/platform.h"
#include "core/services.h"
#include "render/drawspec.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vecfont.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr int kEdgeColourWeights[4] = {17, 40, 73, 128};
constexpr int kCoverageStride = kVecCoverageColumns + 2;  // a stretch's last column spills one further

// Only for values already known to lie well inside the int range.
int FastFloor(float v) {
  int i = int(v);
  return i - (v < float(i));
}

int FloorDiv4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

float ReadCoord(const uint8_t* p) { return int16_t(p[0] | p[1] << 8) / kFontFixedOne; }

TZqMiniVecDraw* g_vecDraw = nullptr;

}  // namespace

bool TZqMiniVecDraw::Key::Matches(const Key& o) const {
  return outline == o.outline && phaseX == o.phaseX && phaseY == o.phaseY && scaleX == o.scaleX && scaleY == o.scaleY &&
         outlineWidth == o.outlineWidth && emboldenWidth == o.emboldenWidth && italic == o.italic && cos == o.cos &&
         sin == o.sin;
}

TZqMiniVecDraw::TZqMiniVecDraw(TVecDrawDevice* device) : m_device(device) {
  for (int slot = 0; slot < kVecSlotCount; ++slot) m_slotLayer[slot] = 2;
  m_slotLayer[kVecOutlineSlot] = 0;
  m_slotLayer[kVecBoldSlot] = 1;
  m_slotLayer[kVecFillSlot] = 3;
  for (int layer = 0; layer < kVecLayerCount; ++layer) {
    m_coverage[layer].assign(kCoverageStride, 0);
    m_lowColumn[layer] = INT_MAX;
    m_highColumn[layer] = -1;
  }
  // Only position and colour differ between span vertices; the rest is written once here.
  for (TVecVertex& v : m_batch) v = TVecVertex{0, 0, 0.1f, 0.5f, 0, 0, 0, 0};
  m_edges.resize(m_edgeRoom);
  m_rows.assign(kVecInitialRows, -1);
  m_rowMiddle = kVecInitialRows / 2;
  m_firstBlock = m_block = new SpanBlock;
  m_blockCount = 1;
}

TZqMiniVecDraw::~TZqMiniVecDraw() {
  if (m_isLocked && m_target) m_target->Unlock();
  ClearCache();
  for (SpanBlock* b = m_firstBlock; b;) {
    SpanBlock* next = b->next;
    delete b;
    b = next;
  }
}

void TZqMiniVecDraw::ClearCache() {
  for (Key*& head : m_buckets) {
    while (head) {
      Key* next = head->next;
      delete head;
      head = next;
    }
  }
  // The blocks stay chained for reuse: the chain never grows past the limit, and new spans
  // simply overwrite the old ones.
  m_block = m_firstBlock;
  m_blockIndex = 0;
  m_blockCount = 1;
}

void TZqMiniVecDraw::SetSlotColour(int slot, const TColor& colour, float alphaFactor) {
  if (slot < 0 || slot >= kVecSlotCount) return;
  TColor32 c(colour);
  // The alpha is clamped first: a colour channel outside 0..1 would otherwise wrap in the byte.
  int alpha = std::clamp(int(int(std::clamp(colour.a, 0.0f, 1.0f) * 255) * alphaFactor), 0, 255);
  uint32_t rgb = c.argb & 0x00FFFFFFu;
  m_slotColour[slot] = uint32_t(alpha) << 24 | rgb;
  for (int i = 0; i < 4; ++i) m_edgeColours[slot][i] = uint32_t(alpha * kEdgeColourWeights[i] >> 8) << 24 | rgb;
  uint32_t* ramp = m_ramps[m_slotLayer[slot]];
  for (int n = 0; n < kVecRampSize; ++n) {
    int a = n < 16 ? alpha * 16 * (n + 1) >> 8 : alpha * 255 >> 8;
    ramp[n] = uint32_t(a) << 24 | rgb;
  }
}

void TZqMiniVecDraw::SetSpanOffsets(int a, int b, int c) {
  m_spanX0 = a / 4.0f - 1;
  m_spanX1 = b / 4.0f - 1;
  m_spanY = c / 4.0f;
}

bool TZqMiniVecDraw::BeginRun(float x, float y, const std::shared_ptr<TPixelTarget>& target) {
  m_originX = int(x);
  m_originY = int(y);
  m_phaseX = int(4 * x) - 4 * m_originX;
  m_phaseY = int(4 * y) - 4 * m_originY;
  if (target != m_target) {
    FlushBatch();
    if (m_target) ReleaseTarget();
    m_target = target;
    if (m_target) m_isLocked = m_target->Lock(m_locked);
  }
  if (!m_target && m_device) m_device->UnbindTexture();
  return true;
}

void TZqMiniVecDraw::ReleaseTarget() {
  if (m_isLocked) m_target->Unlock();
  m_isLocked = false;
  m_target.reset();
  const TWindowServices& windows = WindowServices();
  if (windows.Invalidate) windows.Invalidate(TPlatform::Get() ? TPlatform::Get()->GetWindowManager() : nullptr);
}

void TZqMiniVecDraw::Flush() {
  FlushBatch();
  if (m_target) ReleaseTarget();
}

// Spans go by value: they are built field by field just before, and a read of the whole
// from memory would wait on those narrow stores.
inline void TZqMiniVecDraw::RecordSpan(Span span) {
  if (m_blockIndex == kVecSpanBlockEntries) {
    if (!m_block->next) m_block->next = new SpanBlock;
    m_block = m_block->next;
    m_blockIndex = 0;
    ++m_blockCount;
  }
  m_block->entries[m_blockIndex++] = span;
}

inline void TZqMiniVecDraw::QueueSpan(int baseX, int baseY, Span span) {
  int x0 = baseX - kVecColumnOrigin + span.from, x1 = baseX - kVecColumnOrigin + span.to, y = baseY + span.y;
  QueueVertexPair(x0 + m_spanX0, x1 + m_spanX1, y + m_spanY, x0, x1, y, m_ramps[span.layer][span.level]);
}

inline void TZqMiniVecDraw::QueueVertexPair(float x0, float x1, float y, int px0, int px1, int py, uint32_t colour) {
  // A locked target takes the span at once; the screen gets it as a line in the next batch.
  if (m_target) {
    if (m_isLocked) Composite(px0, px1, py, colour);
    return;
  }
  TVecVertex* v = m_batch + m_batchCount;
  v[0].x = x0, v[0].y = y, v[0].diffuse = colour;
  v[1].x = x1, v[1].y = y, v[1].diffuse = colour;
  m_batchCount += 2;
  if (m_batchCount >= m_batchSize) FlushBatch();
}

void TZqMiniVecDraw::DrawShape(const uint8_t* outline, int offsetX, int offsetY) {
  if (!outline) return;
  int x = offsetX + m_phaseX, y = offsetY + m_phaseY;
  int shapeX = FloorDiv4(x), shapeY = FloorDiv4(y);
  Key key = {outline,
             uint8_t(x - 4 * shapeX),
             uint8_t(y - 4 * shapeY),
             m_scaleX,
             m_scaleY,
             m_strokes[0],
             m_strokes[1],
             m_italic,
             m_cos,
             m_sin,
             nullptr,
             0,
             nullptr};
  m_emitBaseX = m_originX + shapeX;
  m_emitBaseY = m_originY + shapeY;
  Key*& head = m_buckets[reinterpret_cast<uintptr_t>(outline) % kVecCacheBuckets];
  for (Key* k = head; k; k = k->next) {
    if (!k->Matches(key)) continue;
    ++m_replayed;
    Replay(k->block, k->index);
    return;
  }

  if (m_blockCount >= m_blockLimit) ClearCache();
  if (m_blockIndex == kVecSpanBlockEntries) RecordSpan(Span{0, 0, 0, 0, 0}), --m_blockIndex;
  Key* record = new Key(key);
  record->block = m_block;
  record->index = m_blockIndex;
  record->next = m_buckets[reinterpret_cast<uintptr_t>(outline) % kVecCacheBuckets];
  m_buckets[reinterpret_cast<uintptr_t>(outline) % kVecCacheBuckets] = record;
  ++m_rasterised;

  // Rotation moves x extents into rows, so size the buckets by the larger scale.
  float scale = std::max(std::fabs(m_scaleX), std::fabs(m_scaleY));
  double wanted = std::min(double(kVecMaxRows), (double(scale) + 1) * 1024);
  if (m_rows.size() < wanted) {
    size_t size = m_rows.size();
    while (size < wanted) size *= 2;
    m_rows.assign(size, -1);
    m_rowMiddle = int(size / 2);
  }

  m_recording = true;
  for (;;) {
    m_edgeCount = 0;
    m_colourCount = 0;
    m_lowRow = INT_MAX;
    m_highRow = INT_MIN;
    SetSlotColour(0, TColor(0, 0, 0, 0), 1);
    m_keyPhaseX = record->phaseX;
    m_keyPhaseY = record->phaseY;
    bool complete = CollectEdges(outline);
    if (complete) break;
    // The store ran out: grow it and start the shape over, so no edge is lost.
    for (int r = m_lowRow; r <= m_highRow; ++r) m_rows[r + m_rowMiddle] = -1;
    m_edgeRoom *= 2;
    m_edges.resize(m_edgeRoom);
  }
  if (m_edgeCount > 0) Sweep();
  for (int r = m_lowRow; r <= m_highRow; ++r) m_rows[r + m_rowMiddle] = -1;
  RecordSpan(Span{0, 0, 0, kVecEndLevel, 0});
  m_recording = false;
}

// Warm text is nearly all replay: the screen's case is kept to one tight loop over the spans.
void TZqMiniVecDraw::Replay(const SpanBlock* block, int index) {
  if (m_target) {
    for (int i = index;; ++i) {
      if (i == kVecSpanBlockEntries) block = block->next, i = 0;
      const Span span = block->entries[i];
      if (span.level == kVecEndLevel) return;
      QueueSpan(m_emitBaseX, m_emitBaseY, span);
    }
  }
  const int baseX = m_emitBaseX - kVecColumnOrigin, baseY = m_emitBaseY;
  const float spanX0 = m_spanX0, spanX1 = m_spanX1, spanY = m_spanY;
  // The count stays in a register: the vertex stores could otherwise alias it.
  int count = m_batchCount;
  for (int i = index;; ++i) {
    if (i == kVecSpanBlockEntries) block = block->next, i = 0;
    const Span span = block->entries[i];
    if (span.level == kVecEndLevel) break;
    const float y = float(baseY + span.y) + spanY;
    const uint32_t colour = m_ramps[span.layer][span.level];
    TVecVertex* v = m_batch + count;
    v[0].x = float(baseX + span.from) + spanX0, v[0].y = y, v[0].diffuse = colour;
    v[1].x = float(baseX + span.to) + spanX1, v[1].y = y, v[1].diffuse = colour;
    count += 2;
    if (count >= m_batchSize) {
      m_batchCount = count;
      FlushBatch();
      count = m_batchCount;
    }
  }
  m_batchCount = count;
}

bool TZqMiniVecDraw::CollectEdges(const uint8_t* p) {
  int part = 2, base = 0, fillA = 0, fillB = 0;
  float cx = 0, cy = 0;
  for (;;) {
    switch (*p) {
      case kOpPart:
        // Part state exists for two fill parts only; a third start ends the shape.
        if (part == 3) return true;
        part = 3, base = m_colourCount, fillA = fillB = 0;
        break;
      case kOpFillA: fillA = p[1] ? uint8_t(p[1] + base) : 0; break;
      case kOpFillB: fillB = p[1] ? uint8_t(p[1] + base) : 0; break;
      case kOpMove: cx = ReadCoord(p + 1), cy = ReadCoord(p + 3); break;
      case kOpLine: {
        float x = ReadCoord(p + 1), y = ReadCoord(p + 3);
        if (!AddSegment(cx, cy, x, y, uint8_t(fillA ? fillA : fillB), uint8_t(part))) return false;
        cx = x, cy = y;
        break;
      }
      case kOpCurve: {
        float qx = ReadCoord(p + 1), qy = ReadCoord(p + 3), ex = ReadCoord(p + 5), ey = ReadCoord(p + 7);
        for (int i = 1; i <= 3; ++i) {
          float t = i / 3.0f, u = 1 - t;
          float x = u * u * cx + 2 * u * t * qx + t * t * ex, y = u * u * cy + 2 * u * t * qy + t * t * ey;
          if (i == 3) x = ex, y = ey;
          if (!AddSegment(cx, cy, x, y, uint8_t(fillA ? fillA : fillB), uint8_t(part))) return false;
          cx = x, cy = y;
        }
        break;
      }
      case kOpColour:
        // Slots 254 and 255 belong to the strokes.
        if (m_colourCount < kVecBoldSlot - 1) {
          ++m_colourCount;
          SetSlotColour(m_colourCount, TColor(p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f, 1), 1);
        }
        break;
      default: return true;  // the end, or a value that is no opcode
    }
    p += OutlineOpSize(*p);
  }
}

bool TZqMiniVecDraw::AddSegment(float ax, float ay, float bx, float by, uint8_t slot, uint8_t part) {
  if (!AddEdge(ax, ay, bx, by, slot, part)) return false;
  for (int which = 0; which < 2; ++which) {
    if (m_strokes[which] != 0 && !AddStroke(ax, ay, bx, by, which)) return false;
  }
  return true;
}

// A hexagon around the segment: its sides moved out by the half-width, pointed caps reaching
// as far beyond each end. Every hexagon turns the same way, so their union is a non-zero fill.
bool TZqMiniVecDraw::AddStroke(float ax, float ay, float bx, float by, int which) {
  if (m_scaleX == 0 || m_scaleY == 0) return true;
  float h = m_strokes[which] * 4;
  float dx = (bx - ax) * m_scaleX, dy = (by - ay) * m_scaleY;
  float length = std::sqrt(dx * dx + dy * dy);
  if (length == 0) return true;
  float ux = dx / length * h, uy = dy / length * h;
  float dirX = ux / m_scaleX, dirY = uy / m_scaleY, sideX = -uy / m_scaleX, sideY = ux / m_scaleY;
  float corners[6][2] = {{ax + sideX, ay + sideY}, {ax - dirX, ay - dirY}, {ax - sideX, ay - sideY},
                         {bx - sideX, by - sideY}, {bx + dirX, by + dirY}, {bx + sideX, by + sideY}};
  for (int i = 0; i < 6; ++i) {
    const float* from = corners[i];
    const float* to = corners[(i + 1) % 6];
    if (!AddEdge(from[0], from[1], to[0], to[1], kVecFillSlot, uint8_t(which))) return false;
  }
  return true;
}

bool TZqMiniVecDraw::AddEdge(float ax, float ay, float bx, float by, uint8_t slot, uint8_t part) {
  if (m_italic) ax -= ay / 3, bx -= by / 3;
  ax *= m_scaleX, bx *= m_scaleX, ay *= m_scaleY, by *= m_scaleY;
  if (m_sin != 0) {
    float rx = ax * m_cos - ay * m_sin, ry = ax * m_sin + ay * m_cos;
    ax = rx, ay = ry;
    rx = bx * m_cos - by * m_sin, ry = bx * m_sin + by * m_cos;
    bx = rx, by = ry;
  }
  ax += m_keyPhaseX, bx += m_keyPhaseX, ay += m_keyPhaseY, by += m_keyPhaseY;
  bool flipped = false;
  if (ay > by) std::swap(ax, bx), std::swap(ay, by), flipped = true;
  // Rows beyond the buckets are cut off; the comparisons also turn away what is not a number.
  float low = float(-m_rowMiddle), high = float(int(m_rows.size()) - m_rowMiddle);
  if (!(by > low && ay < high && by > ay)) return true;
  float slope = (bx - ax) / (by - ay);
  if (ay < low) ax += (low - ay) * slope, ay = low;
  if (by > high) bx -= (by - high) * slope, by = high;
  int row = FastFloor(ay), endRow = FastFloor(by);
  if (row == endRow) return true;  // crosses no row
  if (part < 2 && !flipped) slot = 0;
  if (m_edgeCount == m_edgeRoom) return false;
  Edge& e = m_edges[m_edgeCount];
  e = Edge{ax, ay, bx, by, m_rows[row + m_rowMiddle], -1, 0, slope, endRow, slot, part, flipped};
  m_rows[row + m_rowMiddle] = m_edgeCount++;
  m_lowRow = std::min(m_lowRow, row);
  m_highRow = std::max(m_highRow, row);
  return true;
}

inline void TZqMiniVecDraw::AddCoverage(int layer, float xa, float xb) {
  constexpr int kLimit = kVecCoverageColumns * 4;
  xa += kVecColumnOrigin * 4 + 0.5f, xb += kVecColumnOrigin * 4 + 0.5f;  // rounding to nearest below
  if (!(xb > 0 && xa < kLimit)) return;
  int qa = xa > 0 ? int(xa) : 0, qb = xb < kLimit ? int(xb) : kLimit;
  if (qa >= qb) return;
  int16_t* cov = m_coverage[layer].data();
  int ca = int(qa >> 2), ra = int(qa & 3), cb = int(qb >> 2), rb = int(qb & 3);
  cov[ca] += int16_t(4 - ra), cov[ca + 1] += int16_t(ra);
  cov[cb] -= int16_t(4 - rb), cov[cb + 1] -= int16_t(rb);
  m_dirty[layer] = true;
  m_lowColumn[layer] = std::min(m_lowColumn[layer], ca);
  m_highColumn[layer] = std::max(m_highColumn[layer], cb + 1);
}

void TZqMiniVecDraw::Sweep() {
  int lastRow = m_lowRow;
  for (int i = 0; i < m_edgeCount; ++i) lastRow = std::max(lastRow, m_edges[i].endRow - 1);
  // The active edges are copied into a small packed array: the walk below touches nothing else.
  if (m_active.size() < size_t(m_edgeCount)) m_active.resize(size_t(m_edgeCount));
  ActiveEdge* active = m_active.data();
  int count = 0;
  for (int r = m_lowRow; r <= lastRow; ++r) {
    if (r <= m_highRow) {
      for (int index = m_rows[r + m_rowMiddle]; index >= 0; index = m_edges[index].nextInRow) {
        const Edge& e = m_edges[index];
        int8_t wind = e.flipped ? 1 : -1;
        active[count++] = ActiveEdge{e.x0 + (r + 0.5f - e.y0) * e.slope, e.slope, e.endRow, e.slot, e.part, wind};
      }
    }
    // Insertion sort: the order changes only where edges crossed since the last row.
    for (int i = 1; i < count; ++i) {
      ActiveEdge moving = active[i];
      int j = i;
      for (; j > 0 && active[j - 1].x > moving.x; --j) active[j] = active[j - 1];
      active[j] = moving;
    }
    // One walk does the row's crossings and readies the edges for the next row.
    int winding[2] = {0, 0}, current[2] = {0, 0};
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      ActiveEdge e = active[i];
      if (e.part < 2) {
        winding[e.part] += e.wind;
      } else {
        int& slot = current[e.part - 2];
        slot = slot == e.slot ? 0 : e.slot;
      }
      if (i + 1 < count) {
        int visible = current[1]   ? current[1]
                      : current[0] ? current[0]
                      : winding[1] ? kVecBoldSlot
                      : winding[0] ? kVecOutlineSlot
                                   : -1;
        if (visible > 0) AddCoverage(m_slotLayer[visible], e.x, active[i + 1].x);
      }
      if (e.endRow > r + 1) {
        e.x += e.slope;
        active[kept++] = e;
      }
    }
    count = kept;
    if ((r & 3) == 3 || r == lastRow) EmitRow(FloorDiv4(r));
  }
}

void TZqMiniVecDraw::EmitRow(int y) {
  for (int layer = 0; layer < kVecLayerCount; ++layer) {
    if (!m_dirty[layer]) continue;
    int16_t* cov = m_coverage[layer].data();
    int sum = 0, level = 0, start = m_lowColumn[layer];
    for (int c = m_lowColumn[layer]; c <= m_highColumn[layer]; ++c) {
      sum += cov[c];
      cov[c] = 0;
      int now = std::clamp(sum, 0, kVecRampSize - 1);
      if (now == level) continue;
      // Level 0 would draw at a sixteenth of the colour: an uncovered stretch stays undrawn.
      if (level > 0) {
        Span span{int16_t(start), int16_t(c), int16_t(y), uint8_t(level), uint8_t(layer)};
        if (m_recording) RecordSpan(span);
        QueueSpan(m_emitBaseX, m_emitBaseY, span);
      }
      start = c;
      level = now;
    }
    m_dirty[layer] = false;
    m_lowColumn[layer] = INT_MAX;
    m_highColumn[layer] = -1;
  }
}

// Whole pixels in the slot colour, partly covered end pixels in its edge colours.
void TZqMiniVecDraw::QueueExactSpan(int x0, int x1, int y, int slot) {
  if (!m_exactSpans || x1 < x0) return;
  int first = x0 >> 2, last = x1 >> 2;
  int row = m_originY + y;
  auto pixels = [&](int from, int to, uint32_t colour) {
    int px0 = m_originX + from, px1 = m_originX + to;
    QueueVertexPair(px0 + m_spanX0, px1 + m_spanX1, row + m_spanY, px0, px1, row, colour);
  };
  if (first == last) {
    int quarters = x1 - x0 + 1;
    pixels(first, first + 1, quarters == 4 ? m_slotColour[slot] : m_edgeColours[slot][quarters - 1]);
    return;
  }
  int head = 4 - (x0 & 3), tail = (x1 & 3) + 1;
  if (head < 4) pixels(first, first + 1, m_edgeColours[slot][head - 1]), ++first;
  if (tail < 4) --last;
  if (first <= last) pixels(first, last + 1, m_slotColour[slot]);
  if (tail < 4) pixels(last + 1, last + 2, m_edgeColours[slot][tail - 1]);
}

void TZqMiniVecDraw::FlushBatch() {
  if (m_batchCount == 0) return;
  if (m_device) m_device->DrawLineList(m_batch, m_batchCount);
  m_batchCount = 0;
}

void TZqMiniVecDraw::Composite(int x0, int x1, int y, uint32_t colour) {
  if (y < 0 || y >= m_locked.height) return;
  x0 = std::max(x0, 0), x1 = std::min(x1, m_locked.width);
  uint32_t a = colour >> 24, r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;
  // A span with no alpha leaves accumulated pixels as they are; it also must not divide by a
  // combined alpha of 0 on a transparent pixel.
  if (m_accumulate && !m_overwrite && a == 0) return;
  uint32_t* row = m_locked.pixels + size_t(y) * size_t(m_locked.pitch);
  for (int x = x0; x < x1; ++x) {
    uint32_t p = row[x];
    if (m_overwrite) {
      row[x] = colour;
      continue;
    }
    uint32_t pa = p >> 24, pr = p >> 16 & 0xFF, pg = p >> 8 & 0xFF, pb = p & 0xFF;
    if (m_accumulate) {
      uint32_t w = a + pa;
      uint32_t nr = (a * r + pa * pr) / w, ng = (a * g + pa * pg) / w, nb = (a * b + pa * pb) / w;
      row[x] = std::min(255u, w) << 24 | nr << 16 | ng << 8 | nb;
    } else {
      uint32_t nr = (a * r + (255 - a) * pr) / 255, ng = (a * g + (255 - a) * pg) / 255,
               nb = (a * b + (255 - a) * pb) / 255;
      row[x] = pa << 24 | nr << 16 | ng << 8 | nb;
    }
  }
}

void TZqMiniVecDraw::Calibrate() {
  for (;;) {
    if (!m_device || !m_device->CreateCalibrationTarget(kVecCalibrationWidth, kVecCalibrationHeight)) {
      m_exactSpans = false;
      return;
    }
    m_exactSpans = true;
    bool pass = m_device->BeginCalibrationPass();
    m_device->FillCalibrationTarget(TRect(0, 0, kVecCalibrationWidth, 4), TColor(0, 0, 0, 1));
    SetSlotColour(0, TColor(1, 1, 1, 1), 1);
    BeginRun(0, 0, nullptr);
    for (int h = 0; h < kVecCalibrationCombos; ++h) {
      SetSpanOffsets(h / 8 % 4, h % 8, h / 32);
      QueueExactSpan(4 + 16 * h, 7 + 16 * h, 1, 0);
      QueueExactSpan(8 + 16 * h, 11 + 16 * h, 2, 0);
    }
    FlushBatch();
    if (pass) m_device->EndCalibrationPass();

    int winner = -1, blank = 0;
    uint32_t best = 0;
    TLockedPixels px;
    bool locked = m_device->LockCalibrationTarget(px);
    if (locked) {
      auto at = [&](int x, int y) -> uint32_t {
        return x < px.width && y < px.height ? px.pixels[size_t(y) * px.pitch + x] & 0x00FFFFFFu : 0;
      };
      for (int h = 0; h < kVecCalibrationCombos; ++h) {
        int c = 1 + 4 * h;
        uint32_t on1 = at(c, 1), on2 = at(c + 1, 2);
        bool off = !at(c - 1, 1) && !at(c + 1, 1) && !at(c, 0) && !at(c, 2) && !at(c + 2, 2) && !at(c + 1, 3);
        if (on1 && on2 && off) {
          uint32_t sum = on1 + on2;
          if (sum >= best) best = sum, winner = h;
        } else if (!on1 && !on2 && off) {
          ++blank;
        }
      }
      m_device->UnlockCalibrationTarget();
    }
    m_device->FillCalibrationTarget(TRect(0, 0, kVecCalibrationWidth, 4), TColor(0, 0, 0, 0));
    m_device->ReleaseCalibrationTarget();

    if (winner >= 0) {
      SetSpanOffsets(winner / 8 % 4, winner % 8, winner / 32);
      return;
    }
    SetSpanOffsets(1, 1, 1);
    if (blank <= kVecBlankLimit) return;
    // A device that draws no lines at all: exact spans are off for good, and smaller batches
    // are tried once.
    m_exactSpans = false;
    if (m_batchSize == kVecSmallBatchVertices) return;
    m_batchSize = kVecSmallBatchVertices;
  }
}

TZqMiniVecDraw* GetVecDraw() { return g_vecDraw; }

TZqMiniVecDraw* CreateVecDraw(TVecDrawDevice* device) {
  if (!g_vecDraw) {
    g_vecDraw = new TZqMiniVecDraw(device);
    g_vecDraw->Calibrate();
  }
  return g_vecDraw;
}

void DeleteVecDraw() {
  delete g_vecDraw;
  g_vecDraw = nullptr;
}

namespace {

class TRendererVecDrawDevice : public TVecDrawDevice {
 public:
  void UnbindTexture() override { TRenderer::Get()->SetTexture(nullptr); }
  TRect GetViewport() override {
    TRect viewport;
    TRenderer::Get()->GetViewport(viewport);
    return viewport;
  }
  void DrawLineList(const TVecVertex* vertices, int count) override {
    static_assert(sizeof(TVecVertex) == sizeof(TVertex), "spans go to the device as its own vertices");
    TVertexSet set(kVertexSetTransformed, const_cast<TVecVertex*>(vertices), count);
    TRenderer::Get()->DrawVertices(kPrimitiveLineList, set);
  }
  bool CreateCalibrationTarget(int width, int height) override {
    m_target = TTexture::CreateRenderTarget(uint32_t(width), uint32_t(height), true);
    return m_target != nullptr;
  }
  bool BeginCalibrationPass() override {
    TRenderer* renderer = TRenderer::Get();
    if (!renderer->BeginRenderTarget(m_target, 0)) return false;
    m_in2d = renderer->Begin2d();
    m_inPass = true;
    return true;
  }
  void EndCalibrationPass() override {
    if (m_in2d) TRenderer::Get()->End2d();
    TRenderer::Get()->EndRenderTarget();
    m_in2d = m_inPass = false;
  }
  // Inside the pass the fill goes where the pass draws; afterwards straight into the texture.
  void FillCalibrationTarget(const TRect& rect, const TColor& colour) override {
    TRenderer::Get()->FillRect(rect, colour, m_inPass ? nullptr : m_target);
  }
  bool LockCalibrationTarget(TLockedPixels& out) override {
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    if (!m_target || !m_target->Lock(pixels, pitch)) return false;
    out = TLockedPixels{pixels, int(pitch), int(m_target->GetWidth()), int(m_target->GetHeight())};
    return true;
  }
  void UnlockCalibrationTarget() override { m_target->Unlock(); }
  void ReleaseCalibrationTarget() override { m_target.reset(); }

 private:
  std::shared_ptr<TTexture> m_target;
  bool m_inPass = false, m_in2d = false;
};

class TTexturePixelTarget : public TPixelTarget {
 public:
  explicit TTexturePixelTarget(std::shared_ptr<TTexture> texture) : m_texture(std::move(texture)) {}
  bool Lock(TLockedPixels& out) override {
    uint32_t* pixels = nullptr;
    uint32_t pitch = 0;
    if (!m_texture->Lock(pixels, pitch)) return false;
    out = TLockedPixels{pixels, int(pitch), int(m_texture->GetWidth()), int(m_texture->GetHeight())};
    return true;
  }
  void Unlock() override { m_texture->Unlock(); }

 private:
  std::shared_ptr<TTexture> m_texture;
};

}  // namespace

TVecDrawDevice* GetRendererVecDrawDevice() {
  static TRendererVecDrawDevice device;
  return &device;
}

std::shared_ptr<TPixelTarget> MakeTexturePixelTarget(const std::shared_ptr<TTexture>& texture) {
  if (!texture) return nullptr;
  return std::make_shared<TTexturePixelTarget>(texture);
}
