/*
 * Checks the random generator in two ways. A scripted subclass of RandomGenerator feeds fixed
 * draws into the shared NextReal53 and NextIntInRange arithmetic, so exact results can be asserted
 * at the edges. MersenneTwister is checked against known draw sequences after InitByArray and
 * Seed, and re-seeding must restart the sequence. Default construction must match seeding by array
 * with one fixed key, and an empty key must still give the same draws each time.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace randomtest {

// Hands out scripted draws so the arithmetic on them can be checked at the edges.
class TScriptedDraws : public RandomGenerator {
 public:
  explicit TScriptedDraws(std::vector<uint32_t> draws) : m_draws(std::move(draws)) {}
  // Cycles through the scripted draws by index modulo their count, so a two-draw script repeats if
  // more draws are asked for.
  uint32_t Next() override { return m_draws[m_next++ % m_draws.size()]; }

 private:
  std::vector<uint32_t> m_draws;
  size_t m_next = 0;
};

TEST(MersenneTwister, InitByArrayGivesThePublishedSequence) {
  const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
  MersenneTwister mt;
  mt.InitByArray(key, 4);
  const uint32_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint32_t e : expected) EXPECT_EQ(mt.Next(), e);

  // Re-seeding restarts the sequence from scratch.
  mt.InitByArray(key, 4);
  EXPECT_EQ(mt.Next(), expected[0]);
}

TEST(MersenneTwister, SeedGivesTheReferenceSequence) {
  MersenneTwister mt;
  mt.Seed(5489);
  EXPECT_EQ(mt.Next(), 3499211612u);
  for (int i = 2; i < 10000; ++i) mt.Next();
  EXPECT_EQ(mt.Next(), 4123659995u);  // the 10000th draw
}

TEST(MersenneTwister, DefaultConstructionAlwaysStartsTheSame) {
  MersenneTwister a, b;
  // 700 draws run past the 624-word state, so the two generators must also agree after the state
  // is regenerated.
  for (int i = 0; i < 700; ++i) ASSERT_EQ(a.Next(), b.Next()) << i;  // across a regeneration
  // A default-constructed generator's first draw must equal one seeded by array with this key.
  const uint32_t key[4] = {0xd4c4cf4b, 0x3e2019a7, 0xe6489797, 0x5746fcb5};
  MersenneTwister c, d;
  d.InitByArray(key, 4);
  EXPECT_EQ(c.Next(), d.Next());
}

TEST(MersenneTwister, EmptyKeyIsSafeAndDeterministic) {
  MersenneTwister a, b;
  a.InitByArray(nullptr, 0);
  b.InitByArray(nullptr, 0);
  EXPECT_EQ(a.Next(), b.Next());
}

// The expected values show how two draws become one double: the top 27 bits of the first draw and
// the top 26 of the second, over 2^53. 0x80000000 gives 2^26 * 2^26 / 2^53 = 0.5, and all-ones
// draws give (2^53-1)/2^53, just under 1.
TEST(RandomGenerator, NextReal53FromTwoDraws) {
  const struct {
    uint32_t a, b;
    double expected;
  } cases[] = {
      {0, 0, 0.0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, (9007199254740992.0 - 1.0) / 9007199254740992.0},  // never 1.0
      {0x80000000u, 0, 0.5},
      {1067595299u, 955945823u, (double(1067595299u >> 5) * 67108864.0 + double(955945823u >> 6)) / 9007199254740992.0},
  };
  for (const auto& tc : cases) {
    TScriptedDraws g({tc.a, tc.b});
    double r = g.NextReal53();
    EXPECT_EQ(r, tc.expected);
    EXPECT_LT(r, 1.0);
  }
}

TEST(RandomGenerator, NextIntInRangeStaysInsideTheBounds) {
  const struct {
    uint32_t a, b;  // the two draws behind one NextReal53
    int32_t lo, hi, expected;
  } cases[] = {
      {0, 0, 3, 7, 3},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 3, 7, 7},
      {0x80000000u, 0, 0, 9, 5},
      {0xFFFFFFFFu, 0xFFFFFFFFu, -5, -5, -5},
      {0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MIN, INT32_MAX, INT32_MAX},
      {0, 0, INT32_MIN, INT32_MAX, INT32_MIN},
  };
  // The cases fit lo + floor(r * (hi - lo + 1)). For 0..9 with r = 0.5 that is 5. For the full
  // int32 range with r just under 1 it is INT32_MAX, with no overflow. When lo equals hi, lo comes
  // back.
  for (const auto& tc : cases) {
    TScriptedDraws g({tc.a, tc.b});
    EXPECT_EQ(g.NextIntInRange(tc.lo, tc.hi), tc.expected) << tc.lo << ".." << tc.hi;
  }
  MersenneTwister mt;
  for (int i = 0; i < 2000; ++i) {
    int32_t v = mt.NextIntInRange(-3, 3);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 3);
  }
}

}  // namespace randomtest
