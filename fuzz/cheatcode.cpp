// The developer cheat: a code from the command line, deciphered with the encryption key, must
// name this machine before "cheatmode" turns on. Hostile codes, keys and machine identifiers
// must leave the mode "0" or "1"; a code made from the machine identifier with the key must
// turn it on.
//
// Input: key text, a line end, machine identifier, a line end, then the command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/entry.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "core/settings.h"

namespace {

// The next line of the input (without its line end); the rest stays in `text`.
std::string TakeLine(std::string& text) {
  size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  text.erase(0, end == std::string::npos ? text.size() : end + 1);
  return line;
}

str Text(const std::string& bytes) { return str(bytes.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  const str key = Text(TakeLine(rest));
  const str machine = Text(TakeLine(rest));
  TPlatform::SetConfig(kComputerIdSetting, machine);
  // The code may arrive before or after the key; both orders re-derive the mode.
  str code;
  bool keyFirst = size > 0 && (data[0] & 1);
  if (keyFirst) TPlatform::SetConfig(kEncryptionKeySetting, key);
  if (ReadCheatCode(rest.c_str(), code)) TPlatform::SetConfig(kCheatCodeSetting, code);
  if (!keyFirst) TPlatform::SetConfig(kEncryptionKeySetting, key);
  str mode = TPlatform::GetConfig(kCheatModeSetting, "");
  if (!(mode == "0" || mode == "1")) __builtin_trap();

  if (!key.empty() && !machine.empty()) {
    StringCipher cipher(key);
    int length = machine.length() + 1;
    int needed = cipher.Encrypt(machine.c_str(), length, nullptr, 0, true);
    std::vector<char> made(size_t(needed > 0 ? needed : 0) + 1, '\0');
    if (needed > 0 && cipher.Encrypt(machine.c_str(), length, made.data(), needed, true) == 0) {
      TPlatform::SetConfig(kCheatCodeSetting, str(made.data()));
      if (!(TPlatform::GetConfig(kCheatModeSetting, "") == "1")) __builtin_trap();
    }
  }
  Settings::Clear();
  return 0;
}
