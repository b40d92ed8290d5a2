// Sums, differences and distances over operands of every pair of widths: a second operand at
// least as wide as the first is read up to the first one's width; a narrower one fails the
// entry, so nothing left on the stack by earlier values can reach a particle. Both passes (one
// particle at a time, and in columns) must agree on it.
#include "particles/particlesystem.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace operandwidthstest {

using testsupport::LogCapture;
using testsupport::TempFolder;

const uint32_t kSeed[4] = {2, 7, 1, 8};
constexpr int kParticles = 150;
constexpr int kUpdates = 6;
// The 2-D renderer's own floats come first in a block; members allocated after them.
constexpr int kFirstMember = 10;
// What the result member holds until an entry writes it.
constexpr float kUntouched = -77.0f;

// A script value: a number, or a vector of 2 to 4 components.
std::string Value(const std::vector<float>& components) {
  const char* makers[] = {"", "Vec2", "Vec3", "Color"};
  std::string list;
  for (size_t i = 0; i < components.size(); ++i) list += (i ? ", " : "") + std::to_string(components[i]);
  return components.size() == 1 ? list : std::string(makers[components.size() - 1]) + "(" + list + ")";
}
// Component i is scale * (i + 1).
std::vector<float> Ramp(int width, float scale) {
  std::vector<float> out;
  for (int i = 0; i < width; ++i) out.push_back(scale * float(i + 1));
  return out;
}

class OperandWidthTest : public ::testing::Test {
 protected:
  struct Outcome {
    std::vector<float> floats;
    uint32_t stride = 0;
    bool inColumns = false;
  };

  static Outcome Run(const std::string& script, bool columns) {
    SeedParticleRandom(kSeed);
    TLuaParticleSystem system;
    system.SetColumnRuns(columns);
    system.Load(script.c_str());
    for (int i = 0; i < kUpdates; ++i) system.Update(16);
    Outcome out;
    out.inColumns = system.RunsInColumns();
    const TParticleCollection& c = system.GetCollection();
    out.stride = c.GetStrideFloats();
    if (c.GetBlockCount() > 0)
      out.floats.assign(c.Block(0), c.Block(0) + size_t(c.GetBlockCount()) * size_t(out.stride));
    return out;
  }

  TempFolder m_folder{"mg_operandwidths_"};
  LogCapture m_log{m_folder};
};

TEST_F(OperandWidthTest, ANarrowerSecondOperandFailsTheEntryOnBothPasses) {
  struct Op {
    const char* name;
    bool distance;
    float sign;
  };
  const Op ops[] = {{"add", false, 1.0f}, {"sub", false, -1.0f}, {"fDistance", true, 0.0f}};
  for (const Op& op : ops) {
    for (int wa = 1; wa <= 4; ++wa) {
      for (int wb = 1; wb <= 4; ++wb) {
        int wOut = op.distance ? 1 : wa;
        std::string expression =
            op.distance ? "fDistance(pA, pB)" : std::string("pA ") + (op.sign > 0 ? "+" : "-") + " pB";
        // The last statement leaves wide values above where the result's second operand ends,
        // so a read past that operand would find them on the next particle.
        std::string script = "pA = Allocate(" + std::to_string(wa) + ") pB = Allocate(" + std::to_string(wb) +
                             ") pOut = Allocate(" + std::to_string(wOut) + ") pJunk = Allocate(4)\n" +
                             "SetNumParticles(" + std::to_string(kParticles) + ")\n" + "pA:Init(" + Value(Ramp(wa, 1)) +
                             ") pB:Init(" + Value(Ramp(wb, 10)) + ")\n" + "pOut:Init(" +
                             Value(std::vector<float>(size_t(wOut), kUntouched)) + ")\n" + "pOut:Anim(" + expression +
                             ")\n" + "pJunk:Anim(pJunk + Color(1000, 2000, 3000, 4000) + Color(1, 2, 3, 4))\n" +
                             "function Update(s) CreateParticles(40) end";
        std::string label = std::string(op.name) + " " + std::to_string(wa) + " by " + std::to_string(wb);

        Outcome reference = Run(script, false);
        Outcome columns = Run(script, true);
        EXPECT_FALSE(reference.inColumns) << label;
        EXPECT_TRUE(columns.inColumns) << label;
        ASSERT_EQ(reference.floats.size(), columns.floats.size()) << label;
        ASSERT_EQ(reference.floats.size(), size_t(kParticles) * reference.stride) << label;
        for (size_t i = 0; i < reference.floats.size(); ++i)
          ASSERT_EQ(std::memcmp(&reference.floats[i], &columns.floats[i], sizeof(float)), 0)
              << label << ": float " << i << ": " << reference.floats[i] << " one by one, " << columns.floats[i]
              << " in columns";

        // Only the first pass's 40 particles are sure to have been animated (the rest may be
        // unmade blocks, all zeros); every one of them holds the same result.
        float expected[4];
        double sum = 0;
        for (int i = 0; i < wOut; ++i) expected[i] = kUntouched;
        if (wb >= wa) {
          for (int i = 0; i < wa; ++i) {
            float a = float(i + 1), b = 10.0f * float(i + 1);
            float d = a - b;
            sum += double(d) * double(d);
            if (!op.distance) expected[i] = a + op.sign * b;
          }
          if (op.distance) expected[0] = float(std::sqrt(sum));
        }
        const int outAt = kFirstMember + wa + wb;
        int checked = 0;
        for (int p = 0; p < kParticles; ++p) {
          const float* block = reference.floats.data() + size_t(p) * reference.stride;
          // Made blocks carry pA's first component, 1.
          if (block[kFirstMember] != 1.0f) continue;
          ++checked;
          for (int i = 0; i < wOut; ++i)
            ASSERT_EQ(block[outAt + i], expected[i]) << label << ": particle " << p << ", component " << i;
        }
        EXPECT_GE(checked, 40) << label;
      }
    }
  }
}

}  // namespace operandwidthstest
