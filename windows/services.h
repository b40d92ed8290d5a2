// Hands the window toolkit's services to the host; the process entry calls it
// before the engine starts.
#pragma once

void InstallWindowServices();
