#include "render/vecdraw.h"

#include "tests/render/dxvecdevice.h"
#include "tests/render/mvec_builder.h"
#include "tests/render/textfixture.h"

#include <cstring>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using mvectest::Outline;
using texttest::Canvas;
using texttest::InvalidateCounter;
using texttest::RecordingDevice;

namespace vecdrawtest {

constexpr uint32_t kMarker = 0x00ABCDEF;  // transparent, so any write shows in the alpha

// One pixel per font unit: a scale of 4 quarter pixels per unit.
class VecDrawTest : public ::testing::Test {
 protected:
  VecDrawTest() {
    m_draw.SetScale(4, 4);
    m_draw.SetWriteOptions(true, false);
    m_draw.SetSlotColour(kVecFillSlot, TColor(0, 0, 1, 1), 1);
    m_draw.SetSlotColour(kVecOutlineSlot, TColor(1, 0, 0, 1), 1);
    m_draw.SetSlotColour(kVecBoldSlot, TColor(0, 1, 0, 1), 1);
  }
  // Draws the shape at (x, y) into a fresh canvas and keeps it.
  const Canvas& Draw(const Outline& shape, float x = 10, float y = 20, int offsetX = 0, int offsetY = 0) {
    m_canvas = std::make_shared<Canvas>(40, 40, kMarker);
    m_draw.BeginRun(x, y, m_canvas);
    m_draw.DrawShape(Keep(shape), offsetX, offsetY);
    m_draw.Flush();
    return *m_canvas;
  }
  // Outlines are cached by address: each must live as long as the rasteriser.
  const uint8_t* Keep(const Outline& shape) {
    m_shapes.push_back(std::make_unique<std::vector<uint8_t>>(shape.Bytes()));
    return m_shapes.back()->data();
  }

  RecordingDevice m_device;
  TZqMiniVecDraw m_draw{&m_device};
  std::shared_ptr<Canvas> m_canvas;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> m_shapes;
};

Outline Square(float x0, float y0, float x1, float y1) {
  Outline o;
  o.Fill(1).Rect(x0, y0, x1, y1).End();
  return o;
}

TEST_F(VecDrawTest, SlotColoursFillTheirLayerRamp) {
  struct Case {
    int slot, layer;
    TColor colour;
    float factor;
    uint32_t alpha;
  } cases[] = {
      {kVecOutlineSlot, 0, {1, 0, 0, 1}, 1, 255},
      {kVecBoldSlot, 1, {0, 1, 0, 1}, 1, 255},
      {kVecFillSlot, 3, {0.5f, 0.5f, 0.5f, 1}, 0.5f, 127},
      {7, 2, {0, 0, 1, 0.5f}, 1, 127},
      {0, 2, {0, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    m_draw.SetSlotColour(c.slot, c.colour, c.factor);
    EXPECT_EQ(m_draw.GetSlotLayer(c.slot), c.layer);
    uint32_t rgb = TColor32(c.colour).argb & 0xFFFFFF;
    EXPECT_EQ(m_draw.GetSlotColour(c.slot), c.alpha << 24 | rgb);
    for (int n : {0, 7, 15}) EXPECT_EQ(m_draw.GetRamp(c.layer, n), (c.alpha * 16 * (n + 1) >> 8) << 24 | rgb) << n;
    for (int n : {16, 31}) EXPECT_EQ(m_draw.GetRamp(c.layer, n), (c.alpha * 255 >> 8) << 24 | rgb) << n;
  }
}

TEST_F(VecDrawTest, RunOriginSplitsIntoWholePixelsAndQuarterPhases) {
  struct Case {
    float x;
    int origin, phase;
  } cases[] = {{10, 10, 0},    {10.25f, 10, 1}, {10.5f, 10, 2},     {10.75f, 10, 3},
               {10.9f, 10, 3}, {-0.25f, 0, -1}, {-10.75f, -10, -3}, {-11, -11, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    m_draw.BeginRun(c.x, c.x, nullptr);
    EXPECT_EQ(m_draw.GetOriginX(), c.origin);
    EXPECT_EQ(m_draw.GetPhaseX(), c.phase);
    EXPECT_EQ(m_draw.GetOriginY(), c.origin);
    EXPECT_EQ(m_draw.GetPhaseY(), c.phase);
  }
  EXPECT_EQ(m_device.unbinds, 8);  // the screen path unbinds the texture on every run
}

// A square from half a pixel to two and a half: full centre, half edges, quarter corners.
TEST_F(VecDrawTest, AxisAlignedSquareHasExactCoverage) {
  const Canvas& c = Draw(Square(0.5f, -2.5f, 2.5f, -0.5f));
  auto alpha = [](int level) { return uint8_t(level < 16 ? 255 * 16 * (level + 1) >> 8 : 255 * 255 >> 8); };
  int expected[3][3] = {{4, 8, 4}, {8, 16, 8}, {4, 8, 4}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(c.Alpha(10 + x, 17 + y), alpha(expected[y][x])) << x << "," << y;
  }
  EXPECT_EQ(c.At(11, 18), 0xFE0000FFu);
  // Nothing outside, and the uncovered stretch of level 0 is not drawn either.
  EXPECT_EQ(c.Picture(8, 15, 15, 22), ".......\n.......\n..+++..\n..+#+..\n..+++..\n.......\n.......\n");
}

TEST_F(VecDrawTest, UncoveredGapBetweenStretchesIsNotDrawn) {
  Outline two;
  two.Fill(1).Rect(0, -2, 2, 0).Rect(5, -2, 7, 0).End();
  const Canvas& c = Draw(two);
  EXPECT_EQ(c.Picture(10, 18, 17, 20), "##...##\n##...##\n");
  EXPECT_EQ(c.At(13, 18), kMarker);
}

// A block eight pixels wide whose lower side is a nearly flat edge, raised at one end. That
// edge begins part of the way down a sample row and reaches into the next: whether it begins
// before or after the row's middle, its coverage stops at its ends, so no pixel beside the
// block is touched.
TEST_F(VecDrawTest, NearlyFlatEdgeStopsAtItsEnds) {
  struct Case {
    const char* name;
    float start;  // where the edge's upper end lies in its sample row, in quarters of a pixel
    bool raisedRight, secondPart;
  } cases[] = {
      {"upper end before the row's middle", 15 / 32.0f, true, false},
      {"upper end just past the middle", 17 / 32.0f, true, false},
      {"upper end near the row's foot", 28 / 32.0f, true, false},
      {"raised on the left", 17 / 32.0f, false, false},
      {"raised on the left near the foot", 28 / 32.0f, false, false},
      {"in a second part", 17 / 32.0f, true, true},
      {"in a second part raised on the left", 28 / 32.0f, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pixel units: the edge runs from quarter row -8 + start down to just past quarter row -7.
    float upper = (-8 + c.start) / 4, lower = (-7 + 1 / 32.0f) / 4;
    Outline block;
    if (c.secondPart) block.Part();
    block.Fill(1).Move(0, -4).Line(8, -4);
    if (c.raisedRight)
      block.Line(8, upper).Line(0, lower);
    else
      block.Line(8, lower).Line(0, upper);
    block.Line(0, -4).End();
    const Canvas& canvas = Draw(block);
    std::string picture = canvas.Picture(0, 14, 40, 20);
    EXPECT_EQ(canvas.Alpha(14, 17), 254) << picture;  // the block itself is drawn
    int beside = 0;
    for (int y = 0; y < canvas.Height(); ++y) {
      for (int x = 0; x < canvas.Width(); ++x) beside += (x < 10 || x >= 18) && canvas.At(x, y) != kMarker;
    }
    EXPECT_EQ(beside, 0) << picture;
  }
}

TEST_F(VecDrawTest, WholePixelMoveReplaysQuarterPixelMoveRasterisesAgain) {
  Outline square = Square(0.5f, -2.5f, 2.5f, -0.5f);
  const uint8_t* shape = Keep(square);
  auto draw = [&](float x, float y) {
    m_canvas = std::make_shared<Canvas>(40, 40, kMarker);
    m_draw.BeginRun(x, y, m_canvas);
    m_draw.DrawShape(shape, 0, 0);
    m_draw.Flush();
    return m_canvas->Picture(0, 0, 40, 40);
  };
  std::string first = draw(10, 20);
  std::string moved = draw(11, 21);
  EXPECT_EQ(m_draw.GetRasterisedCount(), 1);
  EXPECT_EQ(m_draw.GetReplayedCount(), 1);
  EXPECT_EQ(m_canvas->Picture(11, 18, 14, 21), "+++\n+#+\n+++\n");
  draw(10.25f, 20);
  EXPECT_EQ(m_draw.GetRasterisedCount(), 2);
  // A quarter-pixel offset within the run is a phase change too; four quarters are a pixel.
  m_draw.BeginRun(10, 20, nullptr);
  m_draw.DrawShape(shape, 4, 0);
  EXPECT_EQ(m_draw.GetReplayedCount(), 2);
  m_draw.DrawShape(shape, 1, 0);  // the phase of the run at 10.25
  EXPECT_EQ(m_draw.GetReplayedCount(), 3);
  m_draw.DrawShape(shape, 2, 0);
  EXPECT_EQ(m_draw.GetRasterisedCount(), 3);
  // Any change of scale, strokes, italic or rotation is another appearance.
  m_draw.SetItalic(true);
  m_draw.DrawShape(shape, 0, 0);
  m_draw.SetItalic(false);
  m_draw.SetRotation(0, 1);
  m_draw.DrawShape(shape, 0, 0);
  EXPECT_EQ(m_draw.GetRasterisedCount(), 5);
}

TEST_F(VecDrawTest, ShapeOfMoreThan512EdgesIsDrawnWhole) {
  // 300 one-pixel squares: 600 vertical edges (the horizontal ones cross no row).
  Outline many;
  many.Fill(1);
  for (int i = 0; i < 300; ++i)
    many.Rect(float(i % 30), float(-1 - 2 * (i / 30)), float(i % 30) + 1, float(-2 * (i / 30)));
  many.End();
  m_canvas = std::make_shared<Canvas>(40, 40, kMarker);
  m_draw.BeginRun(2, 30, m_canvas);
  m_draw.DrawShape(Keep(many), 0, 0);
  m_draw.Flush();
  EXPECT_EQ(m_draw.GetEdgeRoom(), 1024);
  int lit = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) lit += m_canvas->Alpha(x, y) == 254;
  }
  EXPECT_EQ(lit, 300);
  EXPECT_EQ(m_canvas->Alpha(2, 29), 254);
  EXPECT_EQ(m_canvas->Alpha(31, 11), 254);
}

TEST_F(VecDrawTest, StrokesGoToTheirLayers) {
  Outline square = Square(0, -4, 4, 0);
  struct Case {
    float outline, embolden;
    uint32_t ring, outer;  // colours one and two pixels outside the square
  } cases[] = {{0, 0, kMarker, kMarker},
               {1, 0, 0xFEFF0000u, kMarker},
               {0, 1, 0xFE00FF00u, kMarker},
               // emboldening lies above the outline, which reaches further
               {2, 1, 0xFE00FF00u, 0xFEFF0000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outline << "/" << c.embolden);
    m_draw.SetStrokes(c.outline, c.embolden);
    const Canvas& canvas = Draw(square);
    EXPECT_EQ(canvas.At(12, 18), 0xFE0000FFu);  // the fill lies on top
    EXPECT_EQ(canvas.At(9, 18), c.ring);
    EXPECT_EQ(canvas.At(12, 20), c.ring);
    EXPECT_EQ(canvas.At(8, 18), c.outer);
    EXPECT_EQ(canvas.At(12, 21), c.outer);
  }
  // The stroke reaches its width out: two pixels for an outline of 2, not three.
  m_draw.SetStrokes(2, 0);
  const Canvas& wide = Draw(square);
  EXPECT_EQ(wide.At(8, 18), 0xFEFF0000u);
  EXPECT_EQ(wide.At(7, 18), kMarker);
}

TEST_F(VecDrawTest, ItalicShearsByAThirdOfTheHeight) {
  m_draw.SetItalic(true);
  const Canvas& c = Draw(Square(0, -12, 3, 0));
  // Each row moves right by a third of its height above the baseline: the bottom row by a
  // sixth of a pixel on average, the top one by three and five sixths.
  EXPECT_EQ(c.Picture(8, 8, 18, 9), ".....+##+.\n");
  EXPECT_EQ(c.Picture(8, 19, 18, 20), "..+##+....\n");
}

TEST_F(VecDrawTest, MalformedStreamsEndTheShape) {
  struct Case {
    const char* name;
    Outline shape;
    std::string row;
  } cases[] = {
      {"second part",
       Outline().Fill(1).Rect(0, -1, 1, 0).Part().Fill(1).Rect(2, -1, 3, 0).Part().Fill(1).Rect(4, -1, 5, 0).End(),
       "#.#..."},
      {"unknown opcode", Outline().Fill(1).Rect(0, -1, 1, 0).Op(42).Rect(2, -1, 3, 0).End(), "#....."},
      {"zero opcode", Outline().Fill(1).Rect(0, -1, 1, 0).Op(0).Rect(2, -1, 3, 0).End(), "#....."},
      {"no fill", Outline().Rect(0, -1, 1, 0).End(), "......"},
      {"fill B", Outline().FillB(1).Rect(0, -1, 1, 0).End(), "#....."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Draw(c.shape).Picture(10, 19, 16, 20), c.row + "\n");
  }
}

TEST_F(VecDrawTest, ColourDefinitionsSelectSlotsOfThePart) {
  // Slot 1 (red) is the text-fill layer, slot 2 (green) one of the others; the second part's
  // fills count from the colours defined before it, so its slot 1 is slot 3, on slot 2's layer.
  Outline shape;
  shape.Colour(255, 0, 0).Colour(0, 255, 0).Fill(1).Rect(0, -1, 1, 0).Part().Fill(1).Rect(2, -1, 3, 0).End();
  const Canvas& c = Draw(shape);
  EXPECT_EQ(c.At(10, 19), 0xFEFF0000u);
  EXPECT_EQ(c.At(12, 19), 0xFE00FF00u);
}

TEST_F(VecDrawTest, LockedTargetModesCompositeAndInvalidate) {
  InvalidateCounter invalidated;
  constexpr uint32_t kBefore = 0x80204060;
  struct Case {
    const char* name;
    bool overwrite, accumulate;
    TColor colour;
    uint32_t before, after;
  } cases[] = {
      {"overwrite", true, false, {1, 0, 0, 1}, kBefore, 0xFEFF0000u},
      // (254 x 255 + 128 x 32) / 382, ..., alpha min(255, 382)
      {"accumulate", false, true, {1, 0, 0, 1}, kBefore, 0xFF000000u | 180u << 16 | 21u << 8 | 32u},
      {"accumulate over transparent", false, true, {0, 0, 1, 1}, 0x00FFFFFF, 0xFE0000FFu},
      {"accumulate nothing on nothing", false, true, {0, 1, 0, 0}, 0x00FFFFFF, 0x00FFFFFF},
      // (254 x 255 + 1 x 32) / 255 keeps the pixel's alpha
      {"plain", false, false, {1, 0, 0, 1}, kBefore, 0x80000000u | 254u << 16 | 0u << 8 | 0u},
      {"plain, half alpha", false, false, {0, 0, 1, 0.5f}, kBefore, 0x80000000u | 16u << 16 | 32u << 8 | 174u},
  };
  Outline square = Square(0, -2, 2, 0);
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_draw.SetWriteOptions(c.overwrite, c.accumulate);
    m_draw.SetSlotColour(kVecFillSlot, c.colour, 1);
    m_canvas = std::make_shared<Canvas>(40, 40, c.before);
    m_draw.BeginRun(10, 20, m_canvas);
    m_draw.DrawShape(Keep(square), 0, 0);
    EXPECT_EQ(m_canvas->Locks(), 1);
    m_draw.Flush();
    EXPECT_EQ(m_canvas->Unlocks(), 1);
    EXPECT_EQ(invalidated.Count(), ++calls);
    EXPECT_EQ(m_canvas->At(10, 18), c.after);
    EXPECT_EQ(m_canvas->At(12, 18), c.before);
  }
  EXPECT_TRUE(m_device.batches.empty());  // nothing went to the screen
}

TEST_F(VecDrawTest, SpansOutsideTheTargetAreClipped) {
  m_canvas = std::make_shared<Canvas>(4, 4, kMarker);
  m_draw.BeginRun(-2, 5, m_canvas);
  m_draw.DrawShape(Keep(Square(0, -6, 8, 0)), 0, 0);
  m_draw.Flush();
  EXPECT_EQ(m_canvas->Picture(0, 0, 4, 4), "####\n####\n####\n####\n");
}

TEST_F(VecDrawTest, ScreenSpansBecomeLineListsOfFullBatches) {
  m_draw.BeginRun(10, 20, nullptr);
  Outline tall = Square(0, -200, 1, 0);  // 200 rows of one span each: 400 vertices
  const uint8_t* kept = Keep(tall);
  m_draw.DrawShape(kept, 0, 0);
  m_draw.Flush();
  ASSERT_EQ(m_device.batches, (std::vector<int>{256, 144}));
  const TVecVertex& v = m_device.vertices[0];
  EXPECT_FLOAT_EQ(v.x, 10.25f);
  EXPECT_FLOAT_EQ(m_device.vertices[1].x, 11.25f);
  EXPECT_FLOAT_EQ(v.y, -180 + 0.25f);
  EXPECT_FLOAT_EQ(v.z, 0.1f);
  EXPECT_FLOAT_EQ(v.rhw, 0.5f);
  EXPECT_EQ(v.diffuse, 0xFE0000FFu);
  // Replayed from the cache, the same shape hands the device the same vertices in the same batches.
  std::vector<TVecVertex> first = m_device.vertices;
  m_device.batches.clear();
  m_device.vertices.clear();
  m_draw.BeginRun(10, 20, nullptr);
  m_draw.DrawShape(kept, 0, 0);
  m_draw.Flush();
  EXPECT_EQ(m_draw.GetReplayedCount(), 1);
  ASSERT_EQ(m_device.batches, (std::vector<int>{256, 144}));
  ASSERT_EQ(m_device.vertices.size(), first.size());
  EXPECT_EQ(std::memcmp(m_device.vertices.data(), first.data(), first.size() * sizeof(TVecVertex)), 0);
}

TEST_F(VecDrawTest, SpanCacheIsEmptiedWhenFullAndRefills) {
  m_draw.SetSpanBlockLimit(3);
  Outline tall = Square(0, -100, 1, 0);
  const uint8_t* shape = Keep(tall);
  m_draw.BeginRun(10, 20, nullptr);
  int most = 0;
  for (int i = 0; i < 400; ++i) {
    m_draw.SetScale(4, 4 + i * 0.01f);  // a new appearance each time
    m_draw.DrawShape(shape, 0, 0);
    most = std::max(most, m_draw.GetSpanBlockCount());
  }
  EXPECT_EQ(most, 3);
  // The first appearance was dropped with its spans: drawn again, it rasterises anew.
  int before = m_draw.GetRasterisedCount();
  m_draw.SetScale(4, 4);
  m_draw.DrawShape(shape, 0, 0);
  EXPECT_EQ(m_draw.GetRasterisedCount(), before + 1);
  m_draw.DrawShape(shape, 0, 0);
  EXPECT_EQ(m_draw.GetRasterisedCount(), before + 1);
  m_draw.Flush();
}

TEST_F(VecDrawTest, HugeStrokeAndScaleStayBounded) {
  m_draw.SetStrokes(1e6f, 1e6f);
  m_draw.SetScale(1e4f, 1e4f);
  const Canvas& c = Draw(Square(0, -1, 1, 0));
  EXPECT_EQ(c.At(0, 0), 0xFE00FF00u);  // everything is stroke
  m_draw.SetScale(0, 0);
  Draw(Square(0, -1, 1, 0));
}

TEST(VecDrawCalibration, FindsTheOffsetsThatLightExactlyOnePixel) {
  RecordingDevice device;
  TZqMiniVecDraw draw(&device);
  draw.Calibrate();
  // The fake lights pixel centres within [x0, x1): x-start a = 3, x-end b = 3..6, any y; the
  // last right combination wins ties.
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetX0(), 3 / 4.0f - 1);
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetX1(), 6 / 4.0f - 1);
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetY(), 3 / 4.0f);
  EXPECT_EQ(draw.GetBatchSize(), 256);
  EXPECT_TRUE(draw.IsExactSpanOn());
  EXPECT_EQ(device.passes, 1);
  EXPECT_EQ(device.fills, 2);
  EXPECT_EQ(device.releases, 1);
  // The cleaning fill leaves the top rows transparent.
  EXPECT_EQ(device.Target().At(5, 1), 0u);
}

TEST(VecDrawCalibration, DeviceThatDrawsNoLinesEndsWithSmallBatches) {
  RecordingDevice device;
  device.drawsLines = false;
  TZqMiniVecDraw draw(&device);
  draw.Calibrate();
  EXPECT_EQ(draw.GetBatchSize(), 64);
  EXPECT_FALSE(draw.IsExactSpanOn());
  EXPECT_EQ(device.passes, 2);
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetX0(), -0.75f);
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetX1(), -0.75f);
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetY(), 0.25f);
  // 256 test vertices a run: two full batches, then eight small ones.
  EXPECT_EQ(device.batches, (std::vector<int>{256, 256, 64, 64, 64, 64, 64, 64, 64, 64}));
}

TEST(VecDrawCalibration, NoRenderTargetTurnsExactSpansOff) {
  RecordingDevice device;
  device.canCreateTarget = false;
  TZqMiniVecDraw draw(&device);
  draw.Calibrate();
  EXPECT_FALSE(draw.IsExactSpanOn());
  EXPECT_EQ(draw.GetBatchSize(), 256);
  EXPECT_FLOAT_EQ(draw.GetSpanOffsetX0(), 0.25f);
}

}  // namespace vecdrawtest

namespace vecdrawtest {

// The calibration against our own software device, and text drawn through it as line lists.
TEST(VecDrawOnTheDevice, CalibrationFindsAWinnerAndSpansLightTheirPixels) {
  texttest::DxVecDevice device(64, 32);
  TZqMiniVecDraw draw(&device);
  draw.Calibrate();
  EXPECT_TRUE(draw.IsExactSpanOn());
  EXPECT_EQ(draw.GetBatchSize(), 256);
  device.ClearScreen(0xFF000000);
  draw.SetScale(4, 4);
  draw.SetSlotColour(kVecFillSlot, TColor(1, 1, 1, 1), 1);
  std::vector<uint8_t> square = Outline().Fill(1).Rect(0, -3, 5, 0).End().Bytes();
  draw.BeginRun(10, 20, nullptr);
  draw.DrawShape(square.data(), 0, 0);
  draw.Flush();
  TLockedPixels px;
  ASSERT_TRUE(device.LockScreen(px));
  std::string rows;
  for (int y = 16; y < 21; ++y, rows += '\n') {
    for (int x = 8; x < 17; ++x) rows += (px.pixels[y * px.pitch + x] & 0xFF) > 200 ? '#' : '.';
  }
  device.UnlockScreen();
  // Exactly the five by three pixels of the square, no more and no less.
  EXPECT_EQ(rows, ".........\n..#####..\n..#####..\n..#####..\n.........\n");
}

}  // namespace vecdrawtest
