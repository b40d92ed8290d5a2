// Numbers read from a saved game or an item's script table are brought into their ranges where they are
// read: a diary entry's unfolded count into its pieces, an item's cursor hot spot onto the cursor.
#include "core/prefs.h"
#include "game/screens/cursortable.h"
#include "game/state/diary.h"
#include "tests/game/support/gamestatefixture.h"

#include <climits>
#include <string>

namespace savednumberstest {

using progresstest::ProgressFixture;

TEST_F(ProgressFixture, ASavedBodycountIsReadInsideThePiecesAnEntryCanHold) {
  const struct {
    int saved;
    int read;
  } cases[] = {
      {0, 0},
      {-1, 0},
      {INT_MIN, 0},
      {kMaxDiaryPieces, kMaxDiaryPieces},
      {kMaxDiaryPieces + 1, kMaxDiaryPieces},
      {INT_MAX, kMaxDiaryPieces},
  };
  for (const auto& c : cases) {
    TPrefs prefs(false);
    game.Reset();
    game.SetScene("yard", false);
    ASSERT_EQ(Run("BOOK_PRI:AddDiaryTableEntry({'k', 'T', 'p0', 'p1'})"), "");
    ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
    prefs.SetInt("D:S0:I0:B[BOOK_PRI]bodycount", c.saved, 0, false);
    ASSERT_TRUE(game.LoadGame(prefs, 0, 0));
    ASSERT_EQ(game.GetBook(BOOK_PRI).GetEntries().size(), 1u);
    EXPECT_EQ(game.GetBook(BOOK_PRI).GetEntries()[0].bodycount, c.read) << c.saved;
  }
}

TEST_F(ProgressFixture, AnItemsHotSpotIsReadOntoTheCursor) {
  const struct {
    const char* script;  // the item table's hot spot
    int saved;           // or the saved game's, when script is null
    float read;
  } cases[] = {
      {"{x = 12.75, y = 12.75}", 0, 12.75f},
      {"{x = 1023, y = 1023}", 0, 1023.0f},
      {"{x = 1024, y = 1024}", 0, 1023.0f},
      {"{x = 1e12, y = 1e12}", 0, 1023.0f},
      {"{x = -1, y = -1}", 0, 0.0f},
      {"{x = -1e12, y = -1e12}", 0, 0.0f},
      {nullptr, 1023, 1023.0f},
      {nullptr, 1024, 1023.0f},
      {nullptr, INT_MAX, 1023.0f},
      {nullptr, -1, 0.0f},
      {nullptr, INT_MIN, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script ? c.script : std::to_string(c.saved));
    game.Reset();
    tCursorTable::Get().Clear();
    const std::string hot = c.script ? c.script : "{x = 0, y = 0}";
    ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'key', anim = 'k', cursor = 'k.hw', cursor_hot = " + hot + "})"), "");
    if (!c.script) {
      TPrefs prefs(false);
      game.SetScene("yard", false);
      ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
      prefs.SetInt("I:S0:I0:B[BAG_INV]cursor_x", c.saved, 0, false);
      prefs.SetInt("I:S0:I0:B[BAG_INV]cursor_y", c.saved, 0, false);
      ASSERT_TRUE(game.LoadGame(prefs, 0, 0));
    }
    const tInvItem* item = game.GetBag(BAG_INV).FindItem("key");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->cursor_x, c.read);
    EXPECT_EQ(item->cursor_y, c.read);
    // Taken into the hand, the item's cursor is made under its key.
    game.UseInventory(BAG_INV, 0);
    EXPECT_TRUE(tCursorTable::Get().HasCursor("key"));
  }
}

}  // namespace savednumberstest
