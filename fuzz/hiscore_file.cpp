// "user:hiscore.dat" over hostile bytes. With the first byte odd the rest is taken as the
// deciphered document and sealed as the client would write it, so the fuzzer reaches the
// document reader without having to forge the checksum; otherwise the bytes are the file.
// Whatever loads must write back and load again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cipher.h"
#include "core/platform.h"
#include "online/hiscores.h"

namespace {

constexpr const char* kKey = "UXVpbGxLZXk=";

std::string Seal(const std::string& text) {
  StringCipher cipher(kKey);
  auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
  uint8_t word[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  auto trailer = cipher.EncryptBytes(word, sizeof word);
  std::string bytes(body.begin(), body.end());
  bytes.append(trailer.begin(), trailer.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    TPlatform::SetConfig(kEncryptionKeySetting, kKey);
    return true;
  }();
  (void)configured;
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string bytes = (data[0] & 1) ? Seal(rest) : rest;
  std::string first;
  {
    TZqHiscores client(false, "");
    client.LoadFileBytes(bytes);
    client.SetInfo(kZqInfoPlayer, "ann");
    client.SetInfo(kZqInfoGameMode, "story");
    client.AddScore(5, true, "");
    client.AddMedal("first", 1, "");
    first = client.BuildFileBytes();
  }
  TZqHiscores again(false, "");
  if (!again.LoadFileBytes(first)) __builtin_trap();
  if (again.BuildFileBytes() != first) __builtin_trap();
  return 0;
}
