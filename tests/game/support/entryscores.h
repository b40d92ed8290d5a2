// Score files made for tests: any document, or one that holds an empty local table for a game
// mode.
#pragma once

#include "core/cipher.h"
#include "online/hiscores.h"
#include "tests/support/tempfolder.h"

#include <cstdint>
#include <filesystem>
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

// What stands between the first `open` and the `close` after it; empty when either is missing.
inline std::string TextBetween(const std::string& text, const std::string& open, const std::string& close) {
  size_t start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  size_t end = text.find(close, start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// The key an installation's settings give its stored files.
inline std::string InstalledEncryptionKey(const std::filesystem::path& app) {
  return TextBetween(testsupport::ReadFileBytes(app / "assets" / "settings.xml"), "<encryptionkey>",
                     "</encryptionkey>");
}

// The value of `attribute` in the first <row> element of a score document that holds `holding`;
// empty when there is none.
inline std::string RowAttribute(const std::string& document, const std::string& holding, const std::string& attribute) {
  for (size_t at = document.find("<row"); at != std::string::npos; at = document.find("<row", at + 1)) {
    const std::string row = document.substr(at, document.find('>', at) - at);
    if (row.find(holding) == std::string::npos) continue;
    return TextBetween(row, " " + attribute + "=\"", "\"");
  }
  return {};
}

// The document with every value of `attribute` emptied.
inline std::string WithoutAttributeValues(std::string document, const std::string& attribute) {
  const std::string open = attribute + "=\"";
  for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + open.size())) {
    size_t end = document.find('"', at + open.size());
    if (end == std::string::npos) break;
    document.erase(at + open.size(), end - at - open.size());
  }
  return document;
}

}  // namespace entrytest
