/*
 * Checks how a diary book builds, replaces, removes and refuses entries when Lua calls reach it
 * through the BOOK_* objects. Each test runs script text with the fixture's Run, then reads the
 * book back through game.GetBook and the log through Logged. The Body helper turns the stored str
 * pieces into std::string so a whole body compares in one assertion and prints on failure.
 */
#include "tests/game/support/gamestatefixture.h"

#include <string>
#include <vector>

namespace diarytest {

using progresstest::ProgressFixture;

std::vector<std::string> Body(const tDiaryEntry& entry) {
  std::vector<std::string> out;
  for (const str& piece : entry.body) out.push_back(piece.c_str());
  return out;
}

// AddDiaryEntry looks up a base label and its numbered forms in the global text table; the
// expected bodies hold the labels, not their texts. The traces give the rule: a missing _0 does
// not stop the scan (B still gets B_1 and B_2), but from _1 on the first missing number ends it (D
// stops before D_2). A base with nothing found leaves the body empty (Z).
TEST_F(ProgressFixture, DiaryBodiesFromNumberedLabels) {
  LoadGlobal({{"A", "a"},
              {"B_1", "b1"},
              {"B_2", "b2"},
              {"C", "c"},
              {"D_0", "d0"},
              {"D_2", "d2"},
              {"E", "#####"},
              {"E_1", "e1"},
              {"F", "f"},
              {"F_0", "f0"},
              {"F_1", "f1"}});
  struct Case {
    const char* base;
    std::vector<std::string> body;
  } cases[] = {
      {"B", {"B_1", "B_2"}},  // base and _0 missing
      {"C", {"C"}},
      {"D", {"D_0"}},  // D_1 missing: D_2 never looked at
      {"E", {"E_1"}},  // "#####" counts as missing
      {"F", {"F", "F_0", "F_1"}},
      {"Z", {}},
  };
  // Every case uses key 'k', so each add replaces the previous case's entry and index 0 is always
  // the one just made.
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("BOOK_PRI:AddDiaryEntry('k', 'T', '") + c.base + "')"), "");
    const tDiaryEntry& entry = game.GetBook(BOOK_PRI).GetEntries().at(0);
    EXPECT_EQ(Body(entry), c.body) << c.base;
  }
  // The base label found on its own is logged as the base body, and each numbered label added is
  // logged by name.
  EXPECT_TRUE(Logged("BASE BODY [C]"));
  EXPECT_TRUE(Logged("AUTOADDING [B_1] as diary entry"));
}

// An add under a key already in the book overwrites that entry where it stands: new title, new
// body, same index.
TEST_F(ProgressFixture, DiaryEntriesReplaceInPlaceAndRemoveByTitle) {
  tDiary& book = game.GetBook(BOOK_SEC);
  // The table form is {key, title, pieces...}; the second call gives no pieces, so its body is
  // empty.
  ASSERT_EQ(Run("BOOK_SEC:AddDiaryTableEntry({'k1', 'T1', 'p1'}) BOOK_SEC:AddDiaryTableEntry({'k2', 'T2'})"), "");
  EXPECT_TRUE(book.GetEntries()[1].body.empty());
  EXPECT_TRUE(book.HasNewEntry());
  // Entries read from a save do not mark the book; replacing one does not either.
  book.Clear();
  book.GetEntries().push_back(tDiaryEntry{"k1", "T1", {}, 0});
  book.GetEntries().push_back(tDiaryEntry{"k2", "T2", {}, 0});
  ASSERT_EQ(Run("BOOK_SEC:AddDiaryTableEntry({'k1', 'T9', 'q1', 'q2'})"), "");
  EXPECT_FALSE(book.HasNewEntry());
  // Index 0 shows the replacement kept k1's place rather than appending a new entry.
  EXPECT_EQ(book.FindEntry("k1"), 0);
  EXPECT_STREQ(book.GetEntries()[0].title.c_str(), "T9");
  EXPECT_EQ(Body(book.GetEntries()[0]), (std::vector<std::string>{"q1", "q2"}));
  // k3 also gets title T9, so removing by title T9 takes out both k1 and k3 and leaves only k2:
  // every entry with that title goes.
  ASSERT_EQ(Run("BOOK_SEC:AddDiaryTableEntry({'k3', 'T9'}) BOOK_SEC:RemoveDiaryEntry('T9')"), "");
  ASSERT_EQ(book.GetEntries().size(), 1u);
  EXPECT_STREQ(book.GetEntries()[0].key.c_str(), "k2");
  ASSERT_EQ(Run("BOOK_SEC:RemoveDiaryEntry('nothing') BOOK_SEC:RemoveDiaryEntry('k2')"), "");
  EXPECT_EQ(book.GetEntries().size(), 1u);  // titles only, never keys
}

// Calls whose entry a save could not store are refused and logged; only a well-formed call adds,
// and an empty piece is dropped from the body.
TEST_F(ProgressFixture, DiaryRefusesWhatASaveCouldNotKeep) {
  tDiary& book = game.GetBook(BOOK_EDU);
  ASSERT_EQ(Run("BOOK_EDU:AddDiaryTableEntry('x') BOOK_EDU:AddDiaryTableEntry({'', 'T'})"
                "BOOK_EDU:AddDiaryEntry('', 'T', 'B') BOOK_EDU:AddDiaryTableEntry({'k', 'T', 'a', '', 'b'})"),
            "");
  // Of the four calls only the last one, with key 'k', adds an entry.
  ASSERT_EQ(book.GetEntries().size(), 1u);
  EXPECT_EQ(Body(book.GetEntries()[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Logged("Need a table"));
  EXPECT_TRUE(Logged("ERROR: tDiary[BOOK_EDU]::AddDiaryTableEntry without a key"));
  EXPECT_TRUE(Logged("ERROR: tDiary[BOOK_EDU]::AddDiaryEntry without a key"));
  // 208 pieces fit the saved field names; the 209th is dropped.
  for (int count : {207, 208, 209}) {
    // Cleared so index 0 is the entry this pass adds.
    book.Clear();
    // The Lua table puts key and title at 1 and 2 and the pieces p1 to pcount from index 3 on.
    ASSERT_EQ(Run("local t = {'k', 'T'} for i = 1, " + std::to_string(count) +
                  " do t[i + 2] = 'p' .. i end BOOK_EDU:AddDiaryTableEntry(t)"),
              "");
    // The counts sit just under, at and just past kMaxDiaryPieces, so only the last one is cut
    // back to the cap.
    EXPECT_EQ(book.GetEntries()[0].body.size(), size_t(count > kMaxDiaryPieces ? kMaxDiaryPieces : count)) << count;
  }
  // The log names the first piece that was dropped.
  EXPECT_TRUE(Logged("keeps at most 208 pieces; [p209] dropped"));
}

}  // namespace diarytest
