/*
 * Builds the sprites that show one background picture in a room. Load fetches the picture through
 * the image cache, records its size, depth and blend, and decides whether it must be cut into
 * tiles. BuildSprites then takes any earlier sprites out of their parents and makes either one
 * sprite for the whole picture or one render-target tile per block, each anchored at its place in
 * the picture. AddToLayer hangs the finished sprites under a layer. BuildSprites reads only the
 * record's fields, so it can run again later on the kept picture, but only after Load has filled
 * them.
 */
#include "game/scenes/background.h"

#include "core/log.h"
#include "render/drawspec.h"
#include "game/scenes/imagecache.h"
#include "render/sprite.h"
#include "render/texture.h"

#include <algorithm>

namespace {

// Returns null when the sprite cannot be created; otherwise the draw spec is replaced whole, so
// every sprite starts at the origin with the room scale before the anchor and blend are set.
TSprite::Ptr MakeSprite(int depth, const std::shared_ptr<TTexture>& texture, const TVec2& anchor, int blend) {
  TSprite::Ptr sprite = TSprite::Create(depth, texture);
  if (!sprite) return nullptr;
  sprite->m_spec = TDrawSpec(TVec2(0, 0), 1.0f, kRoomSpriteScale, 0);
  // The anchor is the pivot: the picture's top-left corner lies at the origin.
  sprite->m_spec.anchor = anchor;
  sprite->m_spec.flags |= kDrawAnchor;
  sprite->m_spec.blendMode = blend;
  return sprite;
}

}  // namespace

bool tBackgroundImage::Load(const str& file, int depthValue, int blend) {
  name = file;
  blendMode = blend;
  // The "?slow" load is tried first; for a tiled picture it stays the copy that tiles are cut
  // from, and a failure here ends the load with nothing built.
  image = LoadCachedImage(file, "?slow");
  if (!image) {
    DebugPrint("Failed to load %s\n", file.c_str());
    return false;
  }
  const int width = int(image->GetWidth()), height = int(image->GetHeight());
  rect = TRect{0, 0, width, height};
  depth = depthValue;
  // A 1024x600 picture is tiled, because its width equals the tile size; a 1023x1023 picture is
  // drawn as one sprite.
  tiled = width >= kBackgroundTileSize || height >= kBackgroundTileSize;
  if (!tiled) {
    // The plain load is the one drawn; keep the slow one only when it fails.
    if (std::shared_ptr<TTexture> plain = LoadCachedImage(file, str())) image = std::move(plain);
  }
  return BuildSprites();
}

bool tBackgroundImage::BuildSprites() {
  // Old sprites are taken out of their parents before the list is cleared, so a rebuild does not
  // leave stale copies in the layer.
  for (const TSprite::Ptr& sprite : sprites)
    if (sprite && sprite->GetParent()) sprite->GetParent()->RemoveChild(sprite);
  sprites.clear();
  if (!image) return false;
  if (!tiled) {
    TSprite::Ptr sprite = MakeSprite(depth, image, TVec2(0, 0), blendMode);
    if (!sprite) {
      DebugPrint("Failed to create sprite\n");
      return false;
    }
    sprites.push_back(std::move(sprite));
    return true;
  }
  const int width = int(image->GetWidth()), height = int(image->GetHeight());
  // Blocks run column by column; for a width of 2500 the columns start at 0, 1024 and 2048, and
  // the last one is 452 wide.
  for (int x = 0; x < width; x += kBackgroundTileSize) {
    for (int y = 0; y < height; y += kBackgroundTileSize) {
      const int tileWidth = std::min(width - x, kBackgroundTileSize);
      const int tileHeight = std::min(height - y, kBackgroundTileSize);
      TTexture::Ptr tile = TTexture::CreateRenderTarget(uint32_t(tileWidth), uint32_t(tileHeight), image->HasAlpha());
      TSprite::Ptr sprite;
      if (tile) {
        image->CopyRegion(0, 0, TRect{x, y, x + tileWidth, y + tileHeight}, tile.get());
        // The anchor is the negative offset: the block at x = 1024, y = 0 gets anchor (-1024, 0),
        // so it lands 1024 pixels right of the picture's corner.
        sprite = MakeSprite(depth, tile, TVec2(float(-x), float(-y)), blendMode);
      }
      // One failed tile ends the build with false; the tiles already made stay in the list.
      if (!sprite) {
        DebugPrint("Failed to create sprite\n");
        return false;
      }
      sprites.push_back(std::move(sprite));
    }
  }
  return true;
}

void tBackgroundImage::AddToLayer(const std::shared_ptr<TSprite>& layer) const {
  if (!layer) return;
  for (const TSprite::Ptr& sprite : sprites) layer->AddChild(sprite);
}
