// The display handler: owns the device behind the renderer. It sets the display up in a
// size and mode with the desktop checks and the windowed/full-screen fall-backs, survives
// device loss (restore.cpp), carries out the renderer's drawing calls (drawstate.cpp) and
// forwards the cursor operations to its device context (dxcontext.cpp, mousecursor.cpp).
// Main thread only, except the cursor operations, which lock the context's mouse mutex.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "platform/softdevice.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

class TDXContext;
class TTexture;
class TTextureData;
class TVertexSet;

// Display set-up.
inline constexpr int kDefaultBitsPerPixel = 32;
inline constexpr int kLowMemoryBitsPerPixel = 16;
inline constexpr int kDisplayFlagsDefault = 1;
inline constexpr int kDisplayFlagsEmbedded = 2;
inline constexpr int kDisplayFlagHintAntialias = 4;
inline constexpr uint32_t kNestedSetDisplayPauseMs = 50;
inline constexpr uint32_t kSuspendedPauseMs = 100;
inline constexpr uint32_t kFullScreenRetryPauseMs = 150;
inline constexpr uint32_t kHostedBrokenQuietMs = 1000;
inline constexpr float kDefaultNearPlane = 0.1f;
inline constexpr float kDefaultFarPlane = 1000.0f;
inline constexpr float kDefaultFieldOfView = 0.7853982f;
inline constexpr float kDefaultTexelOffset = -0.5f;
// Below this much video memory a full-screen display runs at 16 bits per pixel.
inline constexpr uint32_t kLowVideoMemoryBytes = 0x1000000;
// Cards that cannot stretch a texture this far get square textures only.
inline constexpr uint32_t kMinTextureAspectRatio = 64;
// A desktop of this many colours or fewer is paletted: no window, and no second chance.
inline constexpr int32_t kMaxPalettedColors = 256;
// Exit code of the fatal display errors.
inline constexpr int kDisplayFatalExitCode = -1;

// Low-memory video setting file and its attribute.
inline constexpr const char* kDisplaySettingsFile = "common:display.xml";

// The DirectDraw display object of a device context: the display, its front (primary) and
// back surfaces, the window's rectangle and the mode.
class CDisplay {
 public:
  CDisplay() = default;
  virtual ~CDisplay() { DestroyObjects(); }
  CDisplay(const CDisplay&) = delete;
  CDisplay& operator=(const CDisplay&) = delete;

  // Releases the surfaces, gives the screen back and drops the display object.
  virtual void DestroyObjects();
  // flags: the upper 16 bits count the adapter tried; kDisplayFlagHintAntialias asks for
  // antialiased surfaces.
  platform::dx::Result CreateFullScreenDisplay(int width, int height, int bits, int flags);
  platform::dx::Result CreateWindowedDisplay(int width, int height, bool videoMemory, int flags);
  // Flip in full screen, blit to the window's rectangle otherwise.
  platform::dx::Result Present();
  // Re-reads the window's rectangle; true when it moved or changed size.
  bool UpdateBounds();
  void GetClientOrigin(int& x, int& y) const;
  platform::dx::Result RestoreDisplayMode();
  platform::dx::Result CreateSurface(std::shared_ptr<platform::dx::Surface>& out, int width, int height,
                                     const platform::dx::PixelFormat* format = nullptr, uint32_t caps = 0);

  const std::shared_ptr<platform::dx::Display>& GetDirectDraw() const { return m_directDraw; }
  const std::shared_ptr<platform::dx::Surface>& GetFront() const { return m_front; }
  const std::shared_ptr<platform::dx::Surface>& GetBack() const { return m_back; }
  const TRect& GetScreenRect() const { return m_screenRect; }
  bool IsWindowed() const { return m_windowed; }

 private:
  std::shared_ptr<platform::dx::Display> m_directDraw;
  std::shared_ptr<platform::dx::Surface> m_front;
  std::shared_ptr<platform::dx::Surface> m_back;
  TRect m_screenRect;
  bool m_windowed = true;
  bool m_createdOnce = false;
};

struct TPlatformDataState {
  std::shared_ptr<platform::dx::Display> directDraw;
  // The Direct3D side lives in the same object: non-null while the device exists.
  std::shared_ptr<platform::dx::Display> direct3d;
  std::shared_ptr<platform::dx::Device> device;
  TDXContext* context = nullptr;
  std::shared_ptr<platform::dx::Surface> renderTarget;
  std::list<TRect> viewports;
  TRect viewport;
  TRect screenRect;
  TRect clipRect;
  TRect savedViewport;
  std::shared_ptr<platform::dx::Surface> initialRenderTarget;
  bool fullScreen = false;
  int32_t blendMode = -1;
  int32_t bitDepth = 0;
  // Both read by the cursor thread through IsDisplayUsable.
  std::atomic<bool> displayReady{false};
  std::atomic<bool> directXBroken{false};
  bool recreateRequested = false;
  bool depthWrite = false;
  bool depthTest = false;
  int32_t renderTargetMode = 0;
  std::shared_ptr<TTexture> renderTargetTexture;
  bool fallbackInProgress = false;
  bool quitRequested = false;
  bool separateTextureMemories = false;
  bool noSpecularGouraud = false;
  bool squareTexturesOnly = false;
  int32_t workingFrameCount = 0;
  uint32_t brokenTime = 0;
  bool wasFullScreen = false;
  bool lowMemoryVideo = false;
  bool inSetDisplay = false;
  bool inRestore = false;
  bool inScene = false;
  bool projectionDirty = true;
  platform::dx::Matrix projection = platform::dx::IdentityMatrix();
  float nearPlane = kDefaultNearPlane;
  float farPlane = kDefaultFarPlane;
  bool antialias = false;
  bool hintAntialias = false;
  bool newSubtractive = false;
  bool newRenderBlend = false;
  bool texelOffsetCalibrated = false;
  bool blendingEnabled = true;
  float texelOffset = kDefaultTexelOffset;
  // Driver workaround: indexed draws go through plain draws.
  bool brokenIndexedDraws = false;
  std::unique_ptr<uint16_t[]> indexList;
  int32_t indexCapacity = 0;
  // The display became usable at least once this run (the cursor was handed over then).
  bool cursorHandedOver = false;
  // A device target of more than 16 bits was refused and said so (once a run).
  bool alphaTargetFailureLogged = false;
};

class TPlatformData {
 public:
  // The handler, or null; GetOrCreate makes it for the renderer.
  static TPlatformData* Get();
  static TPlatformData* GetOrCreate();

  TPlatformData();
  ~TPlatformData();
  TPlatformData(const TPlatformData&) = delete;
  TPlatformData& operator=(const TPlatformData&) = delete;

  TPlatformDataState& State() { return m_state; }
  TDXContext* GetContext() { return m_state.context; }

  // --- set-up (platformdata.cpp) ---
  // Creates or re-creates the display. quiet: no fall-back boxes; embedded: the window is a
  // host window's child and is neither restyled, moved nor shown.
  void SetDisplay(int width, int height, bool fullScreen, bool force, bool quiet, bool embedded);
  // False (nothing changes) for a windowed request the desktop or the card cannot take.
  bool SetFullScreen(bool fullScreen);
  bool IsFullScreen() const { return m_state.fullScreen; }
  void GetDisplaySize(int& width, int& height, bool& fullScreen) const;
  bool IsDisplayUsable() const { return m_state.displayReady.load() && !m_state.directXBroken.load(); }
  void UpdateDesktopMode();
  void FlipToGDISurface();
  void SetVSync(bool on);

  // --- device loss (restore.cpp) ---
  void MarkDirectXBroken();
  // Only when the last marking is at least kBrokenThrottleMs old.
  void MarkDirectXBrokenThrottled();
  bool CheckDevice();
  void ResetWorkingCount() { m_state.workingFrameCount = 0; }
  void OnOutOfVideoMemory();
  int Restore();

  // --- cursor (forwarded to the device context) ---
  bool SetMouseTexture(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, bool systemCursor);
  // Redraws the cursor at (x, y), (-1, -1) = at the pointer; answers the drawn x (-1: none).
  int MoveMouse(int x, int y);
  void GetMousePosition(int& x, int& y);
  void UpdateMouse();
  void EraseMouse();
  void ResetMouse();
  void ShowMouse(bool shown);
  bool RefreshSystemCursor(bool shown);

  // --- drawing state (drawstate.cpp) ---
  bool BeginDraw(bool prepare);
  bool EndDraw(bool present);
  bool Begin2d();
  void End2d();
  bool Begin3d();
  bool BeginRenderTarget(const std::shared_ptr<TTexture>& texture, int mode);
  void EndRenderTarget();
  // Points the device itself at a surface; the screen rectangle and the viewport become the
  // surface's size. Failures are logged and the previous sizes kept; the answer is always true.
  bool SetDeviceRenderTarget(const std::shared_ptr<platform::dx::Surface>& surface);
  TRect GetViewport() const { return m_state.viewport; }
  void SetViewport(const TRect& viewport);
  void PushViewport(const TRect& viewport);
  void PopViewport();
  void SetClipRect(const TRect& rect);
  // The device viewport from the viewport cut by the clip; false when the device refused it.
  bool ApplyViewport();
  void DrawVertices(int primitive, TVertexSet& set);
  void DrawIndexedVertices(int primitive, TVertexSet& set, const uint16_t* indices, int count);
  void SetBlendMode(int mode);
  void SetStageMode(int mode);
  void SetCullMode(int mode);
  void SetTextureFilter(int mode);
  void SetTextureAddress(int u, int v);
  void SetShadeMode(int mode);
  void SetDepthTest(bool on);
  void SetDepthWrite(bool on);
  void SetTexture(const std::shared_ptr<TTexture>& texture);
  void FillRect(const TRect& rect, const TColor& color, const std::shared_ptr<TTexture>& target);
  void SetWorldTransform(const platform::dx::Matrix& matrix);
  void SetViewTransform(const platform::dx::Matrix& matrix);
  void SetProjectionTransform(const platform::dx::Matrix& matrix);
  void SetPerspective(float nearPlane, float farPlane, float fieldOfView, float aspect);
  void SetAmbient(const TColor& color);
  void SetMaterial(const platform::dx::Material& material);
  void SetOption(const str& key, const str& value);
  str GetOption(const str& key);
  bool NeedsSquareTextures() const { return m_state.squareTexturesOnly; }
  void CalibrateTexelOffset();
  bool IsPresentDone();
  void WaitForFlip();

 private:
  // Step 19 of a set-up: the fall-backs after a failed device creation. True when the
  // set-up is over (a fall-back ran, or the display was marked broken).
  bool HandleCreateFailure(int width, int height, bool fullScreen, bool quiet, bool foregroundNote, int bits,
                           int& flags, bool& created);
  void ReadDeviceCaps();
  void ApplyDeviceDefaults();
  void FinishDisplay();
  // Lighting and vertex format for a vertex-set kind; rebuilds a dirty 2-D projection.
  void SetVertexMode(int32_t kind);

  TPlatformDataState m_state;
  // What the device answered to the last viewport ApplyViewport gave it.
  platform::dx::Result m_lastViewportResult = platform::dx::Result::Ok;
};

// Logs a failing device call as "DX Error: %s (0x%x), File %s, Line %d"; running out of video
// memory also starts the low-memory reaction. Answers whether the call failed.
bool LogDxError(platform::dx::Result result, const char* file, int line);

// Puts the device's contents back after a restore: assets, restore tasks, then a redraw.
void RestoreAssets();

// A windowed display of this size would not fit the desktop with its frame.
bool IsDesktopTooSmall(int width, int height);

// Ends the process after a fatal display error. The cursor thread may still be drawing, so
// nothing it uses is torn down: no static destructors run.
[[noreturn]] void ExitAfterDisplayFailure();
