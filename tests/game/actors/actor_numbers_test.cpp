// Numbers that scripts hand actors are held inside the ranges the actor keeps them in: frame counts
// of delays and lines past the frame counter's end wait for good, integers past an int saturate, and
// codes given as numeric strings count as their numbers.
#include "tests/game/support/actorfixture.h"

#include <climits>
#include <string>

namespace actornumberstest {

using actortest::ActorTest;

// Frames already ticked when the yield is read: the sums below cross the counter's end there.
constexpr int kTicked = 3;

TEST_F(ActorTest, ADelayPastTheFrameCountersEndWaitsForGood) {
  const struct {
    std::string delay;
    int wakeFrame;
  } cases[] = {
      {std::to_string(INT_MAX - kTicked - 1), INT_MAX - 1},
      {std::to_string(INT_MAX - kTicked), INT_MAX},
      {std::to_string(INT_MAX - kTicked + 1.0), INT_MAX},
      {"1e12", INT_MAX},
      {"-1e12", INT_MIN + kTicked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    tGirl* a = Spawn("{ name = 'a' }");
    ASSERT_NE(a, nullptr);
    Global(*a, "a");
    Tick(kTicked);
    ASSERT_EQ(Run("woke = nil a:StartProc(function() woke = coroutine.yield(RESUME.ON_DELAY, " + c.delay + ") end)"),
              "");
    EXPECT_EQ(a->GetWakeFrame(), c.wakeFrame);
    Tick(2);
    EXPECT_EQ(Eval("woke"), c.wakeFrame < 0 ? "2" : "nil");
    a->Expire();
    Tick();
  }
}

TEST_F(ActorTest, ALinesFrameCountPastTheCountersEndNeverTimesOut) {
  const struct {
    std::string frames;
    int endFrame;
  } cases[] = {
      {std::to_string(INT_MAX - kTicked), INT_MAX},
      {std::to_string(INT_MAX - kTicked + 1.0), INT_MAX},
      {"1e12", INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    tGirl* a = Spawn("{ name = 'a' }");
    ASSERT_NE(a, nullptr);
    Global(*a, "a");
    Tick(kTicked);
    ASSERT_EQ(Run("a:SayRaw('Hello', " + c.frames + ")"), "");
    EXPECT_EQ(a->GetSpeechEndFrame(), c.endFrame);
    Tick(2);
    EXPECT_NE(a->GetSpeechText(), nullptr);
    a->Expire();
    Tick();
  }
}

TEST_F(ActorTest, IntegerArgumentsSaturateAtTheEndsOfAnInt) {
  const struct {
    const char* value;
    int depth;
  } cases[] = {
      {"2147483646", INT_MAX - 1}, {"2147483647", INT_MAX},  {"2147483648", INT_MAX}, {"1e12", INT_MAX},
      {"-2147483648", INT_MIN},    {"-2147483649", INT_MIN}, {"-1e12", INT_MIN},      {"16777217", 16777217},
  };
  tGirl* a = Spawn("{ name = 'a' }");
  ASSERT_NE(a, nullptr);
  Global(*a, "a");
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("a:SetDepthValue(") + c.value + ")"), "");
    EXPECT_EQ(a->GetDepthValue(), c.depth) << c.value;
  }
}

TEST_F(ActorTest, ACodeGivenAsANumericStringCountsAsItsNumber) {
  const struct {
    const char* yield;
    uint32_t mask;
  } cases[] = {
      {"'3'", 1u << RESUME_NOW},
      {"' 4 '", 1u << RESUME_ON_CLICK},
      {"RESUME.ON_DELAY, '30'", 1u << RESUME_ON_DELAY},
      {"'three'", 0},
  };
  for (const auto& c : cases) {
    tGirl* a = Spawn(std::string("{ name = 'y', command = function(self) coroutine.yield(") + c.yield + ") end }");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetWaitMask(), c.mask) << c.yield;
    if (c.mask == 1u << RESUME_ON_DELAY) {
      EXPECT_EQ(a->GetWakeFrame(), a->GetFrameCounter() + 30);
    }
    a->Expire();
    Tick();
  }
}

TEST_F(ActorTest, AnOtherActorWaitWithoutANameWakesForNobody) {
  // An unnamed actor stands at its target: only a wait that names someone may see it.
  tGirl* nameless = Spawn("{}");
  ASSERT_NE(nameless, nullptr);
  tGirl* named = Spawn("{ name = 'b' }");
  ASSERT_NE(named, nullptr);
  const struct {
    const char* yield;
    const char* woke;
  } cases[] = {
      {"RESUME.ON_OTHER_WALKTO", "nil"},
      {"RESUME.ON_OTHER_WALKTO, ''", "nil"},
      {"RESUME.ON_OTHER_WALKTO, {}", "nil"},
      {"RESUME.ON_OTHER_WALKTO, 'b'", "16"},
      {"RESUME.ON_OTHER_WALKTO, {name = 'b'}", "16"},
  };
  for (const auto& c : cases) {
    Run("woke = nil");
    tGirl* w =
        Spawn(std::string("{ name = 'w', command = function(self) woke = coroutine.yield(") + c.yield + ") end }");
    ASSERT_NE(w, nullptr);
    Tick();
    EXPECT_EQ(Eval("woke"), c.woke) << c.yield;
    w->Expire();
    Tick();
  }
}

}  // namespace actornumberstest
