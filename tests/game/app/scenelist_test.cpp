#include "core/gamestate.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "core/vfs.h"
#include "game/screens/cursortable.h"
#include "game/app/gamehooks.h"
#include "game/app/scenelist.h"
#include "game/state/gamestate.h"
#include "online/hiscores.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/game/support/entryscores.h"
#include "tests/support/corefolders.h"
#include "tests/support/memoryfile.h"
#include "tests/support/scopedplatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace scenelisttest {

using testsupport::ScopedPlatform;
using testsupport::ScopedSetting;

std::vector<std::string> g_loaded;

class SceneListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_loaded.clear();
    tGameHooks hooks;
    hooks.LoadCachedImage = [](const str& name) -> std::shared_ptr<TTexture> {
      g_loaded.push_back(name.c_str());
      return nullptr;
    };
    SetGameHooks(hooks);
    tCursorTable::Get().Clear();
    ClearSceneLists();
    main = lua_open();
  }
  void TearDown() override {
    lua_close(main);
    file.reset();
    ClearSceneLists();
    tCursorTable::Get().Clear();
    SetGameHooks(tGameHooks());
  }

  // Writes the list script and maps it under its game name.
  void Load(const std::string& script) {
    file.reset();
    file = std::make_unique<testsupport::MemoryFile>(kSceneListScript, script);
    SetLogFolder((folder / "log").c_str());
    LoadSceneLists(main);
  }
  bool Logged(const std::string& text) const { return folder.Log().find(text) != std::string::npos; }
  double SceneCount() {
    lua_pushstring(main, kSceneCountGlobal);
    lua_gettable(main, LUA_GLOBALSINDEX);
    double count = lua_type(main, -1) == LUA_TNUMBER ? lua_tonumber(main, -1) : -1;
    lua_pop(main, 1);
    return count;
  }
  std::vector<std::string> Scenes() {
    std::vector<std::string> out;
    for (const tSceneDesc& scene : GetSceneList())
      out.push_back(std::string(scene.label.c_str()) + "|" + scene.name.c_str() + "|" + scene.ScriptFile().c_str());
    return out;
  }

  // First, so the scratch "user:" folder is set after the platform set its own.
  ScopedPlatform platform;
  testsupport::ScratchUserFolder folder{"mg_scenelist_"};
  std::unique_ptr<testsupport::MemoryFile> file;
  lua_State* main = nullptr;
};

TEST_F(SceneListTest, BothEntryFormsUntilTheFirstWrongEntry) {
  struct Case {
    const char* list;
    std::vector<std::string> scenes;
  } cases[] = {
      {"{'yard', {'Attic', 'rooms/', 'attic'}}", {"yard|yard|quest/yard.lua", "Attic|attic|rooms/attic.lua"}},
      // A number is neither form: the walk stops there and never reaches "cellar".
      {"{'yard', 5, 'cellar'}", {"yard|yard|quest/yard.lua"}},
      {"{true, 'yard'}", {}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Load(std::string("scenelist = ") + c.list + "\ncursorlist = {}\n");
    EXPECT_EQ(Scenes(), c.scenes);
    EXPECT_EQ(SceneCount(), double(c.scenes.size()));
  }
}

TEST_F(SceneListTest, MissingTablesAreLoggedAndLeaveTheirListsEmpty) {
  struct Case {
    const char* script;
    const char* line;
  } cases[] = {
      {"scenelist = 'yard'\ncursorlist = {}\n", "scenelist wasn't a table\n"},
      {"scenelist = {'yard'}\n", "No cursorlist table\n"},
      {"scenelist = {'yard'\n", "RunScript failed\n"},
      // Globals that raise when a missing name is read: the lists are read raw, outside any
      // protected call.
      {"setmetatable(_G, {__index = function() error('no') end})\n", "scenelist wasn't a table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Load("awardlist = {{'a', 1}}\nscenelist = {'old'}\ncursorlist = {}\n");
    Load(c.script);
    EXPECT_TRUE(Logged(c.line)) << folder.Log();
  }
  // The failing script left nothing from the run before it either.
  EXPECT_TRUE(GetAwardList().empty());
  EXPECT_TRUE(GetSceneList().empty());
}

TEST_F(SceneListTest, AwardsReplaceTheMedalNameSettingsInOrder) {
  ScopedSetting first("zqgamemedalname1", "configured_one");
  ScopedSetting third("zqgamemedalname3", "configured_three");
  Load("awardlist = {{'a_one', 10}, {'a_two', 25.9}, 'stop', {'a_three', 1}}\nscenelist = {}\ncursorlist = {}\n");
  ASSERT_EQ(GetAwardList().size(), 2u);
  EXPECT_EQ(GetAward(1)->points, 25);
  EXPECT_EQ(GetAward(2), nullptr);
  EXPECT_EQ(GetAward(-1), nullptr);
  EXPECT_EQ(TPlatform::GetConfig("zqgamemedalname1", ""), "a_one");
  EXPECT_EQ(TPlatform::GetConfig("zqgamemedalname2", ""), "a_two");
  // Only as many names are replaced as there are awards.
  EXPECT_EQ(TPlatform::GetConfig("zqgamemedalname3", ""), "configured_three");
  EXPECT_TRUE(Logged("TPlatform::SetConfig(zqgamemedalname1, a_one)\n"));
  EXPECT_TRUE(Logged("TPlatform::SetConfig(zqgamemedalname2, a_two)\n"));
}

TEST_F(SceneListTest, CursorsAreRegisteredWithSoftwareAndHardwareImages) {
  Load("scenelist = {}\ncursorlist = {{'walk', 'cursor/walk', 3, 4}, 'stop', {'talk', 'cursor/talk', 1, 1}}\n");
  EXPECT_TRUE(tCursorTable::Get().HasCursor("walk"));
  EXPECT_FALSE(tCursorTable::Get().HasCursor("talk"));
  tCursorTable::Get().ActivateCursor("walk");
  EXPECT_EQ(g_loaded, (std::vector<std::string>{"cursor/walk.sw", "cursor/walk.hw?simple"}));
  std::vector<std::string> shown;
  for (const ScopedPlatform::Cursor& cursor : ScopedPlatform::Cursors())
    shown.push_back(std::to_string(cursor.slot) + "@" + std::to_string(cursor.hotX) + "," +
                    std::to_string(cursor.hotY));
  EXPECT_EQ(shown, (std::vector<std::string>{"0@3,4", "1@3,4"}));
}

class AwardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearSceneLists();
    lua_State* L = lua_open();
    std::string script = "awardlist = {{'gold', 30}, {'silver', 12}}\nscenelist = {}\ncursorlist = {}\n";
    ASSERT_EQ(luaL_loadbuffer(L, script.data(), script.size(), "=list"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
    // Each case is a game of its own.
    tGamestate::Get().Reset();
    entrytest::SeedScoreTable(hiscores, "Qm7tZx2LpW9d", "story_mode");
    hiscores.SetInfo(kZqInfoPlayer, "Ada");
    hiscores.SetInfo(kZqInfoGameMode, "story_mode");
  }
  void TearDown() override {
    ClearSceneLists();
    tGamestate::Get().Reset();
  }

  testsupport::ScratchUserFolder folder{"mg_awards_"};
  ScopedSetting key{kEncryptionKeySetting, "Qm7tZx2LpW9d"};
  TZqHiscores hiscores{false, ""};
};

TEST_F(AwardsTest, EarningTheSameAwardTwiceGivesOneMedalAndTheSameTotal) {
  EXPECT_EQ(tAwardsManager::EarnAward("gold", hiscores), 30);
  EXPECT_EQ(tAwardsManager::EarnAward("gold", hiscores), 30);
  EXPECT_EQ(hiscores.GetMedalCount(), 1);
  EXPECT_EQ(tAwardsManager::EarnAward("silver", hiscores), 42);
  // A medal outside the list is recorded but worth nothing.
  EXPECT_EQ(tAwardsManager::EarnAward("tin", hiscores), 42);
  EXPECT_TRUE(IsAwardEarned("tin", hiscores));
  EXPECT_FALSE(IsAwardEarned("bronze", hiscores));
  char name[64], scope[64], mode[64], data[64];
  ASSERT_TRUE(hiscores.GetMedal(0, name, 64, scope, 64, mode, 64, data, 64));
  EXPECT_STREQ(data, kMedalGameData);
  EXPECT_STREQ(scope, "game");
  EXPECT_TRUE(folder.Log().find("tAwardsManager::EarnAward(gold)\n") != std::string::npos);
  int rank = 0, score = 0;
  char gameData[64];
  ASSERT_TRUE(hiscores.GetPlayerScore(0, &rank, &score, gameData, 64));
  EXPECT_EQ(score, 42);
}

// The score is the player's: the points of every award the player holds, whichever game earned
// it, and no other player's. It replaces the player's row (one a player), never adding a second.
TEST_F(AwardsTest, TheScoreIsThePointsOfEveryAwardThePlayerHolds) {
  const struct {
    const char* name;
    const char* holder;               // who played the earlier game
    std::vector<const char*> before;  // the awards that game earned
    const char* earned;               // what Ada's new game earns
    int total;
  } cases[] = {
      {"a first award", "Ada", {}, "gold", 30},
      {"one held from an earlier game", "Ada", {"gold"}, "silver", 42},
      {"every award held, one earned again", "Ada", {"gold", "silver"}, "gold", 42},
      {"a medal worth nothing beside a held award", "Ada", {"silver"}, "tin", 12},
      {"another player's award", "Bob", {"gold"}, "silver", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TZqHiscores table{false, ""};
    entrytest::SeedScoreTable(table, "Qm7tZx2LpW9d", "story_mode");
    table.SetInfo(kZqInfoGameMode, "story_mode");
    table.SetInfo(kZqInfoPlayer, c.holder);
    tGamestate::Get().Reset();
    for (const char* award : c.before) tAwardsManager::EarnAward(award, table);
    // Ada's new game starts with nothing of the game before it.
    tGamestate::Get().Reset();
    table.SetInfo(kZqInfoPlayer, "Ada");
    EXPECT_EQ(tAwardsManager::EarnAward(c.earned, table), c.total);
    int rank = 0, score = 0;
    char gameData[64];
    ASSERT_TRUE(table.GetPlayerScore(0, &rank, &score, gameData, 64));
    EXPECT_EQ(score, c.total);
    int adasRows = 0;
    char name[64];
    for (int n = 0; n < table.GetScoreCount(true); ++n)
      if (table.GetScore(true, n, &rank, name, 64, nullptr, 0, nullptr, &score) && std::string(name) == "Ada")
        ++adasRows;
    EXPECT_EQ(adasRows, 1);
  }
}

// A game saved while a game's awards were kept with it, as values of their own, loads as any saved
// game, and those values add nothing to the score: the player holds the silver award alone.
TEST_F(AwardsTest, ASavedGameThatKeptItsAwardsLoadsAndScoresThePlayersAwards) {
  TPrefs prefs(true);
  tGamestate& game = tGamestate::Get();
  game.SetScene("yard", false);
  game.Set("earned:gold", 1);
  game.Set("lantern", 3);
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  game.Reset();
  ASSERT_TRUE(game.LoadGame(prefs, 0, 0));
  EXPECT_EQ(game.GetCurrentScene(), str("yard"));
  EXPECT_EQ(game.GetValue("lantern"), 3);
  EXPECT_EQ(tAwardsManager::EarnAward("silver", hiscores), 12);
  EXPECT_FALSE(IsAwardEarned("gold", hiscores));
}

// Earning an award tells the game-state channel nothing: what a host reads there is the game's
// scripts' to say, whatever the player's kept entry holds.
TEST_F(AwardsTest, EarningAnAwardLeavesTheGameStateAlone) {
  const struct {
    const char* kept;  // the player's entry in the table before the game, "" for none
    int score;         // what the entry holds
  } cases[] = {{"", 0}, {"1", 29}, {"1", 30}, {"1", 31}, {"0", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kept) + " " + std::to_string(c.score));
    std::string text = "<?xml version=\"1.0\"?>\n<score name=\"story_mode\">";
    if (*c.kept)
      text += "<row rank=\"1\" score=\"" + std::to_string(c.score) + "\" submit=\"" + c.kept + "\" name=\"Ada\"/>";
    text += "</score>";
    TZqHiscores table{false, ""};
    table.LoadFileBytes(entrytest::ScoreFileBytes("Qm7tZx2LpW9d", text));
    table.SetInfo(kZqInfoPlayer, "Ada");
    table.SetInfo(kZqInfoGameMode, "story_mode");
    TGameState state;
    state.SetState("score", "7");
    EXPECT_EQ(tAwardsManager::EarnAward("gold", table), 30);
    EXPECT_STREQ(state.GetState("score").c_str(), "7");
  }
}

}  // namespace scenelisttest
