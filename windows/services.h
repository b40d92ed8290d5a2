// Hands the window toolkit's services to the host; the process entry calls it
// before the engine starts.
#pragma once

void InstallWindowServices();

// Hands the script objects to the layers below (animated sprites, the asset map); part of
// InstallWindowServices, callable alone by tests.
void InstallScriptHooks();
