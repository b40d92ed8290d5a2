// Sprite trees: draw order by layer, re-sorting, moving children between parents, depth and
// visibility, the combined placement, bounds of every kind of sprite, per-pixel hit tests on a
// picture with holes and partial alpha, the live count, and children that let go of themselves
// while they draw.
#include "render/sprite.h"
#include "render/texture.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"

#include <cmath>
#include <string>
#include <vector>

namespace rendertest {
namespace spritetest {

// A texture that records its draws instead of making them, with a size of its own.
struct DrawRecord {
  // The id of the texture that drew, which Order() lists.
  std::string id;
  // The spec as passed in, kept by value for checks after the draw.
  TDrawSpec spec;
};

class RecordingTexture : public TTexture {
 public:
  // The log is held by reference and must outlive the texture. The 10 × 20 default size is what
  // the bounds cases measure against.
  RecordingTexture(std::string id, std::vector<DrawRecord>& log, uint32_t w = 10, uint32_t h = 20)
      : m_id(std::move(id)), m_log(log), m_w(w), m_h(h) {}
  // Records instead of drawing, so draw order can be tested without a device or a frame.
  void Draw(const TDrawSpec& spec) override { m_log.push_back({m_id, spec}); }
  uint32_t GetWidth() const override { return m_w; }
  uint32_t GetHeight() const override { return m_h; }

 private:
  std::string m_id;
  std::vector<DrawRecord>& m_log;
  uint32_t m_w, m_h;
};

// Counts the re-sorts a parent is asked for.
class CountingSprite : public TSprite {
 public:
  using TSprite::TSprite;
  void SortChildren() override {
    ++sorts;
    // Forwards after counting, so the children are still ordered.
    TSprite::SortChildren();
  }
  int sorts = 0;
};

class Sprites : public RenderFixture {
 protected:
  TSprite::Ptr Make(const std::string& id, int32_t layer, uint32_t w = 10, uint32_t h = 20) {
    // Every sprite made here draws into m_draws under its id, so the draw order reads back as a
    // string.
    return TSprite::Create(layer, std::make_shared<RecordingTexture>(id, m_draws, w, h));
  }
  std::string Order() const {
    std::string order;
    // Joins the ids with single spaces, e.g. "P C".
    for (const DrawRecord& r : m_draws) order += (order.empty() ? "" : " ") + r.id;
    return order;
  }

  // Textures made by Make keep a reference to this vector.
  std::vector<DrawRecord> m_draws;
};

TEST_F(Sprites, ChildrenDrawBeneathAndOverTheParentByLayerInTheOrderAdded) {
  TSprite::Ptr parent = Make("P", 0);
  for (auto [id, layer] :
       std::vector<std::pair<const char*, int>>{{"3", 3}, {"0a", 0}, {"-1", -1}, {"-2", -2}, {"0b", 0}, {"-1b", -1}})
    parent->AddChild(Make(id, layer));
  // Negative layers draw before the parent and the rest after it. Equal layers keep the order they
  // were added in: -1 before -1b, 0a before 0b, with layer 0 after the parent.
  parent->Draw(TDrawSpec(), 10);
  EXPECT_EQ(Order(), "-2 -1 -1b P 0a 0b 3");
}

TEST_F(Sprites, SetLayerResortsTheParentOnlyWhenTheLayerChanges) {
  auto parent = std::make_shared<CountingSprite>(0);
  TSprite::Ptr a = Make("A", 1), b = Make("B", 1);
  parent->AddChild(a);
  parent->AddChild(b);
  const int sorts = parent->sorts;
  // Setting the same layer again asks the parent for no re-sort, and a change asks for exactly
  // one.
  a->SetLayer(1);
  EXPECT_EQ(parent->sorts, sorts);
  a->SetLayer(2);
  EXPECT_EQ(parent->sorts, sorts + 1);
  parent->Draw(TDrawSpec(), 1);
  // The parent has no texture and records nothing. A, now at layer 2, draws after B even though it
  // was added first.
  EXPECT_EQ(Order(), "B A");
  // A sprite without a parent takes the layer without anyone to re-sort.
  TSprite::Ptr alone = Make("C", 0);
  alone->SetLayer(5);
  EXPECT_EQ(alone->GetLayer(), 5);
}

TEST_F(Sprites, AddChildMovesAChildAndNeverListsItTwice) {
  TSprite::Ptr first = Make("F", 0), second = Make("S", 0);
  TSprite::Ptr child = Make("c", 1);
  first->AddChild(child);
  // Adding a child its parent already holds changes nothing.
  first->AddChild(child);
  EXPECT_EQ(first->GetChildren().size(), 1u);
  // Adding it to another parent takes it out of the first one.
  second->AddChild(child);
  EXPECT_TRUE(first->GetChildren().empty());
  EXPECT_EQ(second->GetChildren().size(), 1u);
  EXPECT_EQ(child->GetParent(), second.get());
  // The old parent's only reference goes while the move runs; the child must survive it.
  TSprite::Ptr third = Make("T", 0);
  TSprite* raw = child.get();
  child.reset();
  // The child is handed over straight from second's list, which holds the only reference left.
  third->AddChild(second->GetChildren().front());
  ASSERT_EQ(third->GetChildren().size(), 1u);
  EXPECT_EQ(third->GetChildren().front().get(), raw);
  EXPECT_EQ(raw->GetParent(), third.get());
}

TEST_F(Sprites, RemoveChildOfAStrangerAnswersFalseAndChangesNothing) {
  TSprite::Ptr parent = Make("P", 0), child = Make("c", 0), stranger = Make("s", 0), other = Make("o", 0);
  parent->AddChild(child);
  other->AddChild(stranger);
  // A child of another parent, or null, is refused and left where it was.
  EXPECT_FALSE(parent->RemoveChild(stranger));
  EXPECT_FALSE(parent->RemoveChild(nullptr));
  EXPECT_EQ(stranger->GetParent(), other.get());
  EXPECT_EQ(parent->GetChildren().size(), 1u);
  EXPECT_TRUE(parent->RemoveChild(child));
  EXPECT_EQ(child->GetParent(), nullptr);
  // The child is no longer in the list, so a second removal fails.
  EXPECT_FALSE(parent->RemoveChild(child));
}

TEST_F(Sprites, DepthLimitsTheDescentAndAnInvisibleSpriteHidesItsSubtree) {
  TSprite::Ptr root = Make("R", 0), child = Make("C", 0), grandchild = Make("G", -1);
  root->AddChild(child);
  child->AddChild(grandchild);
  struct Case {
    int32_t depth;
    bool childVisible;
    const char* order;
  } cases[] = {
      {0, true, "R"}, {1, true, "R C"}, {2, true, "R G C"}, {-1, true, "R G C"}, {5, false, "R"},
  };
  // Depth counts levels below the sprite. 0 draws the root alone, 1 adds its children and 2 its
  // grandchildren, while -1 sets no limit. G, at layer -1, draws before C. With C hidden, C and G
  // both vanish even at depth 5.
  for (const Case& c : cases) {
    m_draws.clear();
    child->SetVisible(c.childVisible);
    root->Draw(TDrawSpec(), c.depth);
    EXPECT_EQ(Order(), c.order) << "depth " << c.depth;
  }
  // Hiding the root hides the whole tree.
  root->SetVisible(false);
  m_draws.clear();
  root->Draw(TDrawSpec(), 5);
  EXPECT_EQ(Order(), "");
}

TEST_F(Sprites, TheDrawnSpecCombinesTransformAlphaMirrorBitsAndBlendMode) {
  TSprite::Ptr parent = Make("P", 0), child = Make("C", 0);
  parent->AddChild(child);
  parent->m_spec.transform.Scale(2);
  parent->m_spec.transform.rows[2] = TVec3(100, 50, 1);
  parent->m_spec.alpha = 0.5f;
  parent->m_spec.flags = kDrawMirrorX;
  parent->m_spec.blendMode = 3;
  parent->m_spec.color = TColor(1, 0, 0, 1);
  child->m_spec.transform.rows[2] = TVec3(10, 5, 1);
  child->m_spec.alpha = 0.5f;
  child->m_spec.flags = kDrawMirrorX | kDrawMirrorY | kDrawSourceRect;
  child->m_spec.color = TColor(0, 1, 0, 1);

  TDrawSpec outer;
  outer.alpha = 0.8f;
  outer.flags = kDrawMirrorY | kDrawAnchor;
  outer.blendMode = 7;
  // Alpha multiplies down the tree: 0.8 × 0.5 = 0.4 for P, then 0.4 × 0.5 = 0.2 for C.
  parent->Draw(outer, 1);
  ASSERT_EQ(m_draws.size(), 2u);
  const TDrawSpec& p = m_draws[0].spec;
  const TDrawSpec& c = m_draws[1].spec;
  // The parent: its own flags keep their other bits, mirrors XOR-ed with the outer ones.
  EXPECT_EQ(p.flags, kDrawMirrorX | kDrawMirrorY);
  EXPECT_EQ(p.blendMode, 3);
  EXPECT_FLOAT_EQ(p.alpha, 0.4f);
  // The child: its translation goes through the parent's scale first, then the parent's move.
  TVec2 origin = TMat3::Transform(c.transform, TVec2(0, 0));
  EXPECT_FLOAT_EQ(origin.x, 120);
  EXPECT_FLOAT_EQ(origin.y, 60);
  TVec2 unit = TMat3::Transform(c.transform, TVec2(1, 0));
  EXPECT_FLOAT_EQ(unit.x - origin.x, 2);
  EXPECT_FLOAT_EQ(c.alpha, 0.2f);
  // P's mirrors are X from itself XOR Y from the outer spec, and the outer kDrawAnchor is dropped.
  // The child's X|Y cancel against P's, leaving only kDrawSourceRect.
  EXPECT_EQ(c.flags, kDrawSourceRect);
  // The child sets no blend mode and takes P's 3, while P's own 3 wins over the outer 7. The
  // colour stays the child's own.
  EXPECT_EQ(c.blendMode, 3);
  EXPECT_EQ(c.color.g, 1);
  EXPECT_EQ(c.color.r, 0);
}

TEST_F(Sprites, BoundsOfPlainRotatedScaledMirroredAnchoredAndEmptySprites) {
  // The empty bound is inverted: left and top at kEmptyBoundsExtent, right and bottom at its
  // negative.
  const TRect empty(kEmptyBoundsExtent, kEmptyBoundsExtent, -kEmptyBoundsExtent, -kEmptyBoundsExtent);
  EXPECT_EQ(TSprite::Create(0, nullptr)->GetBounds(TDrawSpec(), 5), empty);

  struct Case {
    const char* what;
    float scale, angle;
    int32_t flags;
    TVec2 anchor;
    TRect source;
    TRect expect;
  } cases[] = {
      {"centred", 1, 0, 0, {}, {}, TRect(95, 190, 105, 210)},
      {"scaled", 2, 0, 0, {}, {}, TRect(90, 180, 110, 220)},
      {"quarter turn", 1, float(M_PI / 2), 0, {}, {}, TRect(90, 195, 110, 205)},
      {"mirrored both ways", 1, 0, kDrawMirrorX | kDrawMirrorY, {}, {}, TRect(95, 190, 105, 210)},
      {"anchored", 1, 0, kDrawAnchor, TVec2(2, 3), {}, TRect(98, 197, 108, 217)},
      {"source rectangle", 1, 0, kDrawSourceRect, {}, TRect(0, 0, 4, 6), TRect(98, 197, 102, 203)},
  };
  // Each sprite is 10 × 20 at (100,200), centred by default to 100±5 by 200±10. Scale 2 doubles
  // the extents, a quarter turn swaps them and mirroring leaves them. The anchor (2,3) puts that
  // picture point at the position, so the box starts at (98,197). A 4 × 6 source rectangle gives
  // 100±2 by 200±3.
  for (const Case& c : cases) {
    TSprite::Ptr s = Make("S", 0, 10, 20);
    s->m_spec.transform.Scale(c.scale);
    s->m_spec.transform.Rotate(c.angle);
    s->m_spec.transform.rows[2] = TVec3(100, 200, 1);
    s->m_spec.flags = c.flags;
    s->m_spec.anchor = c.anchor;
    s->m_spec.sourceRect = c.source;
    EXPECT_EQ(s->GetBounds(TDrawSpec(), 0), c.expect) << c.what;
  }

  // A texture-less parent is the union of its children, each placed under it; depth 0 stops.
  TSprite::Ptr group = TSprite::Create(0, nullptr);
  group->m_spec.transform.rows[2] = TVec3(1000, 0, 1);
  TSprite::Ptr left = Make("L", 0, 10, 10), right = Make("R", -1, 4, 4);
  left->m_spec.transform.rows[2] = TVec3(-50, 0, 1);
  right->m_spec.transform.rows[2] = TVec3(50, 100, 1);
  group->AddChild(left);
  group->AddChild(right);
  // Left, 10 × 10 at (-50,0) under the group's (1000,0), covers 945..955 and -5..5. Right, 4 × 4
  // at (50,100), covers 1048..1052 and 98..102, and the union is (945,-5,1052,102). At depth 0 the
  // children are skipped, and the texture-less group is empty.
  EXPECT_EQ(group->GetBounds(TDrawSpec(), 1), TRect(945, -5, 1052, 102));
  EXPECT_EQ(group->GetBounds(TDrawSpec(), 0), empty);
}

TEST_F(Sprites, ALiveCountIsPublishedAndReadsZeroAfterTheLastSprite) {
  // Every sprite from earlier tests must be gone for the count to start at 0.
  ASSERT_EQ(TSprite::GetLiveCount(), 0);
  {
    TSprite::Ptr a = Make("A", 0);
    a->AddChild(Make("B", 0));
    // Parent and child both count, and the count is published as the current_sprite_count setting.
    EXPECT_STREQ(TPlatform::GetConfig("current_sprite_count", "").c_str(), "2");
  }
  // Leaving the scope destroys both sprites, and the published count drops to 0.
  EXPECT_STREQ(TPlatform::GetConfig("current_sprite_count", "").c_str(), "0");
}

// A child that removes itself from its parent while drawn, leaving no other owner: it must stay
// alive until its own draw returns, and the sibling after it still draws.
class LeavingSprite : public TSprite {
 public:
  using TSprite::TSprite;
  void Draw(const TDrawSpec& parentSpec, int32_t depth) override {
    // The removal drops the parent's reference, the last one the test leaves. The base Draw and
    // GetLayer below still need the sprite alive, so the caller's draw loop must hold it
    // meanwhile.
    if (GetParent()) GetParent()->RemoveChild(shared_from_this());
    TSprite::Draw(parentSpec, depth);
    // Reading a member after the base draw shows the object still exists at that point.
    drawnLayer = GetLayer();
  }
  int32_t drawnLayer = 0;
};

TEST_F(Sprites, AChildThatRemovesItselfWhileDrawnFinishesItsDraw) {
  TSprite::Ptr parent = Make("P", 0);
  auto leaving = std::make_shared<LeavingSprite>(7);
  leaving->SetTexture(std::make_shared<RecordingTexture>("L", m_draws));
  std::weak_ptr<LeavingSprite> watch = leaving;
  parent->AddChild(leaving);
  parent->AddChild(Make("N", 9));
  // From here on, the parent's list holds the only reference to the leaving sprite.
  leaving.reset();
  parent->Draw(TDrawSpec(), 1);
  // P draws first, ahead of layers 7 and 9. L draws despite its removal, and N, after it, is not
  // skipped.
  EXPECT_EQ(Order(), "P L N");
  // Once the draw returns nothing holds L, so it has been destroyed.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(parent->GetChildren().size(), 1u);
}

// Hit tests on an 8 x 8 white picture whose alpha goes by column pairs: 0 (a hole), 128, 250,
// 255. Drawn centred at (100, 100), column c covers screen x = 96 + c.
class SpriteHits : public Sprites {
 protected:
  void SetUp() override {
    Sprites::SetUp();
    // The PNG exists only as an in-memory file named holes.png, which TTexture::Get loads below.
    m_file = std::make_unique<testsupport::MemoryFile>(
        "holes.png", testsupport::WritePng(testsupport::RgbaPng(8, 8, [](uint32_t x, uint32_t) {
          static const uint32_t alpha[4] = {0, 128, 250, 255};
          // x / 2 maps the columns 0–7 onto the four alpha levels in pairs.
          return alpha[x / 2] << 24 | 0xFFFFFF;
        })));
    m_texture = TTexture::Get("holes.png", 0);
    ASSERT_NE(m_texture, nullptr);
    m_renderer->SetTextureFilter(0);
  }
  void TearDown() override {
    // The texture goes before the file it came from, and both before the fixture releases the
    // renderer.
    m_texture.reset();
    m_file.reset();
    Sprites::TearDown();
  }
  TSprite::Ptr Placed() {
    TSprite::Ptr s = TSprite::Create(0, m_texture);
    // The 8 × 8 picture centred at (100,100) covers 96..103 in both axes.
    s->m_spec.transform.rows[2] = TVec3(100, 100, 1);
    return s;
  }

  std::unique_ptr<testsupport::MemoryFile> m_file;
  TTexture::Ptr m_texture;
};

TEST_F(SpriteHits, ThePixelUnderThePointMustReachTheThreshold) {
  TSprite::Ptr s = Placed();
  struct Case {
    int32_t x, threshold;
    bool sixteenBit, hit;
  } cases[] = {
      {96, -1, false, true},  {96, 0, false, true},    {96, 1, false, false},   {97, 255, false, false},
      {98, 128, false, true}, {99, 129, false, false}, {100, 250, false, true}, {101, 251, false, false},
      {100, 240, true, true}, {100, 251, true, true},  {101, 255, true, true},  {102, 255, false, true},
      {95, -1, false, false}, {104, -1, false, false}, {103, 255, true, true},
  };
  // A threshold of -1 or 0 hits even the hole. Otherwise the pixel's alpha must reach the
  // threshold, so 128 hits at 128 and misses at 129. With 16bitmode on, alpha 250 passes 251 and
  // 255, which it fails otherwise. x 95 and 104 lie outside the picture and miss even at -1.
  for (const Case& c : cases) {
    // The setting is put back as each iteration ends.
    testsupport::ScopedSetting bits("16bitmode", c.sixteenBit ? "1" : "0");
    EXPECT_EQ(s->HitTest(c.x, 100, TDrawSpec(), c.threshold, 0), c.hit)
        << "x " << c.x << " threshold " << c.threshold << (c.sixteenBit ? " 16-bit" : "");
  }
  // Rows run from 96 to 103 as well.
  EXPECT_FALSE(s->HitTest(102, 95, TDrawSpec(), -1, 0));
  EXPECT_TRUE(s->HitTest(102, 103, TDrawSpec(), 255, 0));
  EXPECT_FALSE(s->HitTest(102, 104, TDrawSpec(), -1, 0));
}

TEST_F(SpriteHits, HiddenAndTexturelessSpritesAndTheChildrenSetting) {
  TSprite::Ptr s = Placed();
  s->SetVisible(false);
  // A hidden sprite misses even at threshold -1.
  EXPECT_FALSE(s->HitTest(102, 100, TDrawSpec(), -1, 0));

  TSprite::Ptr group = TSprite::Create(0, nullptr);
  group->AddChild(Placed());
  // Only the value "1" lets the texture-less group answer from its child; the other two values
  // give a miss. The hole at x 96 misses at threshold 1 under every value.
  for (auto [setting, hit] : std::vector<std::pair<const char*, bool>>{{"0", false}, {"", false}, {"1", true}}) {
    testsupport::ScopedSetting children("hittestchildren", setting);
    EXPECT_EQ(group->HitTest(102, 100, TDrawSpec(), 255, 1), hit) << "hittestchildren=" << setting;
    EXPECT_FALSE(group->HitTest(96, 100, TDrawSpec(), 1, 1));
  }
}

TEST_F(SpriteHits, TheHitTargetIsMadeOnceAndGoesWithTheLastSprite) {
  // Hit tests share one asset-manager entry for their offscreen target. The first test makes it,
  // the second adds nothing, and it goes when both sprites do.
  const size_t before = m_assets.GetEntryCount();
  {
    TSprite::Ptr a = Placed(), b = Placed();
    EXPECT_TRUE(a->HitTest(102, 100, TDrawSpec(), 255, 0));
    EXPECT_TRUE(b->HitTest(102, 100, TDrawSpec(), 255, 0));
    EXPECT_EQ(m_assets.GetEntryCount(), before + 1);
  }
  EXPECT_EQ(m_assets.GetEntryCount(), before);
  // A test made while drawing cannot start its pass, and says no.
  TSprite::Ptr c = Placed();
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  // Inside a frame, where the pass cannot start, the answer is no even over an opaque pixel. After
  // EndDraw the same test hits.
  EXPECT_FALSE(c->HitTest(102, 100, TDrawSpec(), 255, 0));
  m_renderer->EndDraw(false);
  EXPECT_TRUE(c->HitTest(102, 100, TDrawSpec(), 255, 0));
}

}  // namespace spritetest
}  // namespace rendertest
