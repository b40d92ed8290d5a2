#include "game/screens/cursortable.h"

#include "game/app/gamehooks.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_loads;
std::vector<std::string> g_shown;
int g_images[8];

// Stand-ins that are never drawn: distinct handles the test can tell apart.
std::shared_ptr<TTexture> FakeLoad(const str& name) {
  g_loads.push_back(name.c_str());
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<TTexture>(owner, reinterpret_cast<TTexture*>(&g_images[g_loads.size() % 8]));
}

void FakeSetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) {
  int image = texture ? int(reinterpret_cast<int*>(texture.get()) - g_images) : -1;
  g_shown.push_back(std::to_string(slot) + ":" + std::to_string(image) + "@" + std::to_string(hotX) + "," +
                    std::to_string(hotY));
}

class CursorTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_loads.clear();
    g_shown.clear();
    tGameHooks hooks;
    hooks.LoadCachedImage = FakeLoad;
    hooks.SetCursor = FakeSetCursor;
    SetGameHooks(hooks);
    table.Clear();
    table.AddCursor("cursor", "img/arrow", "img/arrow_s", 3, 4);
    table.AddCursor("rope", "img/rope", "img/rope_s", 10, 12);
  }
  void TearDown() override {
    table.Clear();
    SetGameHooks(tGameHooks());
  }
  testsupport::ScratchUserFolder folder;
  tCursorTable& table = tCursorTable::Get();
};

TEST_F(CursorTableTest, ActivatingLoadsOnceAndSetsSimpleThenFullImage) {
  table.ActivateCursor("rope");
  table.ActivateCursor("rope");
  EXPECT_EQ(g_loads, (std::vector<std::string>{"img/rope", "img/rope_s?simple"}));
  EXPECT_EQ(g_shown, (std::vector<std::string>{"0:2@10,12", "1:1@10,12"}));
  // Back and forth: no new loads, a platform pair each time.
  table.ActivateCursor("cursor");
  table.ActivateCursor("rope");
  EXPECT_EQ(g_loads.size(), 4u);
  EXPECT_EQ(g_shown.size(), 6u);
  EXPECT_EQ(g_shown[4], "0:2@10,12");
  EXPECT_STREQ(table.GetCurrentCursor().c_str(), "rope");
}

TEST_F(CursorTableTest, UnknownNamesLogOnceAndTheNextKnownOneShows) {
  table.ActivateCursor("ghost");
  table.ActivateCursor("ghost");
  EXPECT_TRUE(g_shown.empty());
  std::string log = folder.Log();
  size_t first = log.find("Failed to ActivateCursor(ghost)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Failed to ActivateCursor(ghost)", first + 1), std::string::npos);
  table.ActivateCursor("cursor");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"0:2@3,4", "1:1@3,4"}));
}

TEST_F(CursorTableTest, ReAddingANameDropsItsImages) {
  table.ActivateCursor("rope");
  table.AddCursor("rope", "img/rope2", "img/rope2_s", 1, 1);
  EXPECT_TRUE(table.HasCursor("rope"));
  EXPECT_FALSE(table.HasCursor("Rope"));
  table.ActivateCursor("cursor");
  table.ActivateCursor("rope");
  EXPECT_EQ(g_loads.back(), "img/rope2_s?simple");
  EXPECT_EQ(g_shown.back(), "1:" + std::to_string(5 % 8) + "@1,1");
}

}  // namespace
