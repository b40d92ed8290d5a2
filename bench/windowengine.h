// A running engine for the length of one window benchmark: the scripted desktop, a virtual
// clock, the display and the window manager, in a scratch folder removed afterwards. The body
// runs inside the program once the display stands.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/entry.h"
#include "core/platform.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "windows/services.h"
#include "windows/windowmanager.h"

namespace benchsupport {

class TWindowEngine {
 public:
  TWindowEngine(const char* prefix, std::function<void(TWindowManager*, platform::VirtualClock&)> body) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path started = fs::current_path(ignored);
    const fs::path root = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
    for (const char* sub : {"app/assets", "data", "desktop"}) fs::create_directories(root / sub, ignored);
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideDesktopFolder((root / "desktop").string());
    platform::SetClock(&m_clock);
    platform::SetHost(&m_host);
    platform::dx::ResetCard();
    InstallWindowServices();
    InstallRenderServices();
    Body() = [&](TWindowManager* manager) { body(manager, m_clock); };
    int exitCode = 0;
    RunPlatformMain(
        nullptr, nullptr, "--multiple", 1,
        [](TPlatform* app, const char*) {
          app->SetDisplayMode(800, 600, false);
          Body()(app->GetWindowManager());
          return 0;
        },
        0, exitCode);
    Body() = nullptr;
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    fs::current_path(started, ignored);
    fs::remove_all(root, ignored);
  }

 private:
  static std::function<void(TWindowManager*)>& Body() {
    static std::function<void(TWindowManager*)> body;
    return body;
  }
  platform::VirtualClock m_clock{1000};
  platform::ScriptedHost m_host;
};

}  // namespace benchsupport
