// The program's platform object, made as the entry makes it, on the scripted desktop in a
// throw-away installation: what the game reaches through TPlatform::Get() (the global string
// table, the host's cursor) is the real thing. No screen stands behind it; the display's part
// is a stand-in that keeps every cursor image it is handed, in order.
#pragma once

#include "core/host.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/vfs.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "tests/support/tempfolder.h"

#include <filesystem>
#include <memory>
#include <vector>

class TTexture;

namespace testsupport {

class ScopedPlatform {
 public:
  // What the display was handed for one cursor image slot.
  struct Cursor {
    const TTexture* image = nullptr;
    int hotX = 0, hotY = 0, slot = 0;
  };

  ScopedPlatform() {
    namespace fs = std::filesystem;
    fs::create_directories(m_folder.Root() / "app" / "assets");
    fs::create_directories(m_folder.Root() / "data");
    m_previousFolder = fs::current_path();
    platform::OverrideExecutablePath((m_folder.Root() / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (m_folder.Root() / "data").string());
    platform::OverrideDesktopFolder((m_folder.Root() / "data").string());
    platform::SetHost(&m_host);
    Cursors().clear();
    // In place before the host starts its cursor thread, which reads the display's services.
    TDisplayServices display;
    display.SetMouseTexture = [](const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) {
      Cursors().push_back({texture.get(), hotX, hotY, slot});
      return true;
    };
    RegisterDisplayServices(display);
    m_app = new TPlatform(TPlatformHost::Create(nullptr, nullptr, "", 1, true));
  }
  ~ScopedPlatform() {
    delete m_app;
    RegisterDisplayServices(TDisplayServices());
    // The platform pointed the data folders into the installation that goes now.
    SetUserFolder("");
    SetCommonFolder("");
    SetDesktopFolder("");
    platform::SetHost(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideDesktopFolder("");
    std::filesystem::current_path(m_previousFolder);
  }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

  TPlatform& App() const { return *m_app; }
  TPlatformHost& Host() const { return *m_app->GetHost(); }
  static std::vector<Cursor>& Cursors() {
    static std::vector<Cursor> cursors;
    return cursors;
  }

 private:
  TempFolder m_folder{"mg_platform_"};
  platform::ScriptedHost m_host;
  std::filesystem::path m_previousFolder;
  TPlatform* m_app = nullptr;
};

}  // namespace testsupport
