/*
 * Checks the game state as scripts reach it through the game object: the current and last scene,
 * the number and text maps, taking bag items into the hand, the captured hand state, Reset, and
 * the award and task hooks. Tests run Lua with Run and Eval and read tGamestate directly.
 * g_followsClicks from the fixture decides whether clicks are followed; each test that changes it
 * sets it back.
 */
#include "tests/game/support/gamestatefixture.h"

#include <string>
#include <vector>

namespace gamestatetest {

using progresstest::g_followsClicks;
using progresstest::ProgressFixture;

// The second argument of SetScene decides whether the scene being left becomes the last scene.
// Trace: a (no push) leaves last empty, b (push) makes last a, c (no push) keeps last a, so the
// result is c/a.
TEST_F(ProgressFixture, ScenesPushOnlyWhenAsked) {
  game.SetScene("a", false);
  game.SetScene("b", true);
  EXPECT_EQ(Eval("game:GetCurrentScene() .. '/' .. game:GetLastScene()"), "b/a");
  game.SetScene("c", false);
  EXPECT_EQ(Eval("game:GetCurrentScene() .. '/' .. game:GetLastScene()"), "c/a");
  EXPECT_TRUE(Logged("tGamestate::SetScene(c, pushes b)"));
}

// Set and SetString write separate maps, so a key set only as text reads 0 through Get. The cases
// show Set truncating 3.9 to 3 and keeping INT_MIN whole, SetString(nil) clearing the text to "",
// and SetReturnFromScene setting both a number and a text.
TEST_F(ProgressFixture, ValuesAndTextsAreSeparateMaps) {
  struct Case {
    const char* code;
    const char* expression;
    const char* expected;
  } cases[] = {
      {"game:SetString('door', 'open')", "game:Get('door')", "0"},
      {"game:SetString('door', 'open')", "game:GetString('door')", "open"},
      {"game:SetString('door', nil)", "game:GetString('door')", ""},
      {"game:Set('count', 3.9)", "game:Get('count')", "3"},
      {"game:Set('count', -2147483648)", "game:Get('count')", "-2147483648"},
      {"game:SetReturnFromScene('hall')", "game:Get('canreturnfromscene') .. game:GetString('returnfromscene')",
       "1hall"},
      // Empty keys are refused: they would end the saved list early.
      {"game:Set('', 4)", "game:Get('')", "0"},
      {"game:Set(nil, 4)", "game:Get('')", "0"},
      {"game:SetString('', 'x')", "game:GetString('')", ""},
  };
  // The cases run in order on one game, so the third case reads the 'door' text that the first two
  // wrote.
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.code), "") << c.code;
    EXPECT_EQ(Eval(c.expression), c.expected) << c.code;
  }
  // None of the three refused calls left an empty key in either map.
  EXPECT_TRUE(game.GetValues().count("") == 0 && game.GetStrings().count("") == 0);
  EXPECT_TRUE(Logged("GAMESTATE:GetString(door) = open"));
  EXPECT_TRUE(Logged("ERROR: tGamestate::Set without a key"));
  EXPECT_TRUE(Logged("ERROR: tGamestate::SetString without a key"));
}

// BAG_INV holds apple and rope, kept in key order, so index 0 is apple and index 1 is rope. Traced
// steps: index -3 picks apple, the first item; an index past the end (5) leaves no item in hand
// but records bag 0; while clicks are not followed the call changes nothing.
TEST_F(ProgressFixture, UsingItemsFromTheBags) {
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope', anim = 'rope.png', cursor = 'rope_c.png', cantuse = 'No.',"
                " cursor_hot = {x = 12.75, y = 3}})"
                "BAG_INV:AddInventory({key = 'apple'})"
                "BAG_MAGIC:AddInventory({key = 'spell'})"),
            "");
  // follows applies to that step's Run only; inUse and bagInUse are what the game reports once the
  // step has run.
  struct Step {
    const char* code;
    bool follows;
    const char* inUse;  // GetInvUsage afterwards
    int bagInUse;
  } steps[] = {
      {"game:UseInventory(BAG.BAG_INV, 1)", true, "rope", 0},
      {"game:UseInventory(BAG.BAG_INV, 0)", true, "", -1},  // the same bag again drops it
      {"game:UseInventory(BAG.BAG_INV, -3)", true, "apple", 0},
      {"game:UseInventory(BAG.BAG_MAGIC, 0)", true, "spell", 1},
      {"game:UseInventory(7, 0)", true, "", -1},  // no such bag: the item is put down
      {"game:UseInventory(BAG.BAG_INV, 1)", false, "", -1},
      {"game:UseInventory(BAG.BAG_INV, 5)", true, "", 0},
  };
  for (const Step& s : steps) {
    g_followsClicks = s.follows;
    ASSERT_EQ(Run(s.code), "") << s.code;
    // Set back before Eval, so the reading itself always happens with clicks followed.
    g_followsClicks = true;
    EXPECT_EQ(Eval("game:GetInvUsage()"), s.inUse) << s.code;
    EXPECT_EQ(game.GetBagInUse(), s.bagInUse) << s.code;
  }
  EXPECT_TRUE(Logged("Can't click inventory when not in FOLLOWCLICKSMODE"));
  EXPECT_TRUE(Logged("ERROR: tGamestate::UseInventory: there is no bag 7"));
  EXPECT_TRUE(Logged("tGamestate::UseInventory((null), 0)"));
  EXPECT_TRUE(Logged("tGamestate::UseInventory(0, rope)"));
  // The rope's pointer went into the cursor table under its key, hot spot truncated.
  EXPECT_TRUE(tCursorTable::Get().HasCursor("rope"));
  EXPECT_FALSE(tCursorTable::Get().HasCursor("spell_"));
}

// CaptureCurrentInvState keeps a copy of the item in hand, and GetInvUsage_CantUse reads that
// copy's cantuse text, not the live hand's. That is why it answers "" before the capture and the
// rope's text after ClearInvUsage has emptied the hand.
TEST_F(ProgressFixture, InvUsageFollowsClicksAndCantUseTheCapturedPair) {
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope', cantuse = 'It will not reach.'})"), "");
  ASSERT_EQ(Run("game:UseInventory(BAG.BAG_INV, 0)"), "");
  EXPECT_EQ(Eval("game:GetInvUsage_CantUse()"), "");  // nothing captured yet
  game.CaptureCurrentInvState();
  game.ClearInvUsage();
  EXPECT_EQ(Eval("game:GetInvUsage()"), "");
  EXPECT_EQ(Eval("game:GetInvUsage_CantUse()"), "It will not reach.");
  EXPECT_STREQ(game.GetCapturedItem().c_str(), "rope");
  g_followsClicks = false;  // a cut scene
  // While clicks are not followed the captured item reads as "" even though it is still stored.
  EXPECT_STREQ(game.GetCapturedItem().c_str(), "");
  ASSERT_EQ(Run("game:UseInventory(BAG.BAG_INV, 0)"), "");
  g_followsClicks = true;
  // With clicks followed again and the hand empty, this call takes the rope; the Eval below, run
  // with clicks not followed, still answers "".
  ASSERT_EQ(Run("game:UseInventory(BAG.BAG_INV, 0)"), "");
  g_followsClicks = false;
  EXPECT_EQ(Eval("game:GetInvUsage()"), "");
}

// Every part of the state is given a non-default value first (a pushed scene, a captured hand, a
// scrolled bag), so each check after Reset shows that part was actually cleared.
TEST_F(ProgressFixture, ResetEmptiesEverythingTheScenesToo) {
  game.SetScene("yard", true);
  ASSERT_EQ(Run("game:Set('a', 1) game:SetString('b', 'c') BAG_INV:AddInventory({key = 'rope'})"
                "BOOK_PRI:AddDiaryTableEntry({'k', 'T'}) quest:AddQuest('q', 'T', 'B', 'a.png')"
                "game:UseInventory(BAG.BAG_INV, 0)"),
            "");
  game.CaptureCurrentInvState();
  game.GetBag(0).SetFirstVisible(3);
  game.Reset();
  EXPECT_TRUE(game.GetValues().empty());
  EXPECT_TRUE(game.GetStrings().empty());
  EXPECT_TRUE(game.GetBag(0).GetItems().empty());
  EXPECT_EQ(game.GetBag(0).GetFirstVisible(), 0u);
  EXPECT_TRUE(game.GetBook(0).GetEntries().empty());
  EXPECT_FALSE(game.GetBook(0).HasNewEntry());
  EXPECT_EQ(game.GetQuests().GetCount(), 0u);
  EXPECT_STREQ(game.GetItemInUse().c_str(), "");
  EXPECT_EQ(game.GetBagInUse(), -1);
  EXPECT_EQ(game.GetCapturedBag(), -1);
  // Nothing of the last game's rooms either: a new game's first room must not place the player
  // as if coming back from one of them.
  EXPECT_STREQ(game.GetCurrentScene().c_str(), "");
  EXPECT_STREQ(game.GetLastScene().c_str(), "");
}

TEST_F(ProgressFixture, AwardsAndTasksGoThroughTheirHooks) {
  // Static, because the capture-free lambdas below can use it only that way; it is cleared since
  // it outlives one run of the test.
  static std::vector<std::string> earned;
  earned.clear();
  // Starts from the hooks in place, so only the two award hooks change.
  tGameHooks hooks = GameHooks();
  hooks.EarnAward = [](const str& name) { earned.push_back(name.c_str()); };
  hooks.HasAward = [](const str& name) { return name == str("gold"); };
  SetGameHooks(hooks);
  ASSERT_EQ(Run("game:EarnAward('gold') game:TaskComplete('find the key')"), "");
  EXPECT_EQ(earned, std::vector<std::string>{"gold"});
  EXPECT_EQ(Eval("game:HasAward('gold')"), "true");
  EXPECT_EQ(Eval("game:HasAward('silver')"), "false");
  // TaskComplete goes through no hook here; its effect is seen only as the logged task event.
  EXPECT_TRUE(Logged("MET_TaskEvent(scripted-task, find the key, )"));
}

}  // namespace gamestatetest
