// The preference-file reader over hostile bytes, in both forms (records and the older XML).
// What loads must write back and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform.h"
#include "core/prefs.h"

namespace {

// The key the seeds in fuzz/corpus/prefs/ were written with.
constexpr const char* kSeedKey = "Qm7tZx2LpW9d";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    TPlatform::SetConfig(kEncryptionKeySetting, kSeedKey);
    TPlatform::SetConfig(kInstallKeySetting, "game-a");
    TPlatform::SetConfig(kComputerIdSetting, "0123456789ABCDEF");
    return true;
  }();
  (void)configured;

  std::string bytes(reinterpret_cast<const char*>(data), size);
  // An empty "install.txt" lets the file choose the install key; try both.
  bool installFileEmpty = size > 0 && (data[size - 1] & 1);
  std::string first;
  {
    TPrefs prefs(false);
    prefs.LoadBytes(bytes, installFileEmpty);
    for (int user = -1; user < prefs.GetUserCount() && user < 4; ++user) prefs.GetInt("level", 0, user);
    if (prefs.GetUserCount() > 0) prefs.DeleteUser(0);
    first = prefs.BuildRecords();
  }
  bool legacy = size >= 2 && data[0] == '<' && data[1] == '>';
  if (legacy || installFileEmpty) return 0;
  // Sections without slots only come out of the older XML form, and a file-chosen install key
  // makes a second current section; otherwise what loaded writes back unchanged.
  TPrefs again(false);
  again.LoadBytes(first, false);
  if (again.BuildRecords() != first) __builtin_trap();
  return 0;
}
