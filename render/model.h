// Triangle models: an indexed mesh read from a ".mesh" file, shared through the asset manager.
// A model only holds data; whoever draws it reads the mesh.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "render/asset.h"

#include <cstdint>
#include <memory>

constexpr const char* kModelExtension = ".mesh";
constexpr const char kModelMagic[4] = {'T', 'R', 'I', 'S'};
// Stored vertex values are signed 16-bit thousandths.
constexpr float kModelValueScale = 1000.0f;
constexpr int kModelValuesPerVertex = 8;
constexpr int kModelIndexesPerTriangle = 3;

struct TModelVertex {
  TVec3 position;
  TVec3 normal;
  TVec2 uv;
};

struct TMesh {
  std::unique_ptr<TModelVertex[]> vertices;
  int vertexCount = 0;
  std::unique_ptr<uint16_t[]> indexes;
  int indexCount = 0;
  str path;
};

class TModel : public TAsset {
 public:
  static TClassToken ClassId();

  const char* GetClassName() const override { return "TModel"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TAsset::IsKindOf(token); }
  // Nothing of a model lives on the device.
  void ReleaseDeviceResources() override {}
  // Loads the model again from the path it came from.
  void RestoreDeviceResources() override;

  // Loads a ".mesh" file, dropping what was loaded before. A name without ".mesh" and a wrong
  // magic fail quietly; a file that cannot be opened or whose triangles name a vertex it does
  // not have fails with a log line. A file shorter than its counts keeps zeros for the rest.
  bool Init(const str& path);
  void Release() { m_mesh.reset(); }

  // Null while nothing is loaded.
  const TMesh* GetMesh() const { return m_mesh.get(); }

 private:
  std::unique_ptr<TMesh> m_mesh;
};

// The live model loaded from the path, or a new one loaded and registered under the path;
// empty when loading fails (nothing is registered then).
std::shared_ptr<TModel> LoadSharedModel(const str& path);
