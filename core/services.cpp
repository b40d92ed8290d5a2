/*
 * Keeps one table of function pointers per higher subsystem in file-level variables. Each Register
 * call overwrites its whole table, and each accessor returns a reference to that variable, so
 * references held earlier see later registrations.
 */
#include "core/services.h"

namespace {
// Every pointer starts null until its subsystem registers.
TWindowServices gWindow;
TSoundServices gSound;
THostIntegrationServices gHostIntegration;
TDisplayServices gDisplay;
}

void RegisterWindowServices(const TWindowServices& services) { gWindow = services; }
void RegisterSoundServices(const TSoundServices& services) { gSound = services; }
void RegisterHostIntegrationServices(const THostIntegrationServices& services) { gHostIntegration = services; }
void RegisterDisplayServices(const TDisplayServices& services) { gDisplay = services; }

const TWindowServices& WindowServices() { return gWindow; }
const TSoundServices& SoundServices() { return gSound; }
const THostIntegrationServices& HostIntegrationServices() { return gHostIntegration; }
const TDisplayServices& DisplayServices() { return gDisplay; }
