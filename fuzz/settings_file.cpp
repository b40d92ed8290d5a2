// The settings file read from disk as start-up reads it: the file's first bytes decide between
// plain text and a "ZXML" container, and every child of "settings" becomes a setting (the cheat
// keys re-derive the cheat mode as they arrive).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/platform.h"
#include "core/settings.h"
#include "core/xml.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// Made once and never destroyed, so the clean-up at exit can still read it.
const std::string& SettingsPath() {
  static const std::string* path = [] {
    fs::path folder = fs::temp_directory_path() / ("mg_fuzz_settings_" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    auto* made = new std::string((folder / "settings.xml").string());
    std::atexit([] {
      std::error_code error;
      fs::remove_all(fs::path(SettingsPath()).parent_path(), error);
    });
    return made;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::WriteFileBytes(SettingsPath(), std::string(reinterpret_cast<const char*>(data), size));
  TXmlNode document("");
  if (document.ParseFile(str(("::" + SettingsPath()).c_str()))) {
    if (TXmlNode* settings = document.FindChild("settings")) {
      settings->ResetChildIterator();
      str name;
      TXmlNode* child = nullptr;
      while (settings->NextChild(name, child)) TPlatform::SetConfig(child->GetName(), child->GetText());
    }
  }
  Settings::Clear();
  return 0;
}
