// Loading an image file into a texture surface: name options, extension and mask trials, the
// automatic ".mask.png" beside a JPEG, decoding, the mask merge, the surface's size and borders,
// and the upload. Textures, animated textures and restore all come through here.
#include "core/file.h"
#include "core/platform.h"
#include "render/decodedimage.h"
#include "render/renderer.h"
#include "render/texturedata.h"

#include <string>

namespace {

constexpr const char* kPngExtension = ".png";
constexpr const char* kJpegExtension = ".jpg";
constexpr const char* kJp2Extension = ".jp2";
constexpr const char* kAutoMaskSuffix = ".mask.png";
constexpr const char* kAutoMergeMaskSetting = "automergemask";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The alpha byte of every pixel becomes the mask's red byte.
void MergeMask(TDecodedImage& image, const TDecodedImage& mask) {
  const size_t count = size_t(image.side) * image.side;
  uint8_t* p = image.pixels.get();
  const uint8_t* m = mask.pixels.get();
  for (size_t i = 0; i < count; ++i, p += kDecodedBytesPerPixel, m += kDecodedBytesPerPixel) p[3] = m[2];
}

}  // namespace

bool TTextureData::Load(const str& name, const str& mask) {
  // Options follow the last "?"; each only ever adds to the flags already set.
  const std::string full = name.c_str();
  const size_t question = full.rfind('?');
  const std::string fileName = question == std::string::npos ? full : full.substr(0, question);
  const std::string options = question == std::string::npos ? std::string() : full.substr(question);
  if (Contains(options, "slow")) flags |= kTextureSimple | kTextureLarge;
  if (Contains(options, "simple")) flags |= kTextureSimple;
  if (Contains(options, "alpha")) flags = uint8_t((flags | kTextureAlpha) & ~kTextureAlphaFromImage);
  if (Contains(options, "mipmap")) flags |= kTextureMipMapped;

  std::string maskFile = mask.c_str();
  const bool hasMask = !maskFile.empty();

  if (!FileExists(fileName.c_str())) {
    if (Contains(fileName, kPngExtension) || Contains(fileName, kJpegExtension) || Contains(fileName, kJp2Extension))
      return false;
    for (const char* extension : {kPngExtension, kJpegExtension})
      if (Load(str((fileName + extension + options).c_str()), mask)) return true;
    return Load(str((fileName + kJp2Extension + options).c_str()), mask);
  }
  if (hasMask && !FileExists(maskFile.c_str())) {
    if (Contains(maskFile, kPngExtension) || Contains(maskFile, kJpegExtension)) return false;
    if (Load(str(fileName.c_str()), str((maskFile + kJpegExtension).c_str()))) return true;
    return Load(str(fileName.c_str()), str((maskFile + kPngExtension).c_str()));
  }

  const uint32_t sideLimit = (flags & kTextureLarge) ? kSlowTextureSideLimit : kTextureSideLimit;
  TDecodedImage image;
  bool decoded = false;
  if (Contains(fileName, kPngExtension)) {
    decoded = DecodePng(str(fileName.c_str()), sideLimit, image);
    if (decoded && (flags & kTextureAlphaFromImage))
      flags = uint8_t(image.hasAlpha ? flags | kTextureAlpha : flags & ~kTextureAlpha);
  } else if (Contains(fileName, kJpegExtension)) {
    if (IsEnabled(kAutoMergeMaskSetting)) {
      std::string beside = fileName.substr(0, fileName.rfind(kJpegExtension)) + kAutoMaskSuffix;
      if (FileExists(beside.c_str())) {
        maskFile = beside;
        flags = uint8_t((flags & kTextureAlphaFromImage) ? flags | kTextureAlpha : flags & ~kTextureAlpha);
      }
    }
    decoded = DecodeJpeg(str(fileName.c_str()), sideLimit, image);
  } else if (Contains(fileName, kJp2Extension)) {
    decoded = DecodeJp2(str(fileName.c_str()), sideLimit, image);
    if (decoded && (flags & kTextureAlphaFromImage))
      flags = uint8_t(image.hasAlpha ? flags | kTextureAlpha : flags & ~kTextureAlpha);
  }
  if (!decoded) return false;

  if (!maskFile.empty()) {
    TDecodedImage maskImage;
    bool maskDecoded = true;
    if (Contains(maskFile, kPngExtension))
      maskDecoded = DecodePng(str(maskFile.c_str()), sideLimit, maskImage);
    else if (Contains(maskFile, kJpegExtension))
      maskDecoded = DecodeJpeg(str(maskFile.c_str()), sideLimit, maskImage);
    if (!maskDecoded) return false;
    // A mask of another size cannot be laid over the picture; the picture stays as it is.
    if (maskImage.pixels && maskImage.side == image.side) MergeMask(image, maskImage);
  }

  const uint32_t side = image.side;
  TRenderer* renderer = TRenderer::Peek();
  const bool square = renderer && renderer->NeedsSquareTextures() && !(flags & kTextureSimple);
  const uint32_t surfaceRows = square ? side : DecodedSide(1, image.height);
  if ((side > kTextureSideLimit || surfaceRows > kTextureSideLimit) && !(flags & kTextureLarge)) return false;

  // Restore passes our own fields in: store from the copies taken above.
  sourceName = str(full.c_str());
  maskName = str(maskFile.c_str());
  CreateSurface(side, surfaceRows, false);
  imageWidth = image.width;
  imageHeight = image.height;
  borderX = int32_t((side - image.width) / 2);
  borderY = int32_t((surfaceRows - image.height) / 2);
  // Without a surface (the display not ready yet) the texture keeps its name, flags and sizes
  // and gets its pixels from the next restore.
  if (HasSurface()) Fill(side, surfaceRows, reinterpret_cast<const uint32_t*>(image.pixels.get()));
  return true;
}
