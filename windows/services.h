// Hands the window toolkit's services to the host; the process entry calls it
// before the engine starts.
#pragma once

void InstallWindowServices();
// Takes back what InstallWindowServices handed out, so a later host without the window toolkit
// (a test's stand-ins) is never called as if it had one.
void RemoveWindowServices();

// Hands the script objects to the layers below (animated sprites, the asset map); part of
// InstallWindowServices, callable alone by tests.
void InstallScriptHooks();
