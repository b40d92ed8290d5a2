/*
 * Tests the process-wide cursor table through a load hook that records each image name and hands
 * back numbered fake textures. SetUp installs the hook and registers two cursors. Each test
 * activates names, then compares the load list, the cursor records the platform received per slot,
 * and the cursor the platform host keeps. The fake textures are pointers into an int array and are
 * never drawn.
 */
#include "game/screens/cursortable.h"

#include "game/app/gamehooks.h"
#include "tests/support/corefolders.h"
#include "tests/support/scopedplatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cursortabletest {

using testsupport::ScopedPlatform;

// Names passed to FakeLoad, in order; its size picks the next fake image.
std::vector<std::string> g_loads;
int g_images[8];

// Stand-ins that are never drawn: distinct handles the test can tell apart.
std::shared_ptr<TTexture> FakeLoad(const str& name) {
  g_loads.push_back(name.c_str());
  auto owner = std::make_shared<int>(0);
  // An aliasing shared_ptr: the dummy int owns the memory, while the pointer lands in g_images, so
  // no TTexture is ever built or deleted. The n-th load gets index n % 8, so the first load reads
  // as image 1.
  return std::shared_ptr<TTexture>(owner, reinterpret_cast<TTexture*>(&g_images[g_loads.size() % 8]));
}

int ImageNumber(const TTexture* texture) {
  // The pointer distance from g_images gives back the index; null reads -1.
  return texture ? int(reinterpret_cast<const int*>(texture) - g_images) : -1;
}

// The images the platform handed to the display, as "slot:image@hot spot".
std::vector<std::string> Shown() {
  std::vector<std::string> shown;
  for (const ScopedPlatform::Cursor& c : ScopedPlatform::Cursors())
    shown.push_back(std::to_string(c.slot) + ":" + std::to_string(ImageNumber(c.image)) + "@" + std::to_string(c.hotX) +
                    "," + std::to_string(c.hotY));
  return shown;
}

// The cursor the platform's host keeps, as "image@hot spot".
std::string HostCursor(TPlatformHost& host) {
  int x = 0, y = 0;
  host.GetCursorHotSpot(x, y);
  return std::to_string(ImageNumber(host.GetCursorImage().get())) + "@" + std::to_string(x) + "," + std::to_string(y);
}

class CursorTableTest : public ::testing::Test {
 protected:
  // The table is a singleton, so it is cleared before the two cursors are added. It is cleared
  // again in TearDown, where the default hooks come back.
  void SetUp() override {
    g_loads.clear();
    tGameHooks hooks;
    hooks.LoadCachedImage = FakeLoad;
    SetGameHooks(hooks);
    table.Clear();
    table.AddCursor("cursor", "img/arrow", "img/arrow_s", 3, 4);
    table.AddCursor("rope", "img/rope", "img/rope_s", 10, 12);
  }
  void TearDown() override {
    table.Clear();
    SetGameHooks(tGameHooks());
  }
  ScopedPlatform platform;
  testsupport::ScratchUserFolder folder;
  tCursorTable& table = tCursorTable::Get();
};

TEST_F(CursorTableTest, ActivatingLoadsOnceAndSetsSimpleThenFullImage) {
  table.ActivateCursor("rope");
  table.ActivateCursor("rope");
  // A second activation of the current name loads nothing. The full image loads first (image 1),
  // then the small one with "?simple" (image 2). Slot 0 gets the simple image and slot 1 the full
  // one.
  EXPECT_EQ(g_loads, (std::vector<std::string>{"img/rope", "img/rope_s?simple"}));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0:2@10,12", "1:1@10,12"}));
  // The platform keeps the full image, the last one it was handed, for the portal to put back.
  EXPECT_EQ(HostCursor(platform.Host()), "1@10,12");
  // Back and forth: no new loads, a platform pair each time.
  table.ActivateCursor("cursor");
  EXPECT_EQ(HostCursor(platform.Host()), "3@3,4");
  table.ActivateCursor("rope");
  // The arrow images took loads 3 and 4. Going back to "rope" reuses images 1 and 2, so there are
  // two more platform records but no new load.
  EXPECT_EQ(g_loads.size(), 4u);
  ASSERT_EQ(Shown().size(), 6u);
  EXPECT_EQ(Shown()[4], "0:2@10,12");
  EXPECT_EQ(HostCursor(platform.Host()), "1@10,12");
  EXPECT_STREQ(table.GetCurrentCursor().c_str(), "rope");
}

TEST_F(CursorTableTest, UnknownNamesLogOnceAndTheNextKnownOneShows) {
  table.ActivateCursor("ghost");
  table.ActivateCursor("ghost");
  EXPECT_TRUE(Shown().empty());
  std::string log = folder.Log();
  size_t first = log.find("Failed to ActivateCursor(ghost)");
  ASSERT_NE(first, std::string::npos);
  // The second search starts one character past the first hit, so a repeated line would be found.
  EXPECT_EQ(log.find("Failed to ActivateCursor(ghost)", first + 1), std::string::npos);
  table.ActivateCursor("cursor");
  // The arrow loads are the first two here, so they read as images 1 and 2.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0:2@3,4", "1:1@3,4"}));
}

TEST_F(CursorTableTest, ReAddingANameDropsItsImages) {
  table.ActivateCursor("rope");
  // Re-adding "rope" drops its loaded images, so the next activation loads rope2 as image 5 and
  // its simple image as 6. Names match case-sensitively.
  table.AddCursor("rope", "img/rope2", "img/rope2_s", 1, 1);
  EXPECT_TRUE(table.HasCursor("rope"));
  EXPECT_FALSE(table.HasCursor("Rope"));
  table.ActivateCursor("cursor");
  table.ActivateCursor("rope");
  EXPECT_EQ(g_loads.back(), "img/rope2_s?simple");
  EXPECT_EQ(Shown().back(), "1:" + std::to_string(5 % 8) + "@1,1");
}

}  // namespace cursortabletest
