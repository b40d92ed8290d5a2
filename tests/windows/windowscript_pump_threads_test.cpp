// The main loop as the program runs it: a script file returning a coroutine, run from the host
// task list by the real event pump on a scripted desktop and a virtual clock, receives a
// command, a time-out and a message in that order. The platform starts its cursor thread.
#include "core/host.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/memoryfile.h"
#include "tests/support/tempfolder.h"
#include "windows/luaobject.h"
#include "windows/message.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace windowscriptpumpthreadstest {

constexpr uint32_t kWaitMs = 250;

constexpr const char* kMainLoop =
    "got = ''\n"
    "return function()\n"
    "  while true do\n"
    "    local m, c = HandleGetMessage(250)\n"
    "    if c then got = got .. 'command:' .. tostring(c()) .. ';'\n"
    "    elseif m then got = got .. 'message:' .. m.name .. ';'\n"
    "    else got = got .. 'timeout;' end\n"
    "  end\n"
    "end\n";

class TCountedMessage : public TMessage {
 public:
  TCountedMessage(int32_t type, const char* name, int& deleted) : TMessage(type, name, nullptr), m_deleted(deleted) {}
  ~TCountedMessage() override { ++m_deleted; }

 private:
  int& m_deleted;
};

std::string Got(lua_State* L) {
  lua_pushstring(L, "got");
  lua_gettable(L, LUA_GLOBALSINDEX);
  std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
  lua_pop(L, 1);
  return value;
}

class WindowScriptPump : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(m_root / "app" / "assets");
    fs::create_directories(m_root / "data");
    m_previousFolder = fs::current_path();
    platform::OverrideExecutablePath((m_root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (m_root / "data").string());
    platform::OverrideAppDataFolder(true, (m_root / "data").string());
    platform::OverrideDesktopFolder((m_root / "data").string());
    platform::SetClock(&m_clock);
    platform::SetHost(&m_host);
    Settings::Clear();
    m_app = new TPlatform(TPlatformHost::Create(nullptr, nullptr, "", 1, true));
    // The first call pauses for the portal broadcast; get it out of the way.
    Pump();
  }

  void TearDown() override {
    delete m_app;
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideAppDataFolder(true, "");
    platform::OverrideDesktopFolder("");
    Settings::Clear();
    std::filesystem::current_path(m_previousFolder);
  }

  void Pump() {
    TInputEvent event;
    m_app->GetEvent(event);
  }

  platform::VirtualClock m_clock{1000};
  platform::ScriptedHost m_host;
  testsupport::TempFolder m_folder{"mg_pump_"};
  const std::filesystem::path& m_root = m_folder.Root();
  std::filesystem::path m_previousFolder;
  TPlatform* m_app = nullptr;
};

TEST_F(WindowScriptPump, TheMainLoopReceivesACommandATimeOutAndAMessageInOrder) {
  testsupport::MemoryFile file("pumploop.lua", kMainLoop);
  auto* script = new TWindowScript();
  lua_State* L = script->GetState();
  ASSERT_TRUE(script->RunScript("pumploop.lua"));
  ASSERT_TRUE(script->IsSuspended());
  m_app->AddTask(script);

  int deleted = 0;
  luaL_loadbuffer(L, "return function() return 'go' end", 33, "command");
  lua_call(L, 0, 1);
  auto* command = new TLuaFunction(L);
  EXPECT_TRUE(script->DeliverMessage(nullptr, command));
  delete command;
  EXPECT_EQ(Got(L), "command:go;");

  // The wait began when the command was taken; idle passes run the task once it is due.
  const uint32_t start = m_clock.Milliseconds();
  uint32_t elapsed = 0;
  for (int pass = 0; pass < 1000 && Got(L) == "command:go;"; ++pass) {
    elapsed = m_clock.Milliseconds() - start;
    Pump();
  }
  EXPECT_EQ(Got(L), "command:go;timeout;");
  EXPECT_GE(elapsed, kWaitMs - 1);
  EXPECT_LE(elapsed, kWaitMs + 1);

  EXPECT_TRUE(script->DeliverMessage(new TCountedMessage(kMessageButtonPressed, "ok", deleted), nullptr));
  EXPECT_EQ(Got(L), "command:go;timeout;message:ok;");
  // Passes short of the next time-out change nothing.
  for (int pass = 0; pass < 100; ++pass) Pump();
  EXPECT_EQ(Got(L), "command:go;timeout;message:ok;");
  EXPECT_TRUE(script->IsSuspended());
  EXPECT_EQ(lua_gettop(L), 1);

  // The platform deletes its tasks; closing the state frees the message the script holds.
  delete m_app;
  m_app = nullptr;
  EXPECT_EQ(deleted, 1);
}

// A wait without a time-out: the library passes the nil on as the one argument, which counts as
// a wait of 0, so the wait ends on the next idle pass with no message; only a call with no
// argument at all leaves the script to messages.
TEST_F(WindowScriptPump, AWaitWithoutATimeOutEndsOnTheNextIdlePass) {
  struct Case {
    const char* wait;
    int wakesAfterThreePasses;
  } const cases[] = {
      {"WaitForMessage()", 3},      {"WaitForMessage(nil)", 3}, {"WaitForMessage(nil, true)", 3},
      {"HandleGetMessage(nil)", 3}, {"HandleGetMessage()", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    const std::string loop = std::string("wakes = 0\nreturn function()\n  while true do\n    local m = ") + c.wait +
                             "\n    if m == nil then wakes = wakes + 1 end\n  end\nend\n";
    testsupport::MemoryFile file("waitloop.lua", loop);
    auto* script = new TWindowScript();
    lua_State* L = script->GetState();
    ASSERT_TRUE(script->RunScript("waitloop.lua"));
    ASSERT_TRUE(script->IsSuspended());
    m_app->AddTask(script);
    for (int pass = 0; pass < 3; ++pass) Pump();
    lua_pushstring(L, "wakes");
    lua_gettable(L, LUA_GLOBALSINDEX);
    EXPECT_EQ(int(lua_tonumber(L, -1)), c.wakesAfterThreePasses);
    lua_pop(L, 1);
    // The platform ends the task (and the script) with itself.
    delete m_app;
    m_app = new TPlatform(TPlatformHost::Create(nullptr, nullptr, "", 1, true));
    Pump();
  }
}

}  // namespace windowscriptpumpthreadstest
