#pragma once
// Blowfish with Base64 armour: the enciphered blocks of the preference file, the play-time
// counter and the high-score client's payloads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settingkeys.h"
#include "core/str.h"

// One keyed Blowfish context: 16 rounds over 64-bit blocks, halves as big-endian words.
class TBlowfish {
 public:
  TBlowfish();
  // Resets the boxes to the pi constants and runs the key schedule; a key of 0 bytes is
  // treated as a single zero byte so the schedule always has something to cycle over.
  void SetKey(const uint8_t* key, size_t length);
  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  void DecryptBlock(uint32_t& left, uint32_t& right) const;
  // Whole 8-byte blocks in place, each on its own (no chaining).
  void EncryptBlocks(uint8_t* data, size_t length) const;
  void DecryptBlocks(uint8_t* data, size_t length) const;

 private:
  uint32_t F(uint32_t x) const;
  uint32_t m_p[18];
  uint32_t m_s[4][256];
};

// RFC 4648 alphabet with "=" fill.
std::string Base64Encode(const uint8_t* data, size_t length);
// Decodes groups of four characters; a short last group is completed with "=". Characters
// outside the alphabet count as zero bits (the key texts are not validated anywhere).
std::vector<uint8_t> Base64Decode(const char* text, size_t length);
size_t Base64EncodedLength(size_t bytes);

// Pads with 1..8 bytes of the pad count and enciphers every block.
std::vector<uint8_t> BlowfishPadEncrypt(const TBlowfish& bf, const uint8_t* data, size_t length);
// Deciphers (zero-filling a short last block) and strips the pad; false when the pad byte is
// out of range, which is how a wrong key or damaged data usually shows.
bool BlowfishPadDecrypt(const TBlowfish& bf, const uint8_t* data, size_t length, std::vector<uint8_t>& plain);

// Keyed by a 12-character Base64 key text (normally the setting "encryptionkey").
class StringCipher {
 public:
  explicit StringCipher(const str& keyText);
  ~StringCipher();
  StringCipher(const StringCipher&) = delete;
  StringCipher& operator=(const StringCipher&) = delete;

  // 0 on success (output filled, last length set), otherwise the output size needed; a
  // null output only asks for the size. Armoured output is Base64 text plus a zero byte.
  int Encrypt(const void* data, int length, void* output, int outputSize, bool armour);
  int Decrypt(const void* data, int length, void* output, int outputSize, bool armour);
  int GetLastLength() const { return m_lastLength; }
  // Armoured text to the text up to its first zero byte; empty when nothing results.
  str DecryptToString(const str& text);

  // The plain block form used by the preference file (no armour, no size dance).
  std::vector<uint8_t> EncryptBytes(const uint8_t* data, size_t length) const;
  bool DecryptBytes(const uint8_t* data, size_t length, std::vector<uint8_t>& plain) const;
  // One 8-byte block of that form, pad and all: a look into a payload without deciphering it whole.
  void DecryptBlock(const uint8_t* data, uint8_t* out) const;

 private:
  TBlowfish* m_context;
  int m_lastLength = 0;
};

// One-shot text cipher keyed by the setting "computerid".
str EncryptMachineText(const str& text);
str DecryptMachineText(const str& text);

// The play-time counter: "zqlifetime=<count>" under the machine-keyed cipher, so a copy
// read on another machine decodes to 0.
str EncodePlayTime(uint32_t count);
uint32_t DecodePlayTime(const str& text);
