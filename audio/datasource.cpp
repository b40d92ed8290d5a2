#include "audio/datasource.h"

// No decoder is built in yet: the registry stays empty and sounds do not load.
void RegisterOggDataSource() {}

void RegisterSpeexDataSource() {}
