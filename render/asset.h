// Every loadable resource is an asset held through shared pointers; the asset manager caches
// them by key with weak references, so a resource loads once while anyone holds it, and it is
// the one place that reaches every live asset when the display device goes and comes back.
#pragma once

#include "core/str.h"

#include <map>
#include <memory>

// A process-constant identity per asset class; IsKindOf compares against it.
using TClassToken = const void*;

class TAsset : public std::enable_shared_from_this<TAsset> {
 public:
  static TClassToken ClassId();

  virtual const char* GetClassName() const { return "TAsset"; }
  // True for the token of this object's class or of any of its bases.
  virtual bool IsKindOf(TClassToken token) const { return token == ClassId(); }
  virtual ~TAsset() = default;
  // Drop what lives on the device, keeping enough to rebuild it.
  virtual void ReleaseDeviceResources() {}
  virtual void RestoreDeviceResources() {}
};

using TAssetPtr = std::shared_ptr<TAsset>;

class TAssetManager {
 public:
  TAssetManager() = default;
  virtual ~TAssetManager() = default;
  TAssetManager(const TAssetManager&) = delete;
  TAssetManager& operator=(const TAssetManager&) = delete;

  // The live asset under the key, or empty. An unknown key is left behind as an empty entry
  // (the next ReleaseAll purges it).
  TAssetPtr Find(const str& key);
  // Remembers the asset under the key, replacing whatever was there; never owns it.
  void Register(const str& key, const TAssetPtr& asset);
  void Remove(const str& key);
  // Purges dead and empty entries, then asks every live asset to release its device resources.
  void ReleaseAll();
  // Asks every live asset to rebuild its device resources; erases nothing.
  void RestoreAll();

  size_t GetEntryCount() const { return m_assets.size(); }

 private:
  std::map<str, std::weak_ptr<TAsset>> m_assets;
};

// The application's asset manager, or null while there is none.
TAssetManager* GetAssetManager();
// The owner (the display services at start-up, a test fixture) names the manager; null clears it.
void SetAssetManager(TAssetManager* manager);
