// The awards screen: paging through twelve awards to both ends, arrow keys, identifiers shown
// without moving the index, and the generic texts standing in for missing ones.
#include "core/settingkeys.h"
#include "game/screens/awardswindow.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/windowfixture.h"
#include "tests/support/corefolders.h"
#include "windows/text.h"

#include <memory>
#include <string>

namespace awardstest {

using gamewintest::GameWindowTest;

// One value serves as both the encryption-key setting below and the key the score table is seeded
// with, so the two agree.
constexpr const char* kKey = "Qm7tZx2LpW9d";

// TearDown clears the scene lists that Prepare read, before the base fixture tears down.
class ScreensAwardsTest : public GameWindowTest {
 protected:
  void TearDown() override {
    ClearSceneLists();
    GameWindowTest::TearDown();
  }
  // Twelve awards a01..a12; a02 has no title and no body, a03 no teaser.
  void Prepare() {
    RegisterGameTypes();
    // Builds a Lua chunk with one {'aNN', 5} entry per award, zero-padded to two digits: i = 3
    // gives 'a03', and i = 12 gives 'a12'.
    std::string list = "awardlist = {";
    for (int i = 1; i <= kAwardCount; ++i)
      list += "{'a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "', 5},";
    list += "}\nscenelist = {}\ncursorlist = {}\n";
    // A separate Lua state runs the chunk only so ReadSceneLists can read its globals, and is then
    // closed.
    lua_State* state = lua_open();
    luaL_loadbuffer(state, list.data(), list.size(), "=list");
    lua_pcall(state, 0, 0, 0);
    ReadSceneLists(state, nullptr);
    lua_close(state);
    // One user, Ada, is made current, and the score table is seeded under the same key and game
    // mode name as the scoped settings.
    settings = std::make_unique<TSettings>(L(), "");
    settings->CreateNewUser("Ada");
    settings->SetCurrentUser(0);
    entrytest::SeedScoreTable(settings->GetHiscores(), kKey, "story_mode");
    // Only the generic texts and a few award texts are given, so a02 falls back to the generic
    // title, a03 has no teaser, and a04 onward show only generic texts.
    Strings({{"award_title_generic", "An award"},
             {"award_body_generic", "Well earned."},
             {"award_teaser_generic", "Still hidden."},
             {"a01_title", "Lantern Keeper"},
             {"a01_body", "You lit every lamp."},
             {"a01_teaser", "Light the lamps."},
             {"a02_teaser", "Find the eel."},
             {"a03_title", "Ferry Friend"},
             {"a03_body", "You paid the ferryman."},
             {"a12_title", "Last Light"},
             {"a12_teaser", "The end of the marsh."}});
    PushPage(new TModalWindow);
    // The texts come first: the window fills them in as it is made.
    Build(
        "Text{ name = 'item_title', x = 220, y = 0, w = 300, h = 30, label = '#' },"
        "Text{ name = 'item_body', x = 220, y = 40, w = 300, h = 60, label = '#' },"
        "tAwardsWindow{ name = 'awards', x = 0, y = 0, w = 200, h = 200 }");
    window = Named<tAwardsWindow>("awards");
  }
  static std::string Text(const char* name) { return Named<TText>(name)->GetLabel().c_str(); }

  // Both settings hold for the fixture's lifetime, covering Prepare and the test body.
  testsupport::ScopedSetting key{kEncryptionKeySetting, kKey};
  testsupport::ScopedSetting mode{"zqgamemodename1", "story_mode"};
  std::unique_ptr<TSettings> settings;
  tAwardsWindow* window = nullptr;
};

TEST_F(ScreensAwardsTest, PagingKeysIdentifiersAndGenericTexts) {
  Run([&] {
    Prepare();
    ASSERT_TRUE(window && window->IsKindOf(tAwardsWindow::ClassToken()) && window->IsKindOf(dfWindow::ClassToken()));
    EXPECT_TRUE(Logged("tAwardsWindow::tAwardsWindow("));
    EXPECT_EQ(Manager()->GetTopModal()->GetChildren().size(), 3u);
    // a03 is earned before paging, so it shows its body, while unearned awards show their teaser
    // in item_body, as a01's "Light the lamps." does.
    tAwardsManager::EarnAward("a03", settings->GetHiscores());
    struct Step {
      const char* action;  // script word, or "up"/"down" for the keys
      int index;
      const char* name;
      const char* title;
      const char* body;
    } steps[] = {
        {"", 0, "a01", "Lantern Keeper", "Light the lamps."},
        {"go_left", 0, "a01", "Lantern Keeper", "Light the lamps."},
        {"go_right", 1, "a02", "An award", "Find the eel."},
        {"go_right", 2, "a03", "Ferry Friend", "You paid the ferryman."},
        {"up", 1, "a02", "An award", "Find the eel."},
        {"down", 2, "a03", "Ferry Friend", "You paid the ferryman."},
        // An identifier is shown but the index stays; the next step moves from the index.
        {"a12", 2, "a12", "Last Light", "The end of the marsh."},
        {"go_right", 3, "a04", "An award", "Still hidden."},
        {"unknown_award", 3, "unknown_award", "An award", "Still hidden."},
    };
    // "up" and "down" go to OnKeyDown as the previous and next award keys, and any other non-empty
    // word goes to the script's SendAwardMessage; the first step, with an empty word, checks the
    // window as it was built.
    for (const Step& step : steps) {
      std::string action = step.action;
      if (action == "up")
        EXPECT_TRUE(window->OnKeyDown(uint8_t(kAwardKeyPrevious), 0));
      else if (action == "down")
        EXPECT_TRUE(window->OnKeyDown(uint8_t(kAwardKeyNext), 0));
      else if (!action.empty())
        Do("SendAwardMessage('" + action + "')");
      EXPECT_EQ(window->GetActiveIndex(), step.index) << action;
      EXPECT_STREQ(window->GetActiveName().c_str(), step.name) << action;
      EXPECT_EQ(Text("item_title"), step.title) << action;
      EXPECT_EQ(Text("item_body"), step.body) << action;
    }
    // Fifteen steps right from index 3 overrun the list, so the index stops at the last award,
    // kAwardCount - 1, which is a12.
    for (int i = 0; i < 15; ++i) Do("SendAwardMessage('go_right')");
    EXPECT_EQ(window->GetActiveIndex(), kAwardCount - 1);
    EXPECT_STREQ(window->GetActiveName().c_str(), "a12");
    // A letter key is not handled; the log holds an entry for each key code the window received
    // and for SetActiveItem, both by index and by name.
    EXPECT_FALSE(window->OnKeyDown('A', 0));
    EXPECT_TRUE(Logged("tAwardsWindow::OnKeyDown(-128)"));
    EXPECT_TRUE(Logged("tAwardsWindow::OnKeyDown(65)"));
    EXPECT_TRUE(Logged("tAwardsWindow::SetActiveItem(12)"));
    EXPECT_TRUE(Logged("tAwardsWindow::SetActiveItem(a12)"));
    // A mouse press on the window is not taken either.
    EXPECT_FALSE(window->OnMouseDown(5, 5));
    // Gone, the script function does nothing.
    delete window;
    EXPECT_TRUE(Logged("tAwardsWindow::~tAwardsWindow("));
    Do("SendAwardMessage('go_left')");
    EXPECT_EQ(Text("item_title"), "Last Light");
    // settings is released inside Run, before TearDown clears the scene lists.
    settings.reset();
  });
}

// With no award list read, the active name is "oops" and the title falls back to the generic text;
// only the two generic strings are set.
TEST_F(ScreensAwardsTest, WithoutAnAwardListTheIndexReadsOops) {
  Run([&] {
    RegisterGameTypes();
    settings = std::make_unique<TSettings>(L(), "");
    Strings({{"award_title_generic", "An award"}, {"award_teaser_generic", "Still hidden."}});
    PushPage(new TModalWindow);
    Build(
        "Text{ name = 'item_title', w = 300, h = 30, label = '#' }, tAwardsWindow{ name = 'awards', w = 10, h = 10 }");
    window = Named<tAwardsWindow>("awards");
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(window->GetActiveName().c_str(), "oops");
    EXPECT_EQ(Text("item_title"), "An award");
    settings.reset();
  });
}

}  // namespace awardstest
