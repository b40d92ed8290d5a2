// The preference store: a whole save with 10 profiles of 200 keys each, with and without the
// disk write.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/platform.h"
#include "core/prefs.h"
#include "core/vfs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProfiles = 10;
constexpr int kKeysPerProfile = 200;

void Fill(TPrefs& prefs) {
  for (int user = 0; user < kProfiles; ++user) {
    for (int k = 0; k < kKeysPerProfile; ++k) {
      prefs.SetString(str::Format("key%03d", k), str::Format("value of key %d for profile %d", k, user), user, false);
    }
  }
}

// A scratch "user:" folder for the benchmark's file.
class ScratchUserFolder {
 public:
  ScratchUserFolder() {
    m_dir = fs::temp_directory_path() /
            ("mg_bench_prefs_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(m_dir);
    TPlatform::SetConfig(kEncryptionKeySetting, "Qm7tZx2LpW9d");
    SetUserFolder(str(m_dir.string().c_str()));
  }
  ~ScratchUserFolder() {
    SetUserFolder("");
    ClearFileMap();
    std::error_code error;
    fs::remove_all(m_dir, error);
  }

 private:
  fs::path m_dir;
};

void BM_PrefsSave10x200(benchmark::State& state) {
  ScratchUserFolder folder;
  TPrefs prefs(true);
  Fill(prefs);
  for (auto _ : state) benchmark::DoNotOptimize(prefs.Save());
}
BENCHMARK(BM_PrefsSave10x200)->Unit(benchmark::kMicrosecond);

void BM_PrefsBuildRecords10x200(benchmark::State& state) {
  ScratchUserFolder folder;
  TPrefs prefs(false);
  Fill(prefs);
  for (auto _ : state) {
    std::string bytes = prefs.BuildRecords();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_PrefsBuildRecords10x200)->Unit(benchmark::kMicrosecond);

}  // namespace
