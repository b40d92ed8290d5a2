/*
 * Checks the quest set as scripts reach it through the quest object: adding, completing,
 * abandoning and checking quests, the argument checks and their log lines, the current-quest
 * cursor moved by MoveQuest and by abandoning, and reading quests by position. Each test runs its
 * steps in order on one set and reads it back through game.GetQuests.
 */
#include "tests/game/support/gamestatefixture.h"

#include <string>

namespace queststest {

using progresstest::ProgressFixture;

// Steps run in order on one set. Re-adding a completed q1 makes it active again, abandoning
// removes it so the check answers nil, a number key 7 is stored as the text "7", and an empty key,
// too few arguments or a table for the title add nothing.
TEST_F(ProgressFixture, QuestLifecycle) {
  LoadScene({{"Q1_T", "Find the key"}, {"Q1_B", "It is somewhere"}, {"Q1_T2", "Find the other key"}});
  struct Step {
    const char* code;
    const char* check;
    const char* expected;
  } steps[] = {
      {"quest:AddQuest('q1', 'Q1_T', 'Q1_B', 'key.png')", "quest:CheckQuest('q1')", "active"},
      {"quest:CompleteQuest('q1')", "quest:CheckQuest('q1')", "complete"},
      {"quest:AddQuest('q1', 'Q1_T2', 'Q1_B', 'key.png')", "quest:CheckQuest('q1')", "active"},
      {"quest:AbandonQuest('q1')", "quest:CheckQuest('q1')", "nil"},
      {"quest:CompleteQuest('q9')", "quest:CheckQuest('q9')", "nil"},
      {"quest:AddQuest(7, 'NO_TITLE', 'Q1_B', 'a')", "quest:CheckQuest('7')", "active"},
      {"quest:AddQuest('', 'Q1_T', 'Q1_B', 'a')", "quest:CheckQuest('')", "nil"},
      {"quest:AddQuest('q2', 'Q1_T')", "quest:CheckQuest('q2')", "nil"},
      // Three arguments: the object itself is taken as the key, which is no text.
      {"quest:AddQuest('q2', 'Q1_T', 'Q1_B')", "quest:CheckQuest('q2')", "nil"},
      {"quest:AddQuest('q3', {}, 'Q1_B', 'a')", "quest:CheckQuest('q3')", "nil"},
      {"", "quest:CheckQuest(5)", "nil"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(Run(s.code), "") << s.code;
    EXPECT_EQ(Eval(s.check), s.expected) << s.code;
  }
  // The title label had no text and is kept as the label; the body label was found in the scene
  // table.
  const tQuestEntry* seven = game.GetQuests().Find("7");
  ASSERT_NE(seven, nullptr);
  EXPECT_STREQ(seven->title.c_str(), "NO_TITLE");
  EXPECT_STREQ(seven->body.c_str(), "It is somewhere");
  for (const char* line : {"tQuestset::CompleteQuest(q9) failed", "ERROR: tQuestset::AddQuest without a key",
                           "Insufficient params for AddQuest()", "AddQuest params wrong (key, text, animfile)",
                           "::stackdump(AddQuest)", "CheckQuest params wrong (key)", "::stackdump(CheckQuest)"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  ClearLog();
  // r is set to 1 first, so reading nil afterwards shows the dotted call, which passes no object,
  // ran and gave back nil.
  ASSERT_EQ(Run("r = 1 r = quest.CheckQuest({})"), "");
  EXPECT_EQ(Eval("r"), "nil");
  EXPECT_TRUE(Logged("Called dispatch_method_LS without a 'this' object"));
}

// MoveQuest steps one entry whatever the amount's size, stays put on 0 and at either end.
// Abandoning the current quest moves the cursor to its predecessor, or forward when it was the
// first; abandoning the only quest left leaves the cursor on the removed key, and a move in the
// empty set gives "".
TEST_F(ProgressFixture, MoveQuestStepsOneEntryAndAbandonLandsOnANeighbour) {
  ASSERT_EQ(Run("for _, k in ipairs({'a', 'b', 'c', 'd'}) do quest:AddQuest(k, 'T', 'B', 'x') end"), "");
  tQuestset& quests = game.GetQuests();
  struct Step {
    const char* code;
    const char* current;
  } steps[] = {
      {"quest:MoveQuest(-1)", "c"},
      {"quest:MoveQuest(-5)", "b"},
      {"quest:MoveQuest(0)", "b"},
      {"quest:MoveQuest(1)", "c"},
      {"quest:MoveQuest(1)", "d"},
      {"quest:MoveQuest(1)", "d"},
      {"quest:AbandonQuest('b')", "d"},  // not current: unchanged
      {"quest:AbandonQuest('d')", "c"},  // has a predecessor
      {"quest:MoveQuest(-1) quest:MoveQuest(-1)", "a"},
      {"quest:AbandonQuest('a')", "c"},  // first: moves forward
      {"quest:AbandonQuest('c')", "c"},  // the last one: nowhere to move
      {"quest:MoveQuest(1)", ""},
  };
  // The cursor starts on d, the last quest added, so the first step -1 lands on c.
  for (const Step& s : steps) {
    ASSERT_EQ(Run(s.code), "") << s.code;
    EXPECT_STREQ(quests.GetCurrent().c_str(), s.current) << s.code;
  }
}

// Positions follow key order, not adding order: a is at 0 though added second, and index 2 of two
// quests is null.
TEST_F(ProgressFixture, QuestPositionsForTheDiaryWindow) {
  ASSERT_EQ(Run("quest:AddQuest('b', 'T', 'B', 'x') quest:AddQuest('a', 'T', 'B', 'x')"), "");
  tQuestset& quests = game.GetQuests();
  EXPECT_EQ(quests.GetCount(), 2u);
  EXPECT_STREQ(quests.GetAt(0)->key.c_str(), "a");
  EXPECT_EQ(quests.GetAt(2), nullptr);
  // After adding a, the cursor is on it, the first by key, so it has no predecessor until
  // MoveQuest(1) steps to b.
  EXPECT_FALSE(quests.HasPredecessor());  // current "a" is first
  ASSERT_EQ(Run("quest:MoveQuest(1)"), "");
  EXPECT_TRUE(quests.HasPredecessor());
}

}  // namespace queststest
