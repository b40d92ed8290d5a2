#include "core/errortext.h"

#include <cstring>

str ReadableErrorText(const char* text) {
  if (!text) return str();
  const size_t length = std::strlen(text);
  if (length <= kErrorTextLimit) return str(text);
  size_t cut = kErrorTextLimit;
  // Back to the start of a sequence: bytes 10xxxxxx continue the one before them.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return str(text, int(cut)) + str::Format("... (%zu more bytes)", length - cut);
}
