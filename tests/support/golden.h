// Golden pictures: ARGB pixels kept zlib-compressed beside the test. MG_UPDATE_GOLDEN=1 in the
// environment rewrites the file from the pixels given before comparing.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"

namespace testsupport {

// Pixels that differ from the golden file; -1 when the file is missing or not the same size.
inline int CountGoldenDifferences(const std::string& path, const std::vector<uint32_t>& px) {
  const uLong bytes = uLong(px.size() * 4);
  if (std::getenv("MG_UPDATE_GOLDEN")) {
    uLongf size = compressBound(bytes);
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(px.data()), bytes, 9);
    packed.resize(size);
    WriteFileBytes(path, packed);
  }
  std::string packed = ReadFileBytes(path);
  if (packed.empty()) return -1;
  std::vector<uint32_t> golden(px.size());
  uLongf size = bytes;
  if (uncompress(reinterpret_cast<Bytef*>(golden.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 uLong(packed.size())) != Z_OK ||
      size != bytes)
    return -1;
  int differ = 0;
  for (size_t i = 0; i < px.size(); ++i) differ += px[i] != golden[i];
  return differ;
}

}  // namespace testsupport
