// Actor coroutines: what a yield waits for, which condition wakes it first and with what value,
// the values a yield carries besides its codes, coroutines that end, fail or replace themselves.
#include "tests/game/support/actorfixture.h"

#include <functional>

namespace actorthreadtest {

using actortest::ActorTest;

// Completion flags that the scene hook in SetUp reads: the first index is int(tCompletion), and
// the second is 0 for "mostly" and 1 for "quite". The cases below set [0] for music, [1] for voice
// and [2] for background voice. The hook is a lambda with no capture, so the state must live
// outside the fixture.
bool g_complete[3][2];

class ActorThread : public ActorTest {
 protected:
  void SetUp() override {
    ActorTest::SetUp();
    // The flags are global and outlive each test, so they are cleared before the hook can read
    // them.
    for (auto& sound : g_complete) sound[0] = sound[1] = false;
    tSceneHooks hooks = SceneHooks();
    hooks.IsComplete = [](tCompletion sound, bool quite) { return g_complete[int(sound)][quite ? 1 : 0]; };
    SetSceneHooks(hooks);
  }
  // An actor whose command yields `yield` once, then records what woke it and when.
  tGirl* Waiter(const std::string& yield, const char* name = "w") {
    // The reset must come before Spawn, because spawning already runs the command up to its first
    // yield.
    EXPECT_EQ(Run("woke, wokeAt = nil, nil"), "");
    // wokeAt copies the global ticks, which TickUntilWoken sets before each Tick. This way wokeAt
    // names the tick that resumed the coroutine.
    return Spawn(std::string("{name = '") + name + "', command = function(self) local r = coroutine.yield(" + yield +
                 ") woke, wokeAt = r, ticks end}");
  }
  // Ticks until something woke the waiter or `limit` ticks passed; runs `before(tick)` first.
  void TickUntilWoken(int limit, const std::function<void(int)>& before = nullptr) {
    // Ticks are numbered from 1. If `limit` passes without a wake, woke stays "nil".
    for (int tick = 1; tick <= limit; ++tick) {
      if (before) before(tick);
      Run("ticks = " + std::to_string(tick));
      Tick();
      // Stopping at the first wake keeps wokeAt equal to the waking tick and skips the ticks left
      // over.
      if (Eval("woke") != "nil") return;
    }
  }
};

// woke holds the code of the condition that fired, so several codes in one yield show the resume's
// checking order. Arrival (1) beats a click (4), and NOW (3) beats a click whatever the yield's
// order.
TEST_F(ActorThread, EachConditionWakesWithItsValue) {
  struct Case {
    const char* what;
    std::string yield;
    std::function<void(tScene&, tGirl&, int)> before;  // per tick, before it
    // "nil" means no wake within 40 ticks; in that case `at` is not checked.
    const char* woke;                                  // "nil": not within the limit
    const char* at;
  } cases[] = {
      {"now", "RESUME.NOW", nullptr, "3", "1"},
      {"at the walk target already", "RESUME.ON_WALKTO", nullptr, "1", "1"},
      {"a delay of 30 frames", "RESUME.ON_DELAY, 30", nullptr, "2", "30"},
      {"a delay of 0", "RESUME.ON_DELAY, 0", nullptr, "2", "1"},
      {"a click at the third tick", "RESUME.ON_CLICK", [](tScene&, tGirl& a, int t) { a.SetClicked(t == 3); }, "4",
       "3"},
      {"no click", "RESUME.ON_CLICK", nullptr, "nil", ""},
      {"a click and the arrival in one frame", "RESUME.ON_CLICK, RESUME.ON_WALKTO",
       [](tScene&, tGirl& a, int) { a.SetClicked(true); }, "1", "1"},
      {"the background conversation aborted", "RESUME.ON_BGABORT",
       [](tScene& s, tGirl&, int t) { s.SetBGConversationAborted(t == 2); }, "7", "2"},
      {"no particle system", "RESUME.ON_PARTY", nullptr, "9", "1"},
      {"no animation never ends", "RESUME.ON_ANIM", nullptr, "nil", ""},
      {"the fade done", "RESUME.ON_FADE",
       [](tScene& s, tGirl&, int t) {
         // The fade is set only at tick 4, so ON_FADE waits until then.
         if (t == 4) s.SetFade(TColor(0, 0, 0, 0), TColor(0, 0, 0, 0));
       },
       "10", "4"},
      {"no choices", "RESUME.ON_CHOICE", nullptr, "11", "1"},
      {"music mostly complete", "RESUME.ON_MUSICDONE", [](tScene&, tGirl&, int) { g_complete[0][0] = true; }, "18",
       "1"},
      {"music wholly complete", "RESUME.ON_MUSICQUITEDONE", [](tScene&, tGirl&, int t) { g_complete[0][1] = t >= 2; },
       "19", "2"},
      {"voice", "RESUME.ON_VOXDONE, RESUME.ON_VOXQUITEDONE", [](tScene&, tGirl&, int) { g_complete[1][1] = true; },
       "13", "1"},
      {"background voice", "RESUME.ON_BGVOXDONE", [](tScene&, tGirl&, int) { g_complete[2][0] = true; }, "14", "1"},
      {"the other actor at its target", "RESUME.ON_OTHER_WALKTO, 'other'", nullptr, "16", "1"},
      {"the other actor named by a table", "RESUME.ON_OTHER_WALKTO, {name = 'other'}", nullptr, "16", "1"},
      {"an actor that is not there", "RESUME.ON_OTHER_WALKTO, 'ghost'", nullptr, "nil", ""},
      {"the other actor's animation, without one", "RESUME.ON_OTHER_ANIM, 'other'", nullptr, "nil", ""},
      {"the earlier test wins", "RESUME.ON_CLICK, RESUME.NOW", [](tScene&, tGirl& a, int) { a.SetClicked(true); }, "3",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh script state for each case drops the globals and actors of the case before.
    m_scene.Unload();
    m_scene.OpenScriptState();
    // 'other' is spawned with no walk target, so it stands at its target. The ON_OTHER_WALKTO
    // cases wake on it at once, and a 'ghost' does not.
    Spawn("{name = 'other'}");
    tGirl* a = Waiter(c.yield);
    ASSERT_NE(a, nullptr);
    // The per-case hook is bound to this scene and actor. A case without one gets an empty
    // std::function, which TickUntilWoken skips.
    TickUntilWoken(40, c.before ? [&](int t) { c.before(m_scene, *a, t); } : std::function<void(int)>());
    EXPECT_EQ(Eval("woke"), c.woke);
    if (std::string(c.woke) != "nil") {
      EXPECT_EQ(Eval("wokeAt"), c.at);
    }
    // The completion flags are reset after each case so a sound's flag can't wake a later case's
    // wait.
    for (auto& sound : g_complete) sound[0] = sound[1] = false;
  }
  // googletest builds the streamed message only on failure, so front() is read only when reports
  // exist.
  EXPECT_TRUE(m_reports.empty()) << m_reports.front();
}

TEST_F(ActorThread, ADelayWakesOnItsFrameAndNotBefore) {
  // A delay of N wakes on the Nth tick after the spawn and not on tick N-1. Each waiter takes its
  // own name, and the one before is expired and ticked away first.
  for (int delay : {29, 30, 31}) {
    tGirl* a = Waiter("RESUME.ON_DELAY, " + std::to_string(delay), ("d" + std::to_string(delay)).c_str());
    Tick(delay - 1);
    EXPECT_EQ(Eval("woke"), "nil") << delay;
    Tick();
    EXPECT_EQ(Eval("woke"), "2") << delay;
    a->Expire();
    Tick();
  }
}

// Each case starts in a fresh state. The wait mask is read right after the spawn, since the spawn
// already ran the command to its yield.
TEST_F(ActorThread, TheValueAfterADelayOrAnActorNameIsNoCode) {
  // The actor is clicked and away from its target: a stray ON_CLICK or ON_WALKTO bit shows.
  struct Case {
    const char* yield;
    uint32_t mask;
    const char* woke;  // at the first tick
  } cases[] = {
      // The frame count 1 is not ON_WALKTO, 4 not ON_CLICK; the names are not codes either.
      {"RESUME.ON_DELAY, 1", 1u << RESUME_ON_DELAY, "2"},
      {"RESUME.ON_DELAY, 4, RESUME.ON_SIGNAL", 1u << RESUME_ON_DELAY | 1u << RESUME_ON_SIGNAL, "nil"},
      {"RESUME.ON_OTHER_WALKTO, 3", 1u << RESUME_ON_OTHER_WALKTO, "nil"},
      {"RESUME.ON_OTHER_ANIM, {name = 'x'}, RESUME.ON_CLICK", 1u << RESUME_ON_OTHER_ANIM | 1u << RESUME_ON_CLICK, "4"},
      // Codes outside 0..31 wait for nothing (36 would otherwise stand for ON_CLICK).
      {"36", 0, "nil"},
      {"-28, RESUME.ON_SIGNAL", 1u << RESUME_ON_SIGNAL, "nil"},
      {"RESUME.ON_ABORT, RESUME.NONE", 1u << RESUME_ON_ABORT | 1u << RESUME_NONE, "nil"},
      {"'text', true, {}", 0, "nil"},
      {"", 0, "nil"},
  };
  for (const Case& c : cases) {
    m_scene.Unload();
    m_scene.OpenScriptState();
    m_reports.clear();
    tGirl* a = Spawn(std::string("{name = 'y', command = function(self) woke = coroutine.yield(") + c.yield + ") end}");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetWaitMask(), c.mask) << c.yield;
    // The actor is moved away from its target and marked clicked, so a stray ON_WALKTO or ON_CLICK
    // bit in the mask would wake it on the first tick.
    a->SetWalkTarget(TVec2(500, 500), str());
    a->SetClicked(true);
    Run("woke = nil");
    Tick();
    EXPECT_EQ(Eval("woke"), c.woke) << c.yield;
  }
}

TEST_F(ActorThread, SignalWakesOnlyASignalWait) {
  tGirl* a = Waiter("RESUME.ON_SIGNAL");
  tGirl* b = Spawn("{name = 'b', command = function() coroutine.yield(RESUME.ON_CLICK) bwoke = true end}");
  Tick(5);
  EXPECT_EQ(Eval("woke"), "nil");
  // Signalling an actor that waits for a click leaves its wait as it was.
  b->Signal();
  EXPECT_EQ(b->GetWaitMask(), 1u << RESUME_ON_CLICK);
  // Signal does not resume the coroutine by itself; the wake comes on the next Tick, with the
  // value 3.
  a->Signal();
  EXPECT_EQ(Eval("woke"), "nil");
  Run("ticks = 6");
  Tick();
  EXPECT_EQ(Eval("woke"), "3");
  EXPECT_EQ(Eval("bwoke"), "nil");
}

// The coroutine either returns, or yields no codes and so waits for nothing. In each case it ran
// once, is not resumed, keeps an empty mask, stays in the scene and reports nothing.
TEST_F(ActorThread, AnEndedCoroutineIsNeverResumedAgain) {
  struct Case {
    const char* body;
  } cases[] = {{"return RESUME.NOW"}, {"return"}, {"coroutine.yield() runs = (runs or 0) + 1"}};
  for (const Case& c : cases) {
    m_scene.Unload();
    m_scene.OpenScriptState();
    m_reports.clear();
    Run("runs = nil");
    tGirl* a = Spawn(std::string("{name = 'e', command = function() runs = (runs or 0) + 1 ") + c.body + " end}");
    Tick(3);
    EXPECT_EQ(Eval("runs"), "1") << c.body;
    EXPECT_EQ(a->GetWaitMask(), 0u) << c.body;
    EXPECT_FALSE(a->IsExpired()) << c.body;
    EXPECT_TRUE(m_reports.empty()) << c.body;
  }
}

TEST_F(ActorThread, AFailedResumeIsReportedAndTheActorRemoved) {
  struct Case {
    const char* command;
    int failsAtTick;  // 0: at the spawn
    const char* message;
  } cases[] = {
      {"function(self) error('boom') end", 0, "boom"},
      {"function(self) coroutine.yield(RESUME.ON_DELAY, 2) error('boom') end", 2, "boom"},
      {"function(self) coroutine.yield(RESUME.NOW) local t = nil; t.x = 1 end", 1, "attempt to index local `t'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    m_scene.Unload();
    m_scene.OpenScriptState();
    m_reports.clear();
    ClearLog();
    tGirl* a = Spawn(std::string("{name = 'bad', command = ") + c.command + "}");
    ASSERT_NE(a, nullptr);
    // A failure in the first run marks the actor expired at once. The actor leaves the scene on
    // the next Tick in either case.
    EXPECT_EQ(a->IsExpired(), c.failsAtTick == 0);
    // Until the failing tick the actor is still found under its name.
    for (int tick = 1; tick < c.failsAtTick; ++tick) {
      Tick();
      EXPECT_EQ(m_scene.FindActor("bad"), a);
    }
    Tick();
    EXPECT_EQ(m_scene.FindActor("bad"), nullptr);
    ASSERT_EQ(m_reports.size(), 1u);
    // An rfind from position 0 checks that the report starts with this prefix.
    EXPECT_EQ(m_reports[0].rfind("ResumeHelper: ", 0), 0u) << m_reports[0];
    EXPECT_NE(m_reports[0].find(c.message), std::string::npos) << m_reports[0];
    EXPECT_NE(Log().find("tGirl[bad]::lua_resume returned(1)"), std::string::npos);
  }
}

TEST_F(ActorThread, StartProcReplacesTheCoroutineEvenFromInsideIt) {
  ASSERT_EQ(Run("function fresh(me) step = me.name collectgarbage() coroutine.yield(RESUME.ON_DELAY, 2) step = 'fresh "
                "woke' end"),
            "");
  // At tick 1 the old coroutine resumes from NOW and calls StartProc, which runs fresh at once and
  // sets step to 'p'. The old body then goes on, but its last yield is dropped.
  tGirl* a = Spawn(
      "{name = 'p', command = function(self) coroutine.yield(RESUME.NOW) self:StartProc(fresh) "
      // The old coroutine has lost the table's reference but still runs.
      "collectgarbage() collectgarbage() old = 'still running' coroutine.yield(RESUME.NOW) old = 'resumed' end}");
  ASSERT_NE(a, nullptr);
  Tick();
  EXPECT_EQ(Eval("step"), "p");
  EXPECT_EQ(Eval("old"), "still running");
  // The wait is the new coroutine's, not what the replaced one yielded last.
  EXPECT_EQ(a->GetWaitMask(), 1u << RESUME_ON_DELAY);
  // The collection checks that the new coroutine survives outside the actor's table.
  Run("collectgarbage()");
  Tick();
  EXPECT_EQ(Eval("step"), "p");
  // fresh's delay of 2 began at tick 1, so it wakes at tick 3.
  Tick();
  EXPECT_EQ(Eval("step"), "fresh woke");
  Tick(3);
  // The replaced coroutine is never resumed again, so old stays at its value from before its
  // yield.
  EXPECT_EQ(Eval("old"), "still running");
  EXPECT_TRUE(m_reports.empty());

  // A non-function changes nothing.
  Global(*a, "p");
  ClearLog();
  // The coroutine is compared by pointer to show that StartProc(42) left it in place.
  lua_State* before = a->GetCoroutine();
  EXPECT_EQ(Run("p:StartProc(42)"), "");
  EXPECT_EQ(a->GetCoroutine(), before);
  EXPECT_NE(Log().find("tGirl::StartProc wasn't passed a function [number]"), std::string::npos);
  // From the scene's own code a function starts at once, with the actor's table.
  EXPECT_EQ(Run("p:StartProc(function(me) started = me.name end)"), "");
  EXPECT_EQ(Eval("started"), "p");
}

// The actor made by Factory has no scene. Its StartProc never runs the function, its Spawn gives
// nil, and the failed GetScene() assertion shows in the log.
TEST_F(ActorThread, AnActorMadeByTheFactoryHasNoSceneToRunIn) {
  ClearLog();
  EXPECT_EQ(Run("loose = Factory('tGirl') loose:StartProc(function() ran = true end) "
                "kid = loose:Spawn{name = 'kid'} loose:Signal()"),
            "");
  EXPECT_EQ(Eval("ran"), "nil");
  EXPECT_EQ(Eval("kid"), "nil");
  EXPECT_NE(Log().find("ASSERT: GetScene() != NULL"), std::string::npos);
  // The child was not added to the fixture's scene either.
  EXPECT_EQ(m_scene.FindActor("kid"), nullptr);
}

}  // namespace actorthreadtest
