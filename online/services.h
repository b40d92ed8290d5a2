// Hands the portal and plug-in services to the host; the process entry calls it
// before the engine starts.
#pragma once

void InstallOnlineServices();

// What a portal's suspend request does to the windows holding the mouse: each hears that the
// pointer left and gives the capture up, as when a page is pushed over them.
void ReleaseWindowCaptures();
