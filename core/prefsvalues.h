// Small pieces the store's reader, writer and kept files share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/prefs.h"

// A value's bytes as the store keeps them: the text and its terminating zero.
inline std::string PrefsValueBytes(const str& value) { return std::string(value.c_str(), size_t(value.length()) + 1); }

inline str PrefsLowered(str text) {
  text.ToLower();
  return text;
}

// A slot's name as the file holds it: its text, empty for none.
inline std::string PrefsNameOf(const TPrefs::Slot& slot) {
  auto it = slot.find(kPrefsUserNameKey);
  return it == slot.end() ? std::string() : std::string(it->second.c_str());
}

// A user number stored as a value ("curuser"), or -1 when it is none.
inline long PrefsUserNumber(const TPrefs::Slot& slot) {
  auto it = slot.find(kPrefsCurrentUserKey);
  if (it == slot.end()) return -1;
  const char* text = it->second.c_str();
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  return end != text && *end == 0 && number >= 0 && number < 0x7fffffff ? long(number) : -1;
}

inline void PrefsPutLittle32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}
