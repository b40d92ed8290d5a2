// A node of a sprite tree: a texture drawn with its own placement relative to its parent, with
// children beneath (negative layers) or over (layer 0 and up) its own image. Actors, their heads
// and their effects are trees of these; the game moves them by writing the public spec. Parents
// own their children; a child knows its parent only by a plain pointer. Main thread only.
#pragma once

#include "core/types.h"
#include "render/asset.h"
#include "render/drawspec.h"

#include <cstdint>
#include <list>
#include <memory>

class TTexture;

// A texture-less sprite starts its bounds from this inverted box, so a union with any real box
// yields that box.
constexpr int32_t kEmptyBoundsExtent = 10000000;
// The shared per-pixel hit-test target is this many pixels square; the point lands on (1, 1).
constexpr uint32_t kHitTargetSide = 4;
constexpr int32_t kHitPixel = 1;
// A 16-bit surface keeps only four bits of alpha, so thresholds above this are compared on them.
constexpr int32_t kHitThreshold16Bit = 240;

class TSprite : public std::enable_shared_from_this<TSprite> {
 public:
  using Ptr = std::shared_ptr<TSprite>;

  static TClassToken ClassId();
  static Ptr Create(int32_t layer, const std::shared_ptr<TTexture>& texture);
  // The number of sprites alive now.
  static int32_t GetLiveCount();

  explicit TSprite(int32_t layer);
  virtual ~TSprite();
  TSprite(const TSprite&) = delete;
  TSprite& operator=(const TSprite&) = delete;

  virtual const char* GetClassName() const { return "TSprite"; }
  virtual bool IsKindOf(TClassToken token) const { return token == ClassId(); }
  virtual void Draw(const TDrawSpec& parentSpec, int32_t depth);
  virtual bool RemoveChild(const Ptr& child);
  virtual TRect GetBounds(const TDrawSpec& parentSpec, int32_t depth);
  // A negative threshold stops at the bounding box; otherwise the pixel under the point must
  // reach it.
  virtual bool HitTest(int32_t x, int32_t y, const TDrawSpec& parentSpec, int32_t alphaThreshold, int32_t depth);
  virtual void SetTexture(const std::shared_ptr<TTexture>& texture);
  virtual void SortChildren();

  void AddChild(const Ptr& child);
  void SetVisible(bool visible) { m_visible = visible; }
  bool IsVisible() const { return m_visible; }
  void SetLayer(int32_t layer);
  int32_t GetLayer() const { return m_layer; }
  TSprite* GetParent() const { return m_parent; }
  const std::shared_ptr<TTexture>& GetTexture() const { return m_texture; }
  const std::list<Ptr>& GetChildren() const { return m_children; }

  // The sprite's own placement relative to its parent; callers write it directly.
  TDrawSpec m_spec;

 protected:
  // The own spec combined with the parent's: transforms chained (own first), alphas multiplied,
  // mirror bits XOR-ed, a kept blend mode inherited.
  TDrawSpec Combine(const TDrawSpec& parentSpec) const;

 private:
  TSprite* m_parent = nullptr;
  bool m_visible = true;
  int32_t m_layer = 0;
  std::shared_ptr<TTexture> m_texture;
  std::list<Ptr> m_children;
};
