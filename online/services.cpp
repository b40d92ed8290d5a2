/*
 * Connects the online modules to the engine: the portal mode functions and DLL plug-in loading go
 * into the host-integration service table, the window manager's capture release goes to the
 * portal, and the cross-sell window is installed.
 */
#include "online/services.h"

#include "core/services.h"
#include "online/dllgamestate.h"
#include "online/portal.h"
#include "online/xsell.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <vector>

void ReleaseWindowCaptures() {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return;
  // Walks a copy of the list; windows that lost their capture during an earlier notice are
  // skipped.
  const std::vector<TWindow*> captures = manager->GetCaptures();
  for (TWindow* window : captures) {
    if (!manager->HasCapture(window)) continue;
    window->OnMouseLeave();
    // A window that keeps the capture through the notice still loses it.
    manager->ReleaseCapture(window);
  }
}

void InstallOnlineServices() {
  THostIntegrationServices services;
  services.EnableMsnHandler = [] { EnableMsnHandler(); };
  services.EnableZylomHandler = [] { EnableZylomHandler(); };
  services.IsZylomMode = [] { return IsZylomMode(); };
  services.GetPortalPauseTime = [] { return GetPortalPauseTime(); };
  services.LoadPlugin = [](const str& name) -> TGameStateHandler* {
    auto* handler = new TDllGameState();
    // A plug-in that fails to load is deleted here and null is returned, so the caller gets a
    // handler only for a loaded plug-in.
    if (handler->Load(name)) return handler;
    delete handler;
    return nullptr;
  };
  RegisterHostIntegrationServices(services);
  SetPortalCaptureRelease(&ReleaseWindowCaptures);
  InstallCrossSellWindow();
}
