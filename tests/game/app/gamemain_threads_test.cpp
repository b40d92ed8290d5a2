#include "audio/services.h"
#include "core/entry.h"
#include "core/platform.h"
#include "core/services.h"
#include "game/app/engineconfig.h"
#include "game/app/gamemain.h"
#include "online/services.h"
#include "platform/clock.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "windows/services.h"
#include "render/services.h"
#include "tests/game/support/gamefixture.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace gamemainthreadstest {
using platform::MessageType;
using platform::ScriptedHost;

class GameMainTest : public ::testing::Test, protected GameFixture {
 protected:
  void SetUp() override { GameFixture::SetUp(); }
  void TearDown() override { GameFixture::TearDown(); }
};

TEST_F(GameMainTest, OpensTheWindowAndEndsOnClose) {
  host.Push(ScriptedHost::Make(MessageType::Close));
  ConfigureEngine();
  int exitCode = 1;
  ASSERT_TRUE(RunPlatformMain(nullptr, nullptr, "--multiple", 1, GameMain, 0, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(host.title, "Quillmarsh");
  EXPECT_EQ(host.logicalWidth, kScreenWidth);
  EXPECT_EQ(host.logicalHeight, kScreenHeight);
  EXPECT_FALSE(host.windowExists);
  EXPECT_EQ(TPlatform::Get(), nullptr);

  std::string text = Log();
  EXPECT_NE(text.find("quillmarsh, version"), std::string::npos) << text;
  EXPECT_NE(text.find("GameMain: quit"), std::string::npos) << text;
}

// A main loop that leaves nothing running would leave the player a black window for ever: the
// player is told in a box which file is broken, and the run ends at once with -1. One that
// waits is a run like any other.
TEST_F(GameMainTest, AMainLoopThatLeavesNothingRunningEndsTheRunWithABox) {
  const struct {
    const char* name;
    const char* mainLoop;  // null: no file
    const char* what;      // in the box after the file's path; null: the run goes on
  } cases[] = {
      {"missing", nullptr, "is missing"},
      {"not a script", "return function(", "is damaged: scripts/mainloop.lua:1:"},
      {"stops with an error", "error('top')", "is damaged: failed while running"},
      {"hands back no function", "local x = 1", "is damaged: it hands back no main loop function"},
      {"fails at its start", "return function() error('start') end",
       "is damaged: its main loop failed at its start: scripts/mainloop.lua:1: start"},
      {"waits", "return function() while true do WaitForMessage() end end", nullptr},
  };
  const std::filesystem::path file = root / "app" / "assets" / kMainLoopScript;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (c.mainLoop) testsupport::WriteFileBytes(file, c.mainLoop);
    host.boxes.clear();
    // A run whose loop waits ends on this close; a broken one must end without it.
    host.Push(ScriptedHost::Make(MessageType::Close));
    ConfigureEngine();
    int exitCode = 1;
    ASSERT_TRUE(RunPlatformMain(nullptr, nullptr, "--multiple", 1, GameMain, 0, exitCode));
    EXPECT_EQ(TPlatform::Get(), nullptr);
    if (!c.what) {
      EXPECT_EQ(exitCode, 0);
      EXPECT_TRUE(host.boxes.empty());
      continue;
    }
    EXPECT_EQ(exitCode, kBrokenInstallationExitCode);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].title, "Error");
    EXPECT_EQ(host.boxes[0].icon, platform::BoxIcon::Error);
    const std::string named = std::filesystem::absolute(file).string() + "\n" + c.what;
    EXPECT_NE(host.boxes[0].text.find(named), std::string::npos) << host.boxes[0].text;
    std::string text = Log();
    EXPECT_NE(text.find("ERROR: broken installation: " + std::filesystem::absolute(file).string() + " " + c.what),
              std::string::npos)
        << text;
  }
}

TEST_F(GameMainTest, ConfigurationAndSettingsFileMeetInTheStore) {
  ConfigureEngine();
  EXPECT_STREQ(TPlatform::GetConfig("gamename", "").c_str(), "quillmarsh");
  EXPECT_TRUE(IsEnabled("utf8mode"));
  EXPECT_STREQ(TPlatform::GetConfig("zqgamemodename1", "").c_str(), "story_mode");
  EXPECT_STREQ(TPlatform::GetConfig("zqgamemedalname12", "").c_str(), "quillmarsh_fini");
  EXPECT_STREQ(TPlatform::GetConfig("zqgamemedalname13", "<none>").c_str(), "<none>");

  // The cipher key arrives with the settings file, before the game runs.
  host.Push(ScriptedHost::Make(MessageType::Close));
  static std::string key;
  static std::string scriptCommandLine;
  key.clear();
  scriptCommandLine.clear();
  int exitCode = 1;
  ASSERT_TRUE(RunPlatformMain(
      nullptr, nullptr, "--multiple", 1,
      [](TPlatform* app, const char* line) {
        key = TPlatform::GetConfig("encryptionkey", "").c_str();
        // The main window script sees the game-state channel.
        lua_State* state = app->GetWindowManager()->GetWindowScript()->GetState();
        if (lua_dostring(state, "return GetState('cmdline')") == 0 && lua_tostring(state, -1))
          scriptCommandLine = lua_tostring(state, -1);
        lua_settop(state, 0);
        return GameMain(app, line);
      },
      0, exitCode));
  EXPECT_EQ(key, "Qm7tZx2LpW9d");
  EXPECT_EQ(scriptCommandLine, "--multiple");
}
}  // namespace gamemainthreadstest
