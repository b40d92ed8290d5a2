/*
 * Wraps the display handler in one lazily made renderer that tracks where in a frame the caller is
 * and refuses out-of-order calls with a log line. A frame runs BeginDraw or BeginRenderTarget,
 * then Begin2d or Begin3d, the draw calls, End2d or End3d, and EndDraw or EndRenderTarget; the
 * state flags in m_state carry that order between calls. EndDraw also stamps frame times into a
 * ring to derive the rate and, when statistics are on, draws the overlay before presenting. The
 * clip stack and bound texture are kept here, while viewport calls go straight to the handler.
 */
#include "render/renderer.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/settingkeys.h"
#include "render/drawspec.h"
#include "render/platformdata.h"
#include "render/textlayout.h"
#include "render/texture.h"

#include <algorithm>
#include <cstdlib>

namespace {
TRenderer* gRenderer = nullptr;

// The version the overlay shows.
constexpr int kOverlayVersion[4] = {4, 0, 19, 1};
// The ten arguments passed in DrawStatistics follow this order: four version parts, the rate as a
// double for %f, the sprite count, then four figures in kB.
constexpr const char* kOverlayFormat =
    "Marrowglen Version %d.%d.%d.%d<br>%f FPS<tab pos='150'>Sprites: %d<br>Mem: %dkB<tab pos='150'>TexMem: "
    "%dkB<br>MaxMem: %dkB<tab pos='150'>MaxTexMem: %dkB<br>";

int SettingInt(const char* key) { return std::atoi(TPlatform::GetConfig(key, str()).c_str()); }
}  // namespace

TRenderer::TRenderer() : m_display(TPlatformData::GetOrCreate()) {}

TRenderer::~TRenderer() {
  // The layout goes first, then the state reset drops the bound and capture textures and the clip
  // stack, all while the display handler still exists.
  DeleteTextLayout(m_state.overlayLayout);
  m_state = TRendererState();
  delete m_display;
}

TRenderer* TRenderer::Get() {
  if (!gRenderer) gRenderer = new TRenderer();
  return gRenderer;
}

TRenderer* TRenderer::Peek() { return gRenderer; }

void TRenderer::Release() {
  // The global is cleared before the delete, so Peek during the destructor answers null.
  TRenderer* renderer = gRenderer;
  gRenderer = nullptr;
  delete renderer;
}

bool TRenderer::BeginDraw(bool prepare) {
  m_state.inDraw = m_display->BeginDraw(prepare);
  return m_state.inDraw;
}

bool TRenderer::EndDraw(bool present) {
  uint32_t now = TPlatform::GetTimer();
  m_state.stamps[m_state.ringIndex] = now;
  m_state.ringIndex = (m_state.ringIndex + 1) % kFpsRingSize;
  if (m_state.ringIndex == 0) {
    // Slot 0 now holds the stamp of 14 frames ago: 15 frames' worth over 14 intervals is the
    // long-standing measure, kept so the figure reads as it always has.
    uint32_t span = now - m_state.stamps[0];
    // Runs once every 15 frames and reads 0 until the first wrap; the unsigned span stays right
    // across a timer wrap. Example: a span of 500 ms gives 15000 / 500 = 30 FPS, and a zero span
    // keeps the old figure rather than dividing by zero.
    if (span != 0) m_state.fps = 15000.0f / float(span);
  }
  // Before inDraw is cleared, because the overlay's Begin2d refuses unless IsDrawing holds.
  if (m_state.statisticsOn) DrawStatistics();
  m_state.inDraw = false;
  return m_display->EndDraw(present);
}

void TRenderer::DrawStatistics() {
  if (!m_state.overlayLayout) {
    const TColor red(1, 0, 0, 1);
    m_state.overlayLayout =
        TTextLayout::Create(str(), kOverlayTextBox, kOverlayTextBox, 0, nullptr, kOverlayFontSize, &red);
  }
  int maxTexture = SettingInt(kMaxTextureRamSetting);
  int texture = SettingInt(kTextureRamSetting);
  int sprites = SettingInt(kCurrentSpriteCountSetting);
  // In this order: the peak takes in the figure just read.
  const int32_t memory = GetMemAllocated();
  const int32_t maxMemory = GetMemAllocatedMax();
  str text =
      str::Format(kOverlayFormat, kOverlayVersion[0], kOverlayVersion[1], kOverlayVersion[2], kOverlayVersion[3],
                  double(m_state.fps), sprites, memory / 1024, texture / 1024, maxMemory / 1024, maxTexture / 1024);
  m_state.overlayText = text;
  // began records whether this call opened the 2d block, so End2d below closes only a block it
  // opened itself.
  bool began = Begin2d();
  m_state.overlayLayout->SetText(text);
  // The figures are as wide as the memory they count: the panel grows to hold the whole text,
  // with a pixel or two for the letters' soft edges.
  TRect bounds;
  m_state.overlayLayout->GetBounds(bounds, 1.0f);
  // Example: text bounds reaching right 320 and bottom 48 give a panel 322 wide (320 plus the edge
  // of 2, above the minimum 300) and 64 high (the minimum, as 48 is less).
  m_state.overlayPanel = TRect(0, 0, std::max(kOverlayPanelWidth, bounds.right + kOverlayPanelEdge),
                               std::max(kOverlayPanelHeight, bounds.bottom));
  FillRect(m_state.overlayPanel, TColor(0, 0, 0, 0));
  DrawTextBlock(m_state.overlayLayout, TRect(0, 0, kOverlayTextBox, kOverlayTextBox), 1.0f, 0, 1.0f, nullptr);
  if (began) End2d();
}

// 2d and 3d blocks exclude each other and both need an open frame or render target; every refusal
// logs and returns false.
bool TRenderer::Begin2d() {
  if (m_state.in2d) {
    LogPrintf("Begin2d called when already in Begin2d state");
    return false;
  }
  if (m_state.in3d) {
    LogPrintf("Begin2d called when already in Begin3d state");
    return false;
  }
  if (!IsDrawing()) {
    LogPrintf("ERROR: Calling Begin2d outside of a BeginDraw or BeginRenderTarget block!");
    return false;
  }
  m_state.in2d = m_display->Begin2d();
  return m_state.in2d;
}

bool TRenderer::Begin3d() {
  if (m_state.in2d) {
    LogPrintf("Begin3d called when already in Begin2d state");
    return false;
  }
  if (m_state.in3d) {
    LogPrintf("Begin3d called when already in Begin3d state");
    return false;
  }
  if (!IsDrawing()) {
    LogPrintf("ERROR: Calling Begin3d outside of a BeginDraw or BeginRenderTarget block!");
    return false;
  }
  m_state.in3d = m_display->Begin3d();
  return m_state.in3d;
}

void TRenderer::End2d() {
  if (!m_state.in2d) {
    LogPrintf("End2d called when not in Begin2d state");
    return;
  }
  if (!IsDrawing()) LogPrintf("ERROR: Calling End2d after EndDraw or EndRenderTarget!");
  m_display->End2d();
  m_state.in2d = false;
}

void TRenderer::End3d() {
  if (!m_state.in3d) {
    LogPrintf("End3d called when not in Begin3d state");
    return;
  }
  if (!IsDrawing()) LogPrintf("Calling End3d after EndDraw or EndRenderTarget!");
  m_state.in3d = false;
}

bool TRenderer::BeginRenderTarget(const std::shared_ptr<TTexture>& texture, int mode) {
  // Simple textures are refused, and a target cannot open inside a frame or another target.
  if (texture && texture->IsSimple()) return false;
  if (m_state.inDraw || m_state.inRenderTarget) return false;
  bool began = m_display->BeginRenderTarget(texture, mode);
  m_state.inRenderTarget = began;
  // inDraw is set too, so IsDrawing holds and Begin2d works inside the target.
  m_state.inDraw = began;
  return began;
}

void TRenderer::EndRenderTarget() {
  m_display->EndRenderTarget();
  m_state.inRenderTarget = false;
  m_state.inDraw = false;
}

void TRenderer::GetViewport(TRect& out) { out = m_display->GetViewport(); }

void TRenderer::PushViewport(const TRect& viewport) { m_display->PushViewport(viewport); }

void TRenderer::PopViewport() { m_display->PopViewport(); }

void TRenderer::DrawVertices(int primitive, TVertexSet& set) {
  if (!m_state.in2d && !m_state.in3d) {
    LogPrintf("DrawVertices called when not in Begin2d or Begin3d state");
    return;
  }
  m_display->DrawVertices(primitive, set);
}

void TRenderer::DrawIndexedVertices(int primitive, TVertexSet& set, const uint16_t* indices, int count) {
  if (!m_state.in2d && !m_state.in3d) {
    LogPrintf("DrawIndexedVertices called when not in Begin2d or Begin3d state");
    return;
  }
  m_display->DrawIndexedVertices(primitive, set, indices, count);
}

void TRenderer::SetBlendMode(int mode) { m_display->SetBlendMode(mode); }

void TRenderer::SetCullMode(int mode) { m_display->SetCullMode(mode); }

void TRenderer::SetTextureFilter(int mode) { m_display->SetTextureFilter(mode); }

void TRenderer::SetTexture(const std::shared_ptr<TTexture>& texture) {
  // Simple textures live for CPU blits only and are never bound.
  if (texture && texture->IsSimple())
    m_state.boundTexture.reset();
  else
    m_state.boundTexture = texture;
  m_display->SetTexture(m_state.boundTexture);
}

void TRenderer::OutlineRect(const TRect& r, const TColor& color) {
  // Top and bottom rows run full width while the side columns skip their end pixels. Example: for
  // (0,0,10,5) the sides cover rows 1 to 3 only, so no corner is filled twice.
  FillRect(TRect(r.left, r.top, r.right, r.top + 1), color);
  FillRect(TRect(r.left, r.bottom - 1, r.right, r.bottom), color);
  FillRect(TRect(r.left, r.top + 1, r.left + 1, r.bottom - 1), color);
  FillRect(TRect(r.right - 1, r.top + 1, r.right, r.bottom - 1), color);
}

void TRenderer::FillRect(const TRect& rect, const TColor& color, const std::shared_ptr<TTexture>& target) {
  TRect fill = rect;
  // Without a target the rectangle is relative to the viewport and clipped to it. Example:
  // viewport (100,50,400,250) turns (0,0,10,10) into (100,50,110,60). A target's coordinates pass
  // through unchanged.
  if (!target) {
    TRect viewport = m_display->GetViewport();
    fill = TRect(rect.left + viewport.left, rect.top + viewport.top, rect.right + viewport.left,
                 rect.bottom + viewport.top);
    fill.Intersect(viewport);
    fill.Validate();
  }
  m_display->FillRect(fill, color, target);
}

void TRenderer::PushClipRect(const TRect& rect) {
  m_state.clipStack.push_back(rect);
  m_display->SetClipRect(rect);
}

void TRenderer::PopClipRect() {
  // The bottom entry is never popped, so the base clip stays set; with one or no entries this does
  // nothing.
  if (m_state.clipStack.size() < 2) return;
  m_state.clipStack.pop_back();
  m_display->SetClipRect(m_state.clipStack.back());
}

TRect TRenderer::GetClipRect() const { return m_state.clipStack.empty() ? TRect() : m_state.clipStack.back(); }

void TRenderer::SetConfig(const str& key, const str& value) {
  // Any nonzero number turns the flag on, e.g. "1" or "2"; "0" or text without leading digits
  // turns it off. Every key still reaches the handler.
  if (key == "fps") m_state.fpsFlag = std::atoi(value.c_str()) != 0;
  m_display->SetOption(key, value);
}

str TRenderer::GetOption(const str& key) { return m_display->GetOption(key); }

bool TRenderer::ToggleStatistics() {
  bool was = m_state.statisticsOn;
  m_state.statisticsOn = !was;
  return was;
}

bool TRenderer::NeedsSquareTextures() { return m_display->NeedsSquareTextures(); }

void TRenderer::SetFrameCaptureTarget(const std::shared_ptr<TTexture>& texture) {
  // A null texture clears the target. A texture whose size differs from the root window, or a root
  // that cannot be read, leaves the previous target in place.
  if (!texture) {
    m_state.captureTarget.reset();
    return;
  }
  TPlatform* platform = TPlatform::Get();
  TWindowManager* manager = platform ? platform->GetWindowManager() : nullptr;
  TRect root;
  if (!manager || !WindowServices().GetRootRect || !WindowServices().GetRootRect(manager, root)) return;
  if (int32_t(texture->GetWidth()) == root.Width() && int32_t(texture->GetHeight()) == root.Height())
    m_state.captureTarget = texture;
}
