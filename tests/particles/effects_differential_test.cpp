// Random effects written in the particle vocabulary, each loaded twice from the same seed: once
// with its passes run in columns and once one particle at a time. Both must end with the same
// floats in every block and the same live and free lists.
#include "core/random.h"
#include "particles/particlesystem.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace effectsdifferentialtest {

using testsupport::LogCapture;
using testsupport::ScopedSetting;
using testsupport::TempFolder;

const uint32_t kParticleSeed[4] = {9, 8, 7, 6};

struct Member {
  const char* name;
  int width;
};
// The renderer's members, then the ones every effect allocates.
const Member kMembers[] = {{"pPosition", 2}, {"pUp", 2}, {"pScale", 1}, {"pColor", 4}, {"pFrame", 1},
                           {"pA", 1},        {"pB", 2},  {"pC", 3},     {"pD", 4}};
const char* const kConstants[] = {"0", "1", "-1", "0.5", "2", "3", "250", "1500", "-5", "1e30", "0.016"};

// Writes one random effect: a few Init and Anim statements over the members above, a frame
// loop that creates particles, and the milliseconds of each frame. Where one expression would draw
// twice, each draw is a statement of its own, the last operand's first: the order a compiler
// evaluates operands in is its own choice, and the effects must not change with the compiler.
class EffectWriter {
 public:
  explicit EffectWriter(uint32_t seed) { m_random.Seed(seed); }

  std::string Script() {
    std::string s = "pA = Allocate(1) pB = Allocate(2) pC = Allocate(3) pD = Allocate(4)\n";
    s += "SetNumParticles(" + std::to_string(20 + Below(280)) + ")\n";
    for (int i = int(Below(3)); i > 0; --i) {
      const Member& m = AnyMember();
      m_target = &m;
      s += std::string(m.name) + ":Init(" + Expression(m.width, 2, true) + ")\n";
    }
    // An age that grows, so that expiry on it comes at different times.
    if (Below(3) != 0) s += "pA:Anim(pA + fAge())\n";
    for (int i = 2 + int(Below(7)); i > 0; --i) {
      if (Below(5) == 0) {
        m_target = nullptr;
        s += "Anim(fExpire(" + Comparison() + "))\n";
        continue;
      }
      const Member& m = AnyMember();
      m_target = &m;
      // Now and then the wrong width, which stops the stream for every particle.
      int width = Below(20) == 0 ? 1 + int(Below(4)) : m.width;
      s += std::string(m.name) + ":Anim(" + Expression(width, 3, false) + ")\n";
    }
    s += "function Update(s) CreateParticles(" + std::to_string(Below(70)) + ") end\n";
    return s;
  }

  uint32_t FrameMs() {
    const uint32_t times[] = {16, 16, 33, 0, 250, 1};
    return times[Below(std::size(times))];
  }

 private:
  uint32_t Below(size_t n) { return m_random.Next() % uint32_t(n); }
  const Member& AnyMember() { return kMembers[Below(std::size(kMembers))]; }
  std::string Constant() { return kConstants[Below(std::size(kConstants))]; }

  std::string MemberOf(int width) {
    std::vector<const Member*> fit;
    for (const Member& m : kMembers)
      if (m.width == width) fit.push_back(&m);
    return fit[Below(fit.size())]->name;
  }

  std::string Leaf(int width, bool init) {
    if (Below(3) == 0 || init) {
      // A random draw keeps the pass one particle at a time; both passes must still agree.
      if (Below(init ? 2 : 25) == 0) {
        std::string lo = Constant(), hi = Constant();
        std::string a = "Vec2(" + lo + ", " + hi + ")", b = "Vec2(" + hi + ", " + lo + ")";
        if (width == 1) return "fRange(" + lo + ", " + hi + ")";
        if (width == 2) return "fRange(" + a + ", " + b + ")";
      }
      if (width == 1) return Below(2) ? Constant() : "Value(" + Constant() + ")";
      const char* maker[] = {"", "Value", "Vec2", "Vec3", "Color"};
      std::string s = std::string(maker[width]) + "(";
      for (int c = 0; c < width; ++c) s += (c ? ", " : "") + Constant();
      return s + ")";
    }
    if (m_target != nullptr && Below(3) == 0) return TargetRead(width);
    if (width == 1) {
      switch (Below(4)) {
        case 0: return "fAge()";
        case 1: {
          // A component of a wider member, read by index.
          int w = 2 + int(Below(3));
          const std::string index = std::to_string(1 + Below(size_t(w)));
          return MemberOf(w) + "[" + index + "]";
        }
        default: break;
      }
    }
    return MemberOf(width);
  }

  // The statement's own member read as an operand: whole, or its components in any order
  // (pB:Anim(Vec2(1, 0) + fVec(pB[2], pB[1]))), so a pass writing the member in place must
  // not overwrite a component another one still reads.
  std::string TargetRead(int width) {
    const Member& t = *m_target;
    auto component = [&] { return std::string(t.name) + "[" + std::to_string(1 + Below(size_t(t.width))) + "]"; };
    if (width == 1) return t.width == 1 ? std::string(t.name) : component();
    if (width == t.width && Below(3) == 0) return t.name;
    std::string s = "fVec(";
    for (int c = 0; c < width; ++c) s += (c ? ", " : "") + component();
    return s + ")";
  }

  std::string Scalar(int depth) { return Expression(1, depth, false); }

  std::string Comparison() {
    const char* names[] = {"fLess", "fLessEqual", "fGreater", "fGreaterEqual"};
    const std::string right = Scalar(1);
    const std::string left = Scalar(1);
    return std::string(names[Below(4)]) + "(" + left + ", " + right + ")";
  }

  std::string Expression(int width, int depth, bool init) {
    if (depth <= 0 || Below(4) == 0) return Leaf(width, init);
    const int d = depth - 1;
    const uint32_t choice = Below(12);
    switch (choice) {
      case 0:
      case 1: {
        const std::string right = Expression(width, d, init);
        const std::string left = Expression(width, d, init);
        return "(" + left + (choice == 0 ? " + " : " - ") + right + ")";
      }
      case 2:
      case 3: {
        const std::string scalar = Scalar(d);
        const std::string left = Expression(width, d, init);
        return "(" + left + (choice == 2 ? " * " : " / ") + scalar + ")";
      }
      case 4: return "-(" + Expression(width, d, init) + ")";
      case 5:
      case 6: return "fTimeScale(" + Expression(width, d, init) + ")";
      case 7: {
        std::string s = "fFade(" + Scalar(d);
        for (int stop = int(Below(4)); stop >= 0; --stop) {
          s += ", " + Expression(width, d - 1, init);
          if (stop > 0) s += ", " + (Below(3) ? Constant() : Scalar(d - 1));
        }
        return s + ")";
      }
      case 8:
        if (width == 1) return Comparison();
        if (width == 2) return "f2dRotation(" + Scalar(d) + ")";
        if (width == 4) {
          const std::string alpha = Scalar(d);
          return "fAlpha(" + Expression(4, d, init) + ", " + alpha + ")";
        }
        break;
      case 9:
        if (width == 1) {
          int w = 1 + int(Below(4));
          const std::string to = Expression(w, d, init);
          const std::string from = Expression(w, d, init);
          return "fDistance(" + from + ", " + to + ")";
        }
        break;
      case 10:
        if (width == 1) {
          // A component of an expression (not of a member, which indexes the block).
          int w = 2 + int(Below(3));
          const std::string index = std::to_string(1 + Below(size_t(w)));
          const std::string leaf = Leaf(w, init);
          return "(" + Expression(w, d, init) + " + " + leaf + ")[" + index + "]";
        }
        break;
      case 11:
        if (width == 1) {
          const char* name = Below(2) ? "fOpenCycle(" : "fClosedCycle(";
          const std::string third = Constant();
          const std::string second = Constant();
          return name + Constant() + ", " + second + ", " + third + ")";
        }
        break;
    }
    std::string s = "fVec(";
    for (int c = 0; c < width; ++c) s += (c ? ", " : "") + Scalar(d);
    return s + ")";
  }

  MersenneTwister m_random;
  const Member* m_target = nullptr;  // the member the statement being written sets
};

struct Outcome {
  std::vector<float> floats;
  std::vector<int32_t> live, free;
  bool inColumns = false;
};

Outcome RunEffect(const std::string& script, const std::vector<uint32_t>& frames, bool columns) {
  SeedParticleRandom(kParticleSeed);
  TLuaParticleSystem system;
  system.SetColumnRuns(columns);
  system.Load(script.c_str());
  for (uint32_t ms : frames) system.Update(ms);
  Outcome out;
  out.inColumns = system.RunsInColumns();
  const TParticleCollection& c = system.GetCollection();
  if (c.GetBlockCount() > 0)
    out.floats.assign(c.Block(0), c.Block(0) + size_t(c.GetBlockCount()) * size_t(c.GetStrideFloats()));
  for (int32_t i = c.FirstLive(); i != TParticleCollection::kNone; i = c.Next(i)) out.live.push_back(i);
  for (int32_t i = c.FirstFree(); i != TParticleCollection::kNone; i = c.Next(i)) out.free.push_back(i);
  return out;
}

// Bit for bit, except that which NaN comes out of two NaN operands is the processor's choice.
bool SameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof(float)) == 0;
}

TEST(EffectsDifferentialTest, RandomEffectsGiveTheSameParticlesInColumnsAsOneByOne) {
  TempFolder folder{"mg_effects_"};
  LogCapture log{folder};
  // One script state serves every effect, kept by a system that outlives them: making a state
  // for each would cost more than the passes compared.
  ScopedSetting shared("lpsonescript", "1");
  TLuaParticleSystem keeper;
  constexpr int kEffects = 1000;
  int inColumns = 0, withParticles = 0;
  for (int e = 0; e < kEffects; ++e) {
    EffectWriter writer(20261213u + uint32_t(e));
    const std::string script = writer.Script();
    std::vector<uint32_t> frames;
    for (int f = 0; f < 4; ++f) frames.push_back(writer.FrameMs());
    const Outcome reference = RunEffect(script, frames, false);
    const Outcome columns = RunEffect(script, frames, true);
    ASSERT_FALSE(reference.inColumns);
    inColumns += columns.inColumns;
    withParticles += !reference.live.empty();
    ASSERT_EQ(reference.floats.size(), columns.floats.size()) << script;
    for (size_t i = 0; i < reference.floats.size(); ++i)
      ASSERT_TRUE(SameFloat(reference.floats[i], columns.floats[i]))
          << "effect " << e << ", float " << i << ": " << reference.floats[i] << " one by one, " << columns.floats[i]
          << " in columns\n"
          << script;
    ASSERT_EQ(reference.live, columns.live) << "effect " << e << "\n" << script;
    ASSERT_EQ(reference.free, columns.free) << "effect " << e << "\n" << script;
  }
  // The comparison means something only when most effects run in columns and have particles.
  std::printf("%d of %d effects ran in columns, %d have live particles\n", inColumns, kEffects, withParticles);
  EXPECT_GT(inColumns, kEffects * 3 / 5);
  EXPECT_GT(withParticles, kEffects * 3 / 5);
}

}  // namespace effectsdifferentialtest
