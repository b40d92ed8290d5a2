// Package indexes from untrusted bytes: first straight from memory, then as a real package file
// that is mapped, whose names are walked as start-up walks them and whose every entry is read
// back. Nothing may be read outside the package, and the walk must end.
#include "core/file.h"
#include "core/package.h"
#include "core/vfs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string PackagePath() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("mg_fuzz_package_" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    static const std::filesystem::path folder = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return (dir / "fuzz.zqp").string();
  }();
  return path;
}

// The walk start-up takes over the names (the plug-in search): every name once, then the end.
// One that comes back again would keep start-up walking for ever.
void WalkEveryName() {
  for (bool recursive : {false, true}) {
    size_t steps = 0;
    str current;
    while (NextFileName(str(), current, recursive))
      if (++steps > GetFileMapSize()) std::abort();
  }
}

void ReadEveryEntry(const std::vector<TPackageEntry>& entries) {
  std::vector<uint8_t> buffer;
  for (const TPackageEntry& e : entries) {
    for (int mode : {kFileReadBinary, kFileReadText}) {
      TFile f;
      if (!f.Open(e.name.c_str(), mode)) continue;
      buffer.resize(size_t(f.GetSize()) + 1);
      f.Read(buffer.data(), int32_t(buffer.size()));
      f.Seek(-1, kSeekEnd);
      f.Unget();
      f.Read(buffer.data(), 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ClearFileMap();

  // From memory.
  RegisterMemoryFile("fuzz.zqp", data, uint32_t(size));
  std::vector<TPackageEntry> entries;
  {
    TFile f;
    if (f.Open("fuzz.zqp") && ReadPackageEntries(f, int64_t(size), entries) == TPackageIndexResult::Ok) {
      for (const TPackageEntry& e : entries)
        if (e.offset < 0 || e.size < 0 || int64_t(e.offset) + e.size > int64_t(size)) std::abort();
    }
  }

  // From disk, mapped.
  const std::string path = PackagePath();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    ClearFileMap();
    if (ReadPackageIndex(str(("::" + path).c_str()))) ReadEveryEntry(entries);
    WalkEveryName();
  }
  ClearFileMap();
  return 0;
}
