// Hands the display's services to the host; the process entry (and the game test fixture)
// calls it before the engine starts.
#pragma once

void InstallRenderServices();
