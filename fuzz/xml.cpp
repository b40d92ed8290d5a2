// The XML reader over hostile bytes: as given (text or "ZXML"), inside a well-formed "ZXML"
// container, and read back after writing.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TXmlNode root;
    root.Parse(data, size);
    std::string written = root.ToStdString();
    TXmlNode again;
    again.Parse(written.data(), written.size());
    str name;
    TXmlNode* child = nullptr;
    root.ResetChildIterator();
    while (root.NextChild(name, child)) {
      child->GetAttribute("a");
      child->FindChild("b");
    }
  }

  uLongf packedSize = compressBound(uLong(size));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, data, uLong(size)) != Z_OK) return 0;
  packed.resize(packedSize);
  std::string container(kZxmlMagic, sizeof kZxmlMagic);
  for (uint32_t v : {uint32_t(packed.size()), uint32_t(size)})
    for (int i = 0; i < 4; ++i) container += char((v >> (8 * i)) & 0xff);
  container += packed;
  TXmlNode root;
  root.Parse(container.data(), container.size());
  return 0;
}
