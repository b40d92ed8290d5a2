// A new game (or a saved one loaded) starts each bag's strip at its first item: nothing of the
// previous game's scrolling survives the game state's reset.
#include "tests/game/support/gamestatefixture.h"

#include <string>

namespace gamestateresettest {

using progresstest::ProgressFixture;

constexpr uint32_t kSlots = 3;
constexpr int kItems = 10;

TEST_F(ProgressFixture, ResetScrollsEveryBagBackToItsFirstItem) {
  struct Case {
    const char* label;
    int bag;
    // Run after the bag is filled (adding already scrolls each new item into view).
    const char* scroll;
  } cases[] = {
      {"scrolled by adding", BAG_INV, ""},
      {"scrolled by adding, the magic bag", BAG_MAGIC, ""},
      {"moved back a little", BAG_INV, "%s:MoveInventory(-2)"},
      {"brought into view and jumped there", BAG_INV,
       "%s:PositionInventoryForVisibility('item01') %s:PositionInventoryForVisibility('item08')"
       " %s:JumpInventoryToTarget()"},
      {"jumped there, the magic bag", BAG_MAGIC, "%s:JumpInventoryToTarget()"},
  };
  for (const Case& c : cases) {
    game.Reset();
    tInventory& bag = game.GetBag(c.bag);
    const std::string name = bag.GetName().c_str();
    bag.SetVisibleSlots(kSlots);
    std::string fill;
    for (int i = 0; i < kItems; ++i)
      fill += name + ":AddInventory({key = string.format('item%02d', " + std::to_string(i) + ")})\n";
    ASSERT_EQ(Run(fill), "") << c.label;
    std::string scroll = c.scroll;
    for (size_t at = scroll.find("%s"); at != std::string::npos; at = scroll.find("%s")) scroll.replace(at, 2, name);
    ASSERT_EQ(Run(scroll), "") << c.label;
    // The fixture must have left the bag scrolled, or the reset shows nothing.
    ASSERT_GT(bag.GetFirstVisible(), 0u) << c.label;
    ASSERT_GT(bag.WantedScroll().x, 0.0f) << c.label;

    game.Reset();
    EXPECT_EQ(bag.GetFirstVisible(), 0u) << c.label;
    EXPECT_FALSE(bag.MoreToLeft()) << c.label;
    EXPECT_EQ(bag.WantedScroll().x, 0.0f) << c.label;
    EXPECT_EQ(bag.WantedScroll().y, 0.0f) << c.label;
    EXPECT_EQ(bag.ShownScroll().x, 0.0f) << c.label;
    EXPECT_EQ(bag.ShownScroll().y, 0.0f) << c.label;

    // The new game's first items land in the first slots: neither the strip nor the next item
    // brought into view starts from the old game's place.
    ASSERT_EQ(Run(name + ":AddInventory({key = 'b'}) " + name + ":AddInventory({key = 'a'})"), "") << c.label;
    EXPECT_EQ(bag.GetFirstVisible(), 0u) << c.label;
    EXPECT_EQ(bag.WantedScroll().x, 0.0f) << c.label;
    EXPECT_EQ(bag.PositionOf("a"), 0) << c.label;
  }
}

}  // namespace gamestateresettest
