// The one drawing front end: windows, sprites, text and game code draw through TRenderer,
// which keeps the frame state, refuses calls made in the wrong state (with a log line), keeps
// the clip stack and the bound texture, measures the frame rate and can draw a statistics
// overlay. Every drawing call it lets through goes to the display handler. Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"

#include <cstdint>
#include <memory>
#include <vector>

class TPlatformData;
class TTextLayout;
class TTexture;
class TVertexSet;

// Frame times kept for the rate: the rate is measured across the oldest and newest of them.
constexpr int kFpsRingSize = 15;
// Box and size of the statistics overlay's text, and the dark panel behind it.
constexpr int kOverlayTextBox = 512;
constexpr int kOverlayFontSize = 16;
constexpr int32_t kOverlayPanelWidth = 300;
constexpr int32_t kOverlayPanelHeight = 64;
constexpr int32_t kOverlayPanelEdge = 2;

struct TRendererState {
  int32_t ringIndex = 0;
  float fps = 0;
  uint32_t stamps[kFpsRingSize] = {};
  bool statisticsOn = false;
  // Made on the first overlay frame; owned.
  TTextLayout* overlayLayout = nullptr;
  str overlayText;
  // Where the overlay's dark panel was last drawn: its usual size, grown to hold the text.
  TRect overlayPanel;
  std::shared_ptr<TTexture> boundTexture;
  std::shared_ptr<TTexture> captureTarget;
  std::vector<TRect> clipStack;
  bool in2d = false;
  bool in3d = false;
  bool inDraw = false;
  bool inRenderTarget = false;
  bool fpsFlag = true;
};

class TRenderer {
 public:
  // The singleton, made (with its display handler) on first use.
  static TRenderer* Get();
  // Destroys the singleton: the state first, then the display handler.
  static void Release();
  // The singleton when it exists, without making it (for code that runs at shutdown).
  static TRenderer* Peek();

  bool BeginDraw(bool prepare);
  bool EndDraw(bool present);
  bool Begin2d();
  void End2d();
  bool Begin3d();
  void End3d();
  bool BeginRenderTarget(const std::shared_ptr<TTexture>& texture, int mode);
  void EndRenderTarget();

  void GetViewport(TRect& out);
  void PushViewport(const TRect& viewport);
  void PopViewport();

  void DrawVertices(int primitive, TVertexSet& set);
  void DrawIndexedVertices(int primitive, TVertexSet& set, const uint16_t* indices, int count);
  void SetBlendMode(int mode);
  void SetCullMode(int mode);
  void SetTextureFilter(int mode);
  void SetTexture(const std::shared_ptr<TTexture>& texture);
  const std::shared_ptr<TTexture>& GetTexture() const { return m_state.boundTexture; }
  void FillRect(const TRect& rect, const TColor& color, const std::shared_ptr<TTexture>& target = nullptr);
  // The rectangle's edge, one pixel wide and inside it; every pixel is filled once, so a colour that lets the
  // picture through is as even at the corners as along the sides.
  void OutlineRect(const TRect& rect, const TColor& color);

  void PushClipRect(const TRect& rect);
  void PopClipRect();
  TRect GetClipRect() const;

  void SetConfig(const str& key, const str& value);
  str GetOption(const str& key);
  bool ToggleStatistics();

  bool IsIn2d() const { return m_state.in2d; }
  bool IsIn3d() const { return m_state.in3d; }
  bool IsDrawing() const { return m_state.inDraw || m_state.inRenderTarget; }
  bool NeedsSquareTextures();
  float GetFps() const { return m_state.fps; }
  bool GetFpsFlag() const { return m_state.fpsFlag; }

  void SetFrameCaptureTarget(const std::shared_ptr<TTexture>& texture);
  const std::shared_ptr<TTexture>& GetFrameCaptureTarget() const { return m_state.captureTarget; }

  // The statistics text of the last overlay frame.
  const str& GetOverlayText() const { return m_state.overlayText; }
  const TRect& GetOverlayPanel() const { return m_state.overlayPanel; }

  TPlatformData* GetDisplay() { return m_display; }

 private:
  TRenderer();
  ~TRenderer();
  void DrawStatistics();

  TRendererState m_state;
  TPlatformData* m_display = nullptr;
};
