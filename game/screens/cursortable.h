// The game's named mouse cursors: for each name two images and a hot spot. Images load on first
// activation and stay while the name keeps its descriptor.
#pragma once

#include "core/str.h"

#include <map>
#include <memory>

class TTexture;

// A hot spot lies on its cursor's picture; no cursor picture is larger than this.
constexpr int kMaxCursorHotSpot = 1023;

// A hot spot read from a script or a saved game, brought onto the picture's range (NaN reads as 0).
inline int ClampHotSpot(double v) { return v >= 0 ? (v < kMaxCursorHotSpot ? int(v) : kMaxCursorHotSpot) : 0; }

struct tCursorDesc {
  int hotX = 0;
  int hotY = 0;
  str image;
  str simpleImage;
  std::shared_ptr<TTexture> loadedImage;
  std::shared_ptr<TTexture> loadedSimpleImage;
};

class tCursorTable {
 public:
  static tCursorTable& Get();

  // Replaces an old descriptor of the name, dropping its images.
  void AddCursor(const str& name, const str& image, const str& simpleImage, int hotX, int hotY);
  bool HasCursor(const str& name) const;
  void ActivateCursor(const str& name);
  const str& GetCurrentCursor() const { return m_current; }
  // Forgets every cursor and the current name.
  void Clear();

 private:
  str m_current;
  std::map<str, tCursorDesc> m_cursors;
};
