#include "core/gamestate.h"
#include "online/dllgamestate.h"

#include <gtest/gtest.h>

#include "tests/support/corefolders.h"

#include <string>

namespace dllgamestatetest {
std::string PluginName(const char* file) { return std::string("::") + MG_TEST_PLUGIN_DIR + "/" + file; }

TEST(DllGameStateTest, ForwardsEveryOperationToThePluginsHandler) {
  TDllGameState handler;
  ASSERT_TRUE(handler.Load(PluginName("sample.zqmod.so").c_str()));
  EXPECT_TRUE(handler.OnEvent("take", "1"));
  EXPECT_FALSE(handler.OnEvent("score", "1"));
  EXPECT_STREQ(handler.Query("score", "41").c_str(), "plugin:41");
  EXPECT_TRUE(handler.QueryJumpToMenu());
  EXPECT_FALSE(handler.QueryJumpToMenu());
  EXPECT_FALSE(handler.QueryRestartMode());
  EXPECT_FALSE(handler.QuerySuspended());
}

TEST(DllGameStateTest, FailedLoadsAnswerTheDefaults) {
  const char* names[] = {"nodestroy.zqmod.so", "nullcreate.zqmod.so", "missing.zqmod.so"};
  for (const char* name : names) {
    TDllGameState handler;
    EXPECT_FALSE(handler.Load(PluginName(name).c_str())) << name;
    EXPECT_FALSE(handler.OnEvent("take", "1")) << name;
    EXPECT_STREQ(handler.Query("key", "value").c_str(), "value") << name;
  }
}

// Two plug-ins in the channel, as start-up lists them: the first takes "take", both ask once
// for the menu, both mark what they are asked.
TEST(DllGameStateTest, PluginsInTheChannelTakeWritesAndAnswerQuestionsInListOrder) {
  TGameState state;
  for (int i = 0; i < 2; ++i) {
    auto* plugin = new TDllGameState();
    ASSERT_TRUE(plugin->Load(PluginName("sample.zqmod.so").c_str()));
    TGameState::AddHandler(plugin);
  }
  state.SetState("take", "7");
  EXPECT_STREQ(state.GetState("take").c_str(), "plugin:plugin:7");
  EXPECT_STREQ(state.GetState("never-written").c_str(), "plugin:plugin:");
  EXPECT_TRUE(state.QueryJumpToMenu());  // the first plug-in's request
  EXPECT_TRUE(state.QueryJumpToMenu());  // the second kept its own until now
  EXPECT_FALSE(state.QueryJumpToMenu());
}

// Whatever keeps a plug-in out (no library at all, an export missing, no handler made, no file),
// the game runs without it and the log says nothing.
TEST(DllGameStateTest, APluginThatCannotBeLoadedIsSkippedSilently) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  std::string broken = "::" + folder.Write("broken.zqmod.so", "not a library");
  const std::string names[] = {broken, PluginName("nodestroy.zqmod.so"), PluginName("nullcreate.zqmod.so"),
                               PluginName("missing.zqmod.so")};
  for (const std::string& name : names) {
    TDllGameState handler;
    EXPECT_FALSE(handler.Load(name.c_str())) << name;
  }
  EXPECT_EQ(log.Text(), "") << log.Text();
}
}  // namespace dllgamestatetest
