/*
 * Loads a triangle mesh from a little-endian binary file into a TModel and shares loaded models
 * through the asset manager. Init checks the extension and magic, then reads two 16-bit counts. It
 * reads the vertex and index blocks, zero-filled where the file runs short, turns fixed-point
 * vertex values into floats, and rejects any index past the vertex count. RestoreDeviceResources
 * runs Init again from the stored path. LoadSharedModel returns a live registered model of that
 * path, or loads and registers a new one.
 */
#include "render/model.h"

#include "core/file.h"
#include "core/log.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Builds the value low byte first: bytes {0x34, 0x12} give 0x1234.
uint16_t Little16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads as much of `count` bytes as the file has; what it lacks stays zero.
std::vector<uint8_t> ReadZeroFilled(TFile* file, size_t count) {
  std::vector<uint8_t> bytes(count, 0);
  // A count of zero skips the read. The largest request, 65535 vertices of 16 bytes each
  // (1,048,560 bytes), fits the int32_t the read takes.
  if (count) FileRead(file, bytes.data(), int32_t(count));
  return bytes;
}

}  // namespace

// The address of a function-local static is distinct for each class, so it serves as this class's
// identity in IsKindOf; the char's value is never read.
TClassToken TModel::ClassId() {
  static const char token = 0;
  return &token;
}

bool TModel::Init(const str& path) {
  Release();
  if (path.find(kModelExtension) < 0) return false;
  TFile* file = FileOpen(path.c_str(), kFileReadBinary);
  if (!file) {
    LogPrintf("TModel::Init: Failed to load %s", path.c_str());
    return false;
  }
  m_mesh = std::make_unique<TMesh>();
  char magic[sizeof kModelMagic] = {};
  if (FileRead(file, magic, int32_t(sizeof magic)) != int32_t(sizeof magic) ||
      memcmp(magic, kModelMagic, sizeof magic) != 0) {
    FileClose(file);
    return false;
  }

  std::vector<uint8_t> counts = ReadZeroFilled(file, 4);
  // Bytes 0-1 hold the vertex count and bytes 2-3 the triangle count, both unsigned, so each is at
  // most 65535.
  const int vertexCount = Little16(&counts[0]);
  const int triangleCount = Little16(&counts[2]);
  const size_t valueBytes = size_t(kModelValuesPerVertex) * sizeof(int16_t);
  std::vector<uint8_t> vertexBytes = ReadZeroFilled(file, size_t(vertexCount) * valueBytes);
  // For example, 12 triangles give 36 indexes, read as 72 bytes.
  const int indexCount = triangleCount * kModelIndexesPerTriangle;
  std::vector<uint8_t> indexBytes = ReadZeroFilled(file, size_t(indexCount) * sizeof(uint16_t));
  FileClose(file);

  TMesh& mesh = *m_mesh;
  mesh.vertices.reset(new TModelVertex[size_t(vertexCount)]);
  mesh.vertexCount = vertexCount;
  for (int i = 0; i < vertexCount; ++i) {
    float v[kModelValuesPerVertex];
    for (int k = 0; k < kModelValuesPerVertex; ++k)
      v[k] = float(int16_t(Little16(&vertexBytes[size_t(i) * valueBytes + size_t(k) * 2]))) / kModelValueScale;
    // The eight values are taken in order: position x, y, z, normal x, y, z, then u, v.
    mesh.vertices[size_t(i)] = {TVec3(v[0], v[1], v[2]), TVec3(v[3], v[4], v[5]), TVec2(v[6], v[7])};
  }
  mesh.indexes.reset(new uint16_t[size_t(indexCount)]);
  mesh.indexCount = indexCount;
  for (int i = 0; i < indexCount; ++i) {
    uint16_t index = Little16(&indexBytes[size_t(i) * 2]);
    // Whoever draws the mesh indexes the vertex array with these unchecked.
    if (index >= vertexCount) {
      LogPrintf("ERROR: TModel::Init: %s: triangle %d names vertex %d of %d", path.c_str(),
                i / kModelIndexesPerTriangle, int(index), vertexCount);
      // Dropping the partly filled mesh leaves GetMesh null after this failure.
      Release();
      return false;
    }
    mesh.indexes[size_t(i)] = index;
  }
  // The path is stored only after a complete load, and RestoreDeviceResources skips a mesh whose
  // path is empty.
  mesh.path = path;
  return true;
}

void TModel::RestoreDeviceResources() {
  if (!m_mesh || m_mesh->path.empty()) return;
  // Init releases the record that holds the path first, so it must get a copy.
  str path = m_mesh->path;
  Init(path);
}

std::shared_ptr<TModel> LoadSharedModel(const str& path) {
  TAssetManager* manager = GetAssetManager();
  if (manager) {
    TAssetPtr live = manager->Find(path);
    // The kind check guards the static cast; an asset of another class under the same path falls
    // through to a fresh load.
    if (live && live->IsKindOf(TModel::ClassId())) return std::static_pointer_cast<TModel>(live);
  }
  auto model = std::make_shared<TModel>();
  if (!model->Init(path)) return nullptr;
  if (manager) manager->Register(path, model);
  return model;
}
