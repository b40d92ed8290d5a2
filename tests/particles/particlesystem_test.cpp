// Particle systems: compiling scripts into streams, the particle library's vocabulary, creating,
// animating and expiring particles, and separate or shared script states.
#include "core/random.h"
#include "particles/particlesystem.h"
#include "particles/renderer.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace particlesystemtest {

using testsupport::LogCapture;
using testsupport::ScopedSetting;
using testsupport::TempFolder;

// Reseeded before every test, so the random draws in one test do not depend on the tests that ran
// before it.
const uint32_t kSeed[4] = {7, 11, 13, 17};

class ParticleSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { SeedParticleRandom(kSeed); }

  // Reads a global through the state's globals table and pops it again, so the Lua stack stays
  // balanced. A missing or non-numeric global comes back as 0.
  static double Number(TLuaParticleSystem& s, const char* global) {
    lua_State* L = s.GetState();
    lua_pushstring(L, global);
    lua_gettable(L, LUA_GLOBALSINDEX);
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
  // Booleans become "true" or "false", strings and numbers come back as text, and anything else,
  // including a missing global, comes back as "nil".
  static std::string Text(TLuaParticleSystem& s, const char* global) {
    lua_State* L = s.GetState();
    lua_pushstring(L, global);
    lua_gettable(L, LUA_GLOBALSINDEX);
    std::string v = lua_type(L, -1) == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? "true" : "false")
                    : lua_isstring(L, -1)           ? lua_tostring(L, -1)
                                                    : "nil";
    lua_pop(L, 1);
    return v;
  }
  static std::vector<std::string> Names(const TParticleStream& stream) {
    std::vector<std::string> out;
    // Class names follow the stream's order, so a comparison also checks the post order of
    // operands before their operator.
    for (const TStreamEntry& e : stream) out.push_back(e.function->GetClassName());
    return out;
  }
  // Floats of live particle `index` in the collection.
  static const float* Block(TLuaParticleSystem& s, int32_t index) { return s.GetCollection().Block(index); }
  // Walks the live chain from FirstLive until kNone. The order is the chain's order, and the
  // expiry test shows it to be newest first.
  static std::vector<int32_t> Live(const TLuaParticleSystem& s) {
    std::vector<int32_t> out;
    const TParticleCollection& c = s.GetCollection();
    for (int32_t i = c.FirstLive(); i != TParticleCollection::kNone; i = c.Next(i)) out.push_back(i);
    return out;
  }

  // The folder is declared before the log capture, so it exists when the capture is built on it.
  TempFolder m_folder{"mg_particles_"};
  LogCapture m_log{m_folder};
};

TEST_F(ParticleSystemTest, CompileParamAppendsPostOrderEntriesAndReturnsTheWidth) {
  struct Case {
    const char* script;
    std::vector<std::string> pending;
    double width;
  };
  // CompileParam returns the width of the compiled value. A table of one or of five numbers
  // becomes separate pushes plus FVec, with width 1. An unknown type still leaves its operands'
  // pushes but returns 0, and a string or nil compiles nothing.
  const Case cases[] = {
      {"w = CompileParam(3)", {"FPush<float>"}, 1},
      {"w = CompileParam({1, 2})", {"FPush<TVec2>"}, 2},
      {"w = CompileParam({1, 2, 3, 4})", {"FPush<TVec4>"}, 4},
      {"w = CompileParam({1})", {"FPush<float>", "FVec"}, 1},
      {"w = CompileParam({1, 2, 3, 4, 5})",
       {"FPush<float>", "FPush<float>", "FPush<float>", "FPush<float>", "FPush<float>", "FVec"},
       1},
      {"a = Allocate(2) b = Allocate(2) w = CompileParam(a + b)",
       {"FGetParticleParam", "FGetParticleParam", "FAdd"},
       2},
      {"w = CompileParam(pColor * 2)", {"FGetParticleParam", "FPush<float>", "FMul"}, 4},
      {"w = CompileParam(fFade(fAge(), Vec3(0, 0, 0), 100, Vec3(1, 1, 1)))",
       {"FAge", "FPush<TVec3>", "FPush<float>", "FPush<TVec3>", "FFade"},
       3},
      {"w = CompileParam(CreateValue('fNope', {1, 2}))", {"FPush<float>", "FPush<float>"}, 0},
      {"w = CompileParam('text')", {}, 0},
      {"w = CompileParam(nil)", {}, 0},
  };
  for (const Case& c : cases) {
    TLuaParticleSystem s;
    ASSERT_TRUE(s.Load(c.script)) << c.script;
    EXPECT_EQ(Names(s.GetPendingList()), c.pending) << c.script;
    EXPECT_EQ(Number(s, "w"), c.width) << c.script;
  }
  TLuaParticleSystem s;
  s.Load("a = Allocate(2) b = Allocate(2) CompileParam(a + b)");
  const TStreamEntry& add = s.GetPendingList().back();
  // The entry records both its operand count and each operand's width as compiled.
  EXPECT_EQ(add.count, 2);
  EXPECT_EQ(add.widths, (std::vector<uint8_t>{2, 2}));
}

TEST_F(ParticleSystemTest, AnUnknownTypeAlertsWithItsNameAsAnArgument) {
  TLuaParticleSystem s;
  // The type name reaches _ALERT as a value: the quote and the Done() call inside it appear
  // verbatim in the message and never run.
  s.Load("function _ALERT(m) alerted = m end CompileParam(CreateValue(\"x'); Done(); ('\", {}))");
  EXPECT_EQ(Text(s, "alerted"), "Type not found: x'); Done(); ('");
  // The Done() text never ran, so the done flag stays false and nothing is left pending.
  EXPECT_FALSE(s.IsDone());
  EXPECT_TRUE(s.GetPendingList().empty());

  TLuaParticleSystem logged;
  // Without a script _ALERT, the same message goes to the log with a "Lua error: " prefix.
  logged.Load("CompileParam(CreateValue('fMissing', {1}))");
  EXPECT_NE(m_log.Text().find("Lua error: Type not found: fMissing\n"), std::string::npos) << m_log.Text();
}

TEST_F(ParticleSystemTest, ANodeWithMoreThan255OperandsIsRefused) {
  // With 255 operands the node compiles as 255 pushes plus the fDebug entry; with 256 it is
  // refused, and none of its pushes remain pending.
  for (int n : {255, 256}) {
    TLuaParticleSystem s;
    std::string script = "function _ALERT(m) alerted = m end local t = {} for i = 1, " + std::to_string(n) +
                         " do t[i] = 1 end w = CompileParam(CreateValue('fDebug', t))";
    s.Load(script.c_str());
    if (n <= kMaxOperands) {
      ASSERT_EQ(s.GetPendingList().size(), size_t(n + 1));
      EXPECT_EQ(s.GetPendingList().back().count, n);
      EXPECT_EQ(s.GetPendingList().back().widths.size(), size_t(n));
      EXPECT_EQ(Text(s, "alerted"), "nil");
    } else {
      EXPECT_TRUE(s.GetPendingList().empty());
      EXPECT_EQ(Text(s, "alerted"), "Too many operands for fDebug: 256");
    }
  }
}

TEST_F(ParticleSystemTest, AllocateLaysMembersAfterTheRenderersAttributes) {
  TLuaParticleSystem s;
  // A new system starts at the renderer's ten attribute floats.
  EXPECT_EQ(s.GetAllocatedTotal(), kDefaultParticleFloats);
  EXPECT_EQ(s.GetAttributeWidths(), (std::vector<uint8_t>{2, 2, 1, 4, 1}));
  // Members are packed as an offset and a width: the first Allocate starts at float 10, and pColor
  // sits at 5 with width 4, after position (2), up (2) and scale (1).
  s.Load("m = Allocate(3) o, w = GetParticleMemberParts(m) co, cw = GetParticleMemberParts(pColor)");
  EXPECT_EQ(Number(s, "o"), 10);
  EXPECT_EQ(Number(s, "w"), 3);
  EXPECT_EQ(Number(s, "co"), 5);
  EXPECT_EQ(Number(s, "cw"), 4);
  EXPECT_EQ(s.GetAllocatedTotal(), 13);
}

TEST_F(ParticleSystemTest, AllocateRefusesBadWidthsAndBlocksBeyond255Floats) {
  struct Case {
    const char* script;
    int total;
  };
  // The renderer's attributes take 10 floats; 61 fours make 254.
  const std::string fill = "for i = 1, 61 do Allocate(4) end ";
  // Only widths 1 to 4 are taken. Zero, five, negative numbers, NaN and 1e20 leave the total at
  // 10, while 4.9 is cut to 4, giving 14.
  const Case cases[] = {
      {"Allocate(0)", 10},   {"Allocate(5)", 10},    {"Allocate(-1)", 10},
      {"Allocate(0/0)", 10}, {"Allocate(1e20)", 10}, {"Allocate(4.9)", 14},
  };
  for (const Case& c : cases) {
    TLuaParticleSystem s;
    s.Load(c.script);
    EXPECT_EQ(s.GetAllocatedTotal(), c.total) << c.script;
  }
  for (int extra : {1, 2}) {
    TLuaParticleSystem s;
    std::string script = fill + "Allocate(" + std::to_string(extra) + ")";
    s.Load(script.c_str());
    // 254 plus 1 reaches the 255-float cap exactly; 254 plus 2 would exceed it, so that Allocate
    // is refused and the total stays 254.
    EXPECT_EQ(s.GetAllocatedTotal(), extra == 1 ? 255 : 254) << extra;
  }
  EXPECT_NE(m_log.Text().find("Allocate: a particle holds at most 255 floats"), std::string::npos);
}

TEST_F(ParticleSystemTest, TheLibraryCompilesMemberStatementsIntoTheirStreams) {
  struct Case {
    const char* script;
    std::vector<std::string> init, anim;
  };
  // member:Init(x) and member:Anim(x) compile x, then push two floats and FAssign, the same
  // operand order as assign(value, offset, size) in the function tests. SetUpGravity compiles into
  // the anim stream, and a bare Init or Anim with fDebug lands in the anim stream here.
  const Case cases[] = {
      {"pColor:Init(Color(1, 0, 0, 1))", {"FPush<TVec4>", "FPush<float>", "FPush<float>", "FAssign"}, {}},
      {"pVelocity = Allocate(2) pPosition:Anim(pPosition + pVelocity * fAge())",
       {},
       {"FGetParticleParam", "FGetParticleParam", "FAge", "FMul", "FAdd", "FPush<float>", "FPush<float>", "FAssign"}},
      {"Init(fDebug(1)) Anim(fDebug(2))", {}, {"FPush<float>", "FDebug", "FPush<float>", "FDebug"}},
      {"SetUpGravity(100)",
       {},
       {"FGetParticleParam", "FPush<TVec2>", "FTimeScale", "FAdd", "FPush<float>", "FPush<float>", "FAssign"}},
      {"pScale:Init(fGreater(1, 2))",
       {"FPush<float>", "FPush<float>", "FLt", "FPush<float>", "FPush<float>", "FAssign"},
       {}},
      {"pFrame:Init(-pScale)", {"FGetParticleParam", "FUnm", "FPush<float>", "FPush<float>", "FAssign"}, {}},
      {"pFrame:Init((pPosition + pUp)[2])",
       {"FGetParticleParam", "FGetParticleParam", "FAdd", "FPush<float>", "FVIndex", "FPush<float>", "FPush<float>",
        "FAssign"},
       {}},
  };
  for (const Case& c : cases) {
    TLuaParticleSystem s;
    ASSERT_TRUE(s.Load(c.script));
    EXPECT_EQ(Names(s.GetInitStream()), c.init) << c.script;
    EXPECT_EQ(Names(s.GetAnimStream()), c.anim) << c.script;
    // Each statement moves what it compiled out of the pending list and into a stream.
    EXPECT_TRUE(s.GetPendingList().empty()) << c.script;
  }
}

TEST_F(ParticleSystemTest, IndexingAMemberCompilesItsOffsetAndTheComponent) {
  TLuaParticleSystem s;
  // Indexing pushes the member's base and the component and ends in FIndex; it also leaves the
  // globals base and size set to pColor's 5 and 4.
  s.Load("w = CompileParam(pColor[4])");
  EXPECT_EQ(Names(s.GetPendingList()), (std::vector<std::string>{"FPush<float>", "FPush<float>", "FIndex"}));
  EXPECT_EQ(Number(s, "base"), 5);
  EXPECT_EQ(Number(s, "size"), 4);
  EXPECT_EQ(Number(s, "w"), 1);
  // AccumulateAnimStream first moves the three entries left pending by the first load into the
  // anim stream, before the next statements compile.
  s.Load("AccumulateAnimStream() SetNumParticles(1) pScale:Init(pColor[4] * 3)");
  s.CreateParticles(1);
  // Component 4 of pColor is the default alpha, 1, so the scale becomes 1 * 3.
  EXPECT_EQ(Block(s, 0)[kAttrScale], 3.0f);  // the default colour's alpha is 1
}

TEST_F(ParticleSystemTest, LibraryGlobals) {
  TLuaParticleSystem s;
  s.Load(
      "b = kBlendNormal .. kBlendOpaque .. kBlendAdditiveAlpha .. kBlendSubtractive .. kBlendMultiplicative "
      "mode = kBlendMode "
      "t = NewTimeout(1) r = '' for i = 1, 5 do r = r .. tostring(t(0.4)) .. ' ' end "
      "NewParticleGenerator() p = '' for i = 1, 4 do p = p .. ParticlesPerSecond(10, 50) .. ' ' end "
      "g = GUI_Slider(3) + GUI_Select(4) tex = GUI_Texture('a.png') .. GUI_PickTexture('b.png') "
      "c = GUI_ColorPick(1, 2, 3, 4)[3] "
      "Update() ");
  EXPECT_EQ(Text(s, "b"), "01234");
  EXPECT_EQ(Text(s, "mode"), "blendmode");
  // Each call adds 0.4 towards the timeout of 1; the fourth call is the first to report true.
  EXPECT_EQ(Text(s, "r"), "false false false true true ");
  // By these results each call yields half a particle, and the carried fraction gives one particle
  // on every second call.
  EXPECT_EQ(Text(s, "p"), "0 1 0 1 ");
  // The GUI helpers hand back their arguments, so 3 + 4 is 7, the texture names concatenate, and
  // the colour pick indexes as a table of its four values.
  EXPECT_EQ(Number(s, "g"), 7);
  EXPECT_EQ(Text(s, "tex"), "a.pngb.png");
  EXPECT_EQ(Number(s, "c"), 3);
}

TEST_F(ParticleSystemTest, SpawnCreatesThenCallsCreate) {
  TLuaParticleSystem s;
  // Spawn makes the particles before calling the script's Create, so Create already counts 2.
  s.Load("SetNumParticles(5) function Create() seen = GetParticleCount() end Spawn(2)");
  EXPECT_EQ(Number(s, "seen"), 2);
  EXPECT_EQ(s.GetCollection().GetLiveCount(), 2);
}

TEST_F(ParticleSystemTest, ScriptFilesAndText) {
  testsupport::ScratchUserFolder user;
  TLuaParticleSystem s;
  // Load takes script text as well as a "user:" path; a missing file returns false.
  EXPECT_TRUE(s.Load("ran = 1"));
  EXPECT_EQ(Number(s, "ran"), 1);
  EXPECT_FALSE(s.Load("user:missing.lua"));
  EXPECT_TRUE(s.Load(user.WriteUser("fx/effect.lua", "fromFile = 42\n")));
  EXPECT_EQ(Number(s, "fromFile"), 42);
  // A file that does not parse returns false and writes a "Lua error: " line to the user log.
  EXPECT_FALSE(s.Load(user.WriteUser("fx/broken.lua", "this is not lua\n")));
  EXPECT_NE(user.Log().find("Lua error: "), std::string::npos) << user.Log();
}

TEST_F(ParticleSystemTest, AFileFailingWhileItRunsKeepsWhatRanAndAlerts) {
  testsupport::ScratchUserFolder user;
  TLuaParticleSystem s;
  // An error raised while the file runs still counts as a successful load: the statements before
  // it stay done, the rest never run, and the message is logged.
  EXPECT_TRUE(s.Load(user.WriteUser("fx/half.lua", "before = 1 error('stop here') after = 1\n")));
  EXPECT_EQ(Number(s, "before"), 1);
  EXPECT_EQ(Text(s, "after"), "nil");
  EXPECT_NE(user.Log().find("stop here"), std::string::npos) << user.Log();
}

// A sum of about two hundred terms nests the compilation past the runtime's 200 native calls
// (how many exactly depends on the calls around the script): the load says so instead of
// answering success with the expression missing.
TEST_F(ParticleSystemTest, AnExpressionTooDeepToCompileFailsTheLoad) {
  testsupport::ScratchUserFolder user;
  // Builds pScale + 1 + 1 ..., a sum of `terms` terms inside Anim, with markers before and after
  // it.
  auto sum = [](int terms) {
    std::string text = "SetNumParticles(1) before = 1 Anim(pScale";
    for (int i = 1; i < terms; ++i) text += " + 1";
    return text + ") after = 1";
  };
  int deepest = 0;
  // Probes for the largest sum that loads, since the limit depends on the calls around the script;
  // `deepest` is one less than the first count that fails.
  for (int terms = 150; terms <= 250 && deepest == 0; ++terms) {
    TLuaParticleSystem s;
    if (!s.Load(sum(terms).c_str())) deepest = terms - 1;
  }
  // A limit of 150 or less would mean the probe started past it, so the checks below would be
  // meaningless.
  ASSERT_GT(deepest, 150);
  user.ClearLog();
  // The two counts just under or at the limit must load, and the two just above it must fail, both
  // as text and as a file.
  for (int terms : {deepest - 1, deepest, deepest + 1, deepest + 2}) {
    const bool loads = terms <= deepest;
    for (bool file : {false, true}) {
      SCOPED_TRACE(std::to_string(terms) + (file ? " terms in a file" : " terms as text"));
      TLuaParticleSystem s;
      const size_t streamBefore = s.GetAnimStream().size();
      EXPECT_EQ(s.Load(file ? user.WriteUser("fx/sum.lua", sum(terms) + "\n") : str(sum(terms).c_str())), loads);
      EXPECT_EQ(Number(s, "before"), 1);
      // The failed expression left nothing behind, and the script stopped where it failed.
      EXPECT_TRUE(s.GetPendingList().empty());
      // The anim stream grows only when the expression compiled.
      EXPECT_EQ(s.GetAnimStream().size() > streamBefore, loads);
      EXPECT_EQ(Text(s, "after"), loads ? "1" : "nil");
      const std::string log = user.Log();
      // A failure logs both the runtime's stack overflow and the system's own notice that the
      // expression did not compile; a success logs neither.
      EXPECT_EQ(log.find("C stack overflow") != std::string::npos, !loads) << log;
      EXPECT_EQ(log.find("an expression did not compile") != std::string::npos, !loads) << log;
      user.ClearLog();
    }
  }
}

TEST_F(ParticleSystemTest, TheStateHasTheScriptLibrariesAndMath) {
  TLuaParticleSystem s;
  // The state opens the string, table and math libraries for scripts.
  s.Load("libs = type(string.format) .. type(table.insert) .. type(math.sin)");
  EXPECT_EQ(Text(s, "libs"), "functionfunctionfunction");
}

TEST_F(ParticleSystemTest, CreateParticlesCarriesFractionsAndStopsWhenNoBlockIsFree) {
  TLuaParticleSystem s;
  // Before SetNumParticles there are no blocks, so the request makes nothing.
  s.CreateParticles(3);  // no buffer yet
  EXPECT_EQ(s.GetCollection().GetLiveCount(), 0);
  s.Load("SetNumParticles(3) pScale:Init(7)");
  // Fractions carry over: running totals of 0.5, 1.0 and 1.5 give 1, 1 and 2 live particles.
  s.CreateParticles(0.5f);
  EXPECT_EQ(s.GetCollection().GetLiveCount(), 1);
  s.CreateParticles(0.5f);
  EXPECT_EQ(s.GetCollection().GetLiveCount(), 1);
  s.CreateParticles(0.5f);
  EXPECT_EQ(s.GetCollection().GetLiveCount(), 2);
  // New blocks start from the renderer's defaults, then the init stream.
  const float* p = Block(s, Live(s)[0]);
  // By the attribute layout: position (0, 0), up (0, -1), scale 7 from the init stream in place of
  // the default 1, colour (1, 1, 1, 1), and frame 0.
  const float expected[kDefaultParticleFloats] = {0, 0, 0, -1, 7, 1, 1, 1, 1, 0};
  for (int i = 0; i < kDefaultParticleFloats; ++i) EXPECT_EQ(p[i], expected[i]) << i;

  s.CreateParticles(3.0f);  // one block left: the rest waits in the accumulator
  EXPECT_EQ(s.GetCollection().GetLiveCount(), 3);

  // A count that is not a number is refused and later counts still work.
  TLuaParticleSystem t;
  // NaN and infinity are refused without stopping the script, so the final request of one still
  // creates one particle.
  t.Load("SetNumParticles(3) CreateParticles(0/0) CreateParticles(1/0) CreateParticles(1)");
  EXPECT_EQ(t.GetCollection().GetLiveCount(), 1);
}

TEST_F(ParticleSystemTest, AnExpiredBlockGoesToTheEndOfTheFreeList) {
  TLuaParticleSystem s;
  // pKill is the first allocated member, float 10, and fExpire(pKill) kills a particle once that
  // float is non-zero.
  s.Load("pKill = Allocate(1) SetNumParticles(3) Anim(fExpire(pKill))");
  s.CreateParticles(2);
  // A new particle goes to the front of the live chain, so block 1 lists before block 0.
  EXPECT_EQ(Live(s), (std::vector<int32_t>{1, 0}));
  const_cast<float*>(Block(s, 0))[10] = 1;
  s.AnimatePass(16);
  EXPECT_EQ(Live(s), (std::vector<int32_t>{1}));
  // The expired block 0 goes behind block 2 on the free list, so block 2 is the next one handed
  // out, and block 0 only after it.
  EXPECT_EQ(s.GetCollection().FirstFree(), 2);
  s.CreateParticles(1);
  EXPECT_EQ(Live(s), (std::vector<int32_t>{2, 1}));
  s.CreateParticles(1);
  EXPECT_EQ(Live(s), (std::vector<int32_t>{0, 2, 1}));
  // The accumulator kept what a full collection could not make.
  TLuaParticleSystem t;
  t.Load("pKill = Allocate(1) SetNumParticles(2) Anim(fExpire(pKill))");
  // Only two blocks exist, so two of the four stay owed in the accumulator.
  t.CreateParticles(4);
  EXPECT_EQ(t.GetCollection().GetLiveCount(), 2);
  const_cast<float*>(Block(t, 0))[10] = 1;
  t.AnimatePass(16);
  // Even a request of zero spends what was owed: one block freed by expiry is refilled straight
  // away.
  t.CreateParticles(0);
  EXPECT_EQ(t.GetCollection().GetLiveCount(), 2);
}

TEST_F(ParticleSystemTest, AMemberAllocatedAfterSetNumParticlesStaysOutsideTheBlocks) {
  TLuaParticleSystem s;
  // The stride is fixed at 10 floats by SetNumParticles, so `late` gets offset 10, outside every
  // block. Its Init fails and ends the init stream before pScale:Init runs.
  s.Load("SetNumParticles(2) late = Allocate(2) late:Init(Vec2(5, 6)) pScale:Init(3)");
  s.CreateParticles(2);
  EXPECT_EQ(s.GetCollection().GetStrideFloats(), 10);
  for (int32_t block : {0, 1}) {
    EXPECT_EQ(Block(s, block)[0], 0.0f) << block;           // the neighbour's position is untouched
    EXPECT_EQ(Block(s, block)[kAttrScale], 1.0f) << block;  // the stream stopped at the late member
  }
}

// Update takes milliseconds: the script sees 500 as 0.5 seconds, and the anim pass then moves a
// particle made during that same Update by 10 * 0.5 = 5.
TEST_F(ParticleSystemTest, UpdateRunsTheScriptThenTheAnimPassAndDoneSetsTheFlag) {
  TLuaParticleSystem s;
  s.Load(
      "SetNumParticles(4) pPosition:Anim(pPosition + fTimeScale(Vec2(10, 0))) "
      "function Update(sec) seconds = sec CreateParticles(1) if GetParticleCount() >= 2 then Done() end end");
  s.Update(500);
  EXPECT_EQ(Number(s, "seconds"), 0.5);
  ASSERT_EQ(s.GetCollection().GetLiveCount(), 1);
  EXPECT_EQ(Block(s, 0)[0], 5.0f);
  EXPECT_FALSE(s.IsDone());
  s.Update(500);
  EXPECT_TRUE(s.IsDone());
  EXPECT_EQ(Block(s, 0)[0], 10.0f);
  // Loading again clears the done flag.
  s.Load("x = 1");
  EXPECT_FALSE(s.IsDone());
}

TEST_F(ParticleSystemTest, SetNumParticlesBounds) {
  struct Case {
    const char* script;
    int32_t blocks;
  };
  const Case cases[] = {
      {"SetNumParticles(0)", 0},           {"SetNumParticles(-1)", 0},    {"SetNumParticles(0/0)", 0},
      {"SetNumParticles(65536)", 1 << 16}, {"SetNumParticles(65537)", 0}, {"SetNumParticles(2.9)", 2},
  };
  for (const Case& c : cases) {
    TLuaParticleSystem s;
    s.Load(c.script);
    EXPECT_EQ(s.GetCollection().GetBlockCount(), c.blocks) << c.script;
  }
}

TEST_F(ParticleSystemTest, RandomFunctionsUseTheParticleGenerator) {
  MersenneTwister mirror;
  mirror.InitByArray(kSeed, 4);
  TLuaParticleSystem s;
  SeedParticleRandom(kSeed);
  s.Load("a = RandomRange(1, 6) b = RandomFloat() c = RandomRange(5, 5)");
  // RandomRange(lo, hi) is lo + floor(u * (hi - lo + 1)) for a 53-bit draw u, and RandomFloat uses
  // a 32-bit draw scaled by kUnitDraw.
  EXPECT_EQ(Number(s, "a"), 1 + int(mirror.NextReal53() * 6));
  EXPECT_EQ(Number(s, "b"), double(mirror.Next()) * kUnitDraw);
  // RandomRange(5, 5) returns 5 but still uses a draw, so the mirror takes one too.
  mirror.NextReal53();
  EXPECT_EQ(Number(s, "c"), 5);
  s.Load("d = 0 d = RandomRange(0/0, 3)");
  // A NaN bound raises an error that is logged, which stops the statement and leaves d at 0.
  EXPECT_EQ(Number(s, "d"), 0);
  EXPECT_NE(m_log.Text().find("number out of range"), std::string::npos);
}

TEST_F(ParticleSystemTest, BoundFunctionsReachTheRendererAndStreams) {
  TLuaParticleSystem s;
  auto* renderer = static_cast<T2dParticleRenderer*>(s.GetRenderer());
  s.Load("SetRendererOption1('blendmode', 2.7)");
  // The option value is cut to an integer, 2.7 to 2. A NaN value and an option the renderer does
  // not know both leave the blend mode as it was.
  EXPECT_EQ(renderer->GetBlendMode(), 2);
  s.Load("SetBlendMode(kBlendSubtractive) SetRendererOption2('other', 1, 2)");
  EXPECT_EQ(renderer->GetBlendMode(), 3);
  s.Load("SetRendererOption1('blendmode', 0/0)");
  EXPECT_EQ(renderer->GetBlendMode(), 3);
  // Each Accumulate call moves everything pending into its stream: one entry into the init stream
  // and the next two into the anim stream.
  s.Load("CompileParam(1) AccumulateInitStream() CompileParam(2) CompileParam(3) AccumulateAnimStream()");
  EXPECT_EQ(s.GetInitStream().size(), 1u);
  EXPECT_EQ(s.GetAnimStream().size(), 2u);
}

class EmitterPoint final : public TParticleFunction {
 public:
  // Declares a width of 2 and pushes (11, 22), so the init statements below can show both the
  // whole value and its component 2.
  uint8_t ResultWidth(int, const uint8_t*) const override { return 2; }
  bool Evaluate(TParticleValueStack&, TParticleStackFrame& frame) override {
    float p[2] = {11, 22};
    return frame.Push(p, 2);
  }
};

TEST_F(ParticleSystemTest, AddMemberPublishesANativeMemberWithANegativeOffset) {
  TLuaParticleSystem s;
  auto point = std::make_shared<EmitterPoint>();
  // Native members take offsets -1, -2, ... in the order they are added, and AddMember gives the
  // function the member's name.
  EXPECT_EQ(s.AddMember("pEmitter", point), -1);
  EXPECT_EQ(s.AddMember("pOther", std::make_shared<EmitterPoint>()), -2);
  EXPECT_EQ(point->GetName(), str("pEmitter"));
  s.Load(
      "o, w = GetParticleMemberParts(pEmitter) o2 = GetParticleMemberParts(pOther) "
      "SetNumParticles(2) pPosition:Init(pEmitter) pScale:Init(pEmitter[2])");
  EXPECT_EQ(Number(s, "o"), -1);
  EXPECT_EQ(Number(s, "w"), 2);
  EXPECT_EQ(Number(s, "o2"), -2);
  s.CreateParticles(1);
  EXPECT_EQ(Block(s, 0)[0], 11.0f);
  EXPECT_EQ(Block(s, 0)[1], 22.0f);
  EXPECT_EQ(Block(s, 0)[kAttrScale], 22.0f);
}

TEST_F(ParticleSystemTest, SeparateStatesRunTheLibraryEach) {
  // With the shared-state setting off, each system gets its own state, and the library runs in
  // each one, so b has kBlendMode but not a's global.
  ScopedSetting off("lpsonescript", "0");
  TLuaParticleSystem a, b;
  EXPECT_NE(a.GetState(), b.GetState());
  a.Load("only = 1");
  EXPECT_EQ(Text(b, "only"), "nil");
  EXPECT_EQ(Text(b, "kBlendMode"), "blendmode");
}

TEST_F(ParticleSystemTest, SharedStateBindsEachFunctionToTheSystemRunning) {
  ScopedSetting on("lpsonescript", "1");
  auto a = std::make_unique<TLuaParticleSystem>();
  a->Load(
      "RequireVelocity() SetNumParticles(4) pVelocity:Init(Vec2(1, 2)) "
      "function Update(s) CreateParticles(1) countA = GetParticleCount() end");
  // A second layout: pVelocity, kept from the first system, lies past this one's block.
  auto b = std::make_unique<TLuaParticleSystem>();
  // With the setting on, both systems share one state, so globals such as pVelocity carry over
  // from a to b.
  EXPECT_EQ(a->GetState(), b->GetState());
  b->Load("SetNumParticles(3) function Update(s) CreateParticles(2) countB = GetParticleCount() end");
  // b allocated nothing itself, so its blocks are 10 floats wide and pVelocity, at float 10, lies
  // beyond them.
  EXPECT_EQ(b->GetAllocatedTotal(), 10);
  EXPECT_EQ(Names(b->GetInitStream()).size(), 0u);

  a->Update(16);
  b->Update(16);
  a->Update(16);
  EXPECT_EQ(Number(*a, "countA"), 2);
  EXPECT_EQ(Number(*a, "countB"), 2);
  EXPECT_EQ(a->GetCollection().GetLiveCount(), 2);
  EXPECT_EQ(b->GetCollection().GetLiveCount(), 2);
  EXPECT_EQ(Names(a->GetInitStream()).size(), 4u);
  // pVelocity's x, 1, from a's init stream sits at float 10 of a's block.
  EXPECT_EQ(Block(*a, 0)[10], 1.0f);

  // The system that ran last is gone: a script function called now reaches no system at all,
  // and the next Update binds them all to its own system.
  b->Update(16);
  b.reset();
  // Called outside any Update, the function is still bound to the destroyed b, so it logs that no
  // system is running the script and returns nothing.
  lua_dostring(a->GetState(), "orphan = GetParticleCount()");
  EXPECT_EQ(Text(*a, "orphan"), "nil");
  EXPECT_NE(m_log.Text().find("no particle system is running this script"), std::string::npos) << m_log.Text();
  // a's Update binds the functions back to a, so its script counts a's own three particles.
  a->Update(16);
  EXPECT_EQ(Number(*a, "countA"), 3);
  // Another system's member read past this block's end fails instead of reading beyond it.
  auto c = std::make_unique<TLuaParticleSystem>();
  c->Load("SetNumParticles(2) pPosition:Init(pVelocity) function Update(s) CreateParticles(1) end");
  c->Update(16);
  // In c's 10-float blocks, pVelocity at float 10 is out of range, so the init fails and the
  // position keeps its default of 0.
  EXPECT_EQ(Block(*c, 0)[0], 0.0f);
  a.reset();
  // c keeps running after a is gone: its second Update makes the second particle.
  c->Update(16);
  EXPECT_EQ(c->GetCollection().GetLiveCount(), 2);
}

}  // namespace particlesystemtest
