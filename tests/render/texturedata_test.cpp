/*
 * Tests how texture data makes, fills, locks, loses and copies its surfaces on the render fixture,
 * across square-only cards, missing devices, and 16- and 32-bit displays. The fixture makes blank
 * textures whose flags pick the surface format, reaches their DX data by a static cast, and reads
 * the first stored pixel raw. Each test sets the display, card or desktop first, then makes its
 * textures, because the surface format and padding are chosen when a surface is made.
 */
#include "render/texturedata.h"

#include "tests/render/renderfixture.h"

namespace rendertest {
namespace texturedatatest {

class TextureSurface : public RenderFixture {
 protected:
  // A windowed display on a 16-bit desktop.
  void UseSixteenBitDisplay() {
    // The desktop depth is set before the device is rebuilt in R5G6B5, so textures made afterwards
    // follow a 16-bit windowed display.
    m_host.desktop.bitsPerPixel = 16;
    MakeDevice(dx::Format::R5G6B5);
  }
  // The texture starts without a surface; the flags set here decide whether CreateSurface may
  // succeed and which format it picks.
  static std::shared_ptr<TTexture> Blank(uint8_t flags) {
    auto texture = std::make_shared<TTexture>();
    texture->GetData()->flags = flags;
    return texture;
  }
  // The cast assumes the texture's data is DX data, which holds in this fixture.
  static TDxTextureData& Data(TTexture& texture) { return *static_cast<TDxTextureData*>(texture.GetData()); }
  // The surface's first pixel as stored.
  static uint32_t RawFirstPixel(TTexture& texture) {
    dx::LockedRect locked;
    EXPECT_EQ(Data(texture).GetSurface()->Lock(nullptr, locked), dx::Result::Ok);
    dx::SurfaceDesc desc;
    Data(texture).GetSurface()->GetSurfaceDesc(desc);
    // Reads 16 or 32 bits by the surface's bit count and returns them unconverted, so callers
    // compare against the packed format.
    uint32_t value =
        desc.pixelFormat.bitCount == 16 ? *static_cast<uint16_t*>(locked.bits) : *static_cast<uint32_t*>(locked.bits);
    Data(texture).GetSurface()->Unlock();
    return value;
  }
};

TEST_F(TextureSurface, ASquareOnlyDevicePadsToTheLargerPowerOfTwo) {
  // Both the display's copy and the card are set, so the square rule holds wherever it is read.
  m_display->State().squareTexturesOnly = true;
  dx::Card().squareTexturesOnly = true;
  auto target = TTexture::CreateRenderTarget(100, 30, false);
  ASSERT_NE(target, nullptr);
  TTextureData& data = *target->GetData();
  EXPECT_EQ(data.surfaceWidth, 128u);
  EXPECT_EQ(data.surfaceHeight, 128u);
  // Borders centre the image: (128 - 100) / 2 = 14 and (128 - 30) / 2 = 49, while width and height
  // stay at the image's 100 x 30.
  EXPECT_EQ(data.borderX, 14);
  EXPECT_EQ(data.borderY, 49);
  EXPECT_EQ(target->GetWidth(), 100u);
  EXPECT_EQ(target->GetHeight(), 30u);
  uint32_t w = 0, h = 0;
  target->GetSurfaceSize(w, h);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 128u);
}

TEST_F(TextureSurface, WithoutADisplayOnlyRenderTargetsCountAsMadeAtPowerOfTwoSizes) {
  m_display->State().device.reset();
  auto target = TTexture::CreateRenderTarget(100, 30, false);
  ASSERT_NE(target, nullptr);
  EXPECT_FALSE(target->GetData()->HasSurface());
  // With no surface the reported size is the padded one: 100 rounds up to 128 and 30 to 32.
  EXPECT_EQ(target->GetWidth(), 128u);
  EXPECT_EQ(target->GetHeight(), 32u);
  auto simple = Blank(kTextureSimple);
  EXPECT_FALSE(simple->GetData()->CreateSurface(100, 30, false));
}

TEST_F(TextureSurface, SixteenBitFillsPackEachChannelsTopBits) {
  UseSixteenBitDisplay();
  // A4R4G4B4 keeps each channel's top nibble: C, 1, 8, F gives 0xC18F; with the alpha flag cleared
  // before the fill, alpha becomes F, giving 0xF18F.
  const uint32_t pixel = 0xC01080FF;  // alpha C0, red 10, green 80, blue FF
  struct Case {
    bool alphaAtFill;
    uint32_t stored;
  } cases[] = {{true, 0xC18F}, {false, 0xF18F}};
  for (const Case& c : cases) {
    // A simple texture with alpha is made directly in A4R4G4B4.
    auto texture = Blank(kTextureSimple | kTextureAlpha);
    ASSERT_TRUE(texture->GetData()->CreateSurface(4, 4, true));
    // The flag is cleared after the surface exists, so the format keeps its alpha bits while the
    // fill treats the texture as opaque.
    if (!c.alphaAtFill) texture->GetData()->flags &= uint8_t(~kTextureAlpha);
    uint32_t pixels[16];
    std::fill(pixels, pixels + 16, pixel);
    ASSERT_TRUE(texture->GetData()->Fill(4, 4, pixels));
    EXPECT_EQ(RawFirstPixel(*texture), c.stored) << std::hex << RawFirstPixel(*texture);
  }
}

TEST_F(TextureSurface, ThirtyTwoBitFillsTakeEachRowFromThePitchAndTheAlphaByteByFormatAndFlags) {
  // Source rows are 6 wide for a 4 x 4 texture: the last two of each row never arrive.
  constexpr uint32_t kPitch = 6, kSide = 4;
  uint32_t pixels[kPitch * kSide];
  // Odd entries carry alpha 0x40 and even ones 0xC0; entry 7 is 0x40070E15.
  for (uint32_t i = 0; i < kPitch * kSide; ++i) pixels[i] = (i % 2 ? 0x40000000u : 0xC0000000u) | i * 0x010203u;
  struct Case {
    bool alphaSurface;  // made with alpha: A8R8G8B8, else the display's X8R8G8B8
    bool alphaAtFill;
    uint32_t alphaMask;
    uint32_t keep;  // what the stored pixel keeps of the source
    uint32_t set;   // and what it gains
  } cases[] = {{true, true, 0xFF000000u, 0xFFFFFFFFu, 0},
               {true, false, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u},
               {false, false, 0, 0x00FFFFFFu, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alphaSurface << c.alphaAtFill);
    auto texture = Blank(c.alphaSurface ? kTextureSimple | kTextureAlpha : kTextureSimple);
    ASSERT_TRUE(texture->GetData()->CreateSurface(kSide, kSide, true));
    if (!c.alphaAtFill) texture->GetData()->flags &= uint8_t(~kTextureAlpha);
    dx::SurfaceDesc desc;
    Data(*texture).GetSurface()->GetSurfaceDesc(desc);
    ASSERT_EQ(desc.pixelFormat.bitCount, 32u);
    ASSERT_EQ(desc.pixelFormat.alphaMask, c.alphaMask);
    ASSERT_TRUE(texture->GetData()->Fill(kPitch, kSide, pixels));
    dx::LockedRect locked;
    ASSERT_EQ(Data(*texture).GetSurface()->Lock(nullptr, locked), dx::Result::Ok);
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        // The locked pitch is in bytes, hence the division by 4 to index 32-bit pixels.
        const uint32_t stored = static_cast<const uint32_t*>(locked.bits)[y * uint32_t(locked.pitch) / 4 + x];
        EXPECT_EQ(stored, (pixels[y * kPitch + x] & c.keep) | c.set) << x << "," << y;
      }
    Data(*texture).GetSurface()->Unlock();
  }
}

TEST_F(TextureSurface, LockingA565SurfaceGivesAConvertedCopyThatUnlockWritesBack) {
  UseSixteenBitDisplay();
  auto texture = TTexture::CreateRenderTarget(8, 8, false);
  ASSERT_NE(texture, nullptr);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  ASSERT_TRUE(texture->Lock(pixels, pitch));
  // The copy is packed ARGB with a pitch of 8 pixels, not the surface's 16-bit layout.
  EXPECT_EQ(pitch, 8u);
  for (uint32_t i = 0; i < 64; ++i) pixels[i] = 0x12000000u | (i * 4 + 3) << 16 | (i * 4 + 1) << 8 | (i * 4 + 2);
  texture->Unlock();
  ASSERT_TRUE(texture->Lock(pixels, pitch));
  for (uint32_t i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    uint32_t p = pixels[i];
    EXPECT_EQ(p >> 24, 255u);
    // After the round trip through R5G6B5, red and blue keep their top 5 bits and green its top 6,
    // and alpha reads back as 255: for i = 10 red 43 becomes 40.
    EXPECT_EQ((p >> 16) & 0xFF, (i * 4 + 3) & 0xF8);
    EXPECT_EQ((p >> 8) & 0xFF, (i * 4 + 1) & 0xFC);
    EXPECT_EQ(p & 0xFF, (i * 4 + 2) & 0xF8);
  }
  texture->Unlock();
}

TEST_F(TextureSurface, AnArgbSurfaceLocksInPlace) {
  auto texture = TTexture::CreateRenderTarget(8, 8, true);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  ASSERT_TRUE(texture->Lock(pixels, pitch));
  pixels[0] = 0x80402010;
  texture->Unlock();
  // Alpha 0x80 survives, showing the lock wrote into the surface itself rather than through a
  // converting copy.
  EXPECT_EQ(RawFirstPixel(*texture), 0x80402010u);
}

TEST_F(TextureSurface, RenderTargetsAreReachedByTheDevicePassesAndComeBackBlank) {
  auto target = TTexture::CreateRenderTarget(20, 10, true);
  ASSERT_NE(target, nullptr);
  const str key = target->GetUnnamedKey();
  // Unnamed render targets are registered under a generated key.
  EXPECT_EQ(m_assets.Find(key), target);
  m_renderer->FillRect(TRect(0, 0, 20, 10), TColor(1, 1, 1, 1), target);
  EXPECT_EQ(TexturePixel(*target, 3, 3), 0xFFFFFFFFu);

  m_assets.ReleaseAll();
  EXPECT_FALSE(target->GetData()->HasSurface());
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  EXPECT_FALSE(target->Lock(pixels, pitch));
  m_assets.RestoreAll();
  ASSERT_TRUE(target->GetData()->HasSurface());
  EXPECT_EQ(target->GetWidth(), 20u);
  EXPECT_EQ(target->GetHeight(), 10u);
  // Restoring remakes the surface at the same size, but its earlier white contents are gone.
  EXPECT_EQ(TexturePixel(*target, 3, 3), 0u);

  target.reset();
  // Once the test's pointer is gone, the registry holds no entry.
  EXPECT_EQ(m_assets.GetEntryCount(), 0u);
}

TEST_F(TextureSurface, BlitsCopyToOtherTexturesAndTheBackBufferAcrossFormats) {
  auto source = TTexture::CreateRenderTarget(8, 8, true);
  m_renderer->FillRect(TRect(0, 0, 8, 8), TColor(1, 0, 0, 1), source);
  m_renderer->FillRect(TRect(4, 4, 8, 8), TColor(0, 1, 0, 1), source);
  auto dest = TTexture::CreateRenderTarget(8, 8, true);
  // Cut to the image, this becomes (4, 4, 8, 8), the green quarter, landing at x 1 to 4, y 2 to 5;
  // (5, 6) lies outside and stays 0.
  TRect quarter(4, 4, 12, 12);  // clipped to the image
  source->Blit(1, 2, &quarter, dest.get());
  EXPECT_EQ(TexturePixel(*dest, 1, 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(TexturePixel(*dest, 4, 5) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(TexturePixel(*dest, 5, 6) & 0xFFFFFF, 0u);
  source->Blit(100, 50, nullptr, nullptr);
  EXPECT_EQ(Rgb(100, 50), 0xFF0000u);
  // (107, 57) is the copy's bottom-right pixel, inside the green quarter.
  EXPECT_EQ(Rgb(107, 57), 0x00FF00u);
  // Inside a frame nothing is copied.
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  source->Blit(200, 50, nullptr, nullptr);
  m_renderer->EndDraw(false);
  EXPECT_EQ(Rgb(200, 50), 0u);

  // A 16-bit back buffer takes a 32-bit texture through the converting copy; a refused blit
  // is logged once per run (an earlier test may have used that line up).
  UseSixteenBitDisplay();
  m_log.Clear();
  source->Blit(300, 50, nullptr, nullptr);
  source->Blit(300, 60, nullptr, nullptr);
  EXPECT_EQ(Rgb(300, 50), 0xF80000u);
  // A second copy at (300, 60) reaches y 67; the 16-bit buffer trims red to 0xF8 and green to
  // 0xFC.
  EXPECT_EQ(Rgb(307, 67), 0x00FC00u);
  std::string log = Log();
  size_t first = log.find("DX Error");
  EXPECT_TRUE(first == std::string::npos || log.find("DX Error", first + 1) == std::string::npos) << log;
}

}  // namespace texturedatatest
}  // namespace rendertest
