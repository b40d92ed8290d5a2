// Shared fixtures of the file-layer tests: a throw-away folder tree the process works in, and a
// package writer that can also write damaged packages on purpose.
#pragma once

#include "core/file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/vfs.h"
#include "tests/support/corefolders.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace filetest {

namespace fs = std::filesystem;

// A fresh folder that becomes the current folder for the test's lifetime. The file map, hidden
// list and data folders are reset around it.
class TempTree : public testsupport::TempFolder {
 public:
  TempTree() : TempFolder("mg_vfs_"), m_old(fs::current_path()) {
    fs::current_path(Root());
    Reset();
  }
  // The folder itself goes after this, once the process has left it.
  ~TempTree() {
    Reset();
    fs::current_path(m_old);
  }

  static void Reset() {
    ClearFileMap();
    SetUserFolder("");
    SetCommonFolder("");
    SetDesktopFolder("");
    TPlatform::SetConfig("activex", "");
  }

  // Absolute path of a tree-relative name.
  std::string Abs(const std::string& rel) const { return *this / rel; }

 private:
  fs::path m_old;
};

using testsupport::LogCapture;

inline void PutLe32(std::string& out, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out += char((u >> (8 * i)) & 0xFF);
}

// Writes a ".zqp" image: the index first, then the data areas in entry order. Offsets and sizes
// can be overridden per entry to build damaged indexes.
struct PackageWriter {
  struct Entry {
    std::string name;
    std::string data;
    int64_t offset = -1;  // -1: where the data really lies
    int64_t size = -1;    // -1: the data's length
  };
  std::vector<Entry> entries;
  int64_t count = -1;  // -1: the number of entries

  PackageWriter& Add(std::string name, std::string data) {
    entries.push_back({std::move(name), std::move(data)});
    return *this;
  }

  std::string Build() const {
    size_t indexSize = 8;
    for (const Entry& e : entries) indexSize += 1 + e.name.size() + 8;
    std::string out = "ZQPK";
    PutLe32(out, int32_t(count >= 0 || count < -1 ? count : int64_t(entries.size())));
    size_t at = indexSize;
    for (const Entry& e : entries) {
      out += char(uint8_t(e.name.size()));
      out += e.name;
      PutLe32(out, int32_t(e.offset != -1 ? e.offset : int64_t(at)));
      PutLe32(out, int32_t(e.size != -1 ? e.size : int64_t(e.data.size())));
      at += e.data.size();
    }
    for (const Entry& e : entries) out += e.data;
    return out;
  }
};

// Everything a TFile holds, read to the end in chunks of `chunk` bytes.
inline std::string ReadAll(TFile& file, int32_t chunk = 64) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(chunk));
  for (;;) {
    int32_t n = file.Read(buffer.data(), chunk);
    if (n <= 0) break;
    out.append(buffer.data(), size_t(n));
  }
  return out;
}

inline std::string Slurp(const char* name, int mode = kFileReadBinary) {
  TFile file;
  if (!file.Open(name, mode)) return "<closed>";
  return ReadAll(file);
}

}  // namespace filetest
