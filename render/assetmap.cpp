/*
 * Resolves short names to loaded assets. AddAsset splits a "?options" tail off the slashed name
 * and finds the file, either as written or by trying kExtensions in order. It then picks the kind
 * row by the found file's extension and takes the asset manager's cached entry under that kind's
 * key, or else calls the kind's loader. A fresh load is registered back with the manager, which
 * keeps only a weak reference, while the map holds the strong one. The accessors read the map
 * through Lookup and load on demand only when auto load is set.
 */
#include "render/assetmap.h"

#include "core/file.h"
#include "core/log.h"
#include "render/animtexture.h"
#include "render/model.h"
#include "render/scripthooks.h"
#include "render/soundhooks.h"
#include "render/texture.h"

#include <cstdlib>
#include <string>

namespace {

// Trial order: descriptions before the sheets they name, pictures, sounds, models, scripts.
constexpr const char* kExtensions[] = {".xml", ".anm", ".jpg",  ".jp2", ".png",
                                       ".spx", ".ogg", ".mesh", ".lua", nullptr};
// The suffixes the texture and animation caches file their entries under (request 0, no image
// or mask name); the map registers a short name under the same keys.
constexpr const char* kTextureKeySuffix = ":tex";
constexpr const char* kAnimationKeySuffix = "::";
constexpr const char* kGroupOption = "group=";
// Sounds load at once, in no group of their own.
constexpr bool kSoundPreload = true;
constexpr int kSoundDefaultGroup = -1;

// One row per kind: up to three extensions without the dot (null pads the rest), the cache key
// built from the short name and options, a view that narrows a cached asset to this kind or gives
// empty, and the loader that is given the file with its options.
struct TAssetKind {
  const char* extensions[3];
  str (*key)(const str& name, const str& options);
  TAssetPtr (*view)(const TAssetPtr& asset);
  TAssetPtr (*load)(const str& file);
};

// KindOf takes the first row that lists an extension. Texture and animation keys ignore the
// options, so names that differ only after "?" share one cached entry. The sound and script
// loaders give empty while their hooks are unset.
const TAssetKind kKinds[] = {
    {{"jpg", "png", "jp2"},
     [](const str& name, const str&) { return name + kTextureKeySuffix; },
     [](const TAssetPtr& a) -> TAssetPtr { return AssetAsTexture(a); },
     [](const str& file) -> TAssetPtr { return TTexture::Get(file, 0); }},
    {{"xml", "anm", nullptr},
     [](const str& name, const str&) { return name + kAnimationKeySuffix; },
     [](const TAssetPtr& a) -> TAssetPtr { return AssetAsAnimatedTexture(a); },
     [](const str& file) -> TAssetPtr { return TAnimatedTexture::Get(file, str(), str()); }},
    {{"ogg", "spx", nullptr},
     [](const str& name, const str& options) { return MakeAssetKey(name, options); },
     [](const TAssetPtr& a) { return AssetAsSound(a); },
     [](const str& file) -> TAssetPtr {
       ISoundHooks* hooks = GetSoundHooks();
       return hooks ? hooks->GetSound(file, kSoundPreload, kSoundDefaultGroup) : nullptr;
     }},
    {{"lua", nullptr, nullptr},
     [](const str& name, const str&) { return name; },
     [](const TAssetPtr& a) { return AssetAsScriptCode(a); },
     [](const str& file) -> TAssetPtr {
       IScriptHooks* hooks = GetScriptHooks();
       return hooks ? hooks->LoadScriptCode(file) : nullptr;
     }},
    {{"mesh", nullptr, nullptr},
     [](const str& name, const str&) { return name; },
     [](const TAssetPtr& a) -> TAssetPtr { return AssetAsModel(a); },
     [](const str& file) -> TAssetPtr { return LoadSharedModel(file); }},
};

// Exact, case-sensitive match: "PNG" finds no row, and AddAsset then logs a load error.
const TAssetKind* KindOf(const std::string& extension) {
  for (const TAssetKind& kind : kKinds)
    for (const char* e : kind.extensions)
      if (e && extension == e) return &kind;
  return nullptr;
}

str Slashed(const str& name) {
  str text = name;
  text.replace("\\", "/");
  return text;
}

}  // namespace

// Example: name "sfx/hit" with options "?group=3" gives "sfx/hit;0;3"; without "group=" the group
// is 0.
str MakeAssetKey(const str& name, const str& options) {
  const std::string text = options.c_str();
  const size_t at = text.find(kGroupOption);
  const int group =
      at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::char_traits<char>::length(kGroupOption));
  return str::Format("%s;%d;%d", name.c_str(), 0, group);
}

std::shared_ptr<TAnimatedTexture> AssetAsAnimatedTexture(const TAssetPtr& asset) {
  return TAnimatedTexture::FromAsset(asset);
}

std::shared_ptr<TModel> AssetAsModel(const TAssetPtr& asset) {
  if (!asset || !asset->IsKindOf(TModel::ClassId())) return nullptr;
  return std::static_pointer_cast<TModel>(asset);
}

// The sound class token is known only through the hooks, so with no hooks every asset is refused.
TAssetPtr AssetAsSound(const TAssetPtr& asset) {
  ISoundHooks* hooks = GetSoundHooks();
  if (!asset || !hooks || !asset->IsKindOf(hooks->SoundClassId())) return nullptr;
  return asset;
}

TAssetPtr AssetAsScriptCode(const TAssetPtr& asset) {
  IScriptHooks* hooks = GetScriptHooks();
  if (!asset || !hooks || !asset->IsKindOf(hooks->ScriptCodeClassId())) return nullptr;
  return asset;
}

void TAssetMap::AddAsset(const str& givenName, const TAssetPtr& asset, bool quiet) {
  const str name = Slashed(givenName);
  if (asset) {
    m_assets[name] = asset;
    return;
  }
  // The options keep their "?": "music/theme?group=2" splits into base "music/theme" and options
  // "?group=2".
  const std::string full = name.c_str();
  const size_t question = full.find('?');
  const std::string base = full.substr(0, question);
  const str options = question == std::string::npos ? str() : str(full.substr(question).c_str());

  std::string found;
  // A base that exists as written is used directly. Otherwise the first existing extension wins,
  // so with both intro.xml and intro.jpg present, "intro" loads the description.
  if (FileExists(base.c_str())) {
    found = base;
  } else {
    for (const char* const* e = kExtensions; *e; ++e) {
      if (FileExists((base + *e).c_str())) {
        found = base + *e;
        break;
      }
    }
  }
  if (found.empty()) {
    if (!quiet)
      LogPrintf(
          "TAssetMap::AddAsset: Failed to find asset %s with any standard extension (jpg/jp2/png/anm/xml/ogg/mesh)",
          name.c_str());
    return;
  }
  // The extension comes from the last dot of the whole path, so a file without one under
  // "data.v2/" yields "v2/..." and no kind.
  const size_t dot = found.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : found.substr(dot + 1);
  const str file = str(found.c_str()) + options;
  const TAssetKind* kind = KindOf(extension);
  if (!kind) {
    if (!quiet) LogPrintf("TAssetMap::AddAsset: Error loading %s", file.c_str());
    return;
  }
  // The key comes from the short name, not the found file. A cached entry of another class, or one
  // that has died, views as empty and the loader runs.
  const str key = kind->key(name, options);
  TAssetManager* manager = GetAssetManager();
  TAssetPtr loaded = manager ? kind->view(manager->Find(key)) : nullptr;
  if (!loaded) loaded = kind->load(file);
  if (!loaded) {
    if (!quiet) LogPrintf("TAssetMap::AddAsset: Error loading %s", file.c_str());
    return;
  }
  if (manager) manager->Register(key, loaded);
  m_assets[name] = loaded;
}

void TAssetMap::AddAssets(const char* const* names) {
  if (!names) return;
  for (; *names; ++names) AddAsset(*names, nullptr, false);
}

// operator[] creates an empty entry for an unknown name, so misses grow the map. The entry is read
// again after AddAsset, which fills it only on success.
TAssetPtr TAssetMap::Lookup(const str& name, bool load) {
  TAssetPtr& entry = m_assets[name];
  if (entry || !load) return entry;
  AddAsset(name, nullptr, false);
  return m_assets[name];
}

bool TAssetMap::HasAsset(const str& name) { return Lookup(Slashed(name), false) != nullptr; }

std::shared_ptr<TTexture> TAssetMap::GetTexture(const str& givenName) {
  const str name = Slashed(givenName);
  if (TAssetPtr entry = Lookup(name, m_autoLoad)) return AssetAsTexture(entry);
  LogPrintf("Texture asset not found: %s (auto load set to %s)", name.c_str(), m_autoLoad ? "true" : "false");
  return nullptr;
}

TAssetPtr TAssetMap::GetSound(const str& givenName) {
  const str name = Slashed(givenName);
  if (TAssetPtr entry = Lookup(name, m_autoLoad)) return AssetAsSound(entry);
  LogPrintf("Sound asset not found: %s", name.c_str());
  return nullptr;
}
