// A running program for the window library's tests: the scripted desktop, a virtual clock, the
// real window manager with its root screen and main window script, and helpers that run script
// text, read globals, publish files and send input the way the event pump does.
#pragma once

#include "tests/windows/windowenv.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/log.h"
#include "tests/support/tempfolder.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/stringtable.h"
#include "platform/clock.h"
#include "platform/keys.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "script/lua.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "tests/support/tempfolder.h"
#include "windows/services.h"
#include "windows/window.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace libtest {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { environment.Install(folder.Root(), clock, host); }
  void TearDown() override {
    files.clear();
    environment.Remove();
  }

  // The body runs inside the program, after the first display mode made the root screen.
  void Run(std::function<void()> body) {
    Body() = std::move(body);
    int exitCode = 1;
    ASSERT_TRUE(RunPlatformMain(
        nullptr, nullptr, "--multiple", 1,
        [](TPlatform* app, const char*) {
          app->SetDisplayMode(800, 600, false);
          Body()();
          return 0;
        },
        0, exitCode));
    Body() = nullptr;
  }
  static std::function<void()>& Body() {
    static std::function<void()> body;
    return body;
  }

  // The debug log so far.
  static std::string Log() { return testsupport::ReadFileBytes(GetLogFilePath().c_str()); }
  static bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  static TWindowManager* Manager() { return TWindowManager::Get(); }
  static TWindowScript* Script() { return Manager()->GetWindowScript(); }
  static lua_State* L() { return Script()->GetState(); }

  // A file the engine reads under the virtual name (kept until the test ends).
  void Publish(const std::string& name, const std::string& bytes) {
    files.push_back(std::make_unique<testsupport::MemoryFile>(name, bytes));
  }
  // A solid picture with a one-pixel darker frame, so its edges show in frames.
  void PublishImage(const std::string& name, uint32_t width, uint32_t height, uint32_t argb) {
    const uint32_t edge = 0xFF000000 | ((argb >> 1) & 0x7F7F7F);
    Publish(name, testsupport::WritePng(testsupport::RgbaPng(width, height, [&](uint32_t x, uint32_t y) {
              return (x == 0 || y == 0 || x + 1 == width || y + 1 == height) ? edge : argb;
            })));
  }

  // Rows of the program's string table.
  static void Strings(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::string sheet = "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>\n";
    for (const auto& [label, text] : rows)
      sheet += std::string("<Row><Cell><Data ss:Type=\"String\">") + label +
               "</Data></Cell><Cell><Data ss:Type=\"String\">" + text + "</Data></Cell></Row>\n";
    sheet += "</Table></Worksheet></Workbook>\n";
    TPlatform::Get()->GetStringTable()->LoadRows(sheet.data(), sheet.size());
  }
  // Builds the windows of a layout's array part on the current window (the top page).
  static void Build(const std::string& items) { Do("MakeDialog{ " + items + " }"); }
  template <class T>
  static T* Named(const char* name) {
    return static_cast<T*>(Manager()->GetTopModal()->FindChildWindow(name, -1));
  }

  static void Do(const std::string& text) { Script()->DoLuaString(text.c_str()); }
  // A global as text ("nil" for nil, "true"/"false" for booleans).
  static std::string Global(const char* name) {
    lua_State* state = L();
    lua_pushstring(state, name);
    lua_gettable(state, LUA_GLOBALSINDEX);
    std::string value;
    if (lua_isnil(state, -1))
      value = "nil";
    else if (lua_type(state, -1) == LUA_TBOOLEAN)
      value = lua_toboolean(state, -1) ? "true" : "false";
    else if (lua_isstring(state, -1))
      value = lua_tostring(state, -1);
    else
      value = lua_typename(state, lua_type(state, -1));
    lua_pop(state, 1);
    return value;
  }
  // Runs the expression and reads it back through the global "_r".
  static std::string Eval(const std::string& expression) {
    Do("_r = " + expression);
    return Global("_r");
  }

  // Input as the pump hands it to the manager; every event also flushes deletions and messages.
  static bool Send(int32_t type, int32_t x, int32_t y, int32_t parameter = 0, int32_t modifiers = 0) {
    return Manager()->HandleEvent(MakeEvent(type, x, y, parameter, modifiers));
  }
  static void Click(int32_t x, int32_t y) {
    Send(kEventMouseMove, x, y);
    Send(kEventLeftDown, x, y);
    Send(kEventLeftUp, x, y);
    Send(kEventMouseMove, x, y);
  }
  // The next event: deferred deletions go and queued messages are delivered.
  static void Tick() { Send(kEventTick, 0, 0); }
  static void Type(uint32_t codepoint) { Send(kEventWideChar, 0, 0, int32_t(codepoint)); }
  static void Key(int key, int32_t modifiers = 0) { Send(kEventKeyDown, 0, 0, key, modifiers); }
  // Runs the program's loop (the pump's next event, handed to the manager) until every pushed
  // message has become an event and the pump idles.
  void Pump() {
    TInputEvent event{};
    for (int step = 0; step < 1000; ++step) {
      TPlatform::Get()->GetEvent(event);
      Manager()->HandleEvent(event);
      if (event.type == kEventTick && host.Pending() == 0) return;
    }
    ADD_FAILURE() << "the pump never ran dry";
  }
  // One key as a keyboard sends it: down (with the character it types, if any) and up.
  void Press(int32_t key, uint32_t modifiers = 0, uint32_t character = 0) {
    host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyDown, key, modifiers));
    if (character) host.Push(platform::ScriptedHost::Text(character));
    host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyUp, key, modifiers));
    Pump();
  }
  // The names of the buttons pressed since the last look (their type 3 messages, as the script
  // queue holds them); the queue is emptied.
  static std::string PressedButtons() {
    Tick();
    Do("_p = '' for i = 1, table.getn(gMessageQueue) do local m = gMessageQueue[i] "
       "if m.type == kButtonPress then _p = _p .. m.name .. ' ' end end gMessageQueue = {}");
    return Global("_p");
  }
  // Lower-case letters and digits, each typed as its own key.
  void PressText(const std::string& text) {
    for (char c : text) Press(c, 0, uint8_t(c));
  }
  void ClickThroughPump(int32_t x, int32_t y) {
    using platform::ScriptedHost, platform::MessageType, platform::MouseButton;
    host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, x, y));
    host.Push(ScriptedHost::Button(MessageType::ButtonDown, MouseButton::Left, x, y));
    host.Push(ScriptedHost::Button(MessageType::ButtonUp, MouseButton::Left, x, y));
    Pump();
  }
  // Lets time pass and runs the host tasks (the window script's timed wake-ups) as idle passes do.
  void Idle(uint32_t ms) {
    clock.Advance(ms);
    TPlatform::Get()->GetTaskList()->Run(0);
    Tick();
  }
  // Draws one frame now and answers the presented picture.
  std::vector<uint32_t> Frame() {
    clock.Advance(kBackgroundFrameMs);
    Manager()->Invalidate();
    Manager()->UpdateAndDraw();
    return host.LastFrame().pixels;
  }

  // Writes the frame as a PNG into the test's folder (kept with MG_KEEP_FRAMES=<folder>).
  void SaveFrame(const std::string& name, const std::vector<uint32_t>& frame, uint32_t width = 800) {
    const uint32_t height = uint32_t(frame.size() / width);
    std::string png = testsupport::WritePng(testsupport::RgbaPng(
        width, height, [&](uint32_t x, uint32_t y) { return frame[size_t(y) * width + x] | 0xFF000000u; }));
    const char* keep = std::getenv("MG_KEEP_FRAMES");
    testsupport::WriteFileBytes((keep ? std::filesystem::path(keep) : folder.Root()) / name, png);
  }

  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_winlib_"};
  wintest::TWindowTestEnvironment environment;
  std::list<std::unique_ptr<testsupport::MemoryFile>> files;
};

}  // namespace libtest
