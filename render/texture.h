// The image asset: a picture from a file (optionally with a mask image for its alpha), an
// unnamed render target, or a simple picture kept for CPU blits. Textures are shared through
// the asset manager under keys made from the name and the request, so every user of a picture
// draws the same surface. Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "render/asset.h"
#include "render/texturedata.h"

#include <cstdint>
#include <memory>

struct TDrawSpec;

// Request flags of TTexture::Get.
constexpr uint32_t kTextureRequestMipMap = 0x1;
constexpr uint32_t kTextureRequestAlpha = 0x2;
constexpr uint32_t kTextureRequestNoAlpha = 0x4;

class TTexture : public TAsset {
 public:
  using Ptr = std::shared_ptr<TTexture>;

  static TClassToken ClassId();

  // The cached texture of a file (options after "?" in the name), empty on failure.
  static Ptr Get(const str& name, uint32_t request);
  static Ptr GetMasked(const str& name, const str& mask, uint32_t request);
  static Ptr GetSimple(const str& name);
  // A blank surface to draw into; empty when it cannot be made.
  static Ptr CreateRenderTarget(uint32_t width, uint32_t height, bool alpha);
  // The asset as a texture, or empty when it is of another kind.
  static Ptr FromAsset(const TAssetPtr& asset);

  TTexture();
  ~TTexture() override;

  const char* GetClassName() const override { return "TTexture"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TAsset::IsKindOf(token); }
  void ReleaseDeviceResources() override;
  void RestoreDeviceResources() override;
  virtual void Draw(const TDrawSpec& spec);
  virtual void DrawAt(float x, float y, float alpha, float scale, float angle, int32_t flags);
  // Copies a rectangle (null: the whole image) to (x, y) of another texture (null: the back
  // buffer); outside any drawing block only.
  virtual void Blit(int32_t x, int32_t y, const TRect* source, TTexture* target);
  // Copies a rectangle of this image into another texture at (x, y), cut to both images;
  // false when nothing was left to copy.
  bool CopyRegion(int32_t x, int32_t y, const TRect& source, TTexture* target);
  virtual uint32_t GetWidth() const { return m_data->imageWidth; }
  virtual uint32_t GetHeight() const { return m_data->imageHeight; }

  bool HasAlpha() const { return (m_data->flags & kTextureAlpha) != 0; }
  bool IsSimple() const { return (m_data->flags & kTextureSimple) != 0; }
  // The padded size the image was uploaded at, each side rounded up to even.
  void GetSurfaceSize(uint32_t& width, uint32_t& height) const;
  bool Lock(uint32_t*& pixels, uint32_t& pitch);
  void Unlock();
  str GetSourceName() const;

  TTextureData* GetData() const { return m_data.get(); }
  // The key an unnamed texture is registered under.
  str GetUnnamedKey() const;

 private:
  static Ptr FindOrCreate(const str& key, uint8_t setFlags, uint8_t clearFlags, const str& name, const str& mask);

  std::unique_ptr<TTextureData> m_data;
};

// The asset as a texture, or empty.
inline TTexture::Ptr AssetAsTexture(const TAssetPtr& asset) { return TTexture::FromAsset(asset); }
