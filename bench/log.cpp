// Debug log throughput: each entry opens, writes and closes the file, so this measures
// lines per second of the whole path, wrap-around included.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/log.h"

namespace {

std::string BenchFolder() {
  auto folder = std::filesystem::temp_directory_path() / "mg-bench-log";
  std::filesystem::create_directories(folder);
  return folder.string();
}

void BM_LogPrintf(benchmark::State& state) {
  SetLogFolder(BenchFolder().c_str());
  int i = 0;
  for (auto _ : state) LogPrintf("tGirl[%s]::SayRaw([%s], %d)", "ada", "hello there", ++i);
  state.SetItemsProcessed(state.iterations());
  SetLogFolder("");
}
BENCHMARK(BM_LogPrintf);

void BM_DebugPrint(benchmark::State& state) {
  SetLogFolder(BenchFolder().c_str());
  int i = 0;
  for (auto _ : state) DebugPrint("tScene::Update %d %s %05d\n", ++i, "mill", 42);
  state.SetItemsProcessed(state.iterations());
  SetLogFolder("");
}
BENCHMARK(BM_DebugPrint);

void BM_LogOff(benchmark::State& state) {
  SetLogFolder("");
  int i = 0;
  for (auto _ : state) LogPrintf("nowhere %d", ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogOff);

}  // namespace
