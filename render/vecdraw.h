// TZqMiniVecDraw: turns vector shapes (glyph outlines, caret and underline rectangles) into
// anti-aliased horizontal spans and draws them as coloured line segments through the device,
// or writes them into the pixels of a locked target. Each distinct appearance of a shape is
// rasterised once; later draws replay its stored spans.
//
// Shape coordinates are font units x 128; after scaling, positions are quarter pixels. Coverage
// is sampled 4 x 4 per pixel, so a fully covered pixel counts 16.
#pragma once

#include "core/types.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr int kVecBatchVertices = 256;
constexpr int kVecSmallBatchVertices = 64;  // after a calibration that saw no lines at all
constexpr int kVecSlotCount = 256;
constexpr int kVecLayerCount = 4;
constexpr int kVecRampSize = 32;
constexpr int kVecCoverageColumns = 3200;
constexpr int kVecColumnOrigin = 1600;  // column of pixel x = 0 relative to the shape
constexpr int kVecInitialEdges = 512;
constexpr int kVecInitialRows = 4096;
// Rows beyond this many quarter pixels from a shape's origin are cut: no font size the layout
// lets through reaches them, and a stroke width of any size cannot grow the buckets past it.
constexpr int kVecMaxRows = 1 << 16;
constexpr int kVecCacheBuckets = 2039;
constexpr int kVecSpanBlockEntries = 8192;
constexpr int kVecKeysPerChunk = 512;
// A shape of one fill with more row crossings than this is swept edge by edge instead, so the
// crossing store stays small whatever the size.
constexpr int kVecMaxCrossings = 1 << 16;
// The span cache is emptied and refilled when it holds this many blocks, so text drawn at ever
// new sizes or angles cannot grow memory without end.
constexpr int kVecMaxSpanBlocks = 256;
constexpr uint8_t kVecEndLevel = 255;
constexpr int kVecOutlineSlot = 255;
constexpr int kVecBoldSlot = 254;
constexpr int kVecFillSlot = 1;
constexpr int kVecCalibrationWidth = 800;
constexpr int kVecCalibrationHeight = 512;
constexpr int kVecCalibrationCombos = 128;
constexpr int kVecBlankLimit = 75;
constexpr int kVecLineListPrimitive = 2;

// A pre-transformed vertex as the device takes it (32 bytes).
struct TVecVertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};

// ARGB pixels of a locked surface; the pitch counts pixels.
struct TLockedPixels {
  uint32_t* pixels = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
};

// A texture the text can be drawn into by writing its pixels.
class TPixelTarget {
 public:
  virtual ~TPixelTarget() = default;
  virtual bool Lock(TLockedPixels& out) = 0;
  virtual void Unlock() = 0;
};

// What the rasteriser needs of the renderer: line lists for the screen path, and for the
// one-off calibration an 800 x 512 render target with alpha to draw into and read back.
class TVecDrawDevice {
 public:
  virtual ~TVecDrawDevice() = default;
  virtual void UnbindTexture() = 0;
  // The renderer's viewport: text drawn to the screen is placed relative to its origin.
  virtual TRect GetViewport() { return TRect(); }
  virtual void DrawLineList(const TVecVertex* vertices, int count) = 0;
  virtual bool CreateCalibrationTarget(int width, int height) = 0;
  // Starts a render-target pass on it with a 2-D block; false when refused.
  virtual bool BeginCalibrationPass() = 0;
  virtual void EndCalibrationPass() = 0;
  virtual void FillCalibrationTarget(const TRect& rect, const TColor& colour) = 0;
  virtual bool LockCalibrationTarget(TLockedPixels& out) = 0;
  virtual void UnlockCalibrationTarget() = 0;
  virtual void ReleaseCalibrationTarget() = 0;
};

class TZqMiniVecDraw {
 public:
  explicit TZqMiniVecDraw(TVecDrawDevice* device);
  virtual ~TZqMiniVecDraw();
  TZqMiniVecDraw(const TZqMiniVecDraw&) = delete;
  TZqMiniVecDraw& operator=(const TZqMiniVecDraw&) = delete;

  // Alpha byte = colour alpha x 255 x factor, truncated.
  void SetSlotColour(int slot, const TColor& colour, float alphaFactor);
  uint32_t GetRamp(int layer, int level) const { return m_ramps[layer * kVecRampSize + level]; }
  uint32_t GetSlotColour(int slot) const { return m_slotColour[slot]; }
  int GetSlotLayer(int slot) const { return m_slotLayer[slot]; }

  void SetScale(float x, float y) { m_scaleX = x, m_scaleY = y; }
  void SetRotation(float cosine, float sine) { m_cos = cosine, m_sin = sine; }
  void SetItalic(bool italic) { m_italic = italic; }
  // Stroke widths in pixels; 0 is off. The outline goes to layer 0, emboldening to layer 1.
  void SetStrokes(float outline, float embolden) { m_strokes[0] = outline, m_strokes[1] = embolden; }
  void SetWriteOptions(bool overwrite, bool accumulate) { m_overwrite = overwrite, m_accumulate = accumulate; }

  // Sets the run origin in pixels; a change of target flushes and releases the old one and
  // locks the new one (null is the screen).
  bool BeginRun(float x, float y, const std::shared_ptr<TPixelTarget>& target);
  // Rasterises the shape at the run origin plus an offset in quarter pixels, or replays it.
  void DrawShape(const uint8_t* outline, int offsetX, int offsetY);
  // Draws what is queued; a locked target is then unlocked and released and the window
  // manager told to redraw.
  void Flush();

  void SetSpanOffsets(int a, int b, int c);
  float GetSpanOffsetX0() const { return m_spanX0; }
  float GetSpanOffsetX1() const { return m_spanX1; }
  float GetSpanOffsetY() const { return m_spanY; }
  void Calibrate();
  int GetBatchSize() const { return m_batchSize; }
  bool IsExactSpanOn() const { return m_exactSpans; }

  TVecDrawDevice* GetDevice() const { return m_device; }
  int GetOriginX() const { return m_originX; }
  int GetOriginY() const { return m_originY; }
  int GetPhaseX() const { return m_phaseX; }
  int GetPhaseY() const { return m_phaseY; }

  // Counters for tests and benchmarks.
  int GetRasterisedCount() const { return m_rasterised; }
  int GetReplayedCount() const { return m_replayed; }
  int GetSpanBlockCount() const { return m_blockCount; }
  int GetEdgeRoom() const { return m_edgeRoom; }
  void ClearCache();
  void SetSpanBlockLimit(int blocks) { m_blockLimit = blocks; }

 private:
  // An edge as the sweep walks it: x where it crosses the sample row in hand, and its step to
  // the next row.
  struct ActiveEdge {
    float x, slope;
    // Added once to the first step: an edge that starts below the middle of its first row is
    // sampled there at its top end, and the step back onto its line makes up the difference.
    float lag;
    int endRow;  // first row the edge no longer crosses
    uint8_t slot, part;
    int8_t wind;  // winding step of a stroke edge: +1 when it was turned to point down
  };
  struct Span {
    int16_t from, to, y;
    uint8_t ramp;  // layer x kVecRampSize + level: the colour's place in the ramps
    uint8_t spare;
  };
  struct SpanBlock {
    Span entries[kVecSpanBlockEntries];
    SpanBlock* next = nullptr;
  };
  struct Key {
    const uint8_t* outline;
    uint8_t phaseX, phaseY;
    float scaleX, scaleY, outlineWidth, emboldenWidth;
    uint8_t italic;
    float cos, sin;
    SpanBlock* block;
    int index;
    int count;  // spans from the index on, across blocks
    Key* next;
    bool Matches(const Key& o) const;
  };
  // The columns one layer's coverage touched in the pixel row being gathered.
  struct CoverRow {
    int16_t* cov;
    int low, high;
  };

  bool CollectEdges(const uint8_t* outline);
  bool AddStroke(float ax, float ay, float bx, float by, int which);
  bool AddEdge(float ax, float ay, float bx, float by, uint8_t slot, uint8_t part);
  void Place(float& x, float& y) const;
  bool AddPlacedEdge(float ax, float ay, float bx, float by, uint8_t slot, uint8_t part);
  void Sweep();
  bool SweepOneFill();
  void EmitRow(int y, CoverRow* rows);
  void EmitLayer(int y, int layer, const CoverRow& row);
  Key* NewKey();
  void RecordSpan(Span span);
  void QueueSpan(int baseX, int baseY, Span span);
  void Replay(const SpanBlock* block, int index, int count);
  void QueueExactSpan(int x0, int x1, int y, int slot);
  void QueueVertexPair(float x0, float x1, float y, int px0, int px1, int py, uint32_t colour);
  void FlushBatch();
  void Composite(int x0, int x1, int y, uint32_t colour);
  void ReleaseTarget();

  TVecDrawDevice* m_device;
  TVecVertex m_batch[kVecBatchVertices];
  int m_batchCount = 0;
  int m_batchSize = kVecBatchVertices;

  uint32_t m_slotColour[kVecSlotCount] = {};
  uint32_t m_edgeColours[kVecSlotCount][4] = {};
  uint8_t m_slotLayer[kVecSlotCount] = {};
  // Layer by layer, so a span finds its colour with one index.
  uint32_t m_ramps[kVecLayerCount * kVecRampSize] = {};

  std::vector<int16_t> m_coverage[kVecLayerCount];

  // Edges as they start and the row each starts on; the sweep chains them per starting row
  // through m_nextInRow.
  std::vector<ActiveEdge> m_edges;
  std::vector<int> m_startRow;
  std::vector<int> m_nextInRow;
  int m_edgeCount = 0;
  int m_edgeRoom = kVecInitialEdges;
  std::vector<int> m_rows;
  int m_rowMiddle = 0;
  int m_lowRow = 0, m_highRow = 0, m_lastRow = 0;
  // The slot of the shape's first edge: when every edge toggles that one slot, the covered
  // stretches are the pairs of crossings and the sweep tracks no state.
  uint8_t m_oneFillSlot = 0;
  int m_colourCount = 0;
  int m_keyPhaseX = 0, m_keyPhaseY = 0;
  // The same as numbers to place points with, and the rows the buckets hold, for the shape in hand.
  float m_placePhaseX = 0, m_placePhaseY = 0;
  float m_rowLimitLow = 0, m_rowLimitHigh = 0;
  std::vector<ActiveEdge> m_active;
  // For a shape of one fill: the crossings of each sample row as quarter columns, and where
  // each row's run of them ends.
  std::vector<int> m_crossings;
  std::vector<int> m_rowEnds;

  float m_scaleX = 1, m_scaleY = 1, m_cos = 1, m_sin = 0;
  bool m_italic = false;
  float m_strokes[2] = {0, 0};

  int m_originX = 0, m_originY = 0, m_phaseX = 0, m_phaseY = 0;
  float m_spanX0 = 0.25f, m_spanX1 = 0.25f, m_spanY = 0.25f;
  bool m_exactSpans = false;

  Key* m_buckets[kVecCacheBuckets] = {};
  // Keys come from fixed chunks that are kept and reused after the cache empties.
  std::vector<std::unique_ptr<Key[]>> m_keyChunks;
  int m_keyCount = 0;
  SpanBlock* m_firstBlock = nullptr;
  SpanBlock* m_block = nullptr;
  int m_blockIndex = 0;
  int m_blockCount = 0;
  int m_blockLimit = kVecMaxSpanBlocks;
  int m_emitBaseX = 0, m_emitBaseY = 0;
  int m_rasterSpans = 0;  // recorded for the shape being rasterised

  std::shared_ptr<TPixelTarget> m_target;
  TLockedPixels m_locked;
  bool m_isLocked = false;
  bool m_overwrite = false, m_accumulate = false;

  int m_rasterised = 0, m_replayed = 0;
};

// The one rasteriser: made and calibrated by the first display-mode set (with the renderer's
// device), deleted by the display's stop; null between. A second create keeps the first.
TZqMiniVecDraw* GetVecDraw();
TZqMiniVecDraw* CreateVecDraw(TVecDrawDevice* device);
void DeleteVecDraw();

class TTexture;
// The device over TRenderer: line lists through DrawVertices, the calibration target a render
// target texture.
TVecDrawDevice* GetRendererVecDrawDevice();
// A texture as a pixel target, locked through TTexture::Lock; null for a null texture.
std::shared_ptr<TPixelTarget> MakeTexturePixelTarget(const std::shared_ptr<TTexture>& texture);
