// The command-line switches: whatever text a launcher hands over must be read without
// running past it.
#include "core/entry.h"
#include "core/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the text and its terminator, so a read past the end is caught.
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* line = text.c_str();
  ParseOptionPairs(line);
  str value;
  ReadCheatCode(line, value);
  ReadWorkingFolder(line, value);
  uint32_t handle = 0;
  ReadHostWindowHandle(line, handle);
  Settings::Clear();
  return 0;
}
