/*
 * Holds the device side of a texture: it picks or creates a surface for the current display mode,
 * fills it, locks it for CPU access, copies between surfaces and keeps a process-wide count of
 * surface bytes. CreateSurface chooses between a direct surface for simple textures and the
 * utility texture path, records padding borders and the real surface size, and recounts bytes on
 * every exit. Fill uploads through the utility loader or through WriteConverted. Lock maps exact
 * ARGB surfaces directly or hands out a converted copy that Unlock writes back. Release drops the
 * surface, and Restore rebuilds it from the remembered names or as a blank surface.
 */
#include "render/texturedata.h"

#include "core/file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "render/platformdata.h"
#include "render/texture.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

using platform::dx::Format;
using platform::dx::LockedRect;
using platform::dx::PixelFormat;
using platform::dx::Rect;
using platform::dx::Result;
using platform::dx::Surface;
using platform::dx::SurfaceDesc;

namespace {
// Unit name passed with every logged device error.
constexpr const char* kUnit = "dxtexturedata";
// Display depth that selects the 16-bit texture formats.
constexpr uint32_t kLowColorBits = 16;
constexpr int kMinBlueBitsForAlphaFormat = 3;
// Names tried after a bare file name when looking for a texture's file.
constexpr const char* kImageExtensions[] = {".jp2", ".png", ".jpg"};

// The alpha texture format found by enumeration, shared by every surface of the process.
PixelFormat gAlphaFormat;
// Kept across calls; CreateDirect searches again when the display depth differs from the cached
// format's.
bool gHasAlphaFormat = false;
// Each kind of failed blit is logged once per run.
bool gLoggedBlitFast = false;
bool gLoggedBlitStretch = false;

// Inverts LogDxError's result so callers read true as success, with the line number passed into
// the log.
bool Check(Result result, int line) { return !LogDxError(result, kUnit, line); }

int MaskBits(uint32_t mask) { return std::popcount(mask); }

bool HasAlphaPixels(const PixelFormat& format) { return (format.flags & platform::dx::kPfAlphaPixels) != 0; }

// Alpha formats the device offers at the display's depth: RGB with alpha bits, no luminance.
// The first is taken; a later one wins only with more alpha bits and a usable blue channel.
bool FindAlphaFormat(platform::dx::Device& device, uint32_t bitCount, PixelFormat& out) {
  std::vector<PixelFormat> formats;
  if (!Check(device.EnumTextureFormats(formats), __LINE__)) return false;
  bool found = false;
  for (const PixelFormat& f : formats) {
    if (f.bitCount != bitCount || !(f.flags & platform::dx::kPfRgb) || !HasAlphaPixels(f) || f.alphaMask == 0 ||
        (f.flags & platform::dx::kPfLuminance))
      continue;
    // Example: a one-bit-alpha format seen first is replaced by a later four-bit one with five
    // blue bits.
    if (!found ||
        (MaskBits(f.alphaMask) > MaskBits(out.alphaMask) && MaskBits(f.blueMask) >= kMinBlueBitsForAlphaFormat)) {
      out = f;
      found = true;
    }
  }
  return found;
}

// Little-endian read of up to four bytes: {0x34, 0x12} gives 0x1234.
uint32_t ReadRaw(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

void WriteRaw(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Scales a channel to 8 bits by shifting its top bit to bit 7: mask 0xF800 (5 bits from bit 11)
// gives shift 8, so raw 0xF800 becomes 0xF8; the low bits of narrow channels stay zero.
uint32_t Expand(uint32_t raw, uint32_t mask) {
  if (!mask) return 0;
  int low = std::countr_zero(mask);
  int shift = low + MaskBits(mask) - 8;
  uint32_t v = raw & mask;
  return (shift >= 0 ? v >> shift : v << -shift) & 0xFF;
}

// The reverse of Expand: a narrow channel keeps the top bits of the byte, then the value is
// shifted into place, so 0xFF into mask 0xF800 gives 0x1F << 11 = 0xF800.
uint32_t Place(uint32_t byte, uint32_t mask) {
  if (!mask) return 0;
  int bits = MaskBits(mask);
  uint32_t v = bits < 8 ? byte >> (8 - bits) : byte << (bits - 8);
  return (v << std::countr_zero(mask)) & mask;
}

// Depths the byte-wise pack and unpack handle; the converting copies leave other depths untouched.
bool IsConvertibleDepth(uint32_t bitCount) {
  return bitCount == 15 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// Only this exact layout lets Lock hand out surface memory directly as ARGB words.
bool IsExactArgb(const PixelFormat& f) {
  return f.bitCount == 32 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF &&
         f.alphaMask == 0xFF000000u;
}

// A8R8G8B8 or X8R8G8B8.
bool IsArgbLayout(const PixelFormat& f) {
  return f.bitCount == 32 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF &&
         (f.alphaMask == 0xFF000000u || f.alphaMask == 0);
}

// The plain check drops any "?" options, but the extension variants are appended to the full name,
// options included.
bool FileFound(const str& name) {
  std::string text(name.c_str());
  std::string plain = text.substr(0, text.find('?'));
  if (FileExists(plain.c_str())) return true;
  for (const char* ext : kImageExtensions)
    if (FileExists((text + ext).c_str())) return true;
  return false;
}

// The bytes the textures' device surfaces hold, and the most they have held since the start.
// The statistics overlay reads both from the settings.
std::atomic<int64_t> gTextureBytes{0};
std::atomic<int64_t> gTextureBytesPeak{0};

// Clamped to 0 through INT32_MAX because the setting is written as an int.
str SettingBytes(int64_t bytes) {
  return str::Format("%d", int(std::clamp<int64_t>(bytes, 0, std::numeric_limits<int32_t>::max())));
}

// The compare-exchange loop raises the peak only to a higher total and retries if another thread
// changed it meanwhile. After a successful exchange peak still holds the old value, hence
// max(peak, now).
void CountTextureBytes(int64_t change) {
  if (change == 0) return;
  const int64_t now = gTextureBytes += change;
  int64_t peak = gTextureBytesPeak.load();
  while (now > peak && !gTextureBytesPeak.compare_exchange_weak(peak, now)) {
  }
  TPlatform::SetConfig(kTextureRamSetting, SettingBytes(now));
  TPlatform::SetConfig(kMaxTextureRamSetting, SettingBytes(std::max(peak, now)));
}

// A surface's rows, with every smaller level of its mip chain.
int64_t SurfaceBytes(const std::shared_ptr<Surface>& surface) {
  // Walks the mip chain through attached surfaces and stops at the first level that cannot be
  // described or has no next level; a null surface counts as zero bytes.
  int64_t bytes = 0;
  std::shared_ptr<Surface> level = surface;
  while (level) {
    SurfaceDesc desc;
    if (level->GetSurfaceDesc(desc) != Result::Ok) break;
    bytes += int64_t(desc.pitch) * desc.height;
    std::shared_ptr<Surface> next;
    if (level->GetAttachedSurface(platform::dx::kCapsMipMap, next) != Result::Ok) break;
    level = next;
  }
  return bytes;
}

// Null while no platform data exists.
TPlatformDataState* DisplayState() {
  TPlatformData* display = TPlatformData::Get();
  return display ? &display->State() : nullptr;
}
}  // namespace

// Smallest power of two not below value, never below 2 and capped at 2^31: 100 gives 128, 128
// stays 128, and 0 or 1 give 2.
uint32_t TexturePowerOfTwo(uint32_t value) {
  uint32_t side = 2;
  while (side < value && side < 0x80000000u) side <<= 1;
  return side;
}

// Each channel is expanded to 8 bits; alpha reads as opaque 0xFF when it is not asked for or the
// format has no alpha mask.
uint32_t UnpackPixel(const PixelFormat& format, const uint8_t* pixel, bool alpha) {
  int bytes = int((format.bitCount + 7) / 8);
  uint32_t raw = ReadRaw(pixel, bytes);
  uint32_t a = alpha && format.alphaMask ? Expand(raw, format.alphaMask) : 0xFF;
  return a << 24 | Expand(raw, format.redMask) << 16 | Expand(raw, format.greenMask) << 8 |
         Expand(raw, format.blueMask);
}

// Without alpha, every alpha bit of the format is set, so the pixel is stored opaque.
void PackPixel(const PixelFormat& format, uint8_t* pixel, uint32_t argb, bool alpha) {
  int bytes = int((format.bitCount + 7) / 8);
  uint32_t raw = Place((argb >> 16) & 0xFF, format.redMask) | Place((argb >> 8) & 0xFF, format.greenMask) |
                 Place(argb & 0xFF, format.blueMask);
  raw |= alpha ? Place(argb >> 24, format.alphaMask) : format.alphaMask;
  WriteRaw(pixel, bytes, raw);
}

// Nearest-neighbour copy with format conversion. Each destination pixel inside both destRect and
// the destination surface samples the source at the proportional position, and positions outside
// the source are skipped. Empty rectangles count as success. In a 2:1 shrink with both rectangles
// starting at 0, destination x = 3 reads source x = 6.
bool CopySurfaceConverted(Surface& source, const Rect& sourceRect, Surface& dest, const Rect& destRect) {
  if (sourceRect.Width() <= 0 || sourceRect.Height() <= 0 || destRect.Width() <= 0 || destRect.Height() <= 0)
    return true;
  SurfaceDesc sd, dd;
  if (!Check(source.GetSurfaceDesc(sd), __LINE__) || !Check(dest.GetSurfaceDesc(dd), __LINE__)) return false;
  if (!IsConvertibleDepth(sd.pixelFormat.bitCount) || !IsConvertibleDepth(dd.pixelFormat.bitCount)) return false;
  // Both locks cover whole surfaces, so source and destination must differ.
  if (&source == &dest) return false;
  LockedRect sl, dl;
  if (!Check(source.Lock(nullptr, sl), __LINE__)) return false;
  // The source lock is undone when the destination cannot be locked.
  if (!Check(dest.Lock(nullptr, dl), __LINE__)) {
    source.Unlock();
    return false;
  }
  int sb = int((sd.pixelFormat.bitCount + 7) / 8), db = int((dd.pixelFormat.bitCount + 7) / 8);
  for (int32_t y = std::max(destRect.top, 0); y < std::min(destRect.bottom, int32_t(dd.height)); ++y) {
    int32_t sy = sourceRect.top + int32_t(int64_t(y - destRect.top) * sourceRect.Height() / destRect.Height());
    if (sy < 0 || sy >= int32_t(sd.height)) continue;
    const uint8_t* srow = static_cast<const uint8_t*>(sl.bits) + int64_t(sy) * sl.pitch;
    uint8_t* drow = static_cast<uint8_t*>(dl.bits) + int64_t(y) * dl.pitch;
    for (int32_t x = std::max(destRect.left, 0); x < std::min(destRect.right, int32_t(dd.width)); ++x) {
      int32_t sx = sourceRect.left + int32_t(int64_t(x - destRect.left) * sourceRect.Width() / destRect.Width());
      if (sx < 0 || sx >= int32_t(sd.width)) continue;
      PackPixel(dd.pixelFormat, drow + x * db, UnpackPixel(sd.pixelFormat, srow + sx * sb, true), true);
    }
  }
  dest.Unlock();
  source.Unlock();
  return true;
}

// The lock copy goes first, then any attached depth buffer is detached before the surface is
// dropped; CountSurface then removes this object's bytes from the total.
TDxTextureData::~TDxTextureData() {
  m_lockCopy.reset();
  if (m_surface) {
    std::shared_ptr<Surface> zbuffer;
    if (m_surface->GetAttachedSurface(platform::dx::kCapsZBuffer, zbuffer) == Result::Ok && zbuffer)
      m_surface->DeleteAttachedSurface(zbuffer.get());
    m_surface.reset();
  }
  CountSurface();
}

// Adds only the change since the last count, so m_countedBytes is always this object's share of
// the global total.
void TDxTextureData::CountSurface() {
  const int64_t bytes = SurfaceBytes(m_surface);
  CountTextureBytes(bytes - m_countedBytes);
  m_countedBytes = bytes;
}

// The surface's bytes are uncounted; Restore builds it again.
void TDxTextureData::Release() {
  m_surface.reset();
  CountSurface();
}

// Rebuilds from what is known, in order: file with mask, file alone, then a blank surface of the
// recorded size. A failed reload marks the device broken only when the files still exist, so a
// missing file is just logged.
void TDxTextureData::Restore() {
  TPlatformData* display = TPlatformData::Get();
  if (!sourceName.empty() && !maskName.empty()) {
    if (Load(sourceName, maskName)) return;
    LogPrintf("TDxTextureData::Restore: Failed to restore from file %s and %s.", sourceName.c_str(), maskName.c_str());
    if (!FileFound(sourceName) || !FileFound(maskName)) return;
    if (display) display->MarkDirectXBrokenThrottled();
    return;
  }
  if (!sourceName.empty()) {
    if (Load(sourceName, str())) return;
    LogPrintf("TDxTextureData::Restore: Failed to restore from file %s.", sourceName.c_str());
    if (!FileFound(sourceName)) return;
    if (display) display->MarkDirectXBrokenThrottled();
    return;
  }
  // For a surface that was first requested without a display, this size was already rounded to a
  // power of two.
  if (CreateSurface(imageWidth, imageHeight, true)) return;
  LogPrintf("TDxTextureData::Restore: Failed to re-create a blank %u x %u surface.", imageWidth, imageHeight);
  if (display) display->MarkDirectXBrokenThrottled();
}

// Creates a plain offscreen surface. Video memory is used only with hardware rasterization and
// when the texture is not flagged large.
Result TDxTextureData::CreateDirect(uint32_t width, uint32_t height, const SurfaceDesc& display) {
  TPlatformDataState& state = *DisplayState();
  platform::dx::DeviceDesc caps;
  bool hardware = state.device->GetCaps(caps) == Result::Ok && (caps.devCaps & platform::dx::kDevCapsHwRasterization);
  SurfaceDesc desc;
  desc.width = width;
  desc.height = height;
  desc.caps = platform::dx::kCapsOffscreenPlain;
  if (state.separateTextureMemories) desc.caps2 |= platform::dx::kCaps2TextureStage0;
  bool video = hardware && !(flags & kTextureLarge);
  desc.caps |= video ? platform::dx::kCapsVideoMemory : platform::dx::kCapsSystemMemory;
  Result result;
  // Alpha fallbacks, each tried only after the previous one failed: the enumerated alpha format,
  // then a fixed A4R4G4B4 or A8R8G8B8, then the same in video memory, and last a texture-caps
  // surface in the display's format.
  if (flags & kTextureAlpha) {
    if (!gHasAlphaFormat || gAlphaFormat.bitCount != display.pixelFormat.bitCount)
      gHasAlphaFormat = FindAlphaFormat(*state.device, display.pixelFormat.bitCount, gAlphaFormat);
    result = Result::Fail;
    if (gHasAlphaFormat) {
      desc.pixelFormat = gAlphaFormat;
      result = state.directDraw->CreateSurface(desc, m_surface);
    }
    if (Failed(result)) {
      desc.pixelFormat = platform::dx::DescribeFormat(display.pixelFormat.bitCount == kLowColorBits ? Format::A4R4G4B4
                                                                                                    : Format::A8R8G8B8);
      result = state.directDraw->CreateSurface(desc, m_surface);
    }
    if (Failed(result)) {
      desc.caps = (desc.caps & ~platform::dx::kCapsSystemMemory) | platform::dx::kCapsVideoMemory;
      result = state.directDraw->CreateSurface(desc, m_surface);
    }
    if (Failed(result)) {
      SurfaceDesc plain;
      plain.width = width;
      plain.height = height;
      plain.caps = platform::dx::kCapsTexture;
      plain.pixelFormat = display.pixelFormat;
      result = state.directDraw->CreateSurface(plain, m_surface);
    }
  } else {
    desc.pixelFormat = display.pixelFormat;
    result = state.directDraw->CreateSurface(desc, m_surface);
    // UnsupportedMode goes back unchanged so CreateSurface can remember the sizes instead; other
    // failures retry once, with the XOR swapping video and system memory.
    if (result == Result::UnsupportedMode) return result;
    if (!Check(result, __LINE__)) {
      desc.caps ^= platform::dx::kCapsVideoMemory | platform::dx::kCapsSystemMemory;
      result = state.directDraw->CreateSurface(desc, m_surface);
    }
  }
  if (!Check(result, __LINE__)) {
    m_surface.reset();
    return result;
  }
  // The reported size becomes surfaceWidth and surfaceHeight, which Draw divides by for UVs.
  SurfaceDesc made;
  if (Check(m_surface->GetSurfaceDesc(made), __LINE__)) {
    surfaceWidth = made.width;
    surfaceHeight = made.height;
    if ((flags & kTextureAlpha) && !HasAlphaPixels(made.pixelFormat))
      LogPrintf("TDxTextureData::CreateSurface: WARNING: asked for alpha pixels and got none");
  }
  return Result::Ok;
}

// CreateTexture may return another size and format than asked. The borders split the growth
// evenly, so a request of 100 given 128 leaves 14 on each side.
Result TDxTextureData::CreateThroughUtility(uint32_t width, uint32_t height, uint32_t requestWidth,
                                            uint32_t requestHeight, const SurfaceDesc& display) {
  TPlatformData* platformData = TPlatformData::Get();
  TPlatformDataState& state = platformData->State();
  bool mip = (flags & kTextureMipMapped) != 0;
  bool alpha = (flags & kTextureAlpha) != 0;
  // -1 when mip-mapped, else 0; Fill passes this level to the loader.
  m_mipLevel = mip ? -1 : 0;
  bool lowColor = display.pixelFormat.bitCount == kLowColorBits;
  Format requested =
      lowColor ? (alpha ? Format::A4R4G4B4 : Format::R5G6B5) : (alpha ? Format::A8R8G8B8 : Format::X8R8G8B8);
  Format format = requested;
  uint32_t w = width, h = height;
  Result result =
      platform::dx::CreateTexture(*state.device, mip ? 0 : platform::dx::kTextureNoMipMap, w, h, format, m_surface);
  if (!Check(result, __LINE__)) {
    m_surface.reset();
    return result;
  }
  borderX = int32_t(w - requestWidth) / 2;
  borderY = int32_t(h - requestHeight) / 2;
  // A 16-bit result on a 32-bit display is reported to the platform data as out of video memory.
  if (format != requested && display.pixelFormat.bitCount == 32) {
    LogPrintf(
        "D3DXCreateTexture::CreateSurface: Created a 16 bit texture when requesting 32 bits. Switching to 16 bit mode");
    platformData->OnOutOfVideoMemory();
  }
  surfaceWidth = w;
  surfaceHeight = h;
  m_madeByUtility = true;
  return Result::Ok;
}

// Clears borders, surface, lock copy and the utility mark first. When the display needs square
// textures, a non-simple, non-square texture is padded to a square power-of-two side: 100 x 50
// becomes 128 x 128 with borders 14 and 39.
bool TDxTextureData::CreateSurface(uint32_t width, uint32_t height, bool /*clear*/) {
  // Whichever way this ends, the surface it leaves is what the count holds.
  struct Recount {
    TDxTextureData& data;
    ~Recount() { data.CountSurface(); }
  } recount{*this};
  const uint32_t requestWidth = width, requestHeight = height;
  borderX = borderY = 0;
  m_surface.reset();
  m_lockCopy.reset();
  m_madeByUtility = false;
  TPlatformData* display = TPlatformData::Get();
  if (!(flags & kTextureSimple) && display && display->NeedsSquareTextures() && width != height) {
    uint32_t side = std::max(TexturePowerOfTwo(width), TexturePowerOfTwo(height));
    borderX = int32_t(side - width) / 2;
    borderY = int32_t(side - height) / 2;
    width = height = side;
  }
  if (!display || !display->State().directDraw || !display->State().device) {
    // No display yet: the sizes are remembered and the next restore makes the surface.
    imageWidth = TexturePowerOfTwo(requestWidth);
    imageHeight = TexturePowerOfTwo(requestHeight);
    // Only render targets count this as success.
    return (flags & kTextureRenderTarget) != 0;
  }
  SurfaceDesc mode;
  Result result = display->State().directDraw->GetDisplayMode(mode);
  if (Check(result, __LINE__)) {
    // Simple textures try a direct surface first; any case that leaves no surface goes through the
    // utility path.
    if (flags & kTextureSimple) {
      result = CreateDirect(width, height, mode);
      if (result == Result::UnsupportedMode) {
        imageWidth = TexturePowerOfTwo(requestWidth);
        imageHeight = TexturePowerOfTwo(requestHeight);
        return (flags & kTextureRenderTarget) != 0;
      }
    }
    if (!m_surface) result = CreateThroughUtility(width, height, requestWidth, requestHeight, mode);
  }
  // The image size recorded is the requested one, not the padded one.
  imageWidth = requestWidth;
  imageHeight = requestHeight;
  // The display hands out new surfaces filled with zero bytes, what a clear would write, so a
  // surface asked for clear is ready as made: no second pass over every pixel.
  if (m_surface) return true;
  // A device that fails its check, or an unsupported mode, counts as success with no surface; the
  // surface stays empty until Restore.
  if (!display->CheckDevice() || result == Result::UnsupportedMode) return true;
  LogPrintf("TDxTextureData::CreateSurface: no %u x %u surface", requestWidth, requestHeight);
  m_surface.reset();
  return false;
}

// Writes 32-bit ARGB rows into the surface, limited to the image, the surface and the source
// pitch; on depths it cannot convert it only locks and unlocks.
bool TDxTextureData::WriteConverted(uint32_t pitch, const uint32_t* pixels) {
  SurfaceDesc desc;
  if (!Check(m_surface->GetSurfaceDesc(desc), __LINE__)) return false;
  LockedRect locked;
  if (!Check(m_surface->Lock(nullptr, locked), __LINE__)) return false;
  const PixelFormat& format = desc.pixelFormat;
  bool alpha = (flags & kTextureAlpha) != 0;
  if (IsConvertibleDepth(format.bitCount)) {
    int bytes = int((format.bitCount + 7) / 8);
    uint32_t rows = std::min(imageHeight, desc.height), columns = std::min({imageWidth, desc.width, pitch});
    // The usual surfaces hold the loader's own layout, with or without an alpha byte: whole rows
    // copy, with the top byte as the per-pixel path would write it.
    if (IsArgbLayout(format) && std::endian::native == std::endian::little) {
      // Example on A8R8G8B8 without alpha: keep is all bits and set is the alpha mask, so
      // 0x12345678 becomes 0xFF345678. On X8R8G8B8 the top byte is cleared instead, giving
      // 0x00345678.
      const bool copy = alpha && format.alphaMask != 0;
      const uint32_t keep = format.alphaMask != 0 ? 0xFFFFFFFFu : 0x00FFFFFFu;
      const uint32_t set = alpha ? 0 : format.alphaMask;
      for (uint32_t y = 0; y < rows; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + int64_t(y) * locked.pitch);
        const uint32_t* source = pixels + size_t(y) * pitch;
        if (copy)
          std::memcpy(row, source, size_t(columns) * sizeof(uint32_t));
        else
          for (uint32_t x = 0; x < columns; ++x) row[x] = (source[x] & keep) | set;
      }
      return Check(m_surface->Unlock(), __LINE__);
    }
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* row = static_cast<uint8_t*>(locked.bits) + int64_t(y) * locked.pitch;
      const uint32_t* source = pixels + size_t(y) * pitch;
      for (uint32_t x = 0; x < columns; ++x) PackPixel(format, row + x * bytes, source[x], alpha);
    }
  }
  return Check(m_surface->Unlock(), __LINE__);
}

// Converts the image area to ARGB with a row stride of the surface width; entries outside the
// image keep what out held.
bool TDxTextureData::ReadConverted(uint32_t* out) {
  SurfaceDesc desc;
  if (!Check(m_surface->GetSurfaceDesc(desc), __LINE__)) return false;
  if (!IsConvertibleDepth(desc.pixelFormat.bitCount)) return false;
  LockedRect locked;
  if (!Check(m_surface->Lock(nullptr, locked), __LINE__)) return false;
  int bytes = int((desc.pixelFormat.bitCount + 7) / 8);
  bool alpha = (flags & kTextureAlpha) != 0;
  uint32_t rows = std::min(imageHeight, desc.height), columns = std::min(imageWidth, desc.width);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + int64_t(y) * locked.pitch;
    for (uint32_t x = 0; x < columns; ++x)
      out[size_t(y) * desc.width + x] = UnpackPixel(desc.pixelFormat, row + x * bytes, alpha);
  }
  return Check(m_surface->Unlock(), __LINE__);
}

// Utility-made surfaces load through the utility loader, with linear filtering when mip-mapped and
// point filtering otherwise; a loader error is logged but Fill still returns true. Other surfaces
// go through WriteConverted.
bool TDxTextureData::Fill(uint32_t pitch, uint32_t rows, const uint32_t* pixels) {
  if (!m_surface) return false;
  if (m_madeByUtility) {
    TPlatformDataState* state = DisplayState();
    if (state && state->device) {
      Rect rect{0, 0, int32_t(pitch), int32_t(rows)};
      Check(platform::dx::LoadTextureFromMemory(
                *state->device, *m_surface, m_mipLevel, pixels, pitch, rect,
                (flags & kTextureMipMapped) ? platform::dx::TextureFilter::Linear : platform::dx::TextureFilter::Point),
            __LINE__);
    }
    return true;
  }
  return WriteConverted(pitch, pixels);
}

// One lock at a time: a pending lock copy refuses another. Exact A8R8G8B8 surfaces are mapped
// directly, with the pitch given in pixels. Anything else, or a failed direct lock, gets a
// converted copy of width times height that Unlock writes back.
bool TDxTextureData::Lock(uint32_t*& pixels, uint32_t& pitch) {
  pixels = nullptr;
  pitch = 0;
  if (!m_surface || m_lockCopy) return false;
  SurfaceDesc desc;
  if (!Check(m_surface->GetSurfaceDesc(desc), __LINE__)) return false;
  if (IsExactArgb(desc.pixelFormat)) {
    LockedRect locked;
    if (Check(m_surface->Lock(nullptr, locked), __LINE__)) {
      pixels = static_cast<uint32_t*>(locked.bits);
      pitch = uint32_t(locked.pitch / 4);
      return true;
    }
  }
  auto copy = std::make_unique<uint32_t[]>(size_t(desc.width) * desc.height);
  if (!ReadConverted(copy.get())) return false;
  m_lockCopy = std::move(copy);
  pixels = m_lockCopy.get();
  pitch = desc.width;
  return true;
}

// Without a copy the surface itself was locked and is unlocked here; with one, the copy is written
// back through WriteConverted, with the surface width as pitch, and then freed.
void TDxTextureData::Unlock() {
  if (!m_surface) return;
  if (!m_lockCopy) {
    Check(m_surface->Unlock(), __LINE__);
    return;
  }
  SurfaceDesc desc;
  if (Check(m_surface->GetSurfaceDesc(desc), __LINE__)) WriteConverted(desc.width, m_lockCopy.get());
  m_lockCopy.reset();
}

// Fills the whole surface with zero; a lost surface is restored and the fill tried once more.
void TDxTextureData::Clear() {
  if (!m_surface) return;
  platform::dx::BltFx fx;
  fx.fillColor = 0;
  Result result = m_surface->Blt(nullptr, nullptr, nullptr, platform::dx::kBltColorFill | platform::dx::kBltWait, &fx);
  if (result == Result::SurfaceLost) {
    Check(m_surface->Restore(), __LINE__);
    result = m_surface->Blt(nullptr, nullptr, nullptr, platform::dx::kBltColorFill | platform::dx::kBltWait, &fx);
  }
  Check(result, __LINE__);
}

// Copies to another texture's surface, or to the display's render target when target is null. To
// the screen with a viewport scale other than 1, the destination is scaled and rounded, so x = 10
// at scale 1.5 becomes 15; otherwise a one-to-one fast copy is used.
void TDxTextureData::Blit(int32_t x, int32_t y, const TRect* source, TTexture* target) {
  if (!m_surface) return;
  TPlatformData* display = TPlatformData::Get();
  Rect rect = source ? Rect{source->left, source->top, source->right, source->bottom}
                     : Rect{0, 0, int32_t(imageWidth), int32_t(imageHeight)};
  std::shared_ptr<Surface> dest;
  if (target) {
    // The target's data is cast to the device kind without a check.
    auto* data = static_cast<TDxTextureData*>(target->GetData());
    if (!data || !data->m_surface) return;
    dest = data->m_surface;
  } else {
    if (display) dest = display->State().renderTarget;
    if (!dest) {
      if (display) display->MarkDirectXBrokenThrottled();
      return;
    }
  }
  float scale = 1.0f;
  TPlatform* platform = TPlatform::Get();
  bool scaled = !target && platform && platform->GetViewportScale(scale) && scale != 1.0f;
  Rect destRect{x, y, x + rect.Width(), y + rect.Height()};
  Result result;
  if (!scaled) {
    result = dest->BltFast(x, y, m_surface.get(), &rect, platform::dx::kBltFastWait);
  } else {
    destRect = Rect{int32_t(float(x) * scale + 0.5f), int32_t(float(y) * scale + 0.5f),
                    int32_t(float(x + rect.Width()) * scale + 0.5f), int32_t(float(y + rect.Height()) * scale + 0.5f)};
    result = dest->Blt(&destRect, m_surface.get(), &rect, platform::dx::kBltWait);
  }
  // A lost surface marks the device broken and skips the CPU copy.
  if (result == Result::Ok) return;
  if (result == Result::SurfaceLost) {
    if (display) display->MarkDirectXBrokenThrottled();
    return;
  }
  // Any other failure is logged once per kind, and the copy is redone on the CPU by
  // CopySurfaceConverted, which also stretches to the scaled rectangle.
  bool& logged = scaled ? gLoggedBlitStretch : gLoggedBlitFast;
  if (!logged) {
    logged = true;
    LogDxError(result, kUnit, __LINE__);
  }
  CopySurfaceConverted(*m_surface, rect, *dest, destRect);
}
