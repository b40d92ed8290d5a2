// The whole engine around the display: the host, the application object and the display
// services on a scripted desktop and a virtual clock. The test's body runs as the game's
// main function, with the display set up.
#pragma once

#include "core/entry.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/platformdata.h"
#include "render/services.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

class PlatformDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(folder.Root() / "app" / "assets");
    fs::create_directories(folder.Root() / "data");
    previousFolder = fs::current_path();
    platform::OverrideExecutablePath((folder.Root() / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (folder.Root() / "data").string());
    platform::OverrideDesktopFolder((folder.Root() / "data").string());
    platform::SetClock(&clock);
    platform::SetHost(&host);
    platform::dx::ResetCard();
    InstallRenderServices();
  }

  void TearDown() override {
    platform::dx::ClearFaults();
    RegisterDisplayServices(TDisplayServices());
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideDesktopFolder("");
    std::filesystem::current_path(previousFolder);
  }

  // Runs the body as the game with an 800x600 window set; the log text afterwards.
  std::string Run(std::function<void(TPlatform*, TPlatformData&)> body, const char* commandLine = "--multiple") {
    Body() = std::move(body);
    int exitCode = 1;
    EXPECT_TRUE(RunPlatformMain(
        nullptr, nullptr, commandLine, 1,
        [](TPlatform* app, const char*) {
          app->SetDisplayMode(800, 600, false);
          Body()(app, *TPlatformData::Get());
          return 0;
        },
        0, exitCode));
    Body() = nullptr;
    // The log lies in the per-user data folder, named after the publisher and the title.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Root() / "data"))
      if (entry.path().filename() == "logfile.txt") return testsupport::ReadFileBytes(entry.path());
    ADD_FAILURE() << "no log file";
    return std::string();
  }

  static std::function<void(TPlatform*, TPlatformData&)>& Body() {
    static std::function<void(TPlatform*, TPlatformData&)> body;
    return body;
  }

  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_render_app_"};
  std::filesystem::path previousFolder;
};
