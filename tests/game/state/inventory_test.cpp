/*
 * Checks one bag's item list and its strip of visible slots: items are kept in key order,
 * MoveInventory and PositionInventoryForVisibility move the first visible slot within the filled
 * range, JumpInventoryToTarget copies the scroll target into the shown scroll. It also covers
 * re-adding an item, removing the item in hand and asking the location hook. Scripts drive the bag
 * through BAG_INV; InventoryTest adds a Fill helper for numbered items.
 */
#include "tests/game/support/gamestatefixture.h"

#include <string>

namespace inventorytest {

using progresstest::ProgressFixture;

// Adds Fill so scrolling tests can put a known number of items in the bag.
class InventoryTest : public ProgressFixture {
 protected:
  // n items keyed item00, item01, ... so key order is numeric order.
  void Fill(int n) {
    std::string code;
    for (int i = 0; i < n; ++i)
      code += "BAG_INV:AddInventory({key = string.format('item%02d', " + std::to_string(i) + ")})\n";
    // All adds run as one script; a fatal assertion inside this void helper returns only from
    // Fill, not from the test.
    ASSERT_EQ(Run(code), "");
  }
};

// Apple comes first though added second, because items are kept in key order. KeyAt clamps a
// negative index to 0 and answers "" past the end; PositionOf answers -1 for a key the bag does
// not hold.
TEST_F(InventoryTest, ItemsAreInKeyOrder) {
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope'}) BAG_INV:AddInventory({key = 'apple'})"), "");
  tInventory& bag = game.GetBag(BAG_INV);
  EXPECT_STREQ(bag.KeyAt(0).c_str(), "apple");
  EXPECT_STREQ(bag.KeyAt(-4).c_str(), "apple");
  EXPECT_STREQ(bag.KeyAt(1).c_str(), "rope");
  EXPECT_STREQ(bag.KeyAt(2).c_str(), "");
  EXPECT_EQ(bag.PositionOf("rope"), 1);
  EXPECT_EQ(bag.PositionOf("pear"), -1);
}

// The first visible slot moves by the given amount and is clamped to 0 through items minus slots,
// or 0 through items when there are no slots. Traces: 10 items and 4 slots cap it at 6, so 5+3
// gives 6 and 5-20 gives 0; with 3 items and 4 slots the cap is below 0, so it stays 0; with 0
// slots and 2 items, +9 stops at 2.
TEST_F(InventoryTest, MoveInventoryClampsToTheFilledRange) {
  struct Case {
    int items, slots, first, move, expected;
  } cases[] = {
      {10, 4, 5, 3, 6}, {10, 4, 5, -20, 0}, {10, 4, 0, 6, 6}, {10, 4, 0, 7, 6},
      {4, 4, 2, 1, 0},  {3, 4, 0, 5, 0},    {2, 0, 0, 1, 1},  {2, 0, 0, 9, 2},
  };
  for (const Case& c : cases) {
    // Emptied first so each case starts with exactly c.items items.
    game.GetBag(BAG_INV).Clear();
    Fill(c.items);
    tInventory& bag = game.GetBag(BAG_INV);
    bag.SetVisibleSlots(c.slots);
    bag.SetFirstVisible(c.first);
    ASSERT_EQ(Run("BAG_INV:MoveInventory(" + std::to_string(c.move) + ")"), "");
    EXPECT_EQ(bag.GetFirstVisible(), uint32_t(c.expected)) << c.items << " " << c.slots << " " << c.move;
  }
}

// The view is judged from the wanted scroll, not from the first visible slot. An item past the
// right edge puts it in the last slot: item09 with 4 slots gives 9-4+1 = 6. An item left of the
// view becomes the first slot. A visible item changes nothing, so first stays 0 while wanted stays
// 2.
TEST_F(InventoryTest, PositionForVisibilityScrollsTheLeastDistance) {
  struct Case {
    int slots;
    float wanted;
    const char* key;
    float expectedWanted;
    uint32_t expectedFirst;
  } cases[] = {
      {4, 2, "item09", 6, 6},  // past the right edge
      {4, 2, "item05", 2, 0},  // already visible: nothing moves
      {4, 6, "item01", 1, 1},  // left of the view
      {0, 0, "item09", 0, 0},  // no slots: never forward
      {4, 2, "nothing", 2, 0},
  };
  Fill(10);
  for (const Case& c : cases) {
    tInventory& bag = game.GetBag(BAG_INV);
    bag.SetVisibleSlots(c.slots);
    // Reset each case so a change to the first visible slot shows.
    bag.SetFirstVisible(0);
    bag.WantedScroll().x = c.wanted;
    ASSERT_EQ(Run(std::string("BAG_INV:PositionInventoryForVisibility('") + c.key + "')"), "");
    EXPECT_EQ(bag.WantedScroll().x, c.expectedWanted) << c.key;
    EXPECT_EQ(bag.GetFirstVisible(), c.expectedFirst) << c.key;
  }
  EXPECT_TRUE(Logged("Can't make non-owned item nothing visible"));
  tInventory& bag = game.GetBag(BAG_INV);
  // JumpInventoryToTarget sets the wanted x to the first visible slot (3) and copies the whole
  // wanted scroll into the shown one, y included.
  bag.SetFirstVisible(3);
  bag.WantedScroll().y = 5;
  ASSERT_EQ(Run("BAG_INV:JumpInventoryToTarget()"), "");
  EXPECT_EQ(bag.WantedScroll().x, 3.0f);
  EXPECT_EQ(bag.ShownScroll().x, 3.0f);
  EXPECT_EQ(bag.ShownScroll().y, 5.0f);
}

// Adding a key the bag already holds replaces every field of the item: fields left out go back to
// their defaults (anim empty, parameter kDefaultItemParameter, shown 1), and the text is looked up
// again.
TEST_F(InventoryTest, AddingAgainReplacesEveryField) {
  LoadScene({{"ROPE_TEXT", "A long rope"}});
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope', text = 'ROPE_TEXT', anim = 'r.png'}, true)"
                "BAG_INV:SetItemParameter('rope', 5) BAG_INV:ShowInventory('rope', false)"),
            "");
  const tInvItem* item = game.GetBag(BAG_INV).FindItem("rope");
  ASSERT_NE(item, nullptr);
  // The text label was found in the scene table loaded above, so the item holds the text rather
  // than the label.
  EXPECT_STREQ(item->text.c_str(), "A long rope");
  EXPECT_EQ(item->parameter, 5);
  EXPECT_EQ(item->shown, 0);
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope', text = 'NO_SUCH_TEXT'})"), "");
  item = game.GetBag(BAG_INV).FindItem("rope");
  // A label with no text is kept as the label itself, and the failed lookup is logged.
  EXPECT_STREQ(item->text.c_str(), "NO_SUCH_TEXT");
  EXPECT_STREQ(item->anim.c_str(), "");
  EXPECT_EQ(item->parameter, kDefaultItemParameter);
  EXPECT_EQ(item->shown, 1);
  EXPECT_TRUE(Logged("Failed to find localized text for [NO_SUCH_TEXT]"));

  // A table without a key, an empty key, a number and no argument at all are each refused, so the
  // rope stays the only item.
  ASSERT_EQ(Run("BAG_INV:AddInventory({text = 'x'}) BAG_INV:AddInventory({key = ''}) BAG_INV:AddInventory(5)"
                "BAG_INV:AddInventory()"),
            "");
  EXPECT_EQ(game.GetBag(BAG_INV).GetItems().size(), 1u);
  EXPECT_TRUE(Logged("ERROR: tInventory[BAG_INV]::AddInventory without a key"));
  // CheckInventory answers for its own bag only.
  EXPECT_EQ(Eval("BAG_INV:CheckInventory('rope')"), "true");
  EXPECT_EQ(Eval("BAG_MAGIC:CheckInventory('rope')"), "false");
}

TEST_F(InventoryTest, RemovingTheItemInUseDropsItFromUse) {
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope'}) BAG_INV:AddInventory({key = 'apple'})"
                "game:UseInventory(BAG.BAG_INV, 1)"),
            "");
  // Captured too, so the check below shows removal clears the captured copy as well as the live
  // hand.
  game.CaptureCurrentInvState();
  ASSERT_EQ(Run("BAG_INV:RemoveInventory('rope')"), "");
  EXPECT_STREQ(game.GetItemInUse().c_str(), "");
  EXPECT_STREQ(game.GetCapturedItemRaw().c_str(), "");
  EXPECT_EQ(game.GetBagInUse(), -1);
  EXPECT_EQ(Eval("BAG_INV:CheckInventory('rope')"), "false");
}

// An unknown item, and a known one while no hook answers, both get the point 400,600. With the
// hook installed the bag's name and the item's position in key order are passed to it; rope is
// position 1 after apple, so the hook's 100 + position gives 101.
TEST_F(InventoryTest, LocationOfAnItemAsksTheStrip) {
  // Statics, because the capture-free lambda below can reach them only that way.
  static str askedBag;
  static int askedPosition = -1;
  ASSERT_EQ(Run("BAG_INV:AddInventory({key = 'rope'}) BAG_INV:AddInventory({key = 'apple'})"), "");
  EXPECT_EQ(Eval("BAG_INV:GetInventoryLocation('pear').x .. ',' .. BAG_INV:GetInventoryLocation('pear').y"), "400,600");
  EXPECT_TRUE(Logged("Asked for an unknown inv item pear"));
  // Without a strip on screen: the same safe point.
  EXPECT_EQ(Eval("BAG_INV:GetInventoryLocation('rope').x"), "400");
  tGameHooks hooks = GameHooks();
  hooks.GetInventoryLocation = [](const str& bag, int position, float, int& x, int& y) {
    askedBag = bag;
    askedPosition = position;
    x = 100 + position;
    y = 550;
    return true;
  };
  SetGameHooks(hooks);
  EXPECT_EQ(Eval("BAG_INV:GetInventoryLocation('rope').x .. ',' .. BAG_INV:GetInventoryLocation('rope').y"), "101,550");
  EXPECT_STREQ(askedBag.c_str(), "BAG_INV");
  EXPECT_EQ(askedPosition, 1);
}

}  // namespace inventorytest
