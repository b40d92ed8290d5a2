// Hands the audio subsystem's services to the host; the process entry calls it
// before the engine starts.
#pragma once

void InstallAudioServices();
