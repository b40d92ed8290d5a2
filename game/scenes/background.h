// A picture shown behind (or in front of) a room's actors, loaded from its own file rather than
// from an atlas. Pictures of 1024 pixels or more on a side are cut into tiles of at most
// 1024x1024, which every display card can hold; the record keeps the picture so the tiles can be
// cut again after the display was lost.
#pragma once

#include "core/str.h"
#include "core/types.h"

#include <memory>
#include <vector>

class TSprite;
class TTexture;

// The room layer draws at 5/3 (the scale actors' 0.6 positions need); backgrounds take 0.6 so
// that a picture's pixel shows as one screen pixel.
constexpr float kRoomSpriteScale = 0.6f;
// Tiles are at most this wide and high; a picture this wide or high is tiled.
constexpr int kBackgroundTileSize = 1024;

struct tBackgroundImage {
  str name;
  TRect rect{0, 0, 0, 0};
  int depth = 0;
  int blendMode = 0;
  bool tiled = false;
  // Shared with copies of the record, as the picture is.
  std::vector<std::shared_ptr<TSprite>> sprites;
  std::shared_ptr<TTexture> image;

  // Loads the resolved file and builds its sprites; false (logged) when nothing loads or a
  // sprite cannot be made.
  bool Load(const str& file, int depthValue, int blend);
  // Takes the old sprites out of their parents and makes them anew from the kept picture.
  bool BuildSprites();
  // Every sprite, in list order, becomes a child of the layer.
  void AddToLayer(const std::shared_ptr<TSprite>& layer) const;
};
