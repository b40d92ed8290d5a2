#include "audio/services.h"

#include "audio/datasource.h"
#include "audio/soundmanager.h"
#include "core/services.h"

void InstallAudioServices()
{
    TSoundServices services;
    services.Create = [] { return new TSoundManager(); };
    services.Init = [](TSoundManager* manager) { return manager->Init(); };
    services.Delete = [](TSoundManager* manager) { delete manager; };
    services.DispatchNotifications = [](TSoundManager* manager) { manager->DispatchNotifications(); };
    services.SetActive = [](TSoundManager* manager, bool active) { manager->SetActive(active); };
    services.RegisterOggDataSource = [] { RegisterOggDataSource(); };
    RegisterSoundServices(services);
}
