/*
 * Loads pictures by name. A masked load (name plus options, with the mask at the name plus
 * ".mask") is tried first and a plain load second, and a process-wide map remembers which kind
 * answered for each name. Later requests go straight to the remembered kind, and a name recorded
 * as missing returns null without a search until ClearImageCache empties the map.
 */
#include "game/scenes/imagecache.h"

#include "render/texture.h"

#include <map>

namespace {
constexpr const char* kMaskSuffix = ".mask";

std::map<str, int>& KindCache() {
  static std::map<str, int> cache;
  return cache;
}

TTexture::Ptr LoadMasked(const str& name, const str& options) {
  return TTexture::GetMasked(name + options, name + kMaskSuffix, 0);
}

TTexture::Ptr LoadPlain(const str& name, const str& options) { return TTexture::Get(name + options, 0); }
}  // namespace

std::shared_ptr<TTexture> LoadCachedImage(const str& name, const str& options) {
  auto& cache = KindCache();
  auto found = cache.find(name);
  if (found != cache.end()) {
    switch (found->second) {
      case kImageMasked: return LoadMasked(name, options);
      case kImagePlain: return LoadPlain(name, options);
      // A name remembered as missing returns null here, with no new search.
      default: return nullptr;
    }
  }
  if (TTexture::Ptr texture = LoadMasked(name, options)) {
    cache[name] = kImageMasked;
    return texture;
  }
  TTexture::Ptr texture = LoadPlain(name, options);
  // The key is the name without options, so "a.png" asked with other options reuses the kind found
  // the first time.
  cache[name] = texture ? kImagePlain : kImageMissing;
  return texture;
}

std::shared_ptr<TTexture> LoadCachedImage(const str& nameWithOptions) {
  // "a.png?slow" splits into "a.png" and "?slow"; a name with no "?" gets empty options.
  int question = nameWithOptions.find('?');
  if (question < 0) return LoadCachedImage(nameWithOptions, str());
  return LoadCachedImage(nameWithOptions.substr(0, question), nameWithOptions.substr(question));
}

int GetCachedImageKind(const str& name) {
  auto found = KindCache().find(name);
  return found == KindCache().end() ? 0 : found->second;
}

void ClearImageCache() { KindCache().clear(); }
