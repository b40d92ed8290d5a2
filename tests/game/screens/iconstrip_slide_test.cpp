// Adding an item to a bag starts its slide in the strip that shows that bag, and only there.
#include "game/binding/binding.h"
#include "game/screens/iconstrip.h"
#include "game/scenes/imagecache.h"
#include "game/state/inventory.h"
#include "game/state/gamestate.h"
#include "script/lauxlib.h"
#include "tests/game/support/windowfixture.h"

#include <string>

namespace iconstripslidetest {

using gamewintest::GameWindowTest;

class AddItemSlideTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    tGamestate::Get().Reset();
    PublishImage("wand.png", 40, 40, 0xFFE0E020);
  }
  void TearDown() override {
    tGamestate::Get().Reset();
    ClearImageCache();
    GameWindowTest::TearDown();
  }
  // A strip on the page showing the bag, named after it with "_strip".
  static void BuildStrip(int bag) {
    const std::string name = tGamestate::Get().GetBag(bag).GetName().c_str();
    Build("tIconStrip{ name = '" + name + "_strip', h = 50, igap_x = 50, maxicons = 2, iconbase = '" + name +
          "_obj', bag = " + std::to_string(bag) + " }");
  }
  static tIconStrip* Strip(int bag) {
    return tIconStrip::Cast(
        Manager()->GetTopModal()->FindChildWindow(StripWindowName(tGamestate::Get().GetBag(bag).GetName()), -1));
  }
  // The script call, with the item table as its argument.
  static void AddInventory(int bag, const std::string& item) {
    lua_State* state = L();
    const int top = lua_gettop(state);
    const std::string code = "return " + item;
    ASSERT_EQ(luaL_loadbuffer(state, code.data(), code.size(), "=item"), 0);
    ASSERT_EQ(lua_pcall(state, 0, 1, 0), 0);
    tGamestate::Get().GetBag(bag).AddInventory(state);
    lua_settop(state, top);
  }
};

struct SlideCase {
  const char* what;
  int stripBag;  // the bag a strip on the page shows, or -1 for no strip
  int addBag;
  const char* item;
  bool slides;
};

TEST_F(AddItemSlideTest, TheAddedItemSlidesOnlyInItsOwnBagsStrip) {
  const SlideCase cases[] = {
      {"its bag's strip", 0, 0, "{key = 'wand', anim = 'wand.png'}", true},
      {"second bag", 1, 1, "{key = 'wand', anim = 'wand.png'}", true},
      {"strip of another bag", 1, 0, "{key = 'wand', anim = 'wand.png'}", false},
      {"no strip", -1, 0, "{key = 'wand', anim = 'wand.png'}", false},
      {"no key: nothing added", 0, 0, "{anim = 'wand.png'}", false},
  };
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.what);
    tGamestate::Get().Reset();
    Run([&] {
      RegisterGameTypes();
      PushPage(new TModalWindow);
      if (c.stripBag >= 0) BuildStrip(c.stripBag);
      AddInventory(c.addBag, c.item);
      tIconStrip* strip = c.stripBag >= 0 ? Strip(c.stripBag) : nullptr;
      if (c.stripBag >= 0) {
        ASSERT_NE(strip, nullptr);
      }
      if (c.slides) {
        EXPECT_EQ(strip->GetSlidePhase(), kSlideBlinkStart);
        EXPECT_STREQ(strip->GetSlidItem().c_str(), "wand");
      } else if (strip) {
        EXPECT_EQ(strip->GetSlidePhase(), kSlideIdle);
        EXPECT_TRUE(strip->GetSlidItem().empty());
      }
      // The item is in the bag whether or not a strip showed it.
      EXPECT_EQ(tGamestate::Get().GetBag(c.addBag).CheckInventory("wand"),
                std::string(c.item).find("key") != std::string::npos);
    });
  }
}

}  // namespace iconstripslidetest
