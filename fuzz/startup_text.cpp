// The small text files start-up reads before anything else: "final.txt" (names to hide) from
// the current folder, the desktop entry of the XDG user-dirs file, and "install.txt" (the
// install key of the preference store) from the game's data.
//
// Input: byte 0 and byte 1 are the lengths of the "final.txt" and user-dirs parts that follow;
// the rest is "install.txt".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/platform.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "core/settings.h"
#include "core/vfs.h"
#include "platform/system.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// Start-up reads its files relative to the current folder, but libFuzzer names its corpus and
// artifacts relative to the folder it was started in: each input runs inside the tree and
// leaves it again.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : m_old(fs::current_path(m_error)) { fs::current_path(folder, m_error); }
  ~InFolder() { fs::current_path(m_old, m_error); }

 private:
  std::error_code m_error;
  fs::path m_old;
};

// Made once and never destroyed, so the clean-up at exit can still read it.
const fs::path& Root() {
  static const fs::path* root = [] {
    auto* made = new fs::path(fs::temp_directory_path() / ("mg_fuzz_startup_" + std::to_string(::getpid())));
    std::error_code ignored;
    fs::create_directories(*made / "assets", ignored);
    fs::create_directories(*made / "home/.config", ignored);
    ::setenv("HOME", (*made / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::atexit([] {
      std::error_code error;
      fs::remove_all(Root(), error);
    });
    return made;
  }();
  return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Root();
  if (size < 2) return 0;
  InFolder inside(root);
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string hidden = rest.substr(0, data[0]);
  rest.erase(0, hidden.size());
  std::string userDirs = rest.substr(0, data[1]);
  rest.erase(0, userDirs.size());
  testsupport::WriteFileBytes(root / "final.txt", hidden);
  testsupport::WriteFileBytes(root / "home/.config/user-dirs.dirs", userDirs);
  testsupport::WriteFileBytes(root / "assets/install.txt", rest);

  MountFileSystem();
  std::string desktop = platform::DesktopFolder();
  if (desktop.empty() || desktop[0] != '/') __builtin_trap();
  TPlatform::SetConfig(kEncryptionKeySetting, "Qm7tZx2LpW9d");
  {
    TPrefs prefs(false);
    prefs.GetString("volume", "", -1);
  }
  ClearFileMap();
  Settings::Clear();
  return 0;
}
