#include "core/errortext.h"

#include <cstring>

str ReadableErrorText(const char* text) {
  if (!text) return str();
  const size_t length = std::strlen(text);
  if (length <= kErrorTextLimit) return str(text);
  // Back to the start of the character across the limit: bytes 10xxxxxx continue the one before them, three at
  // most. Any other run of them is no UTF-8 and is cut at the limit, so bytes that are not text never empty the cut.
  auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  size_t start = kErrorTextLimit;
  while (kErrorTextLimit - start < 3 && (byte(start) & 0xC0) == 0x80) --start;
  const size_t cut = start < kErrorTextLimit && (byte(start) & 0xC0) == 0xC0 ? start : kErrorTextLimit;
  return str(text, int(cut)) + str::Format("... (%zu more bytes)", length - cut);
}
