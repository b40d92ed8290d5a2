#include "render/sprite.h"

#include "core/platform.h"
#include "core/settingkeys.h"
#include "render/drawstate.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kMirrorBits = kDrawMirrorX | kDrawMirrorY;

int32_t g_liveSprites = 0;
// Made on the first per-pixel hit test, shared by every sprite, dropped with the last sprite.
std::shared_ptr<TTexture> g_hitTarget;

void StoreLiveCount() { TPlatform::SetConfig(kCurrentSpriteCountSetting, str::Format("%d", g_liveSprites)); }

}  // namespace

TClassToken TSprite::ClassId() {
  static const char token = 0;
  return &token;
}

int32_t TSprite::GetLiveCount() { return g_liveSprites; }

TSprite::Ptr TSprite::Create(int32_t layer, const std::shared_ptr<TTexture>& texture) {
  Ptr sprite = std::make_shared<TSprite>(layer);
  if (texture) sprite->SetTexture(texture);
  return sprite;
}

TSprite::TSprite(int32_t layer) : m_layer(layer) {
  ++g_liveSprites;
  StoreLiveCount();
}

TSprite::~TSprite() {
  for (const Ptr& child : m_children) child->m_parent = nullptr;
  m_children.clear();
  m_texture.reset();
  if (--g_liveSprites == 0) g_hitTarget.reset();
  StoreLiveCount();
}

void TSprite::AddChild(const Ptr& child) {
  if (!child || child->m_parent == this) return;
  // A copy, not the reference: the caller may have passed the old parent's own list entry, and
  // that parent may have been the child's only owner.
  Ptr keep = child;
  if (keep->m_parent) keep->m_parent->RemoveChild(keep);
  m_children.push_back(keep);
  SortChildren();
  keep->m_parent = this;
}

bool TSprite::RemoveChild(const Ptr& child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  (*it)->m_parent = nullptr;
  m_children.erase(it);
  return true;
}

void TSprite::SetLayer(int32_t layer) {
  if (layer == m_layer) return;
  m_layer = layer;
  if (m_parent) m_parent->SortChildren();
}

void TSprite::SetTexture(const std::shared_ptr<TTexture>& texture) { m_texture = texture; }

void TSprite::SortChildren() {
  // list::sort is a stable merge sort: equal layers keep the order they were added in.
  m_children.sort([](const Ptr& a, const Ptr& b) { return a->m_layer < b->m_layer; });
}

TDrawSpec TSprite::Combine(const TDrawSpec& parentSpec) const {
  TDrawSpec spec = m_spec;
  spec.transform = TMat3::Multiply(m_spec.transform, parentSpec.transform);
  spec.alpha = parentSpec.alpha * m_spec.alpha;
  spec.flags = (m_spec.flags & ~kMirrorBits) | ((m_spec.flags ^ parentSpec.flags) & kMirrorBits);
  if (m_spec.blendMode == kKeepBlendMode) spec.blendMode = parentSpec.blendMode;
  return spec;
}

void TSprite::Draw(const TDrawSpec& parentSpec, int32_t depth) {
  if (!m_visible) return;
  // Keeps this sprite alive too: a script may let go of it while it draws.
  Ptr self = weak_from_this().lock();
  TDrawSpec spec = Combine(parentSpec);
  // A snapshot of the children, each held, so a child that removes itself (or a sibling) while
  // drawn leaves the walk intact and lives until its own draw returns.
  std::vector<Ptr> children;
  if (depth != 0) children.assign(m_children.begin(), m_children.end());
  size_t next = 0;
  for (; next < children.size() && children[next]->m_layer < 0; ++next) children[next]->Draw(spec, depth - 1);
  if (m_texture) m_texture->Draw(spec);
  for (; next < children.size(); ++next) children[next]->Draw(spec, depth - 1);
}

TRect TSprite::GetBounds(const TDrawSpec& parentSpec, int32_t depth) {
  TDrawSpec spec = Combine(parentSpec);
  TRect result(kEmptyBoundsExtent, kEmptyBoundsExtent, -kEmptyBoundsExtent, -kEmptyBoundsExtent);
  if (m_texture) {
    float w, h;
    if (spec.flags & kDrawSourceRect) {
      w = float(spec.sourceRect.Width());
      h = float(spec.sourceRect.Height());
    } else {
      w = float(m_texture->GetWidth());
      h = float(m_texture->GetHeight());
    }
    TVec2 offset = (m_spec.flags & kDrawAnchor) ? -m_spec.anchor : TVec2(-w / 2, -h / 2);
    const TVec2 corners[4] = {offset, offset + TVec2(w, 0), offset + TVec2(0, h), offset + TVec2(w, h)};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
      TVec2 p = TMat3::Transform(spec.transform, corners[i]);
      minX = i ? std::min(minX, p.x) : p.x;
      maxX = i ? std::max(maxX, p.x) : p.x;
      minY = i ? std::min(minY, p.y) : p.y;
      maxY = i ? std::max(maxY, p.y) : p.y;
    }
    result = TRect(int32_t(std::lrint(minX)), int32_t(std::lrint(minY)), int32_t(std::lrint(maxX)),
                   int32_t(std::lrint(maxY)));
  }
  if (depth != 0)
    for (const Ptr& child : m_children) result.Union(child->GetBounds(spec, depth - 1));
  return result;
}

bool TSprite::HitTest(int32_t x, int32_t y, const TDrawSpec& parentSpec, int32_t alphaThreshold, int32_t depth) {
  if (!m_texture && !IsEnabled(kHitTestChildrenSetting)) return false;
  if (!m_visible) return false;
  if (!GetBounds(parentSpec, depth).Contains(x, y)) return false;
  if (alphaThreshold < 0) return true;

  if (!g_hitTarget) g_hitTarget = TTexture::CreateRenderTarget(kHitTargetSide, kHitTargetSide, true);
  if (!g_hitTarget) return false;
  TRenderer* renderer = TRenderer::Get();
  // The alpha-only pass starts transparent and turns what was drawn into alpha, so only pixels
  // the sprite covers can reach a threshold.
  if (!renderer->BeginRenderTarget(g_hitTarget, kTargetAlphaOnly)) return false;
  renderer->FillRect(TRect(kHitPixel, kHitPixel, kHitPixel + 1, kHitPixel + 1), TColor(0, 0, 0, 0));
  if (renderer->Begin2d()) {
    TDrawSpec moved = parentSpec;
    moved.transform.rows[2].x -= float(x - kHitPixel);
    moved.transform.rows[2].y -= float(y - kHitPixel);
    Draw(moved, depth);
    renderer->End2d();
  }
  renderer->EndRenderTarget();

  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  if (!g_hitTarget->Lock(pixels, pitch)) return false;
  const int32_t alpha = int32_t(pixels[size_t(kHitPixel) * pitch + kHitPixel] >> 24);
  g_hitTarget->Unlock();
  int32_t threshold = alphaThreshold;
  // The display answers whether it runs at 16 bits; the setting of that name stays as an
  // override.
  bool sixteenBit = IsEnabled(k16BitModeSetting) || renderer->GetOption(k16BitModeSetting).atoi() != 0;
  if (sixteenBit && threshold > kHitThreshold16Bit) threshold &= ~0xF;
  return alpha >= threshold;
}
