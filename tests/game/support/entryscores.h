// Score files made for tests: any document, or one that holds an empty local table for a game
// mode.
#pragma once

#include "core/cipher.h"
#include "online/hiscores.h"

#include <cstdint>
#include <string>
#include <vector>

namespace entrytest {

// The bytes of a score file holding the document `text`, enciphered with `key`.
inline std::string ScoreFileBytes(const char* key, const std::string& text) {
  StringCipher cipher(key);
  auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
  uint8_t s[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  auto trailer = cipher.EncryptBytes(s, 4);
  std::string bytes(body.begin(), body.end());
  bytes.append(trailer.begin(), trailer.end());
  return bytes;
}

// The document of a score file's bytes, deciphered with `key` (the trailer's check aside); empty
// when they do not decipher.
inline std::string ScoreDocument(const char* key, const std::string& bytes) {
  if (bytes.size() <= 8) return {};
  StringCipher cipher(key);
  std::vector<uint8_t> plain;
  if (!cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8, plain)) return {};
  return std::string(plain.begin(), plain.end()).c_str();
}

inline void SeedScoreTable(TZqHiscores& hiscores, const char* key, const char* mode) {
  std::string text = std::string("<?xml version=\"1.0\"?>\n<score name=\"") + mode + "\"></score>";
  hiscores.LoadFileBytes(ScoreFileBytes(key, text));
}

}  // namespace entrytest
