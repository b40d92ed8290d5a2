// The preference store: a whole save with 10 profiles of 200 keys each, with and without the
// disk write, and a load of it; loads of damaged and hostile stores of 1, 2 and 4 MB, which take time in
// proportion to their size (four times the bytes, about four times the time; more than six
// times is a load that is no longer linear). A writing store made beside 0 and 100,000 files that
// earlier runs kept: the start names the newest few, so it stays close to the time without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
  const fs::path& Path() const { return m_dir; }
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

void BM_PrefsStartBesideKeptFiles(benchmark::State& state) {
  ScratchUserFolder folder;
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::FILE* file =
        std::fopen((folder.Path() / ("prefs.dat.unsaved-20260101-000000-" + std::to_string(i))).c_str(), "w");
    if (file) std::fclose(file);
  }
  for (auto _ : state) {
    TPrefs prefs(true);
    benchmark::DoNotOptimize(prefs.GetKeptEarlierCount());
  }
}
BENCHMARK(BM_PrefsStartBesideKeptFiles)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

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

// A whole store read as a start reads it.
void BM_PrefsLoad10x200(benchmark::State& state) {
  ScratchUserFolder folder;
  TPrefs writer(false);
  Fill(writer);
  const std::string bytes = writer.BuildRecords();
  TPrefs prefs(false);
  for (auto _ : state) {
    prefs.LoadBytes(bytes, false);
    benchmark::DoNotOptimize(prefs.GetUserCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PrefsLoad10x200)->Unit(benchmark::kMicrosecond);

// Stores of about `size` bytes: a real one with a bit flipped every 50 bytes; a hostile one with
// a record header of every kind at every 8 bytes, each long enough to reach the end; random bytes
// after a whole first record; a real store's head, then copies of one of its value records,
// each after a stray byte that reads as a damaged record which may have been a slot's; record
// headers at every 8 bytes whose lengths end them on every later header in turn (the last
// reaches the end); a real store's head, then copies of a section's key record that lost its
// first byte, each before the section's global slot record and its first value; a real store
// with the first value of every slot damaged, so that no slot is whole where it stands and each
// is looked for among the records after it.
enum Hostile {
  kFlippedStore,
  kHeadersEverywhere,
  kRandomTail,
  kStrayBytes,
  kLengthsToEveryHeader,
  kTaglessKeys,
  kBrokenSlots
};

// The place and size of each record of a whole store.
std::vector<std::pair<size_t, size_t>> Records(const std::string& bytes) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | uint8_t(bytes[at + 4 + size_t(i)]);
    out.push_back({at, 8 + size_t(length)});
    at += 8 + length;
  }
  return out;
}

std::string HostileStore(Hostile kind, size_t size) {
  TPrefs prefs(false);
  std::string bytes;
  // Eight profiles at a time, written out only once they should be enough: the store is built in
  // time linear in its size.
  size_t perRound = 0;
  for (int user = 0; bytes.size() < size;) {
    const int round = user;
    do {
      for (int k = 0; k < 8 * kKeysPerProfile; ++k)
        prefs.SetString(str::Format("key%04d", k), str::Format("value %d of %d", k, user + k % 8), user + k % 8, false);
      user += 8;
    } while (perRound > 0 && bytes.size() + size_t(user - round) / 8 * perRound < size);
    bytes = prefs.BuildRecords();
    if (perRound == 0) perRound = bytes.size();
  }
  std::mt19937 random(7);
  const size_t first = 24;
  static const char* const kTags[] = {"IKEY", "USER", "KVPR"};
  auto putHeader = [&](size_t at, const char* tag, uint32_t length) {
    bytes.replace(at, 4, tag);
    for (int i = 0; i < 4; ++i) bytes[at + 4 + size_t(i)] = char((length >> (8 * i)) & 0xff);
  };
  switch (kind) {
    case kFlippedStore:
      bytes.resize(size);
      for (size_t at = 25; at < size; at += 50) bytes[at] = char(bytes[at] ^ (1 << (at % 8)));
      break;
    case kHeadersEverywhere:
      bytes.resize(size);
      for (size_t at = first; at + 8 <= size; at += 8)
        putHeader(at, kTags[(at / 8) % 3], uint32_t((size - at - 8) & ~size_t(7)));
      break;
    case kRandomTail:
      bytes.resize(size);
      for (size_t at = first; at < size; ++at) bytes[at] = char(random());
      break;
    case kStrayBytes: {
      // The head: both install key records, the global slot and the first profile's slot
      // record; the record copied is that profile's first value.
      const auto records = Records(bytes);
      size_t users = 0, head = 0, copied = 0;
      for (; copied < records.size() && users < 2; ++copied)
        if (bytes.compare(records[copied].first, 4, "USER") == 0) ++users;
      head = records[copied].first;
      const std::string record = bytes.substr(head, records[copied].second);
      bytes.resize(head);
      while (bytes.size() + 1 + record.size() <= size) bytes += 'x' + record;
      break;
    }
    case kTaglessKeys: {
      // The first record, then the section's key record, its global slot record and first value.
      const auto records = Records(bytes);
      std::string copy = bytes.substr(records[1].first + 1, records[1].second - 1);
      copy += bytes.substr(records[2].first, records[2].second + records[3].second);
      bytes.resize(records[1].first);
      while (bytes.size() + copy.size() <= size) bytes += copy;
      break;
    }
    case kBrokenSlots: {
      bytes.resize(size);
      const auto records = Records(bytes);
      for (size_t i = 0; i + 1 < records.size(); ++i)
        if (bytes.compare(records[i].first, 4, "USER") == 0 && records[i + 1].first + 12 < size)
          bytes[records[i + 1].first + 12] = char(bytes[records[i + 1].first + 12] ^ 0x40);
      break;
    }
    case kLengthsToEveryHeader: {
      bytes.resize(size);
      const size_t headers = (size - first) / 8;
      for (size_t k = 0; k < headers; ++k) {
        // Its payload spans 1, 2, 3, ... of the headers after it in turn.
        const size_t later = headers - k - 1;
        const size_t spanned = 1 + (later == 0 ? 0 : k % later);
        putHeader(first + 8 * k, kTags[k % 3], uint32_t(8 * spanned));
      }
      break;
    }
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
    ->ArgsProduct({{kFlippedStore, kHeadersEverywhere, kRandomTail, kStrayBytes, kLengthsToEveryHeader, kTaglessKeys,
                    kBrokenSlots},
                   {1 << 20, 2 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
