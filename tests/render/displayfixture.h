// A display handler over the software device and a scripted desktop, with the log, the
// "common:" folder and the settings store scoped to the test.
#pragma once

#include "core/platform.h"
#include "core/settings.h"
#include "core/vfs.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/testhost.h"
#include "render/dxcontext.h"
#include "render/platformdata.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock);
    platform::SetHost(&host);
    platform::dx::ResetCard();
    ClearFileMap();
    SetCommonFolder(str(common.Path().c_str()));
    host.CreateMainWindow("test", 480, 360);
  }

  void TearDown() override {
    display.reset();
    platform::dx::ClearFaults();
    SetCommonFolder("");
    ClearFileMap();
    Settings::Clear();
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
  }

  // Made on first use, so a test can shape the desktop and the card before.
  TPlatformData& Display() {
    if (!display) display = std::make_unique<TPlatformData>();
    return *display;
  }
  TPlatformDataState& State() { return Display().State(); }
  TDXContext& Context() { return *Display().GetContext(); }
  std::string Log() const { return log.Text(); }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  // Whether another thread can take the mouse mutex now (nothing left it locked).
  bool MouseMutexFree() {
    bool taken = false;
    std::thread([&] {
      taken = Context().GetMouseMutex().try_lock();
      if (taken) Context().GetMouseMutex().unlock();
    }).join();
    return taken;
  }

  platform::VirtualClock clock{1000};
  platform::ScriptedHost host;
  testsupport::TempFolder common{"mg_display_"};
  testsupport::TempFolder logFolder{"mg_display_log_"};
  testsupport::LogCapture log{logFolder};
  std::unique_ptr<TPlatformData> display;
};
