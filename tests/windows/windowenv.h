// The scripted desktop the window tests run on: a throw-away installation under the test's
// folder, the test's clock and host, and the window and display services; taken down after the
// test so the next one starts clean.
#pragma once

#include "core/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "windows/services.h"

#include <filesystem>

namespace wintest {

class TWindowTestEnvironment {
 public:
  void Install(const std::filesystem::path& root, platform::VirtualClock& clock, platform::ScriptedHost& host) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "app" / "assets");
    fs::create_directories(root / "data");
    m_previousFolder = fs::current_path();
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideDesktopFolder((root / "data").string());
    platform::SetClock(&clock);
    platform::SetHost(&host);
    platform::dx::ResetCard();
    InstallWindowServices();
    InstallRenderServices();
  }

  void Remove() {
    RemoveWindowServices();
    RegisterDisplayServices(TDisplayServices());
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideDesktopFolder("");
    std::filesystem::current_path(m_previousFolder);
  }

 private:
  std::filesystem::path m_previousFolder;
};

}  // namespace wintest
