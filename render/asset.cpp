#include "render/asset.h"

namespace {
TAssetManager* gAssetManager = nullptr;
}  // namespace

TClassToken TAsset::ClassId() {
  static const char token = 0;
  return &token;
}

TAssetPtr TAssetManager::Find(const str& key) { return m_assets[key].lock(); }

void TAssetManager::Register(const str& key, const TAssetPtr& asset) { m_assets[key] = asset; }

void TAssetManager::Remove(const str& key) { m_assets.erase(key); }

// Both walks resume by key rather than keeping an iterator across the asset's call: an asset
// that dies inside it (its last holder let go) removes its own entry from under the walk.
void TAssetManager::ReleaseAll() {
  auto it = m_assets.begin();
  while (it != m_assets.end()) {
    TAssetPtr asset = it->second.lock();
    if (!asset) {
      it = m_assets.erase(it);
      continue;
    }
    str key = it->first;
    asset->ReleaseDeviceResources();
    asset.reset();
    it = m_assets.upper_bound(key);
  }
}

void TAssetManager::RestoreAll() {
  auto it = m_assets.begin();
  while (it != m_assets.end()) {
    str key = it->first;
    if (TAssetPtr asset = it->second.lock()) asset->RestoreDeviceResources();
    it = m_assets.upper_bound(key);
  }
}

TAssetManager* GetAssetManager() { return gAssetManager; }

void SetAssetManager(TAssetManager* manager) { gAssetManager = manager; }
