// Builders of sound data sources, registered by file extension.
#pragma once

// Ogg Vorbis, registered under "ogg" by the application object.
void RegisterOggDataSource();
// Ogg Speex, registered under "spx" by the game's configuration.
void RegisterSpeexDataSource();
