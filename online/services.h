// Hands the portal and plug-in services to the host; the process entry calls it
// before the engine starts.
#pragma once

void InstallOnlineServices();
