// Streams run over runs of particles at once must leave every block, every expiry and every
// cycle counter exactly as running the particles one at a time does; streams that cannot
// promise that are refused and stay on the one-at-a-time path.
#include "core/random.h"
#include "particles/columns.h"
#include "particles/particlesystem.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace columnstest {

using testsupport::LogCapture;
using testsupport::TempFolder;

constexpr int kFloats = 13;
const uint32_t kSeed[4] = {3, 1, 4, 1};

// One step of a stream: a constant, a member read, or a named function over the top values.
struct Step {
  std::vector<float> values;
  const char* name = nullptr;
  int count = 0;
  int offset = 0;
  int width = 0;
};
Step P(std::vector<float> v) { return Step{std::move(v)}; }
Step Op(const char* name, int count) { return Step{{}, name, count}; }
Step M(int offset, int width) { return Step{{}, nullptr, 0, offset, width}; }

// Fresh function objects each time, so cycle counters start alike for both paths.
TParticleStream Build(const std::vector<Step>& steps) {
  TParticleStream stream;
  for (const Step& s : steps) {
    if (s.width != 0) {
      stream.push_back({MakeGetParticleParam(MakeMember(s.offset, s.width)), {}, 0});
    } else if (s.name == nullptr) {
      stream.push_back({MakePush(s.values.data(), int(s.values.size())), {}, 0});
    } else {
      TParticleCreator creator = FindParticleCreator(s.name);
      EXPECT_NE(creator, nullptr) << s.name;
      stream.push_back({creator(), std::vector<uint8_t>(size_t(s.count), 1), uint8_t(s.count)});
    }
  }
  return stream;
}

// Blocks whose floats differ from particle to particle and cover the walks' branches, all live
// (so the live list runs from the last block to the first).
struct Blocks {
  TParticleCollection collection;
  Blocks(int particles, uint32_t salt) {
    collection.Reset(particles, kFloats, nullptr);
    for (int i = 0; i < particles; ++i) collection.TakeFree();
    MersenneTwister random;
    random.Seed(salt);
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 250.0f, 1500.0f, -5.0f, 3.0f, 1e30f};
    float* floats = collection.Block(0);
    for (int i = 0; i < particles * kFloats; ++i) {
      uint32_t r = random.Next();
      floats[i] = r % 4 == 0 ? special[(r >> 8) % std::size(special)] : float(int32_t(r >> 12) % 4000) / 4.0f;
    }
  }
  std::vector<float> Floats() const {
    const float* floats = collection.Block(0);
    return std::vector<float>(floats, floats + size_t(collection.GetBlockCount()) * kFloats);
  }
};

// The reference: each particle runs the whole stream before the next one starts.
void RunOneByOne(const TParticleStream& stream, Blocks& blocks, uint32_t time, std::vector<uint8_t>& alive) {
  TParticleValueStack context;
  std::vector<uint8_t> widths(kFloats, 1);
  context.widths = widths.data();
  context.Preload(0, widths.data(), kFloats);
  context.floats = kFloats;
  context.time = time;
  TParticleEvalStack stack;
  std::vector<TParticleFunctionPtr> members;
  TParticleStackFrame frame(stack.record, &members);
  const TParticleCollection& c = blocks.collection;
  for (int32_t i = c.FirstLive(); i != TParticleCollection::kNone; i = c.Next(i)) {
    context.data = c.Block(i);
    context.alive = 1;
    RunParticleStream(stream, context, frame);
    alive[size_t(i)] = context.alive;
  }
}

void RunInColumns(TParticleColumnProgram& program, Blocks& blocks, uint32_t time, std::vector<uint8_t>& alive) {
  program.BeginPass(time);
  int32_t index = blocks.collection.FirstLive();
  while (index != TParticleCollection::kNone) {
    TRunBlocks indices;
    uint8_t flags[kParticlesPerRun];
    int n = program.Run(blocks.collection, index, indices, flags);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) alive[size_t(indices[i])] = flags[i];
  }
}

// Bit for bit, except that which NaN comes out of two NaN operands is the processor's choice.
bool SameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Runs both paths over the same blocks for a few passes; returns whether the stream ran in
// columns, and fails the test on the first difference.
bool ExpectSameAsOneByOne(const std::vector<Step>& steps, int particles, const std::string& label) {
  TParticleStream reference = Build(steps), columns = Build(steps);
  TParticleColumnProgram program;
  if (!program.Build(columns, kFloats)) return false;
  uint32_t salt = uint32_t(particles) * 7 + uint32_t(steps.size());
  Blocks a(particles, salt), b(particles, salt);
  std::vector<uint8_t> aliveA(static_cast<size_t>(particles)), aliveB(static_cast<size_t>(particles));
  const uint32_t times[] = {16, 0, 250, 1750, 1501};
  for (uint32_t time : times) {
    RunOneByOne(reference, a, time, aliveA);
    RunInColumns(program, b, time, aliveB);
    std::vector<float> floatsA = a.Floats(), floatsB = b.Floats();
    for (size_t i = 0; i < floatsA.size(); ++i) {
      if (!SameFloat(floatsA[i], floatsB[i])) {
        ADD_FAILURE() << label << ": time " << time << ", particle " << i / kFloats << ", float " << i % kFloats << ": "
                      << floatsA[i] << " one by one, " << floatsB[i] << " in columns";
        return true;
      }
    }
    EXPECT_EQ(aliveA, aliveB) << label << ": time " << time;
  }
  return true;
}

TEST(ColumnRunTest, StreamsRunInColumnsExactlyAsOneByOneOrAreRefused) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    bool columns;
  };
  // Assigning the top value to floats [offset, offset + size).
  auto assign = [](std::vector<Step> value, int offset, int size) {
    value.push_back(P({float(offset)}));
    value.push_back(P({float(size)}));
    value.push_back(Op("assign", 3));
    return value;
  };
  const Case cases[] = {
      {"gravity and motion",
       assign({M(10, 2), P({0, 400}), Op("fTimeScale", 1), Op("add", 2), M(0, 2), M(10, 2), Op("fTimeScale", 1),
               Op("add", 2)},
              0, 2),
       true},
      {"age and a three-stop fade",
       assign({M(12, 1), P({1, 1, 0.4f, 1}), P({500}), P({1, 0.5f, 0.1f, 0.9f}), P({700}), P({0.7f, 0.1f, 0.1f, 0}),
               Op("fFade", 6)},
              5, 4),
       true},
      {"fade ending on a duration", assign({M(12, 1), P({1, 2}), P({250}), P({3, 4}), P({1500}), Op("fFade", 5)}, 0, 2),
       true},
      // Times landing exactly on a stop (250, 1750 = 250 + 1500) go on to the next one; from
      // these values one step short would not land on the same floats.
      {"fade with times on its stops",
       assign({Op("fAge", 0), P({1000.1f, -77.7f}), P({250}), P({0.3f, 0.3f}), P({1500}), P({1000.1f, -77.7f}),
               Op("fFade", 6), M(12, 1), P({1000.1f, -77.7f}), P({250}), P({0.3f, 0.3f}), P({1500}),
               P({1000.1f, -77.7f}), Op("fFade", 6), Op("add", 2)},
              0, 2),
       true},
      {"a scaled difference", assign({M(0, 3), M(4, 3), Op("fTimeScale", 1), Op("sub", 2)}, 0, 3), true},
      // The first component's sum lands on the float the second one scales.
      {"a scaled sum over the float its next component scales",
       assign({M(1, 2), M(0, 2), Op("fTimeScale", 1), Op("add", 2)}, 1, 2), true},
      {"a member read kept across a write to it", assign(assign({M(0, 2), P({5, 6})}, 0, 2), 2, 2), true},
      {"a member written one float along", assign({M(0, 2)}, 1, 2), true},
      {"a sum written one float along", assign({M(0, 2), P({1, 1}), Op("add", 2)}, 1, 2), true},
      {"a product by its own first float", assign({M(0, 2), M(0, 1), Op("mul", 2)}, 0, 2), true},
      {"a fade written over its own time", assign({M(1, 1), P({1, 2}), P({250}), P({3, 4}), Op("fFade", 4)}, 0, 2),
       true},
      {"a member written over itself", assign({M(0, 4), M(4, 1), Op("mul", 2)}, 0, 4), true},
      {"fade over a particle's own values", assign({M(3, 1), M(0, 2), M(4, 1), M(6, 2), Op("fFade", 4)}, 8, 2), true},
      {"fade with values of two widths", {M(12, 1), P({1, 2}), P({250}), P({3}), Op("fFade", 4)}, false},
      {"expiry on a comparison",
       {P({1000}), M(12, 1), Op("le", 2), Op("fExpire", 1), M(1, 1), M(2, 1), Op("lt", 2)},
       true},
      {"expiry on a particle's own float", {M(3, 1), Op("fExpire", 1)}, true},
      {"scaling, division, negation",
       assign({M(0, 3), M(3, 1), Op("mul", 2), P({-2}), Op("div", 2), Op("unm", 1)}, 4, 3), true},
      {"distance, rotation, alpha and vectors",
       assign({M(0, 2), P({1, 2}), Op("fDistance", 2), M(2, 1), Op("f2dRotation", 1), P({2}), Op("vindex", 2), M(5, 4),
               M(9, 1), Op("fAlpha", 2), P({3}), Op("vindex", 2), Op("fVec", 3)},
              0, 3),
       true},
      {"indexing constants and block floats",
       assign({P({5}), P({2}), Op("index", 2), P({5}), P({4}), P({9}), Op("newindex", 3), Op("add", 2)}, 11, 1), true},
      {"the age as a value", assign({Op("fAge", 0), M(1, 1), Op("add", 2)}, 1, 1), true},
      {"both cycles",
       assign({P({1}), P({3}), M(4, 1), Op("fOpenCycle", 3), P({-1}), P({5}), P({4}), Op("fClosedCycle", 3),
               Op("fVec", 2)},
              0, 2),
       true},
      {"an assignment past the block stops every particle", assign({M(0, 4)}, 12, 4), true},
      {"a member indexed at its last component", assign({M(3, 2), P({2}), Op("vindex", 2)}, 0, 1), true},
      {"a member indexed one past its width stops every particle", assign({M(3, 2), P({3}), Op("vindex", 2)}, 0, 1),
       true},
      {"a member read past the block stops every particle", {M(11, 3), M(0, 1), P({0}), P({1}), Op("assign", 3)}, true},
      {"too few operands stop every particle", {P({1}), Op("add", 2), P({2}), P({0}), P({1}), Op("assign", 3)}, true},
      {"a narrower second operand stops every particle", assign({M(0, 2), P({1}), Op("add", 2)}, 0, 2), true},
      {"an offset taken from a particle", {M(0, 1), M(1, 1), P({1}), Op("assign", 3)}, false},
      {"an index into a member", {P({-1}), P({1}), Op("index", 2)}, false},
      {"an index past the block logs", {P({12}), P({3}), Op("index", 2)}, false},
      {"a random draw", {P({0}), P({1}), Op("fRange", 2)}, false},
      {"a random pick", {P({0}), P({1}), Op("fPick", 2)}, false},
      {"a debug line", {M(0, 2), Op("fDebug", 1)}, false},
      {"a native member", {M(-1, 2)}, false},
  };
  for (const Case& c : cases) {
    for (int particles : {1, kParticlesPerRun, kParticlesPerRun * 2 + 7}) {
      bool ran = ExpectSameAsOneByOne(c.steps, particles, c.label);
      EXPECT_EQ(ran, c.columns) << c.label;
    }
  }
}

// Times a few floats either side of where a fade's walk passes each stop and every stop, where
// rounding the walk's subtractions decides: both paths take the same stop for each of them.
TEST(ColumnRunTest, FadeTimesBesideItsStopsTakeTheSameStop) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    std::vector<float> edges;
  };
  auto fade = [](std::vector<Step> stops) {
    std::vector<Step> steps{M(0, 1)};
    steps.insert(steps.end(), stops.begin(), stops.end());
    steps.push_back(Op("fFade", int(stops.size()) + 1));
    for (Step s : {P({1}), P({2}), Op("assign", 3)}) steps.push_back(s);
    return steps;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"two stops that do not add up exactly",
       fade({P({1, 2}), P({0.1f}), P({3, 4}), P({0.2f}), P({5, 6})}),
       {0.1f, 0.3f, 0.1f + 0.2f, 0.30000001f}},
      {"a last stop far smaller than the first",
       fade({P({1, 2}), P({1e7f}), P({3, 4}), P({0.25f}), P({5, 6})}),
       {1e7f, 1e7f + 1.0f}},
      {"ending on a duration", fade({P({1, 2}), P({0.7f}), P({3, 4}), P({0.4f})}), {0.7f, 1.1f}},
      {"a negative duration", fade({P({1, 2}), P({-3}), P({3, 4}), P({0.5f}), P({5, 6})}), {0.0f, 3.5f}},
      {"an endless duration", fade({P({1, 2}), P({inf}), P({3, 4}), P({1}), P({5, 6})}), {inf}},
      {"a single value", fade({P({1, 2})}), {0.0f}},
  };
  for (const Case& c : cases) {
    std::vector<float> times = {0.0f, -0.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    for (float edge : c.edges) {
      float below = edge, above = edge;
      for (int k = 0; k < 6; ++k) {
        times.push_back(below);
        times.push_back(above);
        below = std::nextafter(below, -inf);
        above = std::nextafter(above, inf);
      }
    }
    TParticleStream reference = Build(c.steps), columns = Build(c.steps);
    TParticleColumnProgram program;
    ASSERT_TRUE(program.Build(columns, kFloats)) << c.label;
    // Neighbouring times share groups of four particles in different mixes.
    const int particles = int(times.size()) * 3;
    Blocks a(particles, 1), b(particles, 1);
    for (int i = 0; i < particles; ++i) {
      a.collection.Block(i)[0] = b.collection.Block(i)[0] = times[size_t(i * 7) % times.size()];
    }
    std::vector<uint8_t> aliveA(static_cast<size_t>(particles)), aliveB(static_cast<size_t>(particles));
    RunOneByOne(reference, a, 16, aliveA);
    RunInColumns(program, b, 16, aliveB);
    std::vector<float> floatsA = a.Floats(), floatsB = b.Floats();
    for (size_t i = 0; i < floatsA.size(); ++i)
      ASSERT_TRUE(SameFloat(floatsA[i], floatsB[i]))
          << c.label << ": time " << floatsA[i - i % kFloats] << ", float " << i % kFloats << ": " << floatsA[i]
          << " one by one, " << floatsB[i] << " in columns";
  }
}

TEST(ColumnRunTest, OneCycleTwiceInAStreamIsRefused) {
  TParticleStream stream = Build({P({1}), P({3}), P({4})});
  TParticleFunctionPtr cycle = FindParticleCreator("fOpenCycle")();
  stream.push_back({cycle, {1, 1, 1}, 3});
  TParticleColumnProgram program;
  EXPECT_TRUE(program.Build(stream, kFloats));
  stream.push_back({cycle, {1, 1, 1}, 3});
  EXPECT_FALSE(program.Build(stream, kFloats));
}

TEST(ColumnRunTest, PushesBeyondTheStackStopAtTheSameEntry) {
  // 255 values fit; the 256th push fails for every particle and the assignment behind it never
  // runs. Values of 4 floats reach 1020 floats at the same count.
  struct Case {
    int values;
    int width;
    bool assigned;
  };
  const Case cases[] = {{252, 1, true}, {253, 1, false}, {252, 4, true}, {253, 4, false}};
  for (const Case& c : cases) {
    std::vector<Step> steps;
    for (int i = 0; i < c.values; ++i) steps.push_back(P(std::vector<float>(size_t(c.width), 2.0f)));
    steps.push_back(P({7}));
    steps.push_back(P({0}));
    steps.push_back(P({1}));
    steps.push_back(Op("assign", 3));
    ASSERT_TRUE(ExpectSameAsOneByOne(steps, 3, "stack")) << c.values;
    TParticleStream stream = Build(steps);
    TParticleColumnProgram program;
    ASSERT_TRUE(program.Build(stream, kFloats));
    Blocks blocks(1, 1);
    blocks.collection.Block(0)[0] = 1.0f;
    std::vector<uint8_t> alive(1);
    RunInColumns(program, blocks, 16, alive);
    EXPECT_EQ(blocks.collection.Block(0)[0], c.assigned ? 7.0f : 1.0f) << c.values << " x " << c.width;
  }
}

// Random streams, most of them well formed, compared on both paths.
TEST(ColumnRunTest, RandomStreamsMatchTheOneByOnePath) {
  MersenneTwister random;
  random.Seed(20261213);
  const char* const unary[] = {"unm", "fTimeScale", "fExpire", "f2dRotation"};
  const char* const binary[] = {"add", "sub", "mul", "div", "lt", "le", "fDistance", "fAlpha", "vindex"};
  const float constants[] = {0, -0.0f, 1, 2, 3, -1, 0.5f, 250, 1500, -5, 1e30f};
  int inColumns = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<Step> steps;
    int length = 3 + int(random.Next() % 40);
    for (int i = 0; i < length; ++i) {
      uint32_t r = random.Next();
      int w = 1 + int((r >> 4) % 4);
      switch (r % 12) {
        case 0:
        case 1: {
          std::vector<float> v;
          for (int c = 0; c < w; ++c) v.push_back(constants[random.Next() % std::size(constants)]);
          steps.push_back(P(v));
          break;
        }
        case 2:
        case 3: steps.push_back(M(int((r >> 8) % uint32_t(kFloats - w + 1)), w)); break;
        case 4: steps.push_back(Op(unary[(r >> 8) % std::size(unary)], 1)); break;
        case 5:
        case 6: steps.push_back(Op(binary[(r >> 8) % std::size(binary)], 2)); break;
        case 7:
          steps.push_back(P({float((r >> 8) % kFloats)}));
          steps.push_back(P({float(w)}));
          steps.push_back(Op("assign", 3));
          break;
        case 8: steps.push_back(Op("fFade", 2 + int((r >> 8) % 6))); break;
        case 9: steps.push_back(Op((r >> 8) % 2 ? "fOpenCycle" : "fClosedCycle", 3)); break;
        case 10: steps.push_back(Op("fVec", 1 + int((r >> 8) % 4))); break;
        case 11:
          steps.push_back(P({float((r >> 8) % 12)}));
          steps.push_back(P({float(1 + (r >> 12) % 2)}));
          steps.push_back(Op((r >> 16) % 2 ? "index" : "fAge", (r >> 16) % 2 ? 2 : 0));
          break;
      }
    }
    inColumns += ExpectSameAsOneByOne(steps, kParticlesPerRun + 5, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
  // Enough of them must take the column path for the comparison to mean something.
  EXPECT_GT(inColumns, 150);
}

// Whole effects: a system running its passes in columns and one running them one by one, both
// from the same seed, end with the same blocks, the same live order and the same free order.
class ColumnSystemTest : public ::testing::Test {
 protected:
  struct State {
    std::vector<float> floats;
    std::vector<int32_t> live, free;
    size_t stride = 0;
    // Float f of live particle k, in live order.
    float At(size_t k, size_t f) const { return floats[size_t(live[k]) * stride + f]; }
  };
  static State Capture(const TLuaParticleSystem& s) {
    const TParticleCollection& c = s.GetCollection();
    State out;
    out.stride = size_t(c.GetStrideFloats());
    if (c.GetBlockCount() > 0)
      out.floats.assign(c.Block(0), c.Block(0) + size_t(c.GetBlockCount()) * size_t(c.GetStrideFloats()));
    for (int32_t i = c.FirstLive(); i != TParticleCollection::kNone; i = c.Next(i)) out.live.push_back(i);
    for (int32_t i = c.FirstFree(); i != TParticleCollection::kNone; i = c.Next(i)) out.free.push_back(i);
    return out;
  }
  static State RunEffect(const std::string& text, bool columns, int updates, bool* ranInColumns) {
    SeedParticleRandom(kSeed);
    TLuaParticleSystem system;
    system.SetColumnRuns(columns);
    system.Load(text.c_str());
    for (int i = 0; i < updates; ++i) system.Update(i % 3 == 2 ? 33 : 16);
    if (ranInColumns) *ranInColumns = system.RunsInColumns();
    return Capture(system);
  }
  static void ExpectSame(const State& a, const State& b, const std::string& label) {
    ASSERT_EQ(a.floats.size(), b.floats.size()) << label;
    for (size_t i = 0; i < a.floats.size(); ++i)
      ASSERT_TRUE(SameFloat(a.floats[i], b.floats[i]))
          << label << ": float " << i << ": " << a.floats[i] << " one by one, " << b.floats[i] << " in columns";
    EXPECT_EQ(a.live, b.live) << label;
    EXPECT_EQ(a.free, b.free) << label;
  }

  TempFolder m_folder{"mg_columns_"};
  LogCapture m_log{m_folder};
};

TEST_F(ColumnSystemTest, EffectsMatchTheOneByOnePass) {
  struct Case {
    const char* script;
    bool columns;
  };
  const Case cases[] = {
      // The demo fountain: gravity, motion, age, a colour fade and expiry.
      {"SetUpGravity(400) pAge = Allocate(1) SetNumParticles(300)\n"
       "pVelocity:Init(Vec2(fRange(-40, 40), fRange(-260, -200)))\n"
       "pAge:Anim(pAge + fAge())\n"
       "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
       "pColor:Anim(fFade(pAge, Color(1, 1, 0.4, 1), 500, Color(1, 0.5, 0.1, 0.9), 700, Color(0.7, 0.1, 0.1, 0)))\n"
       "Anim(fExpire(fLessEqual(900, pAge)))\n"
       "function Update(s) CreateParticles(s * 4000) end",
       true},
      // Expiry on each particle's own random lifetime, with blocks running out.
      {"pAge = Allocate(1) pLife = Allocate(1) SetNumParticles(100)\n"
       "pLife:Init(fRange(50, 400))\n"
       "pAge:Anim(pAge + fAge())\n"
       "pScale:Anim(fOpenCycle(1, 3, 5) + pAge / 1000)\n"
       "pUp:Anim(f2dRotation(pAge / 100))\n"
       "pFrame:Anim(fClosedCycle(0, 7, 4))\n"
       "pColor:Anim(fAlpha(pColor, 1 - pAge / pLife))\n"
       "Anim(fExpire(fLess(pLife, pAge)))\n"
       "function Update(s) CreateParticles(s * 3000) end",
       true},
      {"pAge = Allocate(1) SetNumParticles(90)\n"
       "pAge:Anim(pAge + fAge())\n"
       "pScale:Anim(fDistance(pPosition, Vec2(3, 4)) / 10 + pColor[4])\n"
       "pPosition:Anim(-pPosition * 0.5 - Vec2(1, 2))\n"
       "Anim(fExpire(fGreater(pAge, 100)))\n"
       "function Update(s) CreateParticles(7) end",
       true},
      // A sum written over a member whose second operand reads that member's components in
      // another order: each component must still read the value from before the statement.
      {"pAge = Allocate(1) pB = Allocate(2) SetNumParticles(90)\n"
       "pB:Init(Vec2(fRange(0, 10), fRange(20, 30)))\n"
       "pAge:Anim(pAge + fAge())\n"
       "pB:Anim(Vec2(1, 0) + fVec(pB[2], pB[1]))\n"
       "Anim(fExpire(fGreater(pAge, 100)))\n"
       "function Update(s) CreateParticles(7) end",
       true},
      // A random draw in every pass keeps the whole pass one particle at a time.
      {"pAge = Allocate(1) SetNumParticles(90)\n"
       "pScale:Anim(fRange(0, 1))\n"
       "Anim(fExpire(fGreater(pAge, 100)))\n"
       "function Update(s) CreateParticles(7) end",
       false},
  };
  for (const Case& c : cases) {
    bool ranInColumns = false, ranOneByOne = true;
    State columns = RunEffect(c.script, true, 40, &ranInColumns);
    State reference = RunEffect(c.script, false, 40, &ranOneByOne);
    EXPECT_EQ(ranInColumns, c.columns) << c.script;
    EXPECT_FALSE(ranOneByOne);
    ExpectSame(reference, columns, c.script);
    EXPECT_FALSE(columns.live.empty()) << c.script;
  }
}

// `text` with `added` as a line of its own after the line that holds `line`.
std::string AfterLine(std::string text, const std::string& line, const std::string& added) {
  size_t at = text.find(line);
  if (at == std::string::npos) return "";
  text.insert(text.find('\n', at) + 1, added + "\n");
  return text;
}

// A member assigned by one statement and read by the next keeps its own value: each write lands
// in its own member, and a scaled value that a later sum reads is still stored.
TEST_F(ColumnSystemTest, AMemberReadByTheNextStatementKeepsItsValue) {
  const std::string fountain = testsupport::ReadFileBytes(MG_SOURCE_DIR "/assets/fx/fountain.lua");
  ASSERT_FALSE(fountain.empty());
  struct Case {
    std::string script;
    int updates;
    std::function<void(const State&)> check;
  };
  // Renderer floats: pPosition 0-1, pUp 2-3, pScale 4, pColor 5-8, pFrame 9; then the effect's.
  const Case cases[] = {
      // The fountain's age (float 10) goes on growing: particles live 1.2 s, so after 1.92 s the
      // oldest have gone, and the frame shows the age.
      {AfterLine(fountain, "pAge:Anim(pAge + fAge())", "pFrame:Anim(pAge)"), 120,
       [](const State& s) {
         EXPECT_GT(s.live.size(), 150u);
         EXPECT_LT(s.live.size(), 200u);
         for (size_t k = 0; k < s.live.size(); ++k) {
           ASSERT_EQ(s.At(k, 9), s.At(k, 10)) << "particle " << k;
           EXPECT_LT(s.At(k, 10), 1200.0f);
         }
       }},
      // Copied on through two members (16 + 16 + 33 ms): every one of them holds the age.
      {"pAge = Allocate(1) pCopy = Allocate(1) SetNumParticles(200)\n"
       "pAge:Anim(pAge + fAge()) pScale:Anim(pAge) pCopy:Anim(pScale) pFrame:Anim(pCopy + 1)\n"
       "n = 0 function Update(s) if n == 0 then CreateParticles(150) end n = n + 1 end",
       3,
       [](const State& s) {
         ASSERT_EQ(s.live.size(), 150u);
         for (size_t k = 0; k < s.live.size(); ++k) {
           ASSERT_EQ(s.At(k, 10), 65.0f) << "particle " << k;
           ASSERT_EQ(s.At(k, 4), 65.0f) << "particle " << k;
           ASSERT_EQ(s.At(k, 11), 65.0f) << "particle " << k;
           ASSERT_EQ(s.At(k, 9), 66.0f) << "particle " << k;
         }
       }},
      // A scaled velocity stored in pUp and added to the position: both move.
      {"pV = Allocate(2) SetNumParticles(140) pV:Init(Vec2(100, 50))\n"
       "pUp:Anim(fTimeScale(pV)) pPosition:Anim(pPosition + pUp)\n"
       "n = 0 function Update(s) if n == 0 then CreateParticles(140) end n = n + 1 end",
       1,
       [](const State& s) {
         ASSERT_EQ(s.live.size(), 140u);
         for (size_t k = 0; k < s.live.size(); ++k) {
           ASSERT_FLOAT_EQ(s.At(k, 2), 1.6f) << "particle " << k;
           ASSERT_FLOAT_EQ(s.At(k, 3), 0.8f) << "particle " << k;
           ASSERT_EQ(s.At(k, 0), s.At(k, 2)) << "particle " << k;
           ASSERT_EQ(s.At(k, 1), s.At(k, 3)) << "particle " << k;
         }
       }},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.script.empty());
    SCOPED_TRACE(c.script);
    bool ranInColumns = false;
    State columns = RunEffect(c.script, true, c.updates, &ranInColumns);
    State reference = RunEffect(c.script, false, c.updates, nullptr);
    EXPECT_TRUE(ranInColumns);
    ExpectSame(reference, columns, c.script);
    c.check(reference);
    c.check(columns);
  }
}

TEST_F(ColumnSystemTest, AStreamGrowingBetweenPassesIsCompiledAgain) {
  // Update adds to the anim stream after the first passes ran.
  const char* script =
      "pAge = Allocate(1) SetNumParticles(80)\n"
      "pAge:Anim(pAge + fAge())\n"
      "n = 0\n"
      "function Update(s) n = n + 1 CreateParticles(5) if n == 4 then pScale:Anim(pScale + pAge) end end";
  State columns = RunEffect(script, true, 12, nullptr);
  State reference = RunEffect(script, false, 12, nullptr);
  ExpectSame(reference, columns, script);
}

TEST_F(ColumnSystemTest, WiderBlocksAreCompiledAgain) {
  // A member allocated later reaches past the old blocks; once the blocks are made again with
  // room for it, the pass must write it.
  const char* script =
      "pAge = Allocate(1) SetNumParticles(80)\n"
      "pAge:Anim(pAge + fAge())\n"
      "n = 0\n"
      "function Update(s)\n"
      "  n = n + 1\n"
      "  if n == 3 then pExtra = Allocate(2) pExtra:Anim(pExtra + Vec2(1, 2)) end\n"
      "  if n == 5 then SetNumParticles(60) end\n"
      "  CreateParticles(9)\n"
      "end";
  bool ranInColumns = false;
  State columns = RunEffect(script, true, 12, &ranInColumns);
  State reference = RunEffect(script, false, 12, nullptr);
  EXPECT_TRUE(ranInColumns);
  ExpectSame(reference, columns, script);
  // The extra member (floats 11 and 12) of the oldest live particle moved on every pass since.
  ASSERT_FALSE(columns.live.empty());
  EXPECT_GT(columns.floats[size_t(columns.live.back()) * 13 + 12], 0.0f);
}

}  // namespace columnstest
