/*
 * Drives the TRenderer singleton on RenderFixture's pretend card and checks what it refuses, what
 * it logs and what it leaves behind. The areas covered are misuse of the 2-D and 3-D blocks, the
 * clip and viewport stacks, frame-rate sampling against the fixture's virtual clock, texture
 * binding, config pairs, the statistics overlay and viewport-relative fills. Each test starts from
 * the fixture's ready device, with one screen-sized clip rectangle pushed and an empty log.
 * Results are read back through the renderer's getters, the shared display state, the captured log
 * text or back-buffer pixels.
 */
#include "tests/render/renderfixture.h"

#include <cstdio>
#include <functional>

namespace rendertest {
namespace renderertest {

using Renderer = RenderFixture;

// Calls in the wrong state: the exact line, and what the flags are afterwards.
TEST_F(Renderer, CallsInTheWrongStateAreRefusedWithTheirLine) {
  // One misuse scenario. steps runs the calls and returns the checked call's result, or true when
  // that call returns nothing. line is the log line expected. result, in2d and in3d are the
  // expected return value and the IsIn2d and IsIn3d flags once steps has run.
  struct Case {
    const char* name;
    std::function<bool(TRenderer&)> steps;  // the checked call's result
    const char* line;
    bool result, in2d, in3d;
  } cases[] = {
      {"Begin2d outside a frame", [](TRenderer& r) { return r.Begin2d(); },
       "ERROR: Calling Begin2d outside of a BeginDraw or BeginRenderTarget block!", false, false, false},
      {"Begin3d outside a frame", [](TRenderer& r) { return r.Begin3d(); },
       "ERROR: Calling Begin3d outside of a BeginDraw or BeginRenderTarget block!", false, false, false},
      {"Begin2d twice", [](TRenderer& r) { return r.BeginDraw(false) && r.Begin2d() && r.Begin2d(); },
       "Begin2d called when already in Begin2d state", false, true, false},
      {"Begin2d in 3-D", [](TRenderer& r) { return r.BeginDraw(false) && r.Begin3d() && r.Begin2d(); },
       "Begin2d called when already in Begin3d state", false, false, true},
      {"Begin3d in 2-D", [](TRenderer& r) { return r.BeginDraw(false) && r.Begin2d() && r.Begin3d(); },
       "Begin3d called when already in Begin2d state", false, true, false},
      {"Begin3d twice", [](TRenderer& r) { return r.BeginDraw(false) && r.Begin3d() && r.Begin3d(); },
       "Begin3d called when already in Begin3d state", false, false, true},
      {"End2d not in 2-D",
       [](TRenderer& r) {
         // End2d returns nothing, so this case answers true and the refusal shows only through the
         // log line and the flags.
         r.End2d();
         return true;
       },
       "End2d called when not in Begin2d state", true, false, false},
      {"End3d not in 3-D",
       [](TRenderer& r) {
         r.End3d();
         return true;
       },
       "End3d called when not in Begin3d state", true, false, false},
      {"End2d after EndDraw still ends the block",
       [](TRenderer& r) {
         // The && chain stops at the first false, so ok is true only if both the frame and the 2-D
         // block began. EndDraw then runs with the block still open, and End2d afterwards is
         // logged yet still leaves 2-D state, as the flags show.
         bool ok = r.BeginDraw(false) && r.Begin2d();
         r.EndDraw(false);
         r.End2d();
         return ok;
       },
       "ERROR: Calling End2d after EndDraw or EndRenderTarget!", true, false, false},
      {"End3d after EndDraw still ends the block",
       [](TRenderer& r) {
         // As above for 3-D. The expected text starts at "Calling", and the check is a substring
         // search, so it matches whether or not the logged line carries a prefix.
         bool ok = r.BeginDraw(false) && r.Begin3d();
         r.EndDraw(false);
         r.End3d();
         return ok;
       },
       "Calling End3d after EndDraw or EndRenderTarget!", true, false, false},
      {"DrawVertices outside a block",
       [](TRenderer& r) {
         // Three default vertices make one triangle; only the refusal and its log line matter, not
         // what the vertices hold.
         TVertex v[3];
         TVertexSet set(v, 3);
         r.DrawVertices(kPrimitiveTriangleList, set);
         return true;
       },
       "DrawVertices called when not in Begin2d or Begin3d state", true, false, false},
      {"DrawIndexedVertices outside a block",
       [](TRenderer& r) {
         TVertex v[3];
         uint16_t i[3] = {0, 1, 2};
         TVertexSet set(v, 3);
         r.DrawIndexedVertices(kPrimitiveTriangleList, set, i, 3);
         return true;
       },
       "DrawIndexedVertices called when not in Begin2d or Begin3d state", true, false, false},
  };
  // All cases share one renderer, so each clears the log first and closes whatever block or frame
  // it left open at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first means the substring search below only sees lines logged by this case.
    m_log.Clear();
    EXPECT_EQ(c.steps(*m_renderer), c.result);
    // Appending the newline makes the expected text end where a log line ends, so a longer message
    // that merely starts with it does not pass.
    EXPECT_NE(Log().find(std::string(c.line) + "\n"), std::string::npos) << Log();
    EXPECT_EQ(m_renderer->IsIn2d(), c.in2d);
    EXPECT_EQ(m_renderer->IsIn3d(), c.in3d);
    // Leave the frame for the next case.
    if (m_renderer->IsIn2d()) m_renderer->End2d();
    if (m_renderer->IsIn3d()) m_renderer->End3d();
    // EndDraw comes last, after any open block is ended, so the next case begins outside a frame.
    if (m_renderer->IsDrawing()) m_renderer->EndDraw(false);
  }
}

TEST_F(Renderer, AFailedBeginDrawRefusesTheFramesBlocks) {
  // With the display marked broken, BeginDraw refuses, and Begin2d is refused in turn because no
  // frame is open.
  m_display->State().directXBroken = true;
  EXPECT_FALSE(m_renderer->BeginDraw(false));
  EXPECT_FALSE(m_renderer->IsDrawing());
  EXPECT_FALSE(m_renderer->Begin2d());
}

TEST_F(Renderer, ClipStackKeepsItsBottomAndAnEmptyStackReadsZero) {
  EXPECT_EQ(m_renderer->GetClipRect(), Screen());
  // A pop never removes the bottom rectangle, here the screen rectangle the fixture pushed.
  m_renderer->PopClipRect();  // one rectangle: stays
  EXPECT_EQ(m_renderer->GetClipRect(), Screen());
  m_renderer->PushClipRect(TRect(10, 20, 30, 40));
  // Pushing hands the rectangle straight to the display state's clipRect, and popping hands back
  // the one beneath.
  EXPECT_EQ(m_display->State().clipRect, TRect(10, 20, 30, 40));
  m_renderer->PopClipRect();
  EXPECT_EQ(m_display->State().clipRect, Screen());

  // Release drops the singleton, so Get builds a new renderer whose clip stack is empty; the empty
  // stack reads as an all-zero rectangle.
  TRenderer::Release();
  EXPECT_EQ(TRenderer::Get()->GetClipRect(), TRect(0, 0, 0, 0));
}

TEST_F(Renderer, ViewportStackRestoresInOrderAndAnEmptyPopKeepsTheViewport) {
  TRect viewport;
  m_renderer->PushViewport(TRect(100, 100, 300, 200));
  m_renderer->PushViewport(TRect(10, 10, 20, 20));
  m_renderer->GetViewport(viewport);
  EXPECT_EQ(viewport, TRect(10, 10, 20, 20));
  m_renderer->PopViewport();
  m_renderer->GetViewport(viewport);
  EXPECT_EQ(viewport, TRect(100, 100, 300, 200));
  m_renderer->PopViewport();
  // The stack is already empty here, so this pop changes nothing and the viewport stays at the
  // screen rectangle it returned to.
  m_renderer->PopViewport();
  m_renderer->GetViewport(viewport);
  EXPECT_EQ(viewport, Screen());
}

// The clock moves 10 ms after each frame, so frames 1 to 15 are stamped 0, 10, …, 140 ms from the
// start. The rate is published only on the 15th frame: 15 × 1000 / 140 ≈ 107.14.
TEST_F(Renderer, FpsIsMeasuredOverFourteenIntervalsOnceEveryFifteenFrames) {
  for (int frame = 1; frame <= 15; ++frame) {
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    m_renderer->EndDraw(false);
    if (frame == 14) {
      // Up to the 14th frame of the first run no rate has been worked out, so it still reads 0.
      EXPECT_EQ(m_renderer->GetFps(), 0.0f);
    }
    m_clock.Advance(10);
  }
  EXPECT_NEAR(m_renderer->GetFps(), 107.14f, 0.01f);  // 15000 / 140
  // The next value comes 15 frames later, measured over the new ring.
  for (int frame = 1; frame <= 15; ++frame) {
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    m_renderer->EndDraw(false);
    if (frame == 14) {
      // Until the 15th frame of the second run, the first published value stays.
      EXPECT_NEAR(m_renderer->GetFps(), 107.14f, 0.01f);
    }
    m_clock.Advance(20);
  }
  // The second run's frames are stamped 150 to 430 ms, 20 ms apart, a span of 280 ms, so the new
  // figure is 15 × 1000 / 280 ≈ 53.57.
  EXPECT_NEAR(m_renderer->GetFps(), 15000.0f / 280, 0.01f);
}

TEST_F(Renderer, SimpleTexturesAreNeverBound) {
  // A texture flagged kTextureSimple is refused by SetTexture, which then leaves no texture bound
  // instead of keeping the previous one. BeginRenderTarget on it fails without starting a frame.
  auto simple = std::make_shared<TTexture>();
  simple->GetData()->flags |= kTextureSimple;
  // The 4 × 4 render target serves as the ordinary texture that SetTexture does bind.
  auto plain = TTexture::CreateRenderTarget(4, 4, false);
  ASSERT_NE(plain, nullptr);
  m_renderer->SetTexture(plain);
  EXPECT_EQ(m_renderer->GetTexture(), plain);
  m_renderer->SetTexture(simple);
  EXPECT_EQ(m_renderer->GetTexture(), nullptr);
  EXPECT_FALSE(m_renderer->BeginRenderTarget(simple, 0));
  EXPECT_FALSE(m_renderer->IsDrawing());
}

TEST_F(Renderer, ConfigFpsSetsTheFlagAndEveryPairReachesTheDisplay) {
  // The fps flag starts set. "0" clears it, and "2" sets it again, so values other than "0" count
  // as on.
  EXPECT_TRUE(m_renderer->GetFpsFlag());
  m_renderer->SetConfig("fps", "0");
  EXPECT_FALSE(m_renderer->GetFpsFlag());
  m_renderer->SetConfig("fps", "2");
  EXPECT_TRUE(m_renderer->GetFpsFlag());
  // Each pair is stored for GetOption. For antialias "1" it also sets the device's antialias
  // render state to sort-independent. A name never set reads back empty.
  m_renderer->SetConfig("antialias", "1");
  EXPECT_EQ(m_renderer->GetOption("antialias"), "1");
  EXPECT_EQ(GetRs(dx::RenderState::Antialias), dx::kAntialiasSortIndependent);
  m_renderer->SetConfig("antialias", "0");
  EXPECT_EQ(m_renderer->GetOption("antialias"), "0");
  EXPECT_EQ(m_renderer->GetOption("unknown"), "");
}

TEST_F(Renderer, StatisticsOverlayDrawsItsPanelAndText) {
  // The overlay reads the sprite count from this setting, so fixing it at 7 makes the text
  // predictable.
  testsupport::ScopedSetting sprites("current_sprite_count", "7");
  // The first toggle answers false and the second true; between them, each frame is drawn with the
  // overlay over it.
  EXPECT_FALSE(m_renderer->ToggleStatistics());
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    // The white fill makes it plain where the overlay panel ends and the frame shows through.
    m_renderer->FillRect(Screen(), TColor(1, 1, 1, 1));
    m_renderer->End2d();
    m_renderer->EndDraw(false);
  }
  EXPECT_TRUE(m_renderer->ToggleStatistics());
  SavePng("render_statistics_overlay");

  // The overlay's own drawing leaves the renderer outside the 2-D block.
  EXPECT_FALSE(m_renderer->IsIn2d());
  // The memory figures are the next test's.
  EXPECT_EQ(std::string(m_renderer->GetOverlayText().c_str())
                .rfind("Marrowglen Version 4.0.19.1<br>0.000000 FPS<tab pos='150'>Sprites: 7<br>Mem: ", 0),
            0u)
      << m_renderer->GetOverlayText().c_str();
  // The panel is opaque black although its colour's alpha is 0, with red text at most;
  // outside it the frame stays.
  int black = 0, red = 0, other = 0;
  // Scans the panel's fixed area. black counts the panel, red counts text pixels with no green or
  // blue, and anything else, such as the white fill, would mean the frame shows through.
  for (int32_t y = 0; y < kOverlayPanelHeight; ++y) {
    for (int32_t x = 0; x < kOverlayPanelWidth; ++x) {
      uint32_t rgb = Rgb(x, y);
      if (rgb == 0)
        ++black;
      else if ((rgb & 0xFFFF) == 0)
        ++red;
      else
        ++other;
    }
  }
  EXPECT_GT(black, red);
  EXPECT_EQ(other, 0);
  const TRect panel = m_renderer->GetOverlayPanel();
  // One pixel past the panel's right and bottom edges the white fill shows, so those edges are
  // exclusive.
  EXPECT_EQ(Rgb(panel.right, 10), 0xFFFFFFu);
  EXPECT_EQ(Rgb(10, panel.bottom), 0xFFFFFFu);
}

// The overlay's memory figures are what this process measures: the memory it holds now and at
// its peak, and the bytes the textures' surfaces hold now and at their peak, each in kB.
TEST_F(Renderer, StatisticsShowTheProcesssMemoryAndTheTexturesBytes) {
  // Each figure starts at -1, so a failed parse shows as an impossible value as well as through
  // the sscanf count.
  struct Figures {
    int mem = -1, texMem = -1, maxMem = -1, maxTexMem = -1;
  };
  // Draws one frame with the overlay on and parses the four memory figures, in kB, from the
  // overlay text.
  auto frame = [&] {
    EXPECT_TRUE(m_renderer->BeginDraw(false));
    m_renderer->EndDraw(false);
    const std::string text = m_renderer->GetOverlayText().c_str();
    Figures f;
    // Parsing starts at the Mem: line break, which skips the fps and sprite figures before it.
    const size_t at = text.find("<br>Mem: ");
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(text.c_str() + at,
                            "<br>Mem: %dkB<tab pos='150'>TexMem: %dkB<br>MaxMem: %dkB<tab "
                            "pos='150'>MaxTexMem: %dkB<br>",
                            &f.mem, &f.texMem, &f.maxMem, &f.maxTexMem),
                4)
          << text;
    }
    return f;
  };
  m_renderer->ToggleStatistics();
  const Figures before = frame();
  // 256 x 256 pixels of 4 bytes: 256 kB.
  auto texture = TTexture::CreateRenderTarget(256, 256, true);
  ASSERT_TRUE(texture);
  // With the target alive, texture memory must be up by exactly 256 kB: 256 × 256 × 4 = 262144
  // bytes, and 262144 / 1024 = 256.
  const Figures held = frame();
  // Dropping the last pointer frees the surface. The current texture figure falls back while its
  // peak keeps the higher value.
  texture.reset();
  const Figures after = frame();
  m_renderer->ToggleStatistics();

  // The process figures only move within bounds: a peak never reads below its current value and
  // never falls from one frame to the next.
  EXPECT_GT(before.mem, 0);
  EXPECT_GE(before.maxMem, before.mem);
  EXPECT_GE(held.maxMem, held.mem);
  EXPECT_GE(held.maxMem, before.maxMem);
  EXPECT_EQ(held.texMem, before.texMem + 256);
  EXPECT_GE(held.maxTexMem, held.texMem);
  EXPECT_EQ(after.texMem, before.texMem);
  EXPECT_EQ(after.maxTexMem, held.maxTexMem);
}

TEST_F(Renderer, FillRectMovesByTheViewportAndCutsToIt) {
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  m_renderer->PushViewport(TRect(100, 100, 200, 200));
  // Rectangles are given in viewport coordinates. (-50,-50,10,10) moves to (50,50,110,110) and is
  // cut to the viewport, leaving red over 100..109 in both axes.
  m_renderer->FillRect(TRect(-50, -50, 10, 10), TColor(1, 0, 0, 1));
  // Wholly outside the viewport: nothing.
  m_renderer->FillRect(TRect(150, 0, 400, 90), TColor(0, 1, 0, 1));
  m_renderer->PopViewport();
  m_renderer->EndDraw(false);
  // The checks sit just inside and just outside each edge of the cut red rectangle.
  EXPECT_EQ(Rgb(100, 100), 0xFF0000u);
  EXPECT_EQ(Rgb(109, 109), 0xFF0000u);
  EXPECT_EQ(Rgb(110, 110), 0u);
  EXPECT_EQ(Rgb(99, 99), 0u);
  // The green rectangle moves to (250,100)-(500,190), wholly right of the viewport's 100..200, so
  // nothing lands there.
  EXPECT_EQ(Rgb(260, 150), 0u);
  EXPECT_EQ(Rgb(199, 199), 0u);
}

}  // namespace renderertest
}  // namespace rendertest
