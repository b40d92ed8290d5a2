// The preference store: a whole save with 10 profiles of 200 keys each, with and without the
// disk write; loads of damaged and hostile stores of 128 KB and 1 MB, which take time in
// proportion to their size (eight times the bytes, about eight times the time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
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

// Stores of about `size` bytes: a real one with a bit flipped every 50 bytes; a hostile one with
// a record header of every kind at every 8 bytes, each long enough to reach the end; random bytes
// after a whole first record.
enum Hostile { kFlippedStore, kHeadersEverywhere, kRandomTail };

std::string HostileStore(Hostile kind, size_t size) {
  TPrefs prefs(false);
  std::string bytes;
  for (int user = 0; bytes.size() < size; user += 8) {
    for (int k = 0; k < 8 * kKeysPerProfile; ++k)
      prefs.SetString(str::Format("key%04d", k), str::Format("value %d of %d", k, user + k % 8), user + k % 8, false);
    bytes = prefs.BuildRecords();
  }
  std::mt19937 random(7);
  const size_t first = 24;
  bytes.resize(size);
  switch (kind) {
    case kFlippedStore:
      for (size_t at = 25; at < size; at += 50) bytes[at] = char(bytes[at] ^ (1 << (at % 8)));
      break;
    case kHeadersEverywhere:
      for (size_t at = first; at + 8 <= size; at += 8) {
        static const char* const kTags[] = {"IKEY", "USER", "KVPR"};
        bytes.replace(at, 4, kTags[(at / 8) % 3]);
        const uint32_t rest = uint32_t((size - at - 8) & ~size_t(7));
        for (int i = 0; i < 4; ++i) bytes[at + 4 + size_t(i)] = char((rest >> (8 * i)) & 0xff);
      }
      break;
    case kRandomTail:
      for (size_t at = first; at < size; ++at) bytes[at] = char(random());
      break;
  }
  return bytes;
}

void BM_PrefsLoadHostile(benchmark::State& state) {
  ScratchUserFolder folder;
  const std::string bytes = HostileStore(Hostile(state.range(0)), size_t(state.range(1)));
  TPrefs prefs(false);
  for (auto _ : state) {
    prefs.LoadBytes(bytes, false);
    benchmark::DoNotOptimize(prefs.GetUserCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PrefsLoadHostile)
    ->ArgsProduct({{kFlippedStore, kHeadersEverywhere, kRandomTail}, {128 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
