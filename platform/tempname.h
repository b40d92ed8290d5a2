// A fresh, uniquely named empty file in the system's temporary folder.
#pragma once

#include <string>

// Creates the file (so no other process can take the name) and stores its
// path. False when no name could be made.
bool PlatformMakeTempFile(std::string& path);
