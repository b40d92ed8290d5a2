// str against std::string: copies (a shared record against a deep copy), comparisons and
// formatting of short and long texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/str.h"

namespace {

// A 22-character path and a 200-character text, so each copy pair measures both a short and a long
// payload.
const char* const kShort = "assets/scenes/mill.lua";
const std::string kLong(200, 'x');

void BM_StrCopyShort(benchmark::State& state) {
  str s(kShort);
  for (auto _ : state) {
    // The copy is made and destroyed in every iteration, so the time covers both construction and
    // release.
    str copy(s);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StrCopyShort);

void BM_StdStringCopyShort(benchmark::State& state) {
  std::string s(kShort);
  for (auto _ : state) {
    std::string copy(s);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StdStringCopyShort);

void BM_StrCopyLong(benchmark::State& state) {
  str s(kLong.c_str());
  for (auto _ : state) {
    str copy(s);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StrCopyLong);

void BM_StdStringCopyLong(benchmark::State& state) {
  std::string s(kLong);
  for (auto _ : state) {
    std::string copy(s);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StdStringCopyLong);

void BM_StrCompare(benchmark::State& state) {
  // The two paths share their first 21 characters and differ only in the last one, so a comparison
  // scans the whole text before it decides.
  str a("assets/scenes/mill.lua"), b("assets/scenes/mill.lub");
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StrCompare);

void BM_StdStringCompare(benchmark::State& state) {
  std::string a("assets/scenes/mill.lua"), b("assets/scenes/mill.lub");
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StdStringCompare);

void BM_StrFormatShort(benchmark::State& state) {
  // Incrementing i changes the formatted text each time, so the result cannot be computed once and
  // reused. For example, the first iteration gives "audio/click.ogg;1;-1".
  int i = 0;
  for (auto _ : state) {
    str s = str::Format("%s;%d;%d", "audio/click.ogg", ++i, -1);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StrFormatShort);

void BM_StdStringFormatShort(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    char buffer[4096];
    // The baseline formats into a stack buffer and then copies exactly n bytes, the length without
    // the terminator, into the std::string.
    int n = std::snprintf(buffer, sizeof buffer, "%s;%d;%d", "audio/click.ogg", ++i, -1);
    std::string s(buffer, size_t(n));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StdStringFormatShort);

void BM_StrFormatLong(benchmark::State& state) {
  // At 6000 characters, the text would not fit the 4096-byte buffer of the short case. The
  // baseline below therefore measures first: snprintf with a null buffer returns 6002, then it
  // formats straight into the string's own storage, with n + 1 leaving room for the terminator.
  std::string big(6000, 'y');
  for (auto _ : state) {
    str s = str::Format("<%s>", big.c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StrFormatLong);

void BM_StdStringFormatLong(benchmark::State& state) {
  std::string big(6000, 'y');
  for (auto _ : state) {
    int n = std::snprintf(nullptr, 0, "<%s>", big.c_str());
    std::string s(size_t(n), '\0');
    std::snprintf(s.data(), size_t(n) + 1, "<%s>", big.c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StdStringFormatLong);

}  // namespace
