// Particle functions on the value stack: operand rules, pushed values, failures and the bounds
// every read and write of a block or the stack keeps.
#include "core/random.h"
#include "particles/function.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace functiontest {

// Ten floats is the sum of kBlockWidths (2 + 2 + 1 + 4 + 1), so the attribute layout handed to
// Preload covers exactly the floats the context declares.
constexpr int kBlockFloats = 10;
const uint8_t kBlockWidths[] = {2, 2, 1, 4, 1};
// The same seed goes to SeedParticleRandom and to a local MersenneTwister in the random test, so
// both produce the same draws in the same order.
const uint32_t kSeed[4] = {0x1234, 0x5678, 0x9abc, 0xdef0};

// One step of a hand-built stream: a constant, a member read, or a named function over the
// top `count` values.
struct Step {
  // A step is read in a fixed order: isMember first, then a null name means a push of `values`,
  // and otherwise `name` is a function over `count` operands.
  std::vector<float> values;
  const char* name = nullptr;
  int count = 0;
  int32_t member = 0;
  bool isMember = false;
};
// P pushes its values as one constant, Op names a function with its operand count, and M packs an
// offset and width through MakeMember and flags the step as a member read.
Step P(std::vector<float> v) { return Step{std::move(v)}; }
Step Op(const char* name, int count) { return Step{{}, name, count}; }
Step M(int offset, int width) { return Step{{}, nullptr, 0, int32_t(MakeMember(offset, width)), true}; }

// Turns steps into stream entries in the given order, so each step must come after the steps that
// push its operands, as in post order.
TParticleStream Build(const std::vector<Step>& steps) {
  TParticleStream stream;
  for (const Step& s : steps) {
    if (s.isMember) {
      stream.push_back({MakeGetParticleParam(uint32_t(s.member)), {}, 0});
    } else if (s.name == nullptr) {
      stream.push_back({MakePush(s.values.data(), int(s.values.size())), {}, 0});
    } else {
      TParticleCreator creator = FindParticleCreator(s.name);
      // A name the registry does not know is reported under the name it was looked up by.
      EXPECT_NE(creator, nullptr) << s.name;
      // Operand widths are recorded as 1 apiece whatever the pushes carry; only the operand count
      // matches the step.
      stream.push_back({creator(), std::vector<uint8_t>(size_t(s.count), 1), uint8_t(s.count)});
    }
  }
  return stream;
}

// A particle block of 10 floats (0, 1, ..., 9) and a stack to run streams over it.
struct Fixture {
  // Two floats beyond the ten the context declares, holding 10 and 11, so a read just past the
  // declared end lands in owned memory.
  float block[kBlockFloats + 2];
  TParticleValueStack context;
  TParticleEvalStack stack;
  std::vector<TParticleFunctionPtr> members;
  // Declared after stack and members so that both already exist when the frame is built from them;
  // moving this field above them would build the frame from unconstructed members.
  TParticleStackFrame frame{stack.record, &members};

  // `time` is what fAge returns and what fTimeScale scales by: a time of 500 turns (2, 4) into (1,
  // 2), and a time of 16 makes fAge push 16.
  explicit Fixture(uint32_t time = 0) {
    for (int i = 0; i < kBlockFloats + 2; ++i) block[i] = float(i);
    context.data = block;
    context.widths = const_cast<uint8_t*>(kBlockWidths);
    context.Preload(0, kBlockWidths, 5);
    // The bound for member reads and for index, newindex and assign: a width-4 read at offset 6
    // ends at 10 and succeeds, while one at offset 8 would end at 12 and fails.
    context.floats = kBlockFloats;
    context.time = time;
    // Starts alive so that the expire test can see fExpire clear the flag.
    context.alive = 1;
  }
  bool Run(const TParticleStream& stream) { return RunParticleStream(stream, context, frame); }
  // Gives an empty vector on an empty stack, so a case that expects a value then fails on its size
  // check rather than reading out of range.
  std::vector<float> Top() {
    int top = frame.Height() - 1;
    if (top < 0) return {};
    // Each stack record keeps where its floats start in `data` and how many there are, so one
    // value is the slice start[top] up to start[top] + widths[top].
    const float* d = stack.record.data + stack.record.start[top];
    return std::vector<float>(d, d + stack.record.widths[top]);
  }
};

// `ok` is the run's expected result, and `top` is the value expected on top of the stack when the
// run succeeds.
struct Case {
  const char* what;
  std::vector<Step> steps;
  bool ok;
  std::vector<float> top;
  uint32_t time = 0;
};

TEST(ParticleFunctions, OperandRulesAndPushedValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Worked cases: fFade at 250 on the way from 0 to 10 over 1000 gives 2.5, and it clamps to 0 and
  // 10 outside that span. vindex counts from 1, so component 3 of (5, 6, 7) is 7. index adds its
  // offset to a base less one: base 5 with 4 reads float 8, and with 6 it would read float 10,
  // past the block. assign writes (70, 80) to floats 8 and 9, but at offset 9 it would need float
  // 10 and fails.
  const Case cases[] = {
      {"divide a 2-vector by a scalar", {P({4, 6}), P({2}), Op("div", 2)}, true, {2, 3}},
      {"divide by a 2-vector", {P({4, 6}), P({2, 2}), Op("div", 2)}, false, {}},
      {"multiply by a scalar", {P({1, 2, 3}), P({2}), Op("mul", 2)}, true, {2, 4, 6}},
      {"add", {P({1, 2}), P({10, 20}), Op("add", 2)}, true, {11, 22}},
      {"sub", {P({1, 2}), P({10, 20}), Op("sub", 2)}, true, {-9, -18}},
      {"add with one operand", {P({1}), Op("add", 2)}, false, {}},
      {"unm", {P({1, -2}), Op("unm", 1)}, true, {-1, 2}},
      {"lt true", {P({1}), P({2}), Op("lt", 2)}, true, {1}},
      {"lt false on equal", {P({2}), P({2}), Op("lt", 2)}, true, {0}},
      {"le on equal", {P({2}), P({2}), Op("le", 2)}, true, {1}},
      {"lt on a vector", {P({1, 1}), P({2}), Op("lt", 2)}, false, {}},
      {"component 3 of a 3-vector", {P({5, 6, 7}), P({3}), Op("vindex", 2)}, true, {7}},
      {"component 3 of a 2-vector", {P({5, 6}), P({3}), Op("vindex", 2)}, false, {}},
      {"component 0", {P({5, 6, 7}), P({0}), Op("vindex", 2)}, false, {}},
      {"component NaN", {P({5, 6, 7}), P({nan}), Op("vindex", 2)}, false, {}},
      {"component 1e30", {P({5, 6, 7}), P({1e30f}), Op("vindex", 2)}, false, {}},
      {"fade at 250", {P({250}), P({0}), P({1000}), P({10}), Op("fFade", 4)}, true, {2.5f}},
      {"fade at 1500", {P({1500}), P({0}), P({1000}), P({10}), Op("fFade", 4)}, true, {10}},
      {"fade at -5", {P({-5}), P({0}), P({1000}), P({10}), Op("fFade", 4)}, true, {0}},
      {"fade over a 2-vector", {P({500}), P({0, 10}), P({1000}), P({10, 30}), Op("fFade", 4)}, true, {5, 20}},
      {"fade with t and one value", {P({500}), P({3, 4}), Op("fFade", 2)}, true, {3, 4}},
      {"fade without a value", {P({500}), Op("fFade", 1)}, false, {}},
      {"fade ending on a duration, inside it", {P({500}), P({7}), P({1000}), Op("fFade", 3)}, true, {7}},
      {"fade ending on a duration, past it", {P({5000}), P({7}), P({1000}), Op("fFade", 3)}, true, {7}},
      {"fade ending on a duration after two values",
       {P({5000}), P({1}), P({10}), P({2}), P({10}), Op("fFade", 5)},
       true,
       {2}},
      {"alpha", {P({1, 0.5f, 0.25f}), P({0.75f}), Op("fAlpha", 2)}, true, {1, 0.5f, 0.25f, 0.75f}},
      {"alpha of a 4-colour", {P({1, 0.5f, 0.25f, 0}), P({0.75f}), Op("fAlpha", 2)}, true, {1, 0.5f, 0.25f, 0.75f}},
      {"alpha without its alpha", {P({1, 0.5f, 0.25f}), Op("fAlpha", 1)}, false, {}},
      {"alpha of a 2-colour", {P({1, 0.5f}), P({0.75f}), Op("fAlpha", 2)}, false, {}},
      {"time scale", {P({2, 4}), Op("fTimeScale", 1)}, true, {1, 2}, 500},
      {"age", {Op("fAge", 0)}, true, {16}, 16},
      {"age with an operand", {P({1}), Op("fAge", 1)}, false, {}},
      {"vec of three scalars", {P({1}), P({2}), P({3}), Op("fVec", 3)}, true, {1, 2, 3}},
      {"vec of one", {P({1}), Op("fVec", 1)}, true, {1}},
      {"vec of none", {Op("fVec", 0)}, false, {}},
      {"vec of five", {P({1}), P({2}), P({3}), P({4}), P({5}), Op("fVec", 5)}, false, {}},
      {"distance", {P({0, 0}), P({3, 4}), Op("fDistance", 2)}, true, {5}},
      {"rotation 0", {P({0}), Op("f2dRotation", 1)}, true, {1, 0}},
      {"rotation of a vector", {P({0, 0}), Op("f2dRotation", 1)}, false, {}},
      {"radius of a vector", {P({1, 1}), Op("f2dRadius", 1)}, false, {}},
      {"radius with a 3-vector centre", {P({1}), P({0, 0, 0}), Op("f2dRadius", 2)}, false, {}},
      {"radius without operands", {Op("f2dRadius", 0)}, false, {}},
      {"pick of none", {Op("fPick", 0)}, false, {}},
      {"range of unequal widths", {P({0}), P({1, 1}), Op("fRange", 2)}, false, {}},
      {"expire 0", {P({0}), Op("fExpire", 1)}, true, {0}},
      {"expire of a vector", {P({1, 1}), Op("fExpire", 1)}, false, {}},
      // Block reads and writes: the block holds 0..9.
      {"member read", {M(2, 2)}, true, {2, 3}},
      {"member read at the end", {M(6, 4)}, true, {6, 7, 8, 9}},
      {"member read past the end", {M(8, 4)}, false, {}},
      {"member read wraps at 256", {M(256 + 3, 1)}, true, {3}},
      {"member number with no member", {M(-1, 2)}, false, {}},
      {"index", {P({5}), P({4}), Op("index", 2)}, true, {8}},
      {"index at the last float", {P({5}), P({5}), Op("index", 2)}, true, {9}},
      {"index past the block", {P({5}), P({6}), Op("index", 2)}, false, {}},
      {"index below the member", {P({5}), P({0}), Op("index", 2)}, false, {}},
      {"index of a vector base", {P({5, 5}), P({1}), Op("index", 2)}, false, {}},
      {"index with a NaN base", {P({nan}), P({1}), Op("index", 2)}, false, {}},
      {"newindex", {P({2}), P({1}), P({42}), Op("newindex", 3), M(2, 1)}, true, {42}},
      {"newindex past the block", {P({9}), P({2}), P({42}), Op("newindex", 3)}, false, {}},
      {"newindex below the block", {P({0}), P({0}), P({42}), Op("newindex", 3)}, false, {}},
      {"newindex on a member base", {P({-1}), P({1}), P({42}), Op("newindex", 3)}, false, {}},
      {"assign", {P({70, 80}), P({8}), P({2}), Op("assign", 3), M(8, 2)}, true, {70, 80}},
      {"assign past the block", {P({70, 80}), P({9}), P({2}), Op("assign", 3)}, false, {}},
      {"assign to a negative offset", {P({70}), P({-1}), P({1}), Op("assign", 3)}, false, {}},
      {"assign without its size", {P({70}), P({1}), Op("assign", 2)}, false, {}},
  };
  // Every case gets a fresh fixture, so a write made by one case never shows up in the next one's
  // block.
  for (const Case& c : cases) {
    Fixture f(c.time);
    bool ok = f.Run(Build(c.steps));
    EXPECT_EQ(ok, c.ok) << c.what;
    // The top is checked only when both the run and the expectation succeed; a failed stream
    // leaves its stack unchecked.
    if (c.ok && ok) {
      std::vector<float> top = f.Top();
      ASSERT_EQ(top.size(), c.top.size()) << c.what;
      for (size_t i = 0; i < top.size(); ++i) EXPECT_FLOAT_EQ(top[i], c.top[i]) << c.what << " [" << i << "]";
    }
  }
}

TEST(ParticleFunctions, AFailureEndsTheStreamButKeepsWhatWasWritten) {
  Fixture f;
  // The first assign writes 50 to float 1. The lt on a 2-vector then fails, so the second assign,
  // which would write 60 to float 2, never runs.
  bool ok = f.Run(Build({P({50}), P({1}), P({1}), Op("assign", 3), P({1, 1}), P({2}), Op("lt", 2), P({60}), P({2}),
                         P({1}), Op("assign", 3)}));
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.block[1], 50);
  // Float 2 still holds its starting value of 2, which shows the stream stopped at the failure.
  EXPECT_EQ(f.block[2], 2);
}

TEST(ParticleFunctions, ExpireClearsTheAliveFlagOnlyForNonZero) {
  // Negative and fractional values count as non-zero, just as positive ones do.
  for (float c : {1.0f, -0.5f, 0.0f}) {
    Fixture f;
    ASSERT_TRUE(f.Run(Build({P({c}), Op("fExpire", 1)})));
    // fExpire clears `alive` for any non-zero operand and pushes 1 when it does, or 0 otherwise.
    EXPECT_EQ(f.context.alive, c != 0 ? 0 : 1) << c;
    EXPECT_EQ(f.Top()[0], c != 0 ? 1.0f : 0.0f);
  }
}

TEST(ParticleFunctions, TheStackHoldsAtMost255Values) {
  // These counts fall just under, at and just over the cap. Each push is four floats, so 255
  // pushes hold 1020 floats.
  for (int pushes : {254, 255, 256}) {
    std::vector<Step> steps(size_t(pushes), P({1, 2, 3, 4}));
    Fixture f;
    // The 256th push fails the run, while up to the cap the stack height equals the number of
    // pushes.
    EXPECT_EQ(f.Run(Build(steps)), pushes <= kMaxStackValues) << pushes;
    if (pushes <= kMaxStackValues) {
      EXPECT_EQ(f.frame.Height(), pushes);
    }
  }
  // An operation consumes its operands, so a long stream stays within bounds.
  std::vector<Step> steps;
  // Each add pops two values and pushes one, so the stack never holds more than two values, and
  // after 1000 pushes every component sums to 1000.
  for (int i = 0; i < 1000; ++i) {
    steps.push_back(P({1, 1, 1, 1}));
    if (i > 0) steps.push_back(Op("add", 2));
  }
  Fixture f;
  ASSERT_TRUE(f.Run(Build(steps)));
  EXPECT_EQ(f.Top(), (std::vector<float>{1000, 1000, 1000, 1000}));
}

TEST(ParticleFunctions, CyclesStepThroughTheirRangeAcrossParticles) {
  struct CycleCase {
    const char* name;
    float steps;
    std::vector<float> expected;
  };
  // Cycles from 0 to 10. An open cycle of 4 steps moves by 10 / 4 = 2.5 and wraps before reaching
  // 10. A closed cycle of 5 steps moves by 10 / (5 - 1) = 2.5 and includes 10. A step count of 1,
  // 0, a negative number or NaN holds the value at 0.
  const CycleCase cases[] = {
      {"fOpenCycle", 4, {0, 2.5f, 5, 7.5f, 0, 2.5f}},
      {"fClosedCycle", 5, {0, 2.5f, 5, 7.5f, 10, 0}},
      {"fOpenCycle", 1, {0, 0, 0}},
      {"fOpenCycle", 0, {0, 0, 0}},
      {"fOpenCycle", -3, {0, 0}},
      {"fClosedCycle", 2, {0, 10, 0}},
      {"fClosedCycle", 1, {0, 0, 0}},
      {"fClosedCycle", std::numeric_limits<float>::quiet_NaN(), {0, 0}},
  };
  for (const CycleCase& c : cases) {
    // One entry shared by every particle, as a compiled stream is.
    TParticleStream stream = Build({P({0}), P({10}), P({c.steps}), Op(c.name, 3)});
    for (size_t i = 0; i < c.expected.size(); ++i) {
      Fixture f;
      ASSERT_TRUE(f.Run(stream));
      EXPECT_FLOAT_EQ(f.Top()[0], c.expected[i]) << c.name << " steps " << c.steps << " particle " << i;
    }
  }
  Fixture f;
  // Bounds of unequal widths fail the cycle.
  EXPECT_FALSE(f.Run(Build({P({0}), P({10, 10}), P({4}), Op("fOpenCycle", 3)})));
}

TEST(ParticleFunctions, AgeIsZeroInTheInitStream) {
  // A time of 0 is what an init stream runs with, so fAge pushes 0 there.
  Fixture f(0);
  ASSERT_TRUE(f.Run(Build({Op("fAge", 0)})));
  EXPECT_EQ(f.Top()[0], 0.0f);
}

TEST(ParticleFunctions, RandomFunctionsDrawFromTheSeededGenerator) {
  MersenneTwister mirror;
  // The mirror must be drawn in exactly the order the particle functions draw; one draw left out
  // or added shifts every later expectation.
  mirror.InitByArray(kSeed, 4);
  SeedParticleRandom(kSeed);
  // Maps a raw 32-bit draw to a float in the way the particle random functions do, through
  // kUnitDraw.
  auto unit = [&] { return float(double(mirror.Next()) * kUnitDraw); };

  Fixture f;
  // fRange takes one draw per component, in order: component 0 is 0 + u0 * (1 - 0), and component
  // 1 is 10 + u1 * (30 - 10).
  ASSERT_TRUE(f.Run(Build({P({0, 10}), P({1, 30}), Op("fRange", 2)})));
  float u0 = unit(), u1 = unit();
  EXPECT_FLOAT_EQ(f.Top()[0], 0 + u0 * 1);
  EXPECT_FLOAT_EQ(f.Top()[1], 10 + u1 * 20);

  ASSERT_TRUE(f.Run(Build({P({1}), P({2, 2}), P({3, 3, 3}), Op("fPick", 3)})));
  // fPick takes a 53-bit draw rather than a 32-bit one and picks operand floor(u * 3). Since the
  // operands have widths 1, 2 and 3, the width of the top value tells which operand was picked.
  int chosen = int(std::floor(mirror.NextReal53() * 3));
  EXPECT_EQ(f.Top().size(), size_t(chosen + 1));

  ASSERT_TRUE(f.Run(Build({P({2}), Op("f2dRadius", 1)})));
  // f2dRadius takes one angle, u * 2π, and pushes the radius times (cos, sin), so the point lies
  // at distance 2 from the origin.
  float t = unit() * 2.0f * 3.1415927f;
  EXPECT_FLOAT_EQ(f.Top()[0], 2 * std::cos(t));
  EXPECT_FLOAT_EQ(f.Top()[1], 2 * std::sin(t));
  float len = std::hypot(f.Top()[0], f.Top()[1]);
  EXPECT_NEAR(len, 2.0f, 1e-5);

  // The centre operand does not move the point.
  ASSERT_TRUE(f.Run(Build({P({2}), P({100, 100}), Op("f2dRadius", 2)})));
  // This call takes the next draw, so the mirror advances once more to stay aligned.
  t = unit() * 2.0f * 3.1415927f;
  EXPECT_FLOAT_EQ(f.Top()[0], 2 * std::cos(t));

  ASSERT_TRUE(f.Run(Build({P({1, 1, 1}), P({1, 1, 1}), Op("fDistance", 2)})));
  EXPECT_EQ(f.Top()[0], 0.0f);
}

// A native member standing in for a moving emitter point.
class PointMember final : public TParticleFunction {
 public:
  // Declares a width of 2 whatever the operands are, and always pushes (11, 22), so a read of its
  // component 2 gives 22.
  uint8_t ResultWidth(int, const uint8_t*) const override { return 2; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    float p[2] = {11, 22};
    return frame.Push(p, 2);
  }
};

TEST(ParticleFunctions, IndexFailuresAreLoggedWithTheirSourceLine) {
  testsupport::TempFolder folder("mg_particles_");
  testsupport::LogCapture log(folder);
  struct LogCase {
    std::vector<Step> steps;
    bool ok;
    float top;
    const char* line;
  };
  // The member added below has member number -1. Base -1 with index 2 reads component 2 of (11,
  // 22); indexes 3 and 0 fall outside its two components; base -2 names no member; and base 9 with
  // index 2 reaches float 10 of the block. Expected log lines are matched as literal text.
  const LogCase cases[] = {
      {{P({-1}), P({2}), Op("index", 2)}, true, 22, nullptr},
      {{P({-1}), P({3}), Op("index", 2)},
       false,
       0,
       "..\\core\\luaparticlesystem(581): Out of range parameter index [3] when indexing emitter\n"},
      {{P({-1}), P({0}), Op("index", 2)},
       false,
       0,
       "..\\core\\luaparticlesystem(581): Out of range parameter index [0] when indexing emitter\n"},
      {{P({-2}), P({1}), Op("index", 2)}, false, 0, "..\\core\\luaparticlesystem(581): No particle member 1\n"},
      {{P({9}), P({2}), Op("index", 2)},
       false,
       0,
       "..\\core\\luaparticlesystem(607): Out of range parameter index [2]\n"},
      {{M(-1, 2)}, true, 22, nullptr},
  };
  for (const LogCase& c : cases) {
    // Clearing the log for each case keeps one case's message from satisfying a later case.
    log.Clear();
    Fixture f;
    // A fresh member for each case, named so that the failure message can name it.
    f.members.push_back(std::make_shared<PointMember>());
    f.members.back()->SetName("emitter");
    EXPECT_EQ(f.Run(Build(c.steps)), c.ok);
    if (c.ok) {
      EXPECT_EQ(f.Top().back(), c.top);
    }
    if (c.line != nullptr) {
      EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    } else {
      // When a case succeeds, no line from that source may appear in the log at all.
      EXPECT_EQ(log.Text().find("luaparticlesystem"), std::string::npos) << log.Text();
    }
  }
}

TEST(ParticleFunctions, DebugLogsEveryOperandAndPushesNothing) {
  testsupport::TempFolder folder("mg_particles_");
  testsupport::LogCapture log(folder);
  Fixture f;
  // fDebug logs each operand in parentheses with six decimals and pops them without pushing
  // anything, so the height returns to 0.
  ASSERT_TRUE(f.Run(Build({P({1, 2}), P({3}), Op("fDebug", 2)})));
  EXPECT_EQ(f.frame.Height(), 0);
  EXPECT_NE(log.Text().find("Particle Values: (1.000000,2.000000) (3.000000) \n"), std::string::npos) << log.Text();
}

TEST(ParticleFunctions, ResultWidthsAsCompiled) {
  struct WidthCase {
    const char* name;
    std::vector<uint8_t> widths;
    int expected;
  };
  // Compile-time widths: arithmetic keeps the wider or vector operand, comparisons give 1, and
  // assign and fDebug give 0. fAlpha adds one component to a 3-colour, f2dRadius gives 2, fPick
  // gives its widest operand, and fFade with no operands gives 0.
  const WidthCase cases[] = {
      {"add", {3, 3}, 3},       {"mul", {2, 1}, 2},           {"lt", {1, 1}, 1},
      {"assign", {2, 1, 1}, 0}, {"fFade", {1, 4, 1}, 4},      {"fAlpha", {3, 1}, 4},
      {"f2dRadius", {1}, 2},    {"fRange", {2, 2}, 2},        {"fPick", {3, 1}, 3},
      {"fDebug", {1}, 0},       {"fOpenCycle", {1, 1, 1}, 1}, {"fFade", {}, 0},
      {"fVec", {1, 1, 1}, 1},
  };
  for (const WidthCase& c : cases) {
    // Every name in the table is registered, so the creator is called without a null check.
    TParticleFunctionPtr fn = FindParticleCreator(c.name)();
    EXPECT_EQ(fn->ResultWidth(int(c.widths.size()), c.widths.data()), c.expected) << c.name;
  }
  EXPECT_EQ(FindParticleCreator("fNoSuchThing"), nullptr);
  // fLess is registered under the class FLt, which is also what fGreater compiles to in the
  // particle system test.
  EXPECT_STREQ(FindParticleCreator("fLess")()->GetClassName(), "FLt");
  float v[3] = {1, 2, 3};
  // A push of three floats is the TVec3 form of FPush, which matches the class names the compiler
  // tests expect.
  EXPECT_STREQ(MakePush(v, 3)->GetClassName(), "FPush<TVec3>");
}

}  // namespace functiontest
