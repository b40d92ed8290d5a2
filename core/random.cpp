#include "core/random.h"

#include <cmath>

namespace {

constexpr uint32_t kDefaultKey[4] = {0xd4c4cf4b, 0x3e2019a7, 0xe6489797, 0x5746fcb5};
constexpr int kN = MersenneTwister::kStateSize;

// Hands a ready state to std::mt19937::seed, which copies the words as they are and
// regenerates on the next draw, exactly as init_by_array leaves the generator.
struct TStateSeed {
  using result_type = uint32_t;
  const uint32_t* words;
  template <class It>
  void generate(It first, It last) {
    for (int i = 0; first != last && i < kN; ++first, ++i) *first = words[i];
  }
};

}  // namespace

double RandomGenerator::NextReal53() {
  uint32_t a = Next() >> 5;
  uint32_t b = Next() >> 6;
  return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
}

int32_t RandomGenerator::NextIntInRange(int32_t a, int32_t b) {
  double r = NextReal53();
  double span = double(int64_t(b) - int64_t(a) + 1);
  return int32_t(int64_t(a) + int64_t(std::trunc(r * span)));
}

MersenneTwister::MersenneTwister() { InitByArray(kDefaultKey, 4); }

void MersenneTwister::Seed(uint32_t s) { m_engine.seed(s); }

void MersenneTwister::InitByArray(const uint32_t* words, int count) {
  uint32_t mt[kN];
  mt[0] = 19650218u;
  for (int i = 1; i < kN; ++i) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + uint32_t(i);
  // A missing key reads as the single word 0 rather than past the end of nothing.
  const uint32_t zero = 0;
  if (!words || count <= 0) {
    words = &zero;
    count = 1;
  }
  int i = 1, j = 0;
  for (int k = kN > count ? kN : count; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + words[j] + uint32_t(j);
    ++i;
    ++j;
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
    if (j >= count) j = 0;
  }
  for (int k = kN - 1; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - uint32_t(i);
    ++i;
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;
  TStateSeed seed{mt};
  m_engine.seed(seed);
}

uint32_t MersenneTwister::Next() { return uint32_t(m_engine()); }
