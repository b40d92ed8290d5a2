// A running engine for window-tree tests: a scripted desktop, a virtual clock, the memory
// presenter and an 800x600 root screen, with helpers to write small PNG pictures into the
// assets folder and to build windows with a recording of what happened to them.
#pragma once

#include "tests/windows/windowenv.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "tests/support/imagewriters.h"
#include "tests/support/tempfolder.h"
#include "windows/message.h"
#include "windows/modalwindow.h"
#include "windows/services.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace treetest {

// Everything a window was asked to do, in order, as short texts.
inline std::vector<std::string>& Journal() {
  // One journal is shared by every test in the process. Engine::SetUp clears it, and tests clear
  // it again after building so that attach records do not get in the way.
  static std::vector<std::string> journal;
  return journal;
}

// A window that records its handlers and answers as told.
class TProbe : public TWindow {
 public:
  // The name is set first, because every journal entry starts with it.
  explicit TProbe(const char* name, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0) {
    SetName(name);
    SetPosition(x, y);
    SetSize(w, h);
  }
  // Returning false makes AddChild refuse this window and leave it unparented.
  bool OnAttach() override {
    Journal().push_back(std::string(GetName().c_str()) + ":attach");
    return attach;
  }
  void Draw() override { Journal().push_back(std::string(GetName().c_str()) + ":draw"); }
  bool OnMouseDown(int32_t x, int32_t y) override { return Note("down", x, y, handleMouse); }
  bool OnMouseUp(int32_t x, int32_t y) override { return Note("up", x, y, handleMouse); }
  bool OnMouseMove(int32_t x, int32_t y) override { return Note("move", x, y, handleMouse); }
  bool OnMouseLeave() override {
    Journal().push_back(std::string(GetName().c_str()) + ":leave");
    return true;
  }
  // The key code is logged in the x slot with 0 for y, so 'Q' would read "key 81,0".
  bool OnKeyDown(uint8_t key, int32_t) override { return Note("key", key, 0, handleKeys); }
  // Logs the type number and the name. Returning true claims the message and stops it from
  // bubbling further.
  bool OnMessage(TMessage* message) override {
    Journal().push_back(std::string(GetName().c_str()) + ":message " + std::to_string(message->GetType()) + " " +
                        message->GetName().c_str());
    return claimMessages;
  }
  void OnFocus(TWindow*) override { Journal().push_back(std::string(GetName().c_str()) + ":focus"); }
  bool OnTimer() override {
    Journal().push_back(std::string(GetName().c_str()) + ":timer");
    return keepTimer;
  }
  void OnModalPopped() override { Journal().push_back(std::string(GetName().c_str()) + ":popped"); }

  // Defaults: attach accepted, mouse and keys declined, messages passed on, and the timer kept.
  bool attach = true;
  bool handleMouse = false;
  bool handleKeys = false;
  bool claimMessages = false;
  bool keepTimer = true;

 private:
  bool Note(const char* what, int32_t x, int32_t y, bool answer) {
    Journal().push_back(std::string(GetName().c_str()) + ":" + what + " " + std::to_string(x) + "," +
                        std::to_string(y));
    return answer;
  }
};

// A page that records what reaches it.
class TProbePage : public TModalWindow {
 public:
  explicit TProbePage(const char* name, int32_t w = 0, int32_t h = 0) {
    SetName(name);
    SetSize(w, h);
  }
  // Logs the message, then lets the base page answer, so pages keep their normal handling while
  // being observed.
  bool OnMessage(TMessage* message) override {
    Journal().push_back(std::string(GetName().c_str()) + ":message " + std::to_string(message->GetType()) + " " +
                        message->GetName().c_str());
    return TModalWindow::OnMessage(message);
  }
  void Draw() override { Journal().push_back(std::string(GetName().c_str()) + ":draw"); }
  void OnModalPopped() override { Journal().push_back(std::string(GetName().c_str()) + ":popped"); }
};

// Builds an input event with every field set; anything not given is 0.
inline TInputEvent Event(int32_t type, int32_t x = 0, int32_t y = 0, int32_t parameter = 0, int32_t modifiers = 0) {
  TInputEvent event;
  event.type = type;
  event.x = x;
  event.y = y;
  event.parameter = parameter;
  event.modifiers = modifiers;
  return event;
}

// A solid picture (0xAARRGGBB) written as a PNG into the assets folder.
inline void WriteSolidPng(const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t argb,
                          bool alpha) {
  // Each pixel is written as R, G, B from bits 16, 8 and 0 of argb, with alpha from bits 24 only
  // when alpha is true. Pixel x starts at x*4 or x*3 bytes into the row, so x 2 of an RGB row
  // starts at byte 6.
  testsupport::PngImage image;
  image.width = width;
  image.height = height;
  image.colorType = alpha ? testsupport::kPngRgba : testsupport::kPngRgb;
  image.Blank();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = row + x * (alpha ? 4 : 3);
      p[0] = uint8_t(argb >> 16);
      p[1] = uint8_t(argb >> 8);
      p[2] = uint8_t(argb);
      if (alpha) p[3] = uint8_t(argb >> 24);
    }
  }
  testsupport::WriteFileBytes(path.string(), testsupport::WritePng(image));
}

class Engine : public ::testing::Test {
 protected:
  // The test's folder, clock and host are installed for each test, so every test starts from a
  // fresh desktop and an empty journal.
  void SetUp() override {
    environment.Install(folder.Root(), clock, host);
    Journal().clear();
  }
  void TearDown() override { environment.Remove(); }

  std::filesystem::path Assets() const { return folder.Root() / "app" / "assets"; }

  // The entry callback captures nothing, so the body travels through the static Body(). It runs
  // after the display is set to 800 by 600. The run itself must succeed, and Body() is cleared
  // afterwards so that a later run cannot call a stale body.
  void Run(std::function<void(TWindowManager*)> body, const char* commandLine = "--multiple") {
    Body() = std::move(body);
    int exitCode = 1;
    ASSERT_TRUE(RunPlatformMain(
        nullptr, nullptr, commandLine, 1,
        [](TPlatform* app, const char*) {
          app->SetDisplayMode(800, 600, false);
          Body()(app->GetWindowManager());
          return 0;
        },
        0, exitCode));
    Body() = nullptr;
  }
  static std::function<void(TWindowManager*)>& Body() {
    static std::function<void(TWindowManager*)> body;
    return body;
  }

  // A frame is drawn now: redraw asked, pacing passed.
  void DrawFrame(TWindowManager* manager) {
    // The clock moves a full background frame forward and a redraw is requested, so this
    // UpdateAndDraw really draws.
    clock.Advance(kBackgroundFrameMs);
    manager->Invalidate();
    manager->UpdateAndDraw();
  }

  // The virtual clock starts at 5000 ms, and only tests move it forward.
  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_wintree_"};
  wintest::TWindowTestEnvironment environment;
};

}  // namespace treetest
