/*
 * Fills the host's display service table and registers it. Start makes an asset manager only when
 * none is registered, then makes the renderer and font cache. Stop tears these down under
 * gLiveMutex, which the cursor-thread entries IsDisplayUsable and MoveMouse also hold, so they
 * never meet a half-deleted display. The other entries forward to the display handler when one
 * exists and do nothing otherwise.
 */
#include "render/services.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/vfs.h"
#include "render/asset.h"
#include "render/mousecursor.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include <mutex>
#include <vector>

namespace {
// The cursor thread reaches the display through these services. The lock keeps its calls
// and the display's release at shutdown apart.
std::mutex gLiveMutex;
// Set only when Start made the manager, so Stop deletes that one and never one registered
// elsewhere.
TAssetManager* gOwnedAssets = nullptr;
// Reset by each Start, so the first mode after a start sets up the text rasteriser again.
bool gFirstDisplayMode = true;

TPlatformData* Display() { return TPlatformData::Get(); }

void Start() {
  if (!GetAssetManager()) {
    gOwnedAssets = new TAssetManager();
    SetAssetManager(gOwnedAssets);
  }
  TRenderer::Get();
  CreateFontCache();
  gFirstDisplayMode = true;
}

void Stop() {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  DeleteVecDraw();
  TRenderer::Release();
  // After the renderer: the overlay's layout points into the cached fonts until it goes.
  DeleteFontCache();
  if (gOwnedAssets) {
    // The registration is cleared only while it still points at the manager being deleted.
    if (GetAssetManager() == gOwnedAssets) SetAssetManager(nullptr);
    delete gOwnedAssets;
    gOwnedAssets = nullptr;
  }
}

void SetDisplayMode(int width, int height, bool fullScreen, bool embedded) {
  TRenderer* renderer = TRenderer::Get();
  TPlatformData* display = Display();
  if (!renderer || !display) return;
  display->SetDisplay(width, height, fullScreen, false, false, embedded);
  if (gFirstDisplayMode) {
    gFirstDisplayMode = false;
    // The text rasteriser measures the device once it exists.
    CreateVecDraw(GetRendererVecDrawDevice());
    TWindowManager* manager = TPlatform::Get() ? TPlatform::Get()->GetWindowManager() : nullptr;
    TRect root;
    if (manager && WindowServices().GetRootRect && WindowServices().GetRootRect(manager, root))
      renderer->FillRect(root, TColor(0, 0, 0, 0));
  }
  display->CalibrateTexelOffset();
  // PopClipRect keeps the bottom entry, so the stack settles at two. The first call leaves one
  // entry, the second pushes another above it, and each later call replaces that top entry with
  // the full screen.
  renderer->PopClipRect();
  renderer->PushClipRect(TRect(0, 0, width, height));
}

bool SetMouseTexture(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int /*slot*/) {
  TPlatformData* display = Display();
  if (!display) return false;
  if (texture) return display->SetMouseTexture(texture, hotX, hotY, false);
  // Fallbacks in order: the given texture, then the system cursor image, then the built-in arrow.
  if (TTexture::Ptr system = TTexture::GetSimple(kSystemCursorName))
    return display->SetMouseTexture(system, hotX, hotY, true);
  // The image did not load (an unreadable replacement under assets): the code-drawn arrow still
  // leaves the player a pointer.
  LogPrintf("ERROR: SetMouseTexture: cannot load %s; using the built-in arrow", kSystemCursorName);
  std::vector<uint32_t> arrow;
  int width = 0, height = 0;
  BuiltInArrow(arrow, width, height);
  return display->GetContext()->SetMouseImage(arrow.data(), width, height, width, 0, 0, true);
}
}

void InstallRenderServices() {
  TDisplayServices services;
  services.Start = Start;
  services.Stop = Stop;
  services.GetAssetManager = [] { return GetAssetManager(); };
  services.CheckDevice = [] { return Display() && Display()->CheckDevice(); };
  services.Restore = [] {
    if (Display()) Display()->Restore();
    // The service answers true whatever Restore returned.
    return true;
  };
  services.ResetWorkingCount = [] {
    if (Display()) Display()->ResetWorkingCount();
  };
  services.IsDisplayUsable = [] {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    return Display() && Display()->IsDisplayUsable();
  };
  services.UpdateDesktopMode = [] {
    if (Display()) Display()->UpdateDesktopMode();
  };
  services.MoveMouse = [](int x, int y) {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    return Display() ? Display()->MoveMouse(x, y) : -1;
  };
  services.ToggleStatistics = [] {
    // Peek, so toggling never makes a renderer.
    if (TRenderer* renderer = TRenderer::Peek()) renderer->ToggleStatistics();
  };
  // Without a display the frame counts as done, so nothing waits on it.
  services.IsFrameDone = [] { return !Display() || Display()->IsPresentDone(); };
  services.SetDisplayMode = SetDisplayMode;
  services.SetVSync = [](bool on) {
    if (Display()) Display()->SetVSync(on);
  };
  services.OnOutOfVideoMemory = [] {
    if (Display()) Display()->OnOutOfVideoMemory();
  };
  services.SetFullScreen = [](bool fullScreen) { return Display() && Display()->SetFullScreen(fullScreen); };
  services.IsFullScreen = [] { return Display() && Display()->IsFullScreen(); };
  services.SetMouseTexture = SetMouseTexture;
  services.ShowMouse = [](bool shown) {
    if (Display()) Display()->ShowMouse(shown);
  };
  services.EraseMouse = [] {
    if (Display()) Display()->EraseMouse();
  };
  RegisterDisplayServices(services);
}
