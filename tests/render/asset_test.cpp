/*
 * Tests TAssetManager, which hands out assets registered under case-sensitive string keys for as
 * long as some outside holder keeps them. Once the last holder is gone, Find returns null and the
 * next caller creates and registers a fresh asset. ReleaseAll and RestoreAll call each live
 * asset's device hooks in key order, skipping dead and empty entries. Only ReleaseAll purges those
 * entries. Calls() is a log shared by every test asset and cleared in SetUp.
 */
#include "render/asset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace assettest {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// An asset that writes its device calls down under its own name.
class TNoteAsset : public TAsset {
 public:
  explicit TNoteAsset(std::string name) : m_name(std::move(name)) {}
  // The address of a function-local static is unique to this class, so it serves as the token, and
  // IsKindOf falls back to the base class chain.
  static TClassToken ClassId() {
    static const char token = 0;
    return &token;
  }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TAsset::IsKindOf(token); }
  void ReleaseDeviceResources() override { Calls().push_back("release " + m_name); }
  void RestoreDeviceResources() override { Calls().push_back("restore " + m_name); }

 private:
  std::string m_name;
};

// The find-then-create-then-register pattern every asset class follows.
TAssetPtr FindOrCreate(TAssetManager& manager, const char* key, int* loads) {
  if (TAssetPtr live = manager.Find(key)) return live;
  auto asset = std::make_shared<TNoteAsset>(key);
  manager.Register(key, asset);
  ++*loads;
  return asset;
}

class AssetManager : public testing::Test {
 protected:
  void SetUp() override { Calls().clear(); }
  TAssetManager m_manager;
};

TEST_F(AssetManager, SameKeySharesWhileHeldAndReloadsAfterTheLastHolderGoes) {
  int loads = 0;
  TAssetPtr first = FindOrCreate(m_manager, "bg:tex", &loads);
  TAssetPtr second = FindOrCreate(m_manager, "bg:tex", &loads);
  EXPECT_EQ(first, second);
  EXPECT_EQ(loads, 1);
  // A weak_ptr observes without holding, so expiry proves the manager keeps no strong reference.
  std::weak_ptr<TAsset> old = first;
  first.reset();
  second.reset();
  EXPECT_TRUE(old.expired());
  TAssetPtr third = FindOrCreate(m_manager, "bg:tex", &loads);
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(m_manager.Find("bg:tex"), third);
  // The recreated asset reuses the key's single entry.
  EXPECT_EQ(m_manager.GetEntryCount(), 1u);
}

TEST_F(AssetManager, KeysAreCaseSensitive) {
  int loads = 0;
  TAssetPtr lower = FindOrCreate(m_manager, "a:tex", &loads);
  TAssetPtr upper = FindOrCreate(m_manager, "A:tex", &loads);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(loads, 2);
}

TEST_F(AssetManager, FindOfAnUnknownKeyLeavesAnEmptyEntryThatReleaseAllPurges) {
  // The lookup alone adds an empty entry, bringing the count to 1.
  EXPECT_EQ(m_manager.Find("nothing"), nullptr);
  EXPECT_EQ(m_manager.GetEntryCount(), 1u);
  m_manager.ReleaseAll();
  EXPECT_EQ(m_manager.GetEntryCount(), 0u);
}

// Assets are registered as b, c and a; c dies, and Find adds an empty d, giving four entries. Both
// passes visit a before b, skipping c and d, and only the release pass drops c and d.
TEST_F(AssetManager, ReleasePurgesTheDeadAndTouchesEachLiveAssetOnceRestoreErasesNothing) {
  int loads = 0;
  TAssetPtr b = FindOrCreate(m_manager, "b", &loads);
  TAssetPtr dead = FindOrCreate(m_manager, "c", &loads);
  TAssetPtr a = FindOrCreate(m_manager, "a", &loads);
  dead.reset();
  m_manager.Find("d");
  EXPECT_EQ(m_manager.GetEntryCount(), 4u);

  m_manager.RestoreAll();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"restore a", "restore b"}));
  EXPECT_EQ(m_manager.GetEntryCount(), 4u);

  Calls().clear();
  m_manager.ReleaseAll();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"release a", "release b"}));
  EXPECT_EQ(m_manager.GetEntryCount(), 2u);
  // Only the test's own variable still holds a.
  EXPECT_EQ(a.use_count(), 1);  // the pass's temporary holds are gone
}

// An unnamed asset that removes its own entry when it dies, and whose release lets its last
// outside holder go: the pass's temporary hold is then the last one, and the entry vanishes
// from under the walk.
class TSelfRemovingAsset : public TAsset {
 public:
  TAssetManager* manager = nullptr;
  TAssetPtr* outsideHolder = nullptr;
  // Drops the only outside hold, so the pass's temporary hold becomes the last one.
  void ReleaseDeviceResources() override { outsideHolder->reset(); }
  // Runs while the manager is still walking its entries.
  ~TSelfRemovingAsset() override { manager->Remove("a-dies"); }
};

// "a-dies" comes before "b-later", so it is visited first. Its death removes its entry mid-walk,
// yet "b-later" is still released. The dying asset logs nothing, so the call list names only
// b-later.
TEST_F(AssetManager, AnAssetDyingInsideTheReleasePassLeavesTheWalkWhole) {
  int loads = 0;
  TAssetPtr later = FindOrCreate(m_manager, "b-later", &loads);
  auto victim = std::make_shared<TSelfRemovingAsset>();
  TAssetPtr holder = victim;
  victim->manager = &m_manager;
  victim->outsideHolder = &holder;
  m_manager.Register("a-dies", victim);
  victim.reset();
  m_manager.ReleaseAll();
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"release b-later"}));
  EXPECT_EQ(m_manager.GetEntryCount(), 1u);
}

TEST(Asset, KindTestsFollowTheClassChain) {
  TNoteAsset asset("x");
  EXPECT_TRUE(asset.IsKindOf(TNoteAsset::ClassId()));
  EXPECT_TRUE(asset.IsKindOf(TAsset::ClassId()));
  // A plain TAsset knows only its own token and reports the class name "TAsset".
  EXPECT_FALSE(TAsset().IsKindOf(TNoteAsset::ClassId()));
  EXPECT_STREQ(TAsset().GetClassName(), "TAsset");
}

}  // namespace assettest
