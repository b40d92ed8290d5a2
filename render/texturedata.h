// A texture's pixels on the device: TTextureData is what textures see, TDxTextureData keeps
// them in a device surface, made directly (simple textures, CPU blits only) or through the
// texture utility pair. Pixel buffers exchanged here are 32-bit words 0xAARRGGBB (bytes blue,
// green, red, alpha in memory), rows a pitch in pixels apart. Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "platform/softdevice.h"

#include <cstdint>
#include <memory>

class TTexture;

// Data flags.
constexpr uint8_t kTextureAlpha = 0x02;
constexpr uint8_t kTextureAlphaFromImage = 0x04;
constexpr uint8_t kTextureMipMapped = 0x08;
constexpr uint8_t kTextureSimple = 0x10;
constexpr uint8_t kTextureLarge = 0x20;
constexpr uint8_t kTextureRenderTarget = 0x80;

class TTextureData {
 public:
  virtual ~TTextureData() = default;
  TTextureData(const TTextureData&) = delete;
  TTextureData& operator=(const TTextureData&) = delete;

  // Drops the device surface, keeping what rebuilds it.
  virtual void Release() = 0;
  // Rebuilds the surface after the device came back.
  virtual void Restore() = 0;
  // Uploads the image area of a buffer (rows a pitch in pixels apart).
  virtual bool Fill(uint32_t pitch, uint32_t rows, const uint32_t* pixels) = 0;
  virtual bool CreateSurface(uint32_t width, uint32_t height, bool clear) = 0;
  // Copies a rectangle (null: the whole image) to (x, y) of the target (null: the back buffer).
  virtual void Blit(int32_t x, int32_t y, const TRect* source, TTexture* target) = 0;
  virtual void Clear() = 0;
  // 32-bit pixels of the whole surface and their pitch in pixels.
  virtual bool Lock(uint32_t*& pixels, uint32_t& pitch) = 0;
  virtual void Unlock() = 0;
  virtual bool HasSurface() const = 0;

  // Loads an image file (name with options) and an optional mask; the file-image half.
  bool Load(const str& name, const str& mask);

  str sourceName;
  str maskName;
  uint32_t imageWidth = 0, imageHeight = 0;
  uint32_t surfaceWidth = 0, surfaceHeight = 0;
  int32_t borderX = 0, borderY = 0;
  uint8_t flags = 0;

 protected:
  TTextureData() = default;
};

class TDxTextureData : public TTextureData {
 public:
  TDxTextureData() = default;
  ~TDxTextureData() override;

  void Release() override;
  void Restore() override;
  bool Fill(uint32_t pitch, uint32_t rows, const uint32_t* pixels) override;
  bool CreateSurface(uint32_t width, uint32_t height, bool clear) override;
  void Blit(int32_t x, int32_t y, const TRect* source, TTexture* target) override;
  void Clear() override;
  bool Lock(uint32_t*& pixels, uint32_t& pitch) override;
  void Unlock() override;
  bool HasSurface() const override { return m_surface != nullptr; }

  const std::shared_ptr<platform::dx::Surface>& GetSurface() const { return m_surface; }

 private:
  // Creation paths; both leave m_surface set on success.
  platform::dx::Result CreateDirect(uint32_t width, uint32_t height, const platform::dx::SurfaceDesc& display);
  platform::dx::Result CreateThroughUtility(uint32_t width, uint32_t height, uint32_t requestWidth,
                                            uint32_t requestHeight, const platform::dx::SurfaceDesc& display);
  // Brings the textures' byte count up to date with the surface held now.
  void CountSurface();
  // Converts the image area between 32-bit pixels and the surface's own format.
  bool WriteConverted(uint32_t pitch, const uint32_t* pixels);
  bool ReadConverted(uint32_t* out);

  std::shared_ptr<platform::dx::Surface> m_surface;
  int32_t m_mipLevel = 0;
  bool m_madeByUtility = false;
  std::unique_ptr<uint32_t[]> m_lockCopy;
  int64_t m_countedBytes = 0;  // what this surface adds to the textures' byte count
};

// The smallest power of two, at least 2, not below the value.
uint32_t TexturePowerOfTwo(uint32_t value);

// One pixel of a surface format as 0xAARRGGBB: each channel's top bit lands at bit 7, the low
// bits stay zero; alpha is 255 when not wanted or when the format has none.
uint32_t UnpackPixel(const platform::dx::PixelFormat& format, const uint8_t* pixel, bool alpha);
// The pixel in the surface format: each channel's top bits placed by its mask; alpha from the
// pixel when wanted, else every alpha bit set.
void PackPixel(const platform::dx::PixelFormat& format, uint8_t* pixel, uint32_t argb, bool alpha);
// Copies a rectangle between surfaces of any two formats through locks, stretching by point
// sampling; the fall-back when the device cannot blit between them.
bool CopySurfaceConverted(platform::dx::Surface& source, const platform::dx::Rect& sourceRect,
                          platform::dx::Surface& dest, const platform::dx::Rect& destRect);
