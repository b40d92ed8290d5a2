// ".mesh" models over hostile bytes, read through the engine's files as a memory file; every
// index of a loaded model is used the way a drawer would.
#include <cstddef>
#include <cstdint>

#include "core/vfs.h"
#include "render/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kNothing = 0;
  const char* name = "fuzz.mesh";
  RegisterMemoryFile(name, size ? data : &kNothing, uint32_t(size));
  TModel model;
  if (model.Init(name)) {
    const TMesh* mesh = model.GetMesh();
    float sum = 0;
    for (int i = 0; i < mesh->indexCount; ++i) sum += mesh->vertices[mesh->indexes[i]].position.x;
    volatile float sink = sum;
    (void)sink;
  }
  RegisterMemoryFile(name, nullptr, 0);
  return 0;
}
