// Random numbers: the standard MT19937 generator and the helpers built on its draws.
#pragma once

#include <cstdint>
#include <random>

// Helpers over any source of 32-bit draws.
class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  virtual uint32_t Next() = 0;

  // Uniform in [0, 1) with 53-bit resolution, from two draws.
  double NextReal53();
  // a + trunc(NextReal53() * (b - a + 1)): a..b whenever b >= a.
  int32_t NextIntInRange(int32_t a, int32_t b);
};

class MersenneTwister final : public RandomGenerator {
 public:
  static constexpr int kStateSize = 624;

  // Always the same sequence: seeded by array with a fixed four-word key.
  MersenneTwister();

  void Seed(uint32_t s);                               // init_genrand
  void InitByArray(const uint32_t* words, int count);  // init_by_array
  uint32_t Next() override;                            // genrand_int32

 private:
  // std::mt19937 is the published generator: its seed(s) is init_genrand and its draws are
  // genrand_int32. Only init_by_array is ours, fed in as the initial state.
  std::mt19937 m_engine;
};
