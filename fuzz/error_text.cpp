// Error texts cut for the log and the player: any bytes, of any length. What is kept must be the text's own start,
// long enough that only one character's continuation bytes can be missing from it, and the count of the rest must
// be right; a text within the limit comes back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errortext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cut reads a C string: the input up to its first zero byte.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const std::string cut = ReadableErrorText(text.c_str()).c_str();
  if (text.size() <= kErrorTextLimit) {
    if (cut != text) std::abort();
    return 0;
  }
  const size_t note = cut.rfind("... (");
  if (note == std::string::npos) std::abort();
  // A UTF-8 character is at most four bytes: at most three of it can have been left out to keep it whole.
  if (note > kErrorTextLimit || note + 3 < kErrorTextLimit) std::abort();
  if (text.compare(0, note, cut, 0, note) != 0) std::abort();
  if (cut.substr(note) != "... (" + std::to_string(text.size() - note) + " more bytes)") std::abort();
  return 0;
}
