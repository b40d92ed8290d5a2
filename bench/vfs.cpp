// The file layer's two hot spots: the mount scan at start-up and name look-ups afterwards.
// Both run over a generated tree of 5,000 files (50 folders of 100, mixed case, one package).
#include "core/file.h"
#include "core/vfs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Together with kFilesPerFolder this gives the 5,000 files, and MountOnce uses the same product as
// its threshold for a full map.
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;

// Built once per process; the process works inside it.
class Tree {
 public:
  // The function-local static builds the tree on the first call, so every benchmark in the process
  // shares one tree that is removed at exit.
  static Tree& Get() {
    static Tree tree;
    return tree;
  }
  const std::vector<std::string>& Names() const { return m_names; }

 private:
  Tree() {
    std::random_device rd;
    // The random suffix makes it unlikely that two runs write into the same folder.
    m_root = fs::temp_directory_path() / ("mg_bench_vfs_" + std::to_string(rd()));
    for (int d = 0; d < kFolders; ++d) {
      fs::path folder = m_root / "assets" / ("Folder" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::string name = "Image_" + std::to_string(f) + ".PNG";
        std::ofstream(folder / name) << "x";
        // The stored name has a different case from the file on disk and no assets/ part:
        // Folder7/Image_3.PNG is kept as "folder7/image_3.png".
        m_names.push_back("folder" + std::to_string(d) + "/image_" + std::to_string(f) + ".png");
      }
    }
    // The scans take no path, so they run against this working directory.
    fs::current_path(m_root);
  }
  // The process leaves the folder before removing it, and errors go into ec, so a failure cannot
  // throw during exit.
  ~Tree() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(m_root, ec);
  }
  fs::path m_root;
  std::vector<std::string> m_names;
};

void BM_MountScan5000(benchmark::State& state) {
  Tree::Get();
  for (auto _ : state) {
    // Each pass starts from an empty map, so every timed iteration is a full scan.
    ClearFileMap();
    MountFileSystem();
  }
  state.counters["files"] = double(GetFileMapSize());
}
BENCHMARK(BM_MountScan5000)->Unit(benchmark::kMillisecond);

void MountOnce() {
  Tree::Get();
  // This rescans only when the map holds fewer than 5,000 entries, so a map left by an earlier
  // benchmark is reused.
  if (GetFileMapSize() < size_t(kFolders * kFilesPerFolder)) {
    ClearFileMap();
    MountFileSystem();
  }
}

void BM_ResolvePathHit(benchmark::State& state) {
  MountOnce();
  const auto& names = Tree::Get().Names();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResolvePath(names[i].c_str()));
    // 7919 shares no factor with 5,000, so every name is visited before any repeats: 0, 2919, 838,
    // and so on.
    i = (i + 7919) % names.size();
  }
}
BENCHMARK(BM_ResolvePathHit);

void BM_ResolvePathMixedCaseAssetsPrefix(benchmark::State& state) {
  MountOnce();
  std::vector<std::string> names;
  // "folder7/image_3.png" becomes "Assets/" + "fol" + "DER" + "7/image_3.png", giving
  // "Assets/folDER7/image_3.png".
  for (const auto& n : Tree::Get().Names()) names.push_back("Assets/" + n.substr(0, 3) + "DER" + n.substr(6));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResolvePath(names[i].c_str()));
    i = (i + 7919) % names.size();
  }
}
BENCHMARK(BM_ResolvePathMixedCaseAssetsPrefix);

void BM_FileExistsMiss(benchmark::State& state) {
  MountOnce();
  // The same absent name is asked for on every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(FileExists("audio/vox/missing_line.ogg"));
}
BENCHMARK(BM_FileExistsMiss);

}  // namespace
