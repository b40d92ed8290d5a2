// A named collection of assets that its owner keeps alive: short names as scripts and data
// files write them (often without extension) mapped to loaded assets. Adding a name finds its
// file by the standard extensions and loads it with the loader of its kind through the asset
// manager's cache. Main thread only.
#pragma once

#include "core/str.h"
#include "render/asset.h"

#include <map>
#include <memory>

class TAnimatedTexture;
class TModel;
class TTexture;

// The sound cache's key: "%s;%d;%d" with the name, 0 and the "group=" number of the options.
str MakeAssetKey(const str& name, const str& options);

// The asset through its class token, empty when it is of another kind.
std::shared_ptr<TAnimatedTexture> AssetAsAnimatedTexture(const TAssetPtr& asset);
std::shared_ptr<TModel> AssetAsModel(const TAssetPtr& asset);
// Sounds live above this layer: the result is the sound asset itself, empty when it is not one
// (or before the audio subsystem has registered).
TAssetPtr AssetAsSound(const TAssetPtr& asset);
// Compiled script chunks likewise, through the window toolkit's hooks.
TAssetPtr AssetAsScriptCode(const TAssetPtr& asset);

class TAssetMap {
 public:
  TAssetMap() = default;
  virtual ~TAssetMap() = default;
  TAssetMap(const TAssetMap&) = delete;
  TAssetMap& operator=(const TAssetMap&) = delete;

  // With an asset, files it under the name; without, finds, loads and files it (quiet: no log
  // lines for a missing or failing file).
  void AddAsset(const str& name, const TAssetPtr& asset = nullptr, bool quiet = false);
  // A null-terminated list of names.
  void AddAssets(const char* const* names);
  // A missing name is left behind as an empty entry.
  bool HasAsset(const str& name);
  std::shared_ptr<TTexture> GetTexture(const str& name);
  TAssetPtr GetSound(const str& name);

  void SetAutoLoad(bool autoLoad) { m_autoLoad = autoLoad; }
  size_t GetEntryCount() const { return m_assets.size(); }

 private:
  // The entry (made empty when missing), loading it first when asked to and it is empty.
  TAssetPtr Lookup(const str& name, bool load);

  std::map<str, TAssetPtr> m_assets;
  bool m_autoLoad = false;
};
