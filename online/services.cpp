#include "online/services.h"

#include "core/services.h"
#include "online/dllgamestate.h"
#include "online/portal.h"
#include "online/xsell.h"

void InstallOnlineServices() {
  THostIntegrationServices services;
  services.EnableMsnHandler = [] { EnableMsnHandler(); };
  services.EnableZylomHandler = [] { EnableZylomHandler(); };
  services.IsZylomMode = [] { return IsZylomMode(); };
  services.GetPortalPauseTime = [] { return GetPortalPauseTime(); };
  services.LoadPlugin = [](const str& name) -> TGameStateHandler* {
    auto* handler = new TDllGameState();
    if (handler->Load(name)) return handler;
    delete handler;
    return nullptr;
  };
  RegisterHostIntegrationServices(services);
  InstallCrossSellWindow();
}
