/*
 * Tests the profile store behind TSettings: making, choosing and deleting users, the awards kept
 * under a profile's name, how each profile's sound and speed choices reach the sound manager's
 * groups, and how start modes, saves and scene lists set up the game state. Each test runs on a
 * fixture that starts the audio manager, opens one Lua state with its libraries and builds
 * TSettings on that state, so script calls made through Run reach the same settings the C++ calls
 * change. Scene lists come from a separate Lua state through LoadScenes, and the shared game state
 * is reset on both ends of every test.
 */
#include "audio/soundmanager.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "game/binding/binding.h"
#include "game/app/gamestart.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/audio/audiofixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace profilestest {

using testsupport::ScopedSetting;

class ProfileTest : public audiotest::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    StartManager();
    // A manager that failed to start ends the test here, before any settings are built on it.
    ASSERT_TRUE(m_startResult);
    lua.open();
    lua.openlibs();
    L = lua.state();
    settings = std::make_unique<TSettings>(L, "");
    // The game state is one object shared by every test, so its values and scene are cleared
    // before each one.
    tGamestate::Get().Reset();
    tGamestate::Get().SetScene("", false);
  }
  void TearDown() override {
    // The settings go before the Lua state they were built on is closed.
    settings.reset();
    lua.close();
    ClearSceneLists();
    tGamestate::Get().Reset();
    AudioTest::TearDown();
  }

  // Runs script text; the value of `result` as text, or the error.
  std::string Run(const std::string& code) {
    // The appended line turns any value to text inside Lua, so a boolean comes back as "true" or
    // "false" and an unset result as "nil"; e.g. "result = IsNameInUse('Bo')" yields "true".
    std::string text = code + "\nresult = tostring(result)";
    // On a load or run failure the message is the top of the stack; clearing it keeps the next Run
    // starting from an empty stack.
    if (luaL_loadbuffer(L, text.data(), text.size(), "=test") || lua_pcall(L, 0, 0, 0)) {
      std::string error = lua_tostring(L, -1);
      lua_settop(L, 0);
      return "error: " + error;
    }
    lua_pushstring(L, "result");
    lua_gettable(L, LUA_GLOBALSINDEX);
    std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_settop(L, 0);
    return value;
  }
  void MakeUsers(std::initializer_list<const char*> names) {
    for (const char* name : names) settings->CreateNewUser(name);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int i = 0; i < settings->GetNumUsers(); ++i) out.push_back(settings->GetUserName(i).c_str());
    return out;
  }
  // The lists are read from a throwaway state; later StartScene calls still use them after that
  // state is closed.
  void LoadScenes(const std::string& list) {
    lua_State* state = lua_open();
    std::string script = "scenelist = " + list + "\ncursorlist = {}\n";
    luaL_loadbuffer(state, script.data(), script.size(), "=list");
    lua_pcall(state, 0, 0, 0);
    ReadSceneLists(state, nullptr);
    lua_close(state);
  }
  float Group(int group) { return m_manager->GetGroupVolume(group); }
  bool Logged(const std::string& text) const { return user.Log().find(text) != std::string::npos; }

  // Gives the test its own user folder; Logged searches the log written there.
  testsupport::ScratchUserFolder user{"mg_profile_"};
  // Both settings hold only while the fixture lives; the mode name is what GetZQGameModeName(0)
  // returns later.
  ScopedSetting key{kEncryptionKeySetting, "Qm7tZx2LpW9d"};
  ScopedSetting modeName{"zqgamemodename1", "story_mode"};
  dfLua lua;
  lua_State* L = nullptr;
  std::unique_ptr<TSettings> settings;
};

TEST_F(ProfileTest, DeletingAUserMakesThePreviousOneCurrentAndUser0TheLast) {
  struct Case {
    int current;
    int deleted;
    std::vector<std::string> names;
    int currentAfter;
  } cases[] = {
      {2, 0, {"Bo", "Cy"}, 1},
      {0, 2, {"Ada", "Bo"}, 1},
      {2, 1, {"Ada", "Cy"}, 0},
      // Indexes outside the profiles change nothing.
      {1, 3, {"Ada", "Bo", "Cy"}, 1},
      {1, -1, {"Ada", "Bo", "Cy"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    while (settings->GetNumUsers() > 0) settings->DeleteUser(0);
    MakeUsers({"Ada", "Bo", "Cy"});
    settings->SetCurrentUser(c.current);
    settings->DeleteUser(c.deleted);
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(settings->GetCurrentUser(), c.currentAfter);
  }
  // Deleting all three leaves no profiles, and the current index becomes -1.
  settings->DeleteUser(0);
  settings->DeleteUser(0);
  settings->DeleteUser(0);
  EXPECT_EQ(settings->GetNumUsers(), 0);
  EXPECT_EQ(settings->GetCurrentUser(), -1);
}

// A deleted profile's awards go with it: a profile made again under its name starts with none. While
// another profile of the same name is left (what a damaged or hand-made file may hold), the awards
// are that one's and stay.
TEST_F(ProfileTest, DeletingAUserTakesTheAwardsKeptUnderItsName) {
  // The award is added to the first Bob; after that one is deleted the second Bob, now at index 1,
  // still sees it, as awards are kept under the name.
  MakeUsers({"Bob", "Ada", "Bob"});
  settings->SetCurrentUser(0);
  settings->GetHiscores().AddMedal("award_gate", 0, "");
  settings->DeleteUser(0);
  ASSERT_EQ(Names(), (std::vector<std::string>{"Ada", "Bob"}));
  settings->SetCurrentUser(1);
  EXPECT_EQ(settings->GetHiscores().GetMedalCount(), 1);
  // With no Bob left the award goes, so a Bob made again starts with none.
  settings->DeleteUser(1);
  settings->CreateNewUser("Bob");
  settings->SetCurrentUser(1);
  EXPECT_EQ(settings->GetHiscores().GetMedalCount(), 0);
}

// A profile without a name, in a whole store, is not offered, but the file keeps it with its
// values wherever profiles are made or chosen around it; the current user stays on its profile.
// Measured before: it was dropped at every start, with its values.
TEST_F(ProfileTest, AProfileWithoutANameIsKeptButNotOffered) {
  // The settings are dropped first, so the next TSettings reads the store written inside the
  // block.
  settings.reset();
  {
    TPrefs store(true);
    store.SetString(kPrefName, "Ann", 0, false);
    store.SetString("S0:SCENE", "meadow", 1, false);
    store.SetString(kPrefSoundLevel, "300", 1, false);
    store.SetString(kPrefName, "Bob", 2, false);
    store.SetString("curuser", "2", -1, true);
  }
  settings = std::make_unique<TSettings>(L, "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob"}));
  // Index 1 has no name and is not offered, so "curuser" 2 (Bob) is offered as index 1.
  EXPECT_EQ(settings->GetCurrentUser(), 1);
  settings->CreateNewUser("Cy");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  settings->DeleteUser(0);
  settings->SetCurrentUser(1);
  settings.reset();
  TPrefs back(false);
  EXPECT_FALSE(back.IsDamaged());
  std::vector<std::string> names;
  int nameless = -1;
  for (int user = 0; user < back.GetUserCount(); ++user) {
    names.push_back(back.GetString(kPrefName, "", user).c_str());
    if (names.back().empty()) nameless = user;
  }
  // Sorted, as this test does not fix the order in which the file keeps its profiles.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "Bob", "Cy"}));
  ASSERT_GE(nameless, 0);
  EXPECT_STREQ(back.GetString("S0:SCENE", "", nameless).c_str(), "meadow");
  EXPECT_STREQ(back.GetString(kPrefSoundLevel, "", nameless).c_str(), "300");
  // After Ann is deleted and index 1 chosen, the stored current user names Cy.
  EXPECT_STREQ(back.GetString(kPrefName, "", back.GetInt("curuser", -1, -1)).c_str(), "Cy");
  settings = std::make_unique<TSettings>(L, "");
}

TEST_F(ProfileTest, UserIndexesOutsideTheProfilesDoNothing) {
  MakeUsers({"Ada", "Bo"});
  settings->SetCurrentUser(1);
  for (int index : {2, 3, -2}) {
    SCOPED_TRACE(index);
    settings->SetCurrentUser(index);
    EXPECT_EQ(settings->GetCurrentUser(), 1);
    EXPECT_EQ(settings->GetUserName(index), "");
  }
  EXPECT_EQ(settings->GetUserName(1), "Bo");
  EXPECT_EQ(Run("result = IsNameInUse('Bo')"), "true");
  // Names are matched with case: "bo" is not in use.
  EXPECT_EQ(Run("result = IsNameInUse('bo')"), "false");
  EXPECT_EQ(Run("ChangeCurrentUserName('Bea') result = GetNumUsers()"), "2");
  EXPECT_EQ(settings->GetUserName(1), "Bea");
}

TEST_F(ProfileTest, ANewUserCopiesTheCurrentUsersSoundChoices) {
  settings->CreateNewUser("Ada");
  TPrefs& prefs = settings->GetPrefs();
  // A first user, with no current one to copy, starts from 750 on every level.
  EXPECT_EQ(prefs.GetString(kPrefSoundLevel, "", 0), "750");
  EXPECT_EQ(prefs.GetString(kPrefMusicLevel, "", 0), "750");
  EXPECT_EQ(prefs.GetString(kPrefVoxLevel, "", 0), "750");
  EXPECT_EQ(prefs.GetString(kPrefSoundOff, "", 0), "0");
  prefs.SetInt(kPrefSoundLevel, 300, 0, false);
  prefs.SetInt(kPrefMusicLevel, 400, 0, false);
  prefs.SetInt(kPrefVoxLevel, 500, 0, false);
  prefs.SetInt(kPrefSoundOff, 1, 0, false);
  prefs.SetInt(kPrefWalkSpeed, 900, 0, false);
  settings->SetCurrentUser(0);
  EXPECT_EQ(Run("CreateNewUser('Bo') result = GetNumUsers()"), "2");
  EXPECT_EQ(prefs.GetInt(kPrefSoundLevel, 0, 1), 300);
  EXPECT_EQ(prefs.GetInt(kPrefMusicLevel, 0, 1), 400);
  EXPECT_EQ(prefs.GetInt(kPrefVoxLevel, 0, 1), 500);
  EXPECT_EQ(prefs.GetInt(kPrefSoundOff, 0, 1), 1);
  // Only the sound choices are copied; the walk speed of user 0 stays unset on user 1.
  EXPECT_EQ(prefs.GetString(kPrefWalkSpeed, "unset", 1), "unset");
}

TEST_F(ProfileTest, TheCurrentUsersVolumesReachTheSoundGroups) {
  MakeUsers({"Ada", "Bo"});
  TPrefs& prefs = settings->GetPrefs();
  prefs.SetInt(kPrefSoundLevel, 200, 1, false);
  prefs.SetInt(kPrefMusicLevel, 400, 1, false);
  prefs.SetInt(kPrefVoxLevel, 600, 1, false);
  settings->SetCurrentUser(1);
  // Levels are thousandths: 200 gives 0.2. Groups 0 and 1000 follow the sound level, 1001 the
  // music level, 1002 and 1003 the voice level; -1 stays 1.0 unless muted.
  EXPECT_FLOAT_EQ(Group(0), 0.2f);
  EXPECT_FLOAT_EQ(Group(1000), 0.2f);
  EXPECT_FLOAT_EQ(Group(1001), 0.4f);
  EXPECT_FLOAT_EQ(Group(1002), 0.6f);
  EXPECT_FLOAT_EQ(Group(1003), 0.6f);
  EXPECT_FLOAT_EQ(Group(-1), 1.0f);
  settings->SetCurrentUser(0);
  // User 0 has the 750 default, so 0.75.
  EXPECT_FLOAT_EQ(Group(1001), 0.75f);

  // Muting twice comes back to where it was.
  Run("ToggleSoundMute()");
  EXPECT_EQ(prefs.GetInt(kPrefSoundOff, -1, 0), 1);
  EXPECT_FLOAT_EQ(Group(-1), 0.0f);
  Run("ToggleSoundMute()");
  EXPECT_EQ(prefs.GetInt(kPrefSoundOff, -1, 0), 0);
  EXPECT_FLOAT_EQ(Group(-1), 1.0f);
}

TEST_F(ProfileTest, TheBackgroundVoiceFactorIsReusedWhenNegative) {
  MakeUsers({"Ada"});
  settings->GetPrefs().SetInt(kPrefVoxLevel, 600, 0, false);
  settings->SetCurrentUser(0);
  struct Case {
    float factor;
    float group;
  } cases[] = {
      {0.5f, 0.3f}, {-1.0f, 0.3f},  // the stored 0.5 again
      {0.0f, 0.0f}, {-1.0f, 0.6f},  // a stored 0 becomes 1
      {2.0f, 1.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    settings->SetBackgroundVoiceFactor(c.factor);
    // The factor scales the voice level on group 1003: 0.6 × 0.5 = 0.3; a negative factor reuses
    // the stored one, a stored 0 counts as 1 (0.6), and 2.0 gives 1.2 with no ceiling.
    EXPECT_FLOAT_EQ(Group(1003), c.group);
  }
}

TEST_F(ProfileTest, WalkingAndTalkingSpeedsAreThousandths) {
  MakeUsers({"Ada"});
  settings->SetCurrentUser(0);
  // With no walk speed set the factor is 1.0.
  EXPECT_FLOAT_EQ(settings->GetWalkSpeedFactor(), 1.0f);
  settings->GetPrefs().SetInt(kPrefWalkSpeed, 500, 0, false);
  settings->GetPrefs().SetInt(kPrefTalkSpeed, 1000, 0, false);
  EXPECT_FLOAT_EQ(settings->GetWalkSpeed(), 0.5f);
  // A walk speed of 500 is 0.5, and the factor is its inverse: 1 / 0.5 = 2.0.
  EXPECT_FLOAT_EQ(settings->GetWalkSpeedFactor(), 2.0f);
  EXPECT_FLOAT_EQ(settings->GetTalkSpeed(), 1.0f);
}

TEST_F(ProfileTest, GameModeAndMedalNames) {
  // Mode 0's name comes from the "zqgamemodename1" setting made by the fixture; index 1 has none.
  EXPECT_EQ(Run("result = GetZQGameModeName(0)"), "story_mode");
  EXPECT_EQ(Run("result = GetZQGameModeName(1)"), "");
  LoadScenes("{}");
  lua_State* state = lua_open();
  // The medal list is read from "awardlist", in a state of its own after an empty scene list.
  std::string script = "awardlist = {{'gold', 5}}";
  luaL_loadbuffer(state, script.data(), script.size(), "=list");
  lua_pcall(state, 0, 0, 0);
  ReadSceneLists(state, nullptr);
  lua_close(state);
  EXPECT_EQ(Run("result = GetZQMedalName(0)"), "gold");
  EXPECT_EQ(Run("result = GetZQMedalName(1)"), "");
  EXPECT_TRUE(Logged("GetZQMedalName(0) returns [gold]\n"));
  EXPECT_TRUE(Logged("GetZQMedalName(1) returns [NULL]\n"));
  EXPECT_EQ(Run("LogHighScore() result = NumEarnedMedals()"), "0");
  EXPECT_TRUE(Logged("TSettings::LogHighScore()\n"));
}

TEST_F(ProfileTest, StartModes) {
  MakeUsers({"Ada"});
  settings->SetCurrentUser(0);
  LoadScenes("{'yard', {'Attic', 'rooms/', 'attic'}}");
  tGamestate& game = tGamestate::Get();
  // The four start modes are 0 to 3, joined as text.
  EXPECT_EQ(Run("result = STARTMODE.NONE .. STARTMODE.NEW .. STARTMODE.LOAD .. STARTMODE.RESUME"), "0123");

  // Nothing saved yet: loading leaves the game as it is.
  game.SetScene("attic", false);
  EXPECT_EQ(Run("result = SetStartMode(STARTMODE.LOAD)"), "false");
  EXPECT_TRUE(Logged("ERROR: LoadSavedGame: user 0 has no saved game in slot 0\n"));
  EXPECT_EQ(game.GetCurrentScene(), "attic");
  EXPECT_EQ(Run("result = IsSavedGamePresent()"), "false");

  game.Set("coins", 3);
  // A new game starts in the first scene, clears the values and writes a save, so a saved game is
  // now present.
  EXPECT_EQ(Run("result = SetStartMode(STARTMODE.NEW)"), "true");
  EXPECT_EQ(game.GetCurrentScene(), "yard");
  EXPECT_EQ(game.GetValue("coins"), 0);
  EXPECT_EQ(Run("result = IsSavedGamePresent()"), "true");

  for (int mode : {kStartLoad, kStartResume}) {
    SCOPED_TRACE(mode);
    game.SetScene("attic", false);
    game.Set("coins", 9);
    // Loading and resuming both bring back the save from the new game: yard, with no coins.
    EXPECT_TRUE(settings->SetStartMode(mode));
    EXPECT_EQ(game.GetCurrentScene(), "yard");
    EXPECT_EQ(game.GetValue("coins"), 0);
  }

  EXPECT_EQ(Run("result = SetStartMode(7)"), "false");
  EXPECT_TRUE(Logged("Bad STARTMODE 7\n"));
}

TEST_F(ProfileTest, ADamagedSaveIsNotLoaded) {
  MakeUsers({"Ada"});
  settings->SetCurrentUser(0);
  LoadScenes("{'yard'}");
  tGamestate& game = tGamestate::Get();
  game.Set("coins", 2);
  ASSERT_TRUE(StartNewGame(settings->GetPrefs()));
  game.Set("coins", 4);
  game.SaveGame(settings->GetPrefs(), kSaveSlot, 0);
  // The value list loses its end: the entry after "coins" names a key and nothing follows.
  settings->GetPrefs().SetString(SaveKeyPrefix(kValuePrefix, kSaveSlot, 1) + "key", "lost", 0, false);
  game.SetScene("elsewhere", false);
  game.Set("coins", 7);
  EXPECT_FALSE(settings->SetStartMode(kStartResume));
  EXPECT_TRUE(Logged("ERROR: LoadSavedGame: the saved game of user 0, slot 0 did not load\n"));
  // A save that fails to load leaves the scene and values as they were.
  EXPECT_EQ(game.GetCurrentScene(), "elsewhere");
  EXPECT_EQ(game.GetValue("coins"), 7);
}

// A game that ended in another room leaves nothing of its rooms to the next new game: the first
// room's script would otherwise place the player as if coming back from that room.
TEST_F(ProfileTest, ANewGameInheritsNoRoomOfTheLastGame) {
  MakeUsers({"Ada"});
  settings->SetCurrentUser(0);
  LoadScenes("{'meadow', 'cellar'}");
  tGamestate& game = tGamestate::Get();
  ASSERT_TRUE(StartNewGame(settings->GetPrefs()));
  // Entering cellar, meadow, then cellar again leaves meadow as the last scene.
  game.SetScene("cellar", true);
  game.SetScene("meadow", true);
  game.SetScene("cellar", true);
  ASSERT_EQ(game.GetLastScene(), "meadow");
  ASSERT_TRUE(StartNewGame(settings->GetPrefs()));
  EXPECT_EQ(game.GetCurrentScene(), "meadow");
  // The new game starts in meadow with no last scene, in the game state and in the save slot.
  EXPECT_EQ(game.GetLastScene(), "");
  EXPECT_EQ(settings->GetPrefs().GetString(SaveKeyPrefix(kSlotPrefix, kSaveSlot, 0) + kSlotLastScene, "-", 0), "");
}

TEST_F(ProfileTest, StartingSceneNTakesTheFirstOutsideTheList) {
  LoadScenes("{'yard', {'Attic', 'rooms/', 'attic'}}");
  struct Case {
    int n;
    const char* scene;
  } cases[] = {{1, "attic"}, {0, "yard"}, {2, "yard"}, {-1, "yard"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_TRUE(StartScene(c.n));
    EXPECT_EQ(tGamestate::Get().GetCurrentScene(), c.scene);
    // The index reported is the one asked for, even outside the list.
    EXPECT_EQ(GetCurrentSceneIndex(), c.n);
  }
  // With no scene list, neither a scene nor a new game can start.
  ClearSceneLists();
  EXPECT_FALSE(StartScene(0));
  EXPECT_FALSE(StartNewGame(settings->GetPrefs()));
}

}  // namespace profilestest
