/*
 * Builds and shares textures. Get, GetMasked and GetSimple each turn a file name and request flags
 * into a cache key and a flag set. FindOrCreate then either returns the live asset under that key
 * or registers a new texture and loads it through its TTextureData. Render targets and keyless
 * textures register under an address-derived key so the release and restore passes reach them.
 * Draw builds a four-vertex fan from a TDrawSpec, may cull it against the clip rectangle, and
 * submits it. Blit and CopyRegion clip rectangles before handing the copy to the data object.
 */
#include "render/texture.h"

#include "core/platform.h"
#include "core/settingkeys.h"
#include "render/drawspec.h"
#include "render/renderer.h"

#include <algorithm>

namespace {
// Appended after the request markers on every named key; for example "a/b.png" asked with alpha
// and mip-maps becomes "a/b.png:a:m:tex".
constexpr const char* kTextureKeySuffix = ":tex";
// The object's whole address: cut to 32 bits, two live targets could share a key and one's
// death would drop the other's entry.
constexpr const char* kUnnamedKeyFormat = "%llx:tex:r";

// Turns backslashes into forward slashes so "a\b.png" and "a/b.png" give one key; only the key is
// changed, the loader still receives the name as given.
str SlashName(const str& name) {
  std::string text(name.c_str());
  std::replace(text.begin(), text.end(), '\\', '/');
  return str(text.c_str());
}
}  // namespace

// The address of a function-local static is distinct for each class token, so it serves as the
// value IsKindOf compares against.
TClassToken TTexture::ClassId() {
  static const char token = 0;
  return &token;
}

TTexture::TTexture() : m_data(std::make_unique<TDxTextureData>()) {}

// Only a texture without a source name removes its address key here; a texture loaded from a file
// leaves its named entry alone.
TTexture::~TTexture() {
  if (m_data->sourceName.empty()) {
    if (TAssetManager* manager = GetAssetManager()) manager->Remove(GetUnnamedKey());
  }
}

// Formats the full pointer value in hex, so the key stays the same for the whole life of one
// texture.
str TTexture::GetUnnamedKey() const {
  return str::Format(kUnnamedKeyFormat, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}

// Checks the kind through IsKindOf before the static cast, so subclasses of TTexture pass and any
// other asset yields null.
TTexture::Ptr TTexture::FromAsset(const TAssetPtr& asset) {
  if (!asset || !asset->IsKindOf(ClassId())) return nullptr;
  return std::static_pointer_cast<TTexture>(asset);
}

// An existing asset under the key wins, and the flags, name and mask are then ignored. Otherwise
// the new texture is registered before loading. Its flags start from the data object's defaults,
// add setFlags and then remove clearFlags, so a bit present in both ends up cleared.
TTexture::Ptr TTexture::FindOrCreate(const str& key, uint8_t setFlags, uint8_t clearFlags, const str& name,
                                     const str& mask) {
  TAssetManager* manager = GetAssetManager();
  if (manager) {
    // A live asset under the key is handed out as it is.
    if (TAssetPtr live = manager->Find(key)) return std::static_pointer_cast<TTexture>(live);
  }
  auto texture = std::make_shared<TTexture>();
  // An empty key falls back to the address key, so the texture is still registered with the
  // manager.
  if (manager) manager->Register(key.empty() ? texture->GetUnnamedKey() : key, texture);
  TTextureData& data = *texture->m_data;
  data.flags = uint8_t((data.flags | setFlags) & ~clearFlags);
  if (!data.Load(name, mask)) return nullptr;
  return texture;
}

// The key marks only the alpha and mip-map requests, so NoAlpha and the default alpha-from-image
// request share one key and whichever is asked first decides the cached flags.
TTexture::Ptr TTexture::Get(const str& name, uint32_t request) {
  str key = SlashName(name);
  if (request & kTextureRequestAlpha) key += ":a";
  if (request & kTextureRequestMipMap) key += ":m";
  key += kTextureKeySuffix;
  uint8_t set = 0, clear = 0;
  // Alpha wins over NoAlpha when both are set; with neither, alpha is left to the image.
  if (request & kTextureRequestAlpha)
    set |= kTextureAlpha;
  else if (request & kTextureRequestNoAlpha)
    clear |= kTextureAlpha;
  else
    set |= kTextureAlphaFromImage;
  if (request & kTextureRequestMipMap)
    set |= kTextureMipMapped;
  else
    clear |= kTextureMipMapped;
  return FindOrCreate(key, set, clear, name, str());
}

// Masked textures always get alpha; name and mask are joined as given, e.g. "a.png" and "m.png"
// with mip-maps give "a.png:m.png:m:tex".
TTexture::Ptr TTexture::GetMasked(const str& name, const str& mask, uint32_t request) {
  str key = name + ":" + mask;
  if (request & kTextureRequestMipMap) key += ":m";
  key += kTextureKeySuffix;
  uint8_t set = kTextureAlpha, clear = 0;
  if (request & kTextureRequestMipMap)
    set |= kTextureMipMapped;
  else
    clear |= kTextureMipMapped;
  return FindOrCreate(key, set, clear, name, mask);
}

// The ":s" marker keeps a simple texture and a drawable one of the same file in separate entries;
// Draw skips simple ones.
TTexture::Ptr TTexture::GetSimple(const str& name) {
  str key = SlashName(name) + ":s" + kTextureKeySuffix;
  return FindOrCreate(key, kTextureSimple | kTextureAlphaFromImage, 0, name, str());
}

TTexture::Ptr TTexture::CreateRenderTarget(uint32_t width, uint32_t height, bool alpha) {
  auto texture = std::make_shared<TTexture>();
  TTextureData& data = *texture->m_data;
  // Flags are set outright here, replacing the data object's defaults, and each call makes a fresh
  // texture.
  data.flags = uint8_t(kTextureRenderTarget | (alpha ? kTextureAlpha : 0));
  // Nobody finds a render target by name, but the release and restore passes must reach it.
  if (TAssetManager* manager = GetAssetManager()) manager->Register(texture->GetUnnamedKey(), texture);
  if (!data.CreateSurface(width, height, true)) return nullptr;
  return texture;
}

void TTexture::ReleaseDeviceResources() { m_data->Release(); }

void TTexture::RestoreDeviceResources() { m_data->Restore(); }

// Adds the border on both sides and rounds up to even: a 99 x 50 image with borders 14 and 0 gives
// (99 + 28 + 1) & ~1 = 128 by 50.
void TTexture::GetSurfaceSize(uint32_t& width, uint32_t& height) const {
  width = (m_data->imageWidth + 2 * uint32_t(m_data->borderX) + 1) & ~1u;
  height = (m_data->imageHeight + 2 * uint32_t(m_data->borderY) + 1) & ~1u;
}

bool TTexture::Lock(uint32_t*& pixels, uint32_t& pitch) { return m_data->Lock(pixels, pitch); }

void TTexture::Unlock() { m_data->Unlock(); }

// The dot is added even when the mask name is empty.
str TTexture::GetSourceName() const { return m_data->sourceName + "." + m_data->maskName; }

// Nothing is drawn outside a 2D block or for simple textures, which are kept for CPU blits.
void TTexture::Draw(const TDrawSpec& spec) {
  TRenderer* renderer = TRenderer::Get();
  if (!renderer->IsIn2d() || IsSimple()) return;
  // Without a source rectangle the whole image is used, and the pivot defaults to its middle: a 64
  // x 32 image gets corners from (-32, -16) to (32, 16) around the draw position.
  TRect source = (spec.flags & kDrawSourceRect)
                     ? spec.sourceRect
                     : TRect(0, 0, int32_t(m_data->imageWidth), int32_t(m_data->imageHeight));
  float w = float(source.Width()), h = float(source.Height());
  TVec2 pivot = (spec.flags & kDrawAnchor) ? spec.anchor : TVec2(w / 2, h / 2);
  TVec2 corners[4] = {TVec2(0, 0) - pivot, TVec2(w, 0) - pivot, TVec2(w, h) - pivot, TVec2(0, h) - pivot};
  // Swapping y between top and bottom corners keeps the quad's outline where it was and flips only
  // which part of the image lands at each corner; the x swap below does the same sideways.
  if (spec.flags & kDrawMirrorY) {
    std::swap(corners[0].y, corners[2].y);
    std::swap(corners[1].y, corners[3].y);
  }
  if (spec.flags & kDrawMirrorX) {
    std::swap(corners[0].x, corners[1].x);
    std::swap(corners[2].x, corners[3].x);
  }
  // UVs divide the source rectangle by the padded surface size, so padding stays out of view: x =
  // 100 on a 128-wide surface maps to u = 0.78125. Without a surface size the UV rectangle keeps
  // its default.
  float sw = float(m_data->surfaceWidth), sh = float(m_data->surfaceHeight);
  TUvRect uv;
  if (sw > 0 && sh > 0)
    uv = TUvRect{float(source.left) / sw, float(source.top) / sh, float(source.right) / sw, float(source.bottom) / sh};
  TVertex vertices[4];
  BuildQuadVertices(TVec2(0, 0), vertices, corners, uv, spec.transform, spec.alpha, spec.color);

  // The culling setting is read through one static flag object; an empty clip rectangle, with left
  // not below right, skips the test.
  TRect clip = renderer->GetClipRect();
  static TSettingFlag culling(kSoftwareTextureCullingSetting);
  if (culling.Get() && clip.left < clip.right) {
    TRect viewport;
    renderer->GetViewport(viewport);
    // The clip is shifted by the viewport origin before it is compared with the vertex positions;
    // the draw is dropped only when the vertex bounding box lies wholly outside it.
    float cl = float(clip.left - viewport.left), cr = float(clip.right - viewport.left);
    float ct = float(clip.top - viewport.top), cb = float(clip.bottom - viewport.top);
    float minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;
    for (const TVertex& v : vertices) {
      minX = std::min(minX, v.x);
      maxX = std::max(maxX, v.x);
      minY = std::min(minY, v.y);
      maxY = std::max(maxY, v.y);
    }
    if (minX > cr || maxX < cl || minY > cb || maxY < ct) return;
  }

  // shared_from_this needs shared ownership; the factories here create textures with make_shared.
  renderer->SetTexture(std::static_pointer_cast<TTexture>(shared_from_this()));
  // kKeepBlendMode leaves the renderer's current blend mode in place.
  if (spec.blendMode != kKeepBlendMode) renderer->SetBlendMode(spec.blendMode);
  TVertexSet set(vertices, 4);
  renderer->DrawVertices(kPrimitiveTriangleFan, set);
}

// Builds a spec from position, alpha, scale and flags, then rotates its transform by the angle
// before drawing.
void TTexture::DrawAt(float x, float y, float alpha, float scale, float angle, int32_t flags) {
  if (!TRenderer::Get()->IsIn2d()) return;
  TDrawSpec spec(TVec2(x, y), alpha, scale, flags);
  spec.transform.Rotate(angle);
  Draw(spec);
}

// Refused while the renderer is drawing. The rectangle is clamped to the image but the destination
// is not moved, so a source starting at x = -5 is cut to 0 and still lands at x.
void TTexture::Blit(int32_t x, int32_t y, const TRect* source, TTexture* target) {
  if (TRenderer::Get()->IsDrawing()) return;
  TRect rect = source ? *source : TRect(0, 0, int32_t(m_data->imageWidth), int32_t(m_data->imageHeight));
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  rect.right = std::min(rect.right, int32_t(m_data->imageWidth));
  rect.bottom = std::min(rect.bottom, int32_t(m_data->imageHeight));
  m_data->Blit(x, y, &rect, target);
}

// Example: a 100 x 100 image, a 50 x 50 target and source (-10, 0, 100, 100) at (0, 0). The left
// cut moves x to 10 and the rectangle to (0, 0, 100, 100). Right is then limited to 0 + 50 - 10 =
// 40, so (0, 0, 40, 50) is copied to (10, 0).
bool TTexture::CopyRegion(int32_t x, int32_t y, const TRect& source, TTexture* target) {
  // Copying into nothing or into itself is refused.
  if (!target || target == this) return false;
  TRect rect = source;
  // Cut to this image first, moving the destination with the cut edges.
  if (rect.left < 0) {
    x -= rect.left;
    rect.left = 0;
  }
  if (rect.top < 0) {
    y -= rect.top;
    rect.top = 0;
  }
  rect.right = std::min(rect.right, int32_t(m_data->imageWidth));
  rect.bottom = std::min(rect.bottom, int32_t(m_data->imageHeight));
  // Then to the target, so the device never sees a destination outside its surface.
  if (x < 0) {
    rect.left -= x;
    x = 0;
  }
  if (y < 0) {
    rect.top -= y;
    y = 0;
  }
  rect.right = std::min(rect.right, rect.left + int32_t(target->GetWidth()) - x);
  rect.bottom = std::min(rect.bottom, rect.top + int32_t(target->GetHeight()) - y);
  // An empty or inverted rectangle after both cuts means the images do not overlap.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
  m_data->Blit(x, y, &rect, target);
  return true;
}
