// A headless program for the window fuzz targets: the scripted desktop, a virtual clock and a
// display, so the window manager and its main window script stand as in the game. Its folders
// live in a scratch folder that is removed when the process ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/eventpump.h"
#include "core/host.h"
#include "core/platform.h"
#include "fuzz/scriptbudget.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "windows/services.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

namespace fuzzsupport {

inline std::filesystem::path& ProgramRoot() {
  static std::filesystem::path root;
  return root;
}

struct THeadlessProgram {
  platform::VirtualClock clock{1000};
  platform::ScriptedHost host;
  TPlatform* app = nullptr;

  // The scratch folder is named by the prefix and the process id.
  explicit THeadlessProgram(const char* prefix) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path started = fs::current_path(ignored);
    fs::path& root = ProgramRoot();
    root = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::atexit([] {
      std::error_code error;
      fs::remove_all(ProgramRoot(), error);
    });
    for (const char* sub : {"app/assets", "data", "common", "desktop", "work"})
      fs::create_directories(root / sub, ignored);
    fs::current_path(root / "work", ignored);
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideAppDataFolder(true, (root / "common").string());
    platform::OverrideDesktopFolder((root / "desktop").string());
    platform::SetClock(&clock);
    platform::SetHost(&host);
    InstallWindowServices();
    InstallRenderServices();
    app = new TPlatform(TPlatformHost::Create(nullptr, nullptr, "", 1, true));
    app->CreateMainWindow();
    app->SetDisplayMode(800, 600, false);
    TInputEvent event;
    app->GetEvent(event);  // the first call's start-up pause
    fs::current_path(started, ignored);
  }

  // Time passes, the host tasks run (the window script's timed wake-ups) and an idle event follows.
  void Idle(TWindowManager* manager, uint32_t ms) {
    clock.Advance(ms);
    app->GetTaskList()->Run(0);
    manager->HandleEvent(MakeEvent(kEventTick, 0, 0, 0, 0));
  }

  // A new main window script under the memory budget; the last input's script goes first, so its
  // frees are not counted against this one. Binding hands the script to the host task list.
  static TWindowScript* FreshWindowScript(TWindowManager* manager) {
    manager->BindWindowScript(nullptr);
    scriptbudget::LimitMemory();
    scriptbudget::g_bytes = 0;
    auto* script = new TWindowScript();
    manager->BindWindowScript(script);
    return script;
  }
};

// One input event as the pump hands it to the manager.
inline bool SendEvent(TWindowManager* manager, int32_t type, int32_t x, int32_t y, int32_t parameter = 0,
                      int32_t modifiers = 0) {
  return manager->HandleEvent(MakeEvent(type, x, y, parameter, modifiers));
}

}  // namespace fuzzsupport
