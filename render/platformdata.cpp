/*
 * Holds the display state (TPlatformDataState) and drives DirectDraw and Direct3D set-up for the
 * renderer. SetDisplay picks windowed or full screen from the desktop's depth, size, video memory
 * and hosting, tears down devices and assets, and creates the context. When that fails,
 * HandleCreateFailure drops antialiasing, falls back to the other mode by calling SetDisplay
 * again, marks DirectX broken or exits. After success, ReadDeviceCaps, ApplyDeviceDefaults and
 * FinishDisplay set capability flags, default states, transforms, the cursor and assets. Cursor
 * calls forward to TDXContext, and CDisplay builds and presents the flip chain or the windowed
 * primary and back buffer.
 */
#include "render/platformdata.h"

#include "core/gamestate.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/xml.h"
#include "core/settingkeys.h"
#include "platform/host.h"
#include "render/asset.h"
#include "render/dxcontext.h"
#include "render/windowlink.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

using namespace platform::dx;

namespace {
// Set by the constructor and cleared first by the destructor; Get reads it from any thread.
std::atomic<TPlatformData*> gPlatformData{nullptr};

constexpr const char* kBoxTitleError = "Error";
constexpr const char* kOutOfMemoryBox =
    "You cannot run this application at your current screen resolution or bit depth (out of memory). Change your "
    "display settings and run again. Closing other applications might also help.";
constexpr const char* kPalettedBox =
    "You cannot run this application when your video mode is 8 bits or less. Change your display settings and run "
    "again.";
constexpr const char* kTooSmallBox =
    "You cannot run this application at your current screen resolution. Change your display settings and run again.";
constexpr const char* kReconfiguringBox =
    "Your video card doesn't have enough memory in the current mode. Changing to another mode. This setting will be "
    "saved so you won't see this box again. This will take less than a minute. Press OK to continue.";
constexpr const char* kNeeds256ColorsBox =
    "DirectX requires that you have your screen set to 256 color mode or higher for any DirectX application to run. "
    "Please go to your control panel and select 256 color mode or install new video drivers to run this game. "
    "Exiting.";
constexpr const char* kWindowPalettedBox =
    "Cannot run in 256 color mode or lower in a window. Switching to full screen.";
constexpr const char* kWindowTooSmallBox =
    "Cannot run in a window when your desktop is set to 800x600 or lower resolution. Switching to full screen.";
constexpr const char* kWindowMemoryBox = "Cannot run in a window: Insufficient video memory. Switching to full screen.";
constexpr const char* kFallbackFailedBox =
    "Failed to initialize window. Please try running the game again. If that doesn't help, try changing the screen "
    "resolution and color depth. If that fails, then your video card does not support this game.";
constexpr const char* kFullScreenFailedBox =
    "Failed to initialize full screen mode. Your video card is not supported. Trying to run in a window.";
constexpr const char* kWindowedFailedBox = "Failed to initialize windowed mode. Trying full screen.";

TPlatformHost* Host() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetHost() : nullptr;
}

// Every box uses the same title; the icon defaults to a warning.
void ShowBox(const char* text, platform::BoxIcon icon = platform::BoxIcon::Warning) {
  platform::GetHost().ShowMessageBox(kBoxTitleError, text, icon);
}

// Portal mode holds only when the hook is present and returns true.
bool IsPortalMode() {
  const THostIntegrationServices& portal = HostIntegrationServices();
  return portal.IsZylomMode && portal.IsZylomMode();
}

// The platform is checked first, so the game state is not asked for before it exists.
bool IsApplicationSuspended() {
  TGameState* state = TPlatform::Get() ? TGameState::Get() : nullptr;
  return state && state->IsSuspended();
}

using windowlink::InvalidateWindows;
using windowlink::IsPresentSuppressed;

// With the Pq option the settings file is ignored. Otherwise any nonzero number in the
// LowMemoryVideo attribute of Settings turns the setting on, and a file that is missing or does
// not parse leaves it off.
bool ReadLowMemorySetting() {
  if (HasPqOption()) return false;
  TXmlNode document("");
  if (!document.ParseFile(kDisplaySettingsFile)) return false;
  TXmlNode* settings = document.FindChild("Settings");
  if (!settings) return false;
  bool low = settings->GetAttribute("LowMemoryVideo").atoi() != 0;
  LogPrintf("Low memory video card setting enabled!");
  return low;
}

// Clears the re-entrancy flag and releases the mouse mutex on every way out of a set-up.
class TSetDisplayScope {
 public:
  // The flag is cleared only after OwnFlag. A nested SetDisplay that returns early therefore
  // leaves the outer call's flag in place.
  explicit TSetDisplayScope(TPlatformDataState& state) : m_state(state) {}
  ~TSetDisplayScope() {
    if (m_ownsFlag) m_state.inSetDisplay = false;
  }
  TSetDisplayScope(const TSetDisplayScope&) = delete;
  TSetDisplayScope& operator=(const TSetDisplayScope&) = delete;
  void OwnFlag() { m_ownsFlag = true; }

 private:
  TPlatformDataState& m_state;
  bool m_ownsFlag = false;
};
}

TPlatformData* TPlatformData::Get() { return gPlatformData.load(); }

// The new object stores itself in the global from its constructor, so later calls find it.
TPlatformData* TPlatformData::GetOrCreate() {
  if (TPlatformData* existing = Get()) return existing;
  return new TPlatformData();
}

TPlatformData::TPlatformData() {
  m_state.context = new TDXContext();
  // The low-memory setting is read once, at construction.
  m_state.lowMemoryVideo = ReadLowMemorySetting();
  // Published only after the context exists, so a reader of the global never sees a null context.
  gPlatformData = this;
}

TPlatformData::~TPlatformData() {
  // The cursor thread reaches the context through the global: clear that first.
  gPlatformData = nullptr;
  // The index list and viewports go before the context is deleted; the context pointer is nulled
  // right after.
  m_state.indexList.reset();
  m_state.viewports.clear();
  delete m_state.context;
  m_state.context = nullptr;
  m_state.renderTargetTexture.reset();
}

// Reports the size of the last screen rectangle SetDisplay set.
void TPlatformData::GetDisplaySize(int& width, int& height, bool& fullScreen) const {
  width = m_state.screenRect.Width();
  height = m_state.screenRect.Height();
  fullScreen = m_state.fullScreen;
}

void TPlatformData::UpdateDesktopMode() { m_state.context->ReadDesktopMode(); }

void TPlatformData::FlipToGDISurface() {
  if (m_state.directDraw) LogDxError(m_state.directDraw->FlipToGDISurface(), "dxdisplayhandler", __LINE__);
}

void TPlatformData::SetVSync(bool on) { m_state.context->SetVSync(on); }

// The desktop must hold the window plus its frame. Example: an 800-pixel-wide desktop with a
// 16-pixel frame width cannot hold an 800-wide window (800 < 816).
bool IsDesktopTooSmall(int width, int height) {
  platform::DesktopMode desktop = platform::GetHost().GetDesktopMode();
  return desktop.width < width + desktop.frameWidth || desktop.height < height + desktop.frameHeight;
}

// std::_Exit ends the process at once, without destructors or atexit handlers.
[[noreturn]] void ExitAfterDisplayFailure() {
  LogPrintf("Display failure: exiting with %d", kDisplayFatalExitCode);
  std::_Exit(kDisplayFatalExitCode);
}

// Going windowed is refused up front by the same checks that would make SetDisplay force full
// screen. The current size is kept, and true means only that SetDisplay ran.
bool TPlatformData::SetFullScreen(bool fullScreen) {
  TDXContext* context = m_state.context;
  if (!fullScreen) {
    if (context->IsDesktopPaletted() || IsDesktopTooSmall(m_state.screenRect.Width(), m_state.screenRect.Height()) ||
        context->IsLowVideoMemory() || m_state.lowMemoryVideo)
      return false;
  }
  SetDisplay(m_state.screenRect.Width(), m_state.screenRect.Height(), fullScreen, false, false, false);
  return true;
}

void TPlatformData::SetDisplay(int width, int height, bool fullScreen, bool force, bool quiet, bool embedded) {
  TPlatformDataState& s = m_state;
  TDXContext* context = s.context;
  TPlatformHost* host = Host();
  platform::Host& window = platform::GetHost();

  // displayReady stays false for the whole call. Only FinishDisplay, or the unchanged-mode path
  // below, makes it true again.
  bool wasReady = s.displayReady.load();
  s.displayReady = false;
  // The mouse mutex is held through the set-up, so the cursor thread cannot draw onto surfaces
  // that are being replaced.
  std::unique_lock<std::recursive_timed_mutex> mouse(context->GetMouseMutex());
  TSetDisplayScope scope(s);
  // A nested call pauses and returns without touching the flag, which the outer call still owns.
  if (s.inSetDisplay) {
    TPlatform::Sleep(kNestedSetDisplayPauseMs);
    return;
  }
  s.inSetDisplay = true;
  scope.OwnFlag();

  // Portal mode always runs windowed and shows no boxes.
  if (IsPortalMode()) {
    fullScreen = false;
    quiet = true;
  }
  // A suspended application changes nothing.
  if (IsApplicationSuspended()) {
    TPlatform::Sleep(kSuspendedPauseMs);
    return;
  }
  bool hasParent = host && host->HasExternalParent();
  // The low-memory setting forces full screen; with the Pq option it shows the out-of-memory box
  // and exits.
  if (s.lowMemoryVideo) {
    if (HasPqOption()) {
      ShowBox(kOutOfMemoryBox);
      ExitAfterDisplayFailure();
    }
    LogPrintf("SetDisplay Forcing Fullscreen (MEMORY)");
    fullScreen = true;
  }

  // The window counts as foreground when it is shown and, once an activation has been seen, also
  // active. Without that and without force, nothing happens.
  bool foregroundNote = false;
  bool shown = host ? host->IsWindowShown() : true;
  if (host && host->HasSeenActivation()) {
    foregroundNote = shown && host->IsAppActive();
  } else {
    foregroundNote = shown;
  }
  if (!foregroundNote && !force) return;

  // Under a live external parent (outside the Ax test), windowed mode always becomes embedded; a
  // lost parent ends the process.
  if (hasParent && host && !host->IsAxTest()) {
    if (!host->IsExternalParentAlive()) {
      LogPrintf("Error: mExternalWindowParent is lost, exiting!");
      ExitAfterDisplayFailure();
    }
    // The window is the parent's child while windowed, a top-level window in full screen.
    if (!fullScreen) embedded = true;
  }
  // A quit requested by an earlier failure ends the process here.
  if (s.quitRequested) ExitAfterDisplayFailure();
  // The quiet time follows a failure; a display never made yet is made at once, or its size
  // would never be known and every restore would ask for a 0x0 one.
  if (hasParent && s.directXBroken && TPlatform::GetTimer() - s.brokenTime < kHostedBrokenQuietMs) return;

  s.workingFrameCount = 0;
  // A paletted desktop cannot run windowed: hosted runs exit, others switch to full screen.
  if (!fullScreen && context->IsDesktopPaletted()) {
    if (hasParent) {
      ShowBox(kPalettedBox);
      ExitAfterDisplayFailure();
    }
    LogPrintf("SetDisplay Forcing Fullscreen (PALLETTED)");
    fullScreen = true;
  }

  // Same mode and size without force: nothing to rebuild.
  if (fullScreen == s.fullScreen && width == s.screenRect.Width() && height == s.screenRect.Height() && !force) {
    // Nothing changes, so the display stays as ready as it was.
    s.displayReady = wasReady;
    return;
  }

  bool skipMemoryTest = false;
  if (!fullScreen && !HasPqOption()) {
    float scaleX = 1.0f, scaleY = 1.0f;
    if (host) host->GetViewportScale(scaleX, scaleY);
    // The desktop must hold the window scaled by the viewport scale. If it cannot, the run goes
    // full screen, and the video-memory test below is skipped.
    if (IsDesktopTooSmall(static_cast<int>(width * scaleX), static_cast<int>(height * scaleX))) {
      if (hasParent) {
        ShowBox(kTooSmallBox);
        ExitAfterDisplayFailure();
      }
      LogPrintf("SetDisplay Forcing Fullscreen (SMALL)");
      fullScreen = true;
      skipMemoryTest = true;
    }
  }
  // Too little video memory for windowed mode also forces full screen, or exits when hosted.
  if (!skipMemoryTest && !fullScreen && context->IsLowVideoMemory()) {
    if (hasParent) {
      ShowBox(kOutOfMemoryBox);
      ExitAfterDisplayFailure();
    }
    LogPrintf("SetDisplay Forcing Fullscreen (MEMORY)");
    fullScreen = true;
  }

  // Every asset is released before its device goes; FinishDisplay brings them back through
  // RestoreAssets.
  if (TAssetManager* assets = GetAssetManager()) assets->ReleaseAll();
  if (host) host->SetDisplayChanged();

  // The viewport, screen, saved viewport and clip rectangle all restart as the full new screen.
  s.fullScreen = fullScreen;
  TRect screen(0, 0, width, height);
  s.viewport = screen;
  s.screenRect = screen;
  s.savedViewport = screen;
  s.clipRect = screen;
  // Every device object is dropped, and the broken state is cleared both in memory and in the
  // saved setting.
  s.directDraw.reset();
  s.direct3d.reset();
  s.device.reset();
  s.renderTarget.reset();
  s.initialRenderTarget.reset();
  s.directXBroken = false;
  TPlatform::SetConfig(kDxBrokenSetting, "0");
  context->Release();

  // A pending reconfiguration request is announced once with a box.
  if (s.recreateRequested) {
    window.ShowMessageBox("Reconfiguring", kReconfiguringBox, platform::BoxIcon::Warning);
    s.recreateRequested = false;
  }

  // The low-memory setting asks for the smaller pixel depth.
  int bits = s.lowMemoryVideo ? kLowMemoryBitsPerPixel : kDefaultBitsPerPixel;
  int flags = embedded ? (kDisplayFlagsDefault | kDisplayFlagsEmbedded) : kDisplayFlagsDefault;
  if (s.hintAntialias) flags |= kDisplayFlagHintAntialias;

  bool created = context->Create(fullScreen, width, height, bits, flags);
  // HandleCreateFailure returns false only after retrying without the antialias hint, with created
  // updated. Since that removes the hint, a second failure takes another branch, which returns
  // true and ends this call.
  while (!created) {
    if (HandleCreateFailure(width, height, fullScreen, quiet, foregroundNote, bits, flags, created)) return;
  }

  // A success ends any fallback in progress.
  s.fallbackInProgress = false;
  if (!embedded) window.ShowWindow();
  if (fullScreen) window.RaiseWindow();

  // The same DirectDraw object also serves as the Direct3D interface.
  s.directDraw = context->GetDisplay().GetDirectDraw();
  s.direct3d = s.directDraw;
  s.device = context->GetDevice();
  ReadDeviceCaps();
  ApplyDeviceDefaults();

  // A frame is presented once when assets are registered, a window manager exists, and presenting
  // is not suppressed.
  if (TAssetManager* assets = GetAssetManager();
      assets && assets->GetEntryCount() > 0 && windowlink::CurrentWindowManager() && !IsPresentSuppressed())
    context->PresentOnce();

  // Without a passing device check, FinishDisplay is skipped and displayReady stays false.
  if (CheckDevice()) FinishDisplay();
}

bool TPlatformData::HandleCreateFailure(int width, int height, bool fullScreen, bool quiet, bool foregroundNote,
                                        int bits, int& flags, bool& created) {
  TPlatformDataState& s = m_state;
  TDXContext* context = s.context;
  TPlatformHost* host = Host();
  bool hasParent = host && host->HasExternalParent();

  // The first step is always to retry the same mode without antialiasing.
  if (flags & kDisplayFlagHintAntialias) {
    s.antialias = false;
    s.hintAntialias = false;
    flags &= ~kDisplayFlagHintAntialias;
    created = context->Create(fullScreen, width, height, bits, flags);
    return false;
  }
  // Too few colours cannot be worked around: a box unless quiet, then exit.
  if (context->HasTooFewColors() ||
      (context->IsDesktopPaletted() && context->GetDesktopColors() <= kMaxPalettedColors)) {
    if (!quiet) ShowBox(kNeeds256ColorsBox, platform::BoxIcon::None);
    s.quitRequested = true;
    ExitAfterDisplayFailure();
  }
  // A hosted run only marks DirectX broken; SetDisplay then waits kHostedBrokenQuietMs before
  // trying again.
  if (hasParent) {
    MarkDirectXBroken();
    return true;
  }
  // If full screen worked before and fails now, DirectX is marked broken and the caller pauses
  // before returning.
  if (s.wasFullScreen && fullScreen) {
    MarkDirectXBroken();
    TPlatform::Sleep(kFullScreenRetryPauseMs);
    return true;
  }
  platform::Host& window = platform::GetHost();
  // Switching modes is tried only during a fallback already in progress, or when the window is in
  // the foreground.
  if (s.fallbackInProgress || (foregroundNote && window.IsForeground())) {
    bool paletted = context->IsDesktopPaletted();
    bool tooSmall = IsDesktopTooSmall(width, height);
    bool lowMemory = context->IsLowVideoMemory();
    // When windowed mode is impossible, the call forces full screen.
    if (!fullScreen && (paletted || tooSmall || lowMemory)) {
      if (!quiet) ShowBox(paletted ? kWindowPalettedBox : tooSmall ? kWindowTooSmallBox : kWindowMemoryBox);
      s.fallbackInProgress = true;
      // Clearing the flag lets the nested SetDisplay proceed instead of treating it as a repeat
      // call.
      s.inSetDisplay = false;
      SetDisplay(width, height, true, true, false, false);
      return true;
    }
    // A second failure during a fallback gives up: box, quit message, quit request.
    if (s.fallbackInProgress) {
      LogPrintf("ERROR FALLBACK FAILED");
      ShowBox(kFallbackFailedBox, platform::BoxIcon::Error);
      window.PostQuit(0);
      s.quitRequested = true;
      return true;
    }
    s.fallbackInProgress = true;
    s.inSetDisplay = false;
    // Otherwise the other mode is tried, and the box comes after or before that attempt depending
    // on the direction.
    if (fullScreen) {
      SetDisplay(width, height, false, true, false, false);
      if (!quiet) ShowBox(kFullScreenFailedBox);
    } else {
      if (!quiet) ShowBox(kWindowedFailedBox);
      SetDisplay(width, height, true, false, false, false);
    }
    return true;
  }
  // A background window that fails only marks DirectX broken.
  LogPrintf("SetDisplay marking DirectX Broken: %s, %s", foregroundNote ? "ACTIVE" : "INACTIVE",
            window.IsForeground() ? "FOREGROUND" : "BACKGROUND");
  MarkDirectXBroken();
  return true;
}

// The flags are reset first, so a failed caps query leaves them all false.
void TPlatformData::ReadDeviceCaps() {
  TPlatformDataState& s = m_state;
  s.separateTextureMemories = false;
  s.noSpecularGouraud = false;
  s.squareTexturesOnly = false;
  if (!s.device) return;
  DeviceDesc caps;
  if (!LogDxError(s.device->GetCaps(caps), "dxdisplayhandler", __LINE__)) {
    s.separateTextureMemories = (caps.devCaps & kDevCapsSeparateTextureMemories) != 0;
    s.noSpecularGouraud = (caps.shadeCaps & kShadeCapsSpecularGouraudRgb) == 0;
    // Square textures are required when the device says so or when its largest aspect ratio is
    // below kMinTextureAspectRatio.
    s.squareTexturesOnly =
        (caps.textureCaps & kTextureCapsSquareOnly) != 0 || caps.maxTextureAspectRatio < kMinTextureAspectRatio;
  }
  // The first render target is kept as the initial one only if it was fetched.
  if (!LogDxError(s.device->GetRenderTarget(s.renderTarget), "dxdisplayhandler", __LINE__))
    s.initialRenderTarget = s.renderTarget;
}

// Sets blending with source alpha over inverse source alpha, an alpha test of at least 1 that
// drops fully transparent pixels, and stage 0 modulating texture by the current colour and alpha.
void TPlatformData::ApplyDeviceDefaults() {
  Device* device = m_state.device.get();
  if (!device) return;
  struct TStateDefault {
    RenderState state;
    uint32_t value;
  };
  static const TStateDefault kRenderDefaults[] = {
      {RenderState::Ambient, 0xFFFFFFFF},
      {RenderState::ZEnable, 1},
      {RenderState::ZWriteEnable, 1},
      {RenderState::ColorVertex, 1},
      {RenderState::Lighting, 1},
      {RenderState::NormalizeNormals, 1},
      {RenderState::DiffuseMaterialSource, 0},
      {RenderState::AmbientMaterialSource, 0},
      {RenderState::SpecularMaterialSource, 0},
      {RenderState::EmissiveMaterialSource, 0},
      {RenderState::SrcBlend, static_cast<uint32_t>(Blend::SrcAlpha)},
      {RenderState::DestBlend, static_cast<uint32_t>(Blend::InvSrcAlpha)},
      {RenderState::AlphaBlendEnable, 1},
      {RenderState::Wrap0, 0},
      {RenderState::AlphaTestEnable, 1},
      {RenderState::AlphaRef, 1},
      {RenderState::AlphaFunc, static_cast<uint32_t>(Compare::GreaterEqual)},
      {RenderState::ShadeMode, static_cast<uint32_t>(Shade::Gouraud)},
  };
  struct TStageDefault {
    StageState state;
    uint32_t value;
  };
  static const TStageDefault kStageDefaults[] = {
      {StageState::MagFilter, static_cast<uint32_t>(MagFilter::Linear)},
      {StageState::MinFilter, static_cast<uint32_t>(MinFilter::Linear)},
      {StageState::MipFilter, static_cast<uint32_t>(MipFilter::Linear)},
      {StageState::ColorArg1, kTaTexture},
      {StageState::ColorArg2, kTaCurrent},
      {StageState::ColorOp, static_cast<uint32_t>(TexOp::Modulate)},
      {StageState::AlphaArg1, kTaTexture},
      {StageState::AlphaArg2, kTaCurrent},
      {StageState::AlphaOp, static_cast<uint32_t>(TexOp::Modulate)},
  };
  // A failing call is logged and the rest still goes through.
  for (const TStateDefault& entry : kRenderDefaults)
    LogDxError(device->SetRenderState(entry.state, entry.value), "dxdisplayhandler", __LINE__);
  for (const TStageDefault& entry : kStageDefaults)
    LogDxError(device->SetTextureStageState(0, entry.state, entry.value), "dxdisplayhandler", __LINE__);
  // The cached depth flags match the ZEnable and ZWriteEnable values just set.
  m_state.depthTest = true;
  m_state.depthWrite = true;
}

void TPlatformData::FinishDisplay() {
  TPlatformDataState& s = m_state;
  SetWorldTransform(IdentityMatrix());
  SetViewTransform(IdentityMatrix());
  // A zero-height viewport uses aspect 1; 800x600 gives 1.333.
  float aspect = s.viewport.Height() > 0 ? static_cast<float>(s.viewport.Width()) / s.viewport.Height() : 1.0f;
  SetPerspective(kDefaultNearPlane, kDefaultFarPlane, kDefaultFieldOfView, aspect);
  SetAmbient(TColor(1, 1, 1, 1));
  Material white;
  white.diffuse = ColorValue{1, 1, 1, 1};
  white.ambient = ColorValue{1, 1, 1, 1};
  SetMaterial(white);
  // The cursor is handed over only once per TPlatformData, on the first finished display.
  if (!s.cursorHandedOver) {
    s.cursorHandedOver = true;
    // The image the game chose before the display existed (or the built-in arrow).
    if (TPlatform* platform = TPlatform::Get(); platform && platform->GetHost()) {
      int hotX = 0, hotY = 0;
      platform->GetHost()->GetCursorHotSpot(hotX, hotY);
      platform->SetCursor(platform->GetHost()->GetCursorImage(), hotX, hotY);
    }
  }
  RestoreAssets();
  InvalidateWindows();
  // wasFullScreen records that full screen has worked, which HandleCreateFailure checks.
  if (s.fullScreen) s.wasFullScreen = true;
  uint32_t hertz = 0;
  if (s.directDraw) LogDxError(s.directDraw->GetMonitorFrequency(hertz), "dxdisplayhandler", __LINE__);
  // The frequency is stored even when the query fails, and then it is 0.
  TPlatform::SetConfig(kMonitorFrequencySetting, str::Format("%d", static_cast<int>(hertz)));
  SurfaceDesc mode;
  if (s.directDraw && !LogDxError(s.directDraw->GetDisplayMode(mode), "dxdisplayhandler", __LINE__))
    s.bitDepth = static_cast<int32_t>(mode.pixelFormat.bitCount);
  // Marked ready last, after everything above is in place.
  s.displayReady = true;
}

// --- cursor operations: the context does the work under its mouse mutex ---

bool TPlatformData::SetMouseTexture(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, bool systemCursor) {
  return m_state.context->SetMouseTexture(texture, hotX, hotY, systemCursor);
}

// Returns the x that UpdateMouse reports: the drawn or pointer position.
int TPlatformData::MoveMouse(int x, int y) {
  m_state.context->UpdateMouse(x, y, false);
  return x;
}

void TPlatformData::GetMousePosition(int& x, int& y) { m_state.context->GetMousePosition(x, y); }

void TPlatformData::UpdateMouse() {
  int x = -1, y = -1;
  m_state.context->UpdateMouse(x, y, false);
}

void TPlatformData::EraseMouse() { m_state.context->EraseMouse(); }

void TPlatformData::ResetMouse() { m_state.context->ResetMouse(); }

void TPlatformData::ShowMouse(bool shown) { m_state.context->ShowMouse(shown); }

bool TPlatformData::RefreshSystemCursor(bool shown) { return m_state.context->RefreshSystemCursor(shown); }

// --- the display object ---

void CDisplay::DestroyObjects() {
  // The surfaces go before DirectDraw, which then restores the desktop mode and normal
  // cooperation.
  m_back.reset();
  m_front.reset();
  if (m_directDraw) {
    m_directDraw->RestoreDisplayMode();
    m_directDraw->SetCooperativeLevel(kCoopNormal);
  }
  m_directDraw.reset();
}

namespace {
// The FPU-preserve flag is added when the precision setting is on.
uint32_t CooperativeFlags(uint32_t flags) { return IsEnabled(kFpuPrecisionSetting) ? flags | kCoopFpuPreserve : flags; }
}

Result CDisplay::CreateFullScreenDisplay(int width, int height, int bits, int flags) {
  DestroyObjects();
  // The upper 16 bits of flags choose the adapter. 0 is the default, and n selects the nth
  // enumerated adapter that has a GUID.
  uint32_t adapter = static_cast<uint32_t>(flags) >> 16;
  if (adapter > 0) {
    std::vector<AdapterInfo> adapters = Display::EnumAdapters();
    uint32_t withGuid = 0;
    bool found = false;
    for (const AdapterInfo& info : adapters) {
      if (info.hasGuid && ++withGuid == adapter) {
        found = true;
        break;
      }
    }
    if (!found) {
      LogPrintf("Failed to create a DirectDraw device after trying all GUIDs");
      // The box appears only if no display was ever created.
      if (!m_createdOnce)
        platform::GetHost().ShowMessageBox(
            kBoxTitleError,
            "Sorry, but this product isn't compatible with your display. Try using a different display (for instance, "
            "the main display in your laptop), if you have the option.",
            platform::BoxIcon::None);
      return Result::Fail;
    }
  }
  // Any failed step retries with the next adapter and keeps the low 16 bits of flags: 0x00020003
  // becomes 0x00030003. The recursion ends when no further adapter with a GUID exists.
  auto nextAdapter = [&](Result result, int line) {
    LogDxError(result, "ddutil", line);
    return CreateFullScreenDisplay(width, height, bits, static_cast<int>(((adapter + 1) << 16) | (flags & 0xFFFF)));
  };
  Result result = Display::Create(adapter, m_directDraw);
  if (Failed(result)) return nextAdapter(result, __LINE__);
  result = m_directDraw->SetCooperativeLevel(CooperativeFlags(kCoopExclusive | kCoopFullScreen));
  if (Failed(result)) return nextAdapter(result, __LINE__);
  DisplayCaps caps;
  result = m_directDraw->GetCaps(caps);
  if (Failed(result)) return nextAdapter(result, __LINE__);
  // Cards with little video memory get the smaller depth.
  if (caps.totalVideoMemory < kLowVideoMemoryBytes && bits > kLowMemoryBitsPerPixel) bits = kLowMemoryBitsPerPixel;
  std::vector<DisplayMode> modes;
  result = m_directDraw->EnumDisplayModes(modes);
  if (Failed(result)) return nextAdapter(result, __LINE__);
  bool wanted = false;
  // Only modes above 14 bits with the exact size and depth qualify; without one, the smaller depth
  // is used.
  for (const DisplayMode& mode : modes)
    if (mode.bitCount > 14 && mode.width == uint32_t(width) && mode.height == uint32_t(height) &&
        mode.bitCount == uint32_t(bits))
      wanted = true;
  if (!wanted) bits = kLowMemoryBitsPerPixel;
  result = m_directDraw->SetDisplayMode(width, height, bits);
  if (Failed(result)) {
    LogPrintf("Failed to create screen at %d bpp.", bits);
    return nextAdapter(result, __LINE__);
  }
  LogPrintf("Created screen at %d bpp.", bits);
  SurfaceDesc desc;
  desc.caps = kCapsPrimarySurface | kCapsFlip | kCapsComplex | kCaps3dDevice;
  desc.backBufferCount = 1;
  if (flags & kDisplayFlagHintAntialias) desc.caps2 = kCaps2HintAntialiasing;
  result = m_directDraw->CreateSurface(desc, m_front);
  // A failure with the antialias hint retries once without it.
  if (Failed(result) && desc.caps2) {
    LogPrintf("FAILED to create front buffer with DDSCAPS2_ENABLEALPHACHANNEL");
    desc.caps2 = 0;
    result = m_directDraw->CreateSurface(desc, m_front);
  }
  if (Failed(result)) return nextAdapter(result, __LINE__);
  result = m_front->GetAttachedSurface(kCapsBackBuffer, m_back);
  if (Failed(result)) return nextAdapter(result, __LINE__);

  platform::Host& window = platform::GetHost();
  window.SetLogicalSize(width, height);
  window.SetFullScreen(true);
  m_windowed = false;
  m_screenRect = TRect(0, 0, width, height);
  BltFx black;
  // Both buffers get a colour fill, so the first frame shows no leftover memory.
  m_front->Blt(nullptr, nullptr, nullptr, kBltColorFill | kBltWait, &black);
  m_back->Blt(nullptr, nullptr, nullptr, kBltColorFill | kBltWait, &black);
  // Suppresses the adapter box on later attempts.
  m_createdOnce = true;
  return Result::Ok;
}

// Uses the default adapter with normal cooperation. The primary surface is the screen, and the
// back buffer is an offscreen surface of the logical size, in video memory when asked. An embedded
// window keeps its own size and state.
Result CDisplay::CreateWindowedDisplay(int width, int height, bool videoMemory, int flags) {
  DestroyObjects();
  Result result = Display::Create(0, m_directDraw);
  if (LogDxError(result, "ddutil", __LINE__)) return result;
  result = m_directDraw->SetCooperativeLevel(CooperativeFlags(kCoopNormal));
  if (LogDxError(result, "ddutil", __LINE__)) return result;
  platform::Host& window = platform::GetHost();
  if (!(flags & kDisplayFlagsEmbedded)) {
    window.SetFullScreen(false);
    window.SetWindowSize(width, height);
  }
  window.SetLogicalSize(width, height);

  SurfaceDesc primary;
  primary.caps = kCapsPrimarySurface;
  result = m_directDraw->CreateSurface(primary, m_front);
  if (LogDxError(result, "ddutil", __LINE__)) return result;
  SurfaceDesc back;
  back.width = static_cast<uint32_t>(width);
  back.height = static_cast<uint32_t>(height);
  back.caps = kCapsOffscreenPlain | kCaps3dDevice | (videoMemory ? kCapsVideoMemory : 0);
  if (flags & kDisplayFlagHintAntialias) back.caps2 = kCaps2HintAntialiasing;
  result = m_directDraw->CreateSurface(back, m_back);
  if (LogDxError(result, "ddutil", __LINE__)) return result;
  m_windowed = true;
  m_screenRect = TRect(0, 0, width, height);
  BltFx black;
  m_back->Blt(nullptr, nullptr, nullptr, kBltColorFill | kBltWait, &black);
  return Result::Ok;
}

// Windowed mode blits the whole back buffer into the screen rectangle, and full screen flips. A
// busy result is retried at once. Lost surfaces are restored, but the lost result is still
// returned.
Result CDisplay::Present() {
  if (!m_front || !m_back) return Result::Fail;
  for (;;) {
    Result result;
    if (m_windowed) {
      Rect screen{m_screenRect.left, m_screenRect.top, m_screenRect.right, m_screenRect.bottom};
      BltFx fx;
      fx.noTearing = true;
      result = m_front->Blt(&screen, m_back.get(), nullptr, kBltWait | kBltDdFx, &fx);
    } else {
      result = m_front->Flip(0);
    }
    if (result == Result::WasStillDrawing) continue;
    if (result == Result::SurfaceLost) {
      m_front->Restore();
      m_back->Restore();
    }
    return result;
  }
}

// Reports no change of bounds, so callers keep their saved background.
bool CDisplay::UpdateBounds() { return false; }

void CDisplay::GetClientOrigin(int& x, int& y) const {
  x = 0;
  y = 0;
}

Result CDisplay::RestoreDisplayMode() { return m_directDraw ? m_directDraw->RestoreDisplayMode() : Result::Ok; }

// Fails without DirectDraw. Caps of 0 mean an offscreen plain surface, and the pixel format is set
// only when one is given.
Result CDisplay::CreateSurface(std::shared_ptr<Surface>& out, int width, int height, const PixelFormat* format,
                               uint32_t caps) {
  if (!m_directDraw) return Result::Fail;
  SurfaceDesc desc;
  desc.width = static_cast<uint32_t>(width);
  desc.height = static_cast<uint32_t>(height);
  desc.caps = caps ? caps : kCapsOffscreenPlain;
  if (format) desc.pixelFormat = *format;
  return m_directDraw->CreateSurface(desc, out);
}
