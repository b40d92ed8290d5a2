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
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  for (int layer = 0; layer < kVecLayerCount; ++layer) m_coverage[layer].assign(kCoverageStride, 0);
  // Only position and colour differ between span vertices; the rest is written once here.
  for (TVecVertex& v : m_batch) v = TVecVertex{0, 0, 0.1f, 0.5f, 0, 0, 0, 0};
  m_edges.resize(m_edgeRoom);
  m_nextInRow.resize(m_edgeRoom);
  m_startRow.resize(m_edgeRoom);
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

namespace {
size_t BucketOf(const uint8_t* outline) { return reinterpret_cast<uintptr_t>(outline) % kVecCacheBuckets; }
}  // namespace

void TZqMiniVecDraw::ClearCache() {
  // Only the buckets some key went into can be non-empty.
  for (int i = 0; i < m_keyCount; ++i)
    m_buckets[BucketOf(m_keyChunks[i / kVecKeysPerChunk][i % kVecKeysPerChunk].outline)] = nullptr;
  m_keyCount = 0;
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
  uint32_t* ramp = m_ramps + m_slotLayer[slot] * kVecRampSize;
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
  QueueVertexPair(x0 + m_spanX0, x1 + m_spanX1, y + m_spanY, x0, x1, y, m_ramps[span.ramp]);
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
             0,
             nullptr};
  m_emitBaseX = m_originX + shapeX;
  m_emitBaseY = m_originY + shapeY;
  Key*& head = m_buckets[BucketOf(outline)];
  for (Key* k = head; k; k = k->next) {
    if (!k->Matches(key)) continue;
    ++m_replayed;
    Replay(k->block, k->index, k->count);
    return;
  }

  if (m_blockCount >= m_blockLimit) ClearCache();
  if (m_blockIndex == kVecSpanBlockEntries) RecordSpan(Span{0, 0, 0, 0, 0}), --m_blockIndex;
  Key* record = NewKey();
  *record = key;
  record->block = m_block;
  record->index = m_blockIndex;
  record->next = head;
  head = record;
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

  m_rasterSpans = 0;
  for (;;) {
    m_edgeCount = 0;
    m_colourCount = 0;
    // Slot 0 made transparent, the same as setting it to a colour of no alpha.
    m_slotColour[0] = 0;
    std::fill(std::begin(m_edgeColours[0]), std::end(m_edgeColours[0]), 0u);
    std::fill_n(m_ramps + m_slotLayer[0] * kVecRampSize, kVecRampSize, 0u);
    m_keyPhaseX = record->phaseX;
    m_keyPhaseY = record->phaseY;
    m_placePhaseX = float(m_keyPhaseX), m_placePhaseY = float(m_keyPhaseY);
    m_rowLimitLow = float(-m_rowMiddle), m_rowLimitHigh = float(int(m_rows.size()) - m_rowMiddle);
    bool complete = CollectEdges(outline);
    if (complete) break;
    // The store ran out: grow it and start the shape over, so no edge is lost.
    m_edgeRoom *= 2;
    m_edges.resize(m_edgeRoom);
    m_nextInRow.resize(m_edgeRoom);
    m_startRow.resize(m_edgeRoom);
  }
  // The sweep empties the row buckets as it goes; the spans are recorded first and then handed
  // on like any replay, while the slot colours stay as the shape left them.
  if (m_edgeCount > 0) Sweep();
  record->count = m_rasterSpans;
  RecordSpan(Span{0, 0, 0, kVecEndLevel, 0});
  Replay(record->block, record->index, record->count);
}

TZqMiniVecDraw::Key* TZqMiniVecDraw::NewKey() {
  int chunk = m_keyCount / kVecKeysPerChunk;
  if (chunk == int(m_keyChunks.size())) m_keyChunks.push_back(std::make_unique<Key[]>(kVecKeysPerChunk));
  return &m_keyChunks[chunk][m_keyCount++ % kVecKeysPerChunk];
}

// Warm text is nearly all replay: the screen's case is kept to one tight loop over the spans.
void TZqMiniVecDraw::Replay(const SpanBlock* block, int index, int count) {
  if (m_target) {
    for (int i = index; count > 0; ++i, --count) {
      if (i == kVecSpanBlockEntries) block = block->next, i = 0;
      QueueSpan(m_emitBaseX, m_emitBaseY, block->entries[i]);
    }
    return;
  }
  const int baseX = m_emitBaseX - kVecColumnOrigin, baseY = m_emitBaseY;
  const uint32_t* ramps = m_ramps;
#if defined(__SSE2__)
  // The three positions of a span are placed side by side; each vertex then takes its x, the
  // y and the constant depth fields in one store.
  const __m128i base = _mm_setr_epi32(baseX, baseX, baseY, 0);
  const __m128 offset = _mm_setr_ps(m_spanX0, m_spanX1, m_spanY, 0);
  const __m128 depth = _mm_setr_ps(0.1f, 0.5f, 0, 0);
  static_assert(sizeof(Span) == 8 && offsetof(Span, from) == 0 && offsetof(Span, to) == 2 && offsetof(Span, y) == 4);
#else
  const float spanX0 = m_spanX0, spanX1 = m_spanX1, spanY = m_spanY;
#endif
  // The batch count stays in a register: the vertex stores could otherwise alias it.
  int batch = m_batchCount;
  while (count > 0) {
    if (index == kVecSpanBlockEntries) block = block->next, index = 0;
    // As many spans as both the block and the batch hold, in a loop with no other test.
    int n = std::min({count, kVecSpanBlockEntries - index, std::max((m_batchSize - batch) / 2, 1)});
    const Span* span = block->entries + index;
    TVecVertex* v = m_batch + batch;
    for (const Span* end = span + n; span != end; ++span, v += 2) {
      const uint32_t colour = ramps[span->ramp];
#if defined(__SSE2__)
      __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(span));
      __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
      __m128 at = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(wide, base)), offset);  // x0, x1, y
      _mm_storeu_ps(&v[0].x, _mm_shuffle_ps(at, depth, _MM_SHUFFLE(1, 0, 2, 0)));  // x0, y, z, rhw
      _mm_storeu_ps(&v[1].x, _mm_shuffle_ps(at, depth, _MM_SHUFFLE(1, 0, 2, 1)));  // x1, y, z, rhw
      v[0].diffuse = colour, v[1].diffuse = colour;
#else
      const float y = float(baseY + span->y) + spanY;
      v[0].x = float(baseX + span->from) + spanX0, v[0].y = y, v[0].diffuse = colour;
      v[1].x = float(baseX + span->to) + spanX1, v[1].y = y, v[1].diffuse = colour;
#endif
    }
    index += n, count -= n, batch += 2 * n;
    if (batch >= m_batchSize) {
      m_batchCount = batch;
      FlushBatch();
      batch = m_batchCount;
    }
  }
  m_batchCount = batch;
}

bool TZqMiniVecDraw::CollectEdges(const uint8_t* p) {
  int part = 2, base = 0, fillA = 0, fillB = 0;
  // The pen in font units, which the strokes are built from, and placed on the sample grid:
  // each point is placed once although it ends one segment and starts the next.
  float cx = 0, cy = 0, px = 0, py = 0;
  const bool strokes = m_strokes[0] != 0 || m_strokes[1] != 0;
  auto segment = [&](float x, float y) {
    float placedX = x, placedY = y;
    Place(placedX, placedY);
    if (!AddPlacedEdge(px, py, placedX, placedY, uint8_t(fillA ? fillA : fillB), uint8_t(part))) return false;
    for (int which = 0; strokes && which < 2; ++which) {
      if (m_strokes[which] != 0 && !AddStroke(cx, cy, x, y, which)) return false;
    }
    cx = x, cy = y, px = placedX, py = placedY;
    return true;
  };
  for (;;) {
    switch (*p) {
      case kOpPart:
        // Part state exists for two fill parts only; a third start ends the shape.
        if (part == 3) return true;
        part = 3, base = m_colourCount, fillA = fillB = 0;
        break;
      case kOpFillA: fillA = p[1] ? uint8_t(p[1] + base) : 0; break;
      case kOpFillB: fillB = p[1] ? uint8_t(p[1] + base) : 0; break;
      case kOpMove:
        cx = px = ReadCoord(p + 1), cy = py = ReadCoord(p + 3);
        Place(px, py);
        break;
      case kOpLine:
        if (!segment(ReadCoord(p + 1), ReadCoord(p + 3))) return false;
        break;
      case kOpCurve: {
        float qx = ReadCoord(p + 1), qy = ReadCoord(p + 3), ex = ReadCoord(p + 5), ey = ReadCoord(p + 7);
        for (int i = 1; i < 3; ++i) {
          float t = i / 3.0f, u = 1 - t;
          if (!segment(u * u * cx + 2 * u * t * qx + t * t * ex, u * u * cy + 2 * u * t * qy + t * t * ey))
            return false;
        }
        if (!segment(ex, ey)) return false;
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
  Place(ax, ay);
  Place(bx, by);
  return AddPlacedEdge(ax, ay, bx, by, slot, part);
}

// Font units to quarter pixels of the shape's phase: shear, scale, rotation.
inline void TZqMiniVecDraw::Place(float& x, float& y) const {
  if (m_italic) x -= y / 3;
  x *= m_scaleX, y *= m_scaleY;
  if (m_sin != 0) {
    float rx = x * m_cos - y * m_sin, ry = x * m_sin + y * m_cos;
    x = rx, y = ry;
  }
  x += m_placePhaseX, y += m_placePhaseY;
}

inline bool TZqMiniVecDraw::AddPlacedEdge(float ax, float ay, float bx, float by, uint8_t slot, uint8_t part) {
  bool flipped = false;
  if (ay > by) std::swap(ax, bx), std::swap(ay, by), flipped = true;
  // Rows beyond the buckets are cut off; the comparisons also turn away what is not a number.
  const float low = m_rowLimitLow, high = m_rowLimitHigh;
  if (!(by > low && ay < high && by > ay)) return true;
  float slope = (bx - ax) / (by - ay);
  if (ay < low) ax += (low - ay) * slope, ay = low;
  if (by > high) by = high;
  int row = FastFloor(ay), endRow = FastFloor(by);
  if (row == endRow) return true;  // crosses no row
  if (part < 2 && !flipped) slot = 0;
  if (m_edgeCount == m_edgeRoom) return false;
  // Where the edge crosses the middle of its first sample row. An edge that begins below that
  // middle is taken at its top end instead: following its line up to the middle would carry a
  // nearly flat edge far past its end and leave a stray stretch of coverage there.
  float before = row + 0.5f - ay;
  float x = before < 0 ? ax : ax + before * slope, lag = before < 0 ? before * slope : 0;
  m_edges[m_edgeCount] = ActiveEdge{x, slope, lag, endRow, slot, part, int8_t(flipped ? 1 : -1)};
  m_startRow[m_edgeCount++] = row;
  return true;
}

namespace {

// Adds the samples of one stretch of a sample row to the pixel row's coverage: quarter columns
// rounded to nearest, cut to the columns kept; what is not a number adds nothing.
template <class Row>
inline void Cover(Row& row, float xa, float xb) {
  constexpr int kLimit = kVecCoverageColumns * 4;
  xa += kVecColumnOrigin * 4 + 0.5f, xb += kVecColumnOrigin * 4 + 0.5f;
  if (!(xb > 0 && xa < kLimit)) return;
  int qa = xa > 0 ? int(xa) : 0, qb = xb < kLimit ? int(xb) : kLimit;
  if (qa >= qb) return;
  int16_t* cov = row.cov;
  int ca = qa >> 2, ra = qa & 3, cb = qb >> 2, rb = qb & 3;
  cov[ca] += int16_t(4 - ra), cov[ca + 1] += int16_t(ra);
  cov[cb] -= int16_t(4 - rb), cov[cb + 1] -= int16_t(rb);
  row.low = std::min(row.low, ca);
  row.high = std::max(row.high, cb + 1);
}

inline void Order(int& a, int& b) {
  int low = std::min(a, b), high = std::max(a, b);
  a = low, b = high;
}

// Sorts the few numbers of a row: the commonest counts by fixed exchanges without a branch,
// the rest by insertion.
inline void SortSmall(int* values, int count) {
  switch (count) {
    case 2: Order(values[0], values[1]); return;
    case 3: Order(values[0], values[1]), Order(values[1], values[2]), Order(values[0], values[1]); return;
    case 4:
      Order(values[0], values[1]), Order(values[2], values[3]);
      Order(values[0], values[2]), Order(values[1], values[3]);
      Order(values[1], values[2]);
      return;
    default: break;
  }
  for (int i = 1; i < count; ++i) {
    int moving = values[i], j = i;
    for (; j > 0 && values[j - 1] > moving; --j) values[j] = values[j - 1];
    values[j] = moving;
  }
}

// Past an untouched column (one no stretch ends in, which changes nothing) to the last of the
// untouched run, four at a time: wide shapes have long runs of them.
inline int SkipUntouched(const int16_t* cov, int c, int high) {
  uint64_t four;
  while (c + 4 <= high && (std::memcpy(&four, cov + c + 1, sizeof four), four == 0)) c += 4;
  return c;
}

// The quarter column a crossing rounds to, cut the way Cover cuts a stretch.
inline int QuarterColumn(float x) {
  constexpr int kLimit = kVecCoverageColumns * 4;
  x += kVecColumnOrigin * 4 + 0.5f;
  return x > 0 ? (x < kLimit ? int(x) : kLimit) : 0;
}

}  // namespace

// Every edge of the shape toggles the same slot, so a row's covered stretches run between the
// first and second of its crossings, the third and fourth, and so on: only where the crossings
// fall matters, not which edge made them. Each edge writes its crossings straight into the rows
// and each row sorts its few numbers, instead of keeping the edges in order row by row.
bool TZqMiniVecDraw::SweepOneFill() {
  const int low = m_lowRow, lastRow = std::max(low, m_lastRow), rowCount = lastRow - low + 1;
  const ActiveEdge* edges = m_edges.data();
  const int* startRow = m_startRow.data();
  const int edgeCount = m_edgeCount;
  // Crossings per row from where each edge starts and stops, then where each row's run starts.
  m_rowEnds.assign(size_t(rowCount) + 1, 0);
  int* ends = m_rowEnds.data();
  int64_t total = 0;
  for (int i = 0; i < edgeCount; ++i) {
    ++ends[startRow[i] - low];
    --ends[edges[i].endRow - low];
    total += edges[i].endRow - startRow[i];
  }
  if (total > kVecMaxCrossings) return false;
  if (m_crossings.size() < size_t(total)) m_crossings.resize(size_t(total));
  int running = 0, offset = 0;
  for (int k = 0; k < rowCount; ++k) {
    running += ends[k];
    ends[k] = offset;
    offset += running;
  }
  int* crossings = m_crossings.data();
  for (int i = 0; i < edgeCount; ++i) {
    const ActiveEdge& e = edges[i];
    int k = startRow[i] - low, stop = e.endRow - low;
    crossings[ends[k]++] = QuarterColumn(e.x);
    float x = e.x + (e.slope + e.lag);
    ++k;
    // Well inside the columns no crossing needs cutting: the stepping drifts by far less than
    // the margin over even the longest edge.
    constexpr float kInside = kVecColumnOrigin * 4 - 400;
    float last = x + e.slope * float(stop - k);
    if (std::fabs(x) < kInside && std::fabs(last) < kInside) {
      for (; k < stop; ++k, x += e.slope) crossings[ends[k]++] = int(x + (kVecColumnOrigin * 4 + 0.5f));
    } else {
      for (; k < stop; ++k, x += e.slope) crossings[ends[k]++] = QuarterColumn(x);
    }
  }

  const int layer = m_slotLayer[m_oneFillSlot];
  CoverRow fill{m_coverage[layer].data(), INT_MAX, -1};
  int from = 0;
  for (int r = low; r <= lastRow; ++r) {
    int* row = crossings + from;
    int count = ends[r - low] - from;
    from = ends[r - low];
    SortSmall(row, count);
    for (int i = 0; i + 1 < count; i += 2) {
      int qa = row[i], qb = row[i + 1];
      if (qa >= qb) continue;
      int ca = qa >> 2, ra = qa & 3, cb = qb >> 2, rb = qb & 3;
      fill.cov[ca] += int16_t(4 - ra), fill.cov[ca + 1] += int16_t(ra);
      fill.cov[cb] -= int16_t(4 - rb), fill.cov[cb + 1] -= int16_t(rb);
      fill.low = std::min(fill.low, ca);
      fill.high = std::max(fill.high, cb + 1);
    }
    if ((r & 3) == 3 || r == lastRow) {
      if (fill.low <= fill.high) EmitLayer(FloorDiv4(r), layer, fill);
      fill.low = INT_MAX, fill.high = -1;
    }
  }
  return true;
}

void TZqMiniVecDraw::Sweep() {
  // The rows the edges span, and whether they all toggle one fill slot, in one pass.
  const ActiveEdge* first = m_edges.data();
  int low = INT_MAX, high = INT_MIN, last = INT_MIN;
  bool oneFill = first->slot != 0;
  // The bounds keep every later row's x a finite number, which the crossing sort relies on.
  constexpr float kFar = 1e30f;
  for (int i = 0; i < m_edgeCount; ++i) {
    const ActiveEdge& e = first[i];
    low = std::min(low, m_startRow[i]);
    high = std::max(high, m_startRow[i]);
    last = std::max(last, e.endRow - 1);
    oneFill = oneFill && e.part == 2 && e.slot == first->slot && std::fabs(e.x) < kFar && std::fabs(e.slope) < kFar;
  }
  m_lowRow = low, m_highRow = high, m_lastRow = last;
  m_oneFillSlot = first->slot;
  if (oneFill && SweepOneFill()) return;
  const int lastRow = std::max(m_lowRow, m_lastRow);
  // The active edges are kept in a small packed array: the walk below touches nothing else.
  if (m_active.size() < size_t(m_edgeCount)) m_active.resize(size_t(m_edgeCount));
  ActiveEdge* active = m_active.data();
  const ActiveEdge* edges = m_edges.data();
  int* nextInRow = m_nextInRow.data();
  int* rows = m_rows.data() + m_rowMiddle;
  // Each row's new edges chained, the last added first.
  for (int i = 0; i < m_edgeCount; ++i) {
    nextInRow[i] = rows[m_startRow[i]];
    rows[m_startRow[i]] = i;
  }
  CoverRow cover[kVecLayerCount];
  for (int layer = 0; layer < kVecLayerCount; ++layer) cover[layer] = CoverRow{m_coverage[layer].data(), INT_MAX, -1};
  CoverRow& fill = cover[m_slotLayer[m_oneFillSlot]];
  int count = 0;
  for (int r = m_lowRow; r <= lastRow; ++r) {
    if (r <= m_highRow) {
      for (int index = rows[r]; index >= 0; index = nextInRow[index]) active[count++] = edges[index];
      rows[r] = -1;
    }
    // Insertion sort: the order changes only where edges crossed since the last row.
    for (int i = 1; i < count; ++i) {
      ActiveEdge moving = active[i];
      int j = i;
      for (; j > 0 && active[j - 1].x > moving.x; --j) active[j] = active[j - 1];
      active[j] = moving;
    }
    if (oneFill) {
      // Each crossing turns the one slot on or off: the covered stretches are the pairs.
      CoverRow row = fill;
      for (int i = 0; i + 1 < count; i += 2) Cover(row, active[i].x, active[i + 1].x);
      fill = row;
    } else {
      int winding[2] = {0, 0}, current[2] = {0, 0};
      for (int i = 0; i + 1 < count; ++i) {
        const ActiveEdge& e = active[i];
        if (e.part < 2) {
          winding[e.part] += e.wind;
        } else {
          int& slot = current[e.part - 2];
          slot = slot == e.slot ? 0 : e.slot;
        }
        int visible = current[1]   ? current[1]
                      : current[0] ? current[0]
                      : winding[1] ? kVecBoldSlot
                      : winding[0] ? kVecOutlineSlot
                                   : -1;
        if (visible > 0) Cover(cover[m_slotLayer[visible]], e.x, active[i + 1].x);
      }
    }
    // Edges that end here leave; the rest step to the next row.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      ActiveEdge e = active[i];
      if (e.endRow > r + 1) {
        e.x += e.slope + e.lag;
        e.lag = 0;
        active[kept++] = e;
      }
    }
    count = kept;
    if ((r & 3) == 3 || r == lastRow) EmitRow(FloorDiv4(r), cover);
  }
}

// One layer of a shape of one fill: no pixel gets more than the sixteen samples the ramp
// holds, so the level needs no clamp.
void TZqMiniVecDraw::EmitLayer(int y, int layer, const CoverRow& row) {
  int16_t* cov = row.cov;
  int sum = 0, level = 0, start = row.low;
  for (int c = row.low; c <= row.high; ++c) {
    if (cov[c] == 0) {
      c = SkipUntouched(cov, c, row.high);
      continue;
    }
    sum += cov[c];
    cov[c] = 0;
    if (sum == level) continue;
    if (level > 0) {
      RecordSpan(Span{int16_t(start), int16_t(c), int16_t(y), uint8_t(layer * kVecRampSize + level), 0});
      ++m_rasterSpans;
    }
    start = c;
    level = sum;
  }
}

void TZqMiniVecDraw::EmitRow(int y, CoverRow* rows) {
  for (int layer = 0; layer < kVecLayerCount; ++layer) {
    CoverRow& row = rows[layer];
    if (row.low > row.high) continue;
    int16_t* cov = row.cov;
    int sum = 0, level = 0, start = row.low;
    for (int c = row.low; c <= row.high; ++c) {
      if (cov[c] == 0) {
        c = SkipUntouched(cov, c, row.high);
        continue;
      }
      sum += cov[c];
      cov[c] = 0;
      int now = std::clamp(sum, 0, kVecRampSize - 1);
      if (now == level) continue;
      // Level 0 would draw at a sixteenth of the colour: an uncovered stretch stays undrawn.
      if (level > 0) {
        RecordSpan(Span{int16_t(start), int16_t(c), int16_t(y), uint8_t(layer * kVecRampSize + level), 0});
        ++m_rasterSpans;
      }
      start = c;
      level = now;
    }
    row.low = INT_MAX;
    row.high = -1;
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
