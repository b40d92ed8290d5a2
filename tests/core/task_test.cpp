/*
 * Tests the timer logic of TAnimTask and the run loop of TTaskList against a paused TClock that
 * moves only when told. TVirtualTime wraps that clock, and TCountingTask counts Animate calls,
 * optionally recording each due time. TScriptedTask logs its name when run and "~name" when
 * destroyed, so one log shows both run order and deletion. The list tests check three things: a
 * task answering false from DoTask is deleted at once, Remove and DeleteAll called mid-run take
 * full effect only when the run ends, and the list's destructor deletes what remains.
 */
#include "core/task.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace tasktest {

// A paused clock shows exactly the time it was set to: virtual time for the tasks.
class TVirtualTime {
 public:
  TVirtualTime() { m_clock.SetTime(10000); }
  TClock* Clock() { return &m_clock; }
  uint32_t Now() const { return m_clock.GetTime(); }
  // Advance is the only thing that moves time, so each Ready and DoTask call sees exactly the
  // value set.
  void Advance(uint32_t ms) { m_clock.SetTime(m_clock.GetTime() + ms); }

 private:
  TClock m_clock;  // never started, so never moves by itself
};

class TCountingTask : public TAnimTask {
 public:
  // dues may be null to skip recording. answer is what every Animate call returns, and false makes
  // DoTask report the task finished.
  TCountingTask(TClock* clock, std::vector<uint32_t>* dues, bool answer = true)
      : TAnimTask(clock), m_dues(dues), m_answer(answer) {}
  bool Animate() override {
    ++calls;
    if (m_dues) m_dues->push_back(GetDueTime());
    return m_answer;
  }
  int calls = 0;

 private:
  std::vector<uint32_t>* m_dues;
  bool m_answer;
};

// A plain task whose work is a lambda; records its destruction in a shared log.
class TScriptedTask : public TTask {
 public:
  TScriptedTask(std::string name, std::vector<std::string>* log, std::function<bool(TScriptedTask*)> work = nullptr)
      : m_name(std::move(name)), m_log(log), m_work(std::move(work)) {}
  // Logging in the destructor lets tests tell a deleted task from one only detached from its list.
  ~TScriptedTask() override { m_log->push_back("~" + m_name); }
  bool DoTask() override {
    m_log->push_back(m_name);
    // With no work the task answers true and stays in its list. work receives the task itself, so
    // it can remove itself.
    return m_work ? m_work(this) : true;
  }

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
  std::function<bool(TScriptedTask*)> m_work;
};

using Log = std::vector<std::string>;

TEST(AnimTask, ATouchedTimerIsDueAtOnceAndSetTimerSchedulesFromTheRightBase) {
  TVirtualTime time;
  TCountingTask task(time.Clock(), nullptr);
  EXPECT_TRUE(task.Ready(0));
  EXPECT_EQ(task.GetTimeSinceDue(), 0);

  // SetTimer takes interval, repeat, fromNow and catchUp. Without fromNow it counts from the
  // previous due time, which for a new task is now.
  task.SetTimer(100, false, false, false);  // from the previous due time (now)
  EXPECT_EQ(task.GetDueTime(), time.Now() + 100);
  EXPECT_FALSE(task.Ready(0));
  time.Advance(99);
  EXPECT_FALSE(task.Ready(0));
  time.Advance(1);
  EXPECT_TRUE(task.Ready(0));
  EXPECT_FALSE(task.Ready(1));  // pass 1 asks the every-frame flag only
  task.SetEveryFrame(true);
  EXPECT_TRUE(task.Ready(1));

  time.Advance(50);
  // 50 ms past due, chaining from the old due time leaves the new one 50 ms ahead, giving -50.
  // Counting from now gives the full -100.
  task.SetTimer(100, false, false, false);  // chained: previous due + 100
  EXPECT_EQ(task.GetTimeSinceDue(), -50);
  task.SetTimer(100, false, true, false);  // from now
  EXPECT_EQ(task.GetTimeSinceDue(), -100);

  task.Cancel();
  // After Cancel, the time since due reads -1 and neither pass is ready.
  EXPECT_EQ(task.GetTimeSinceDue(), -1);
  EXPECT_FALSE(task.Ready(0));
  EXPECT_FALSE(task.Ready(1));
  task.SetTimer(30, false, false, false);  // no previous due time: from now
  EXPECT_EQ(task.GetTimeSinceDue(), -30);
}

TEST(AnimTask, CatchUpTable) {
  const struct {
    const char* name;
    uint32_t interval;
    bool repeat, fromNow, catchUp;
    uint32_t late;  // how far past the due time Run happens
    int calls;
    int32_t sinceDueAfter;
  } cases[] = {
      {"catch-up, 300 ms late, 100 ms interval: due reaches the present", 100, true, false, true, 300, 3, 0},
      {"catch-up, 250 ms late", 100, true, false, true, 250, 3, -50},
      {"catch-up, 1500 ms late: backlog dropped", 100, true, false, true, 1500, 1, -100},
      {"no catch-up, 300 ms late", 100, true, false, false, 300, 1, 200},
      {"from now, 300 ms late", 100, true, true, true, 300, 1, -100},
      {"catch-up without a repeat interval", 100, false, false, true, 300, 1, 300},
      {"catch-up without a repeat interval, from now", 100, false, true, true, 300, 1, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TVirtualTime time;
    std::vector<uint32_t> dues;
    TCountingTask task(time.Clock(), &dues);
    task.SetTimer(tc.interval, tc.repeat, tc.fromNow, tc.catchUp);
    // Moving interval + late puts the clock exactly late ms past the first due time.
    time.Advance(tc.interval + tc.late);
    ASSERT_TRUE(task.Ready(0));
    EXPECT_TRUE(task.DoTask());
    EXPECT_EQ(task.calls, tc.calls);
    EXPECT_EQ(task.GetTimeSinceDue(), tc.sinceDueAfter);
  }
}

TEST(AnimTask, CatchUpStopsWhenAnimateFinishes) {
  TVirtualTime time;
  TCountingTask task(time.Clock(), nullptr, false);
  task.SetTimer(100, true, false, true);
  time.Advance(500);
  // Animate answering false ends the catch-up loop after the first call, even though 500 ms hold
  // several intervals.
  EXPECT_FALSE(task.DoTask());
  EXPECT_EQ(task.calls, 1);
}

TEST(AnimTask, SetClockKeepsTheTimeSinceDue) {
  const struct {
    uint32_t delay, elapsed;
    int32_t since;
  } cases[] = {{200, 50, -150}, {200, 250, 50}, {200, 199, -1}, {200, 200, 0}};
  for (const auto& tc : cases) {
    TVirtualTime a, b;
    b.Advance(55555);
    TCountingTask task(a.Clock(), nullptr);
    task.SetTimer(tc.delay, false, true, false);
    a.Advance(tc.elapsed);
    // Moving the task to another clock keeps its time since due, so its due time is rebased on the
    // new clock's time.
    task.SetClock(b.Clock());
    EXPECT_EQ(task.GetClock(), b.Clock());
    EXPECT_EQ(task.GetTimeSinceDue(), tc.since);
    EXPECT_EQ(task.GetDueTime(), b.Now() - uint32_t(tc.since));
  }
  TVirtualTime a, b;
  TCountingTask task(a.Clock(), nullptr);
  task.Cancel();
  task.SetClock(a.Clock());
  // A cancelled task stays cancelled across SetClock.
  EXPECT_EQ(task.GetTimeSinceDue(), -1);
}

TEST(TaskList, FinishedTasksAreDeletedAndTheRestRunInOrder) {
  Log log;
  TTaskList list;
  list.Add(new TScriptedTask("a", &log));
  list.Add(new TScriptedTask("b", &log, [](TScriptedTask*) { return false; }));
  list.Add(new TScriptedTask("c", &log));
  list.Run(0);
  // A task answering false is deleted right after its call, before the next task runs; the others
  // run again on the next pass.
  EXPECT_EQ(log, (Log{"a", "b", "~b", "c"}));
  EXPECT_EQ(list.Size(), 2u);
  log.clear();
  list.Run(1);
  EXPECT_EQ(log, (Log{"a", "c"}));
}

TEST(TaskList, RemovalDuringARunTakesEffectAtOnceForTheRunButLeavesOwnershipToTheCaller) {
  Log log;
  TTaskList list;
  auto* victim = new TScriptedTask("victim", &log);
  list.Add(new TScriptedTask("remover", &log, [&](TScriptedTask*) {
    // Remove hides the victim from the rest of this run, but the entry stays until the run ends,
    // and the list never deletes it.
    EXPECT_TRUE(list.Remove(victim));
    EXPECT_TRUE(list.Contains(victim));  // detached only when the run ends
    return true;
  }));
  list.Add(victim);
  list.Run(0);
  EXPECT_EQ(log, (Log{"remover"}));
  EXPECT_FALSE(list.Contains(victim));
  EXPECT_FALSE(list.Remove(victim));
  delete victim;  // still the caller's
  EXPECT_EQ(log.back(), "~victim");
}

TEST(TaskList, ATaskThatRemovesItselfAndFinishesIsDeletedOnce) {
  Log log;
  TTaskList list;
  list.Add(new TScriptedTask("self", &log, [&](TScriptedTask* self) {
    list.Remove(self);
    return false;
  }));
  list.Add(new TScriptedTask("next", &log));
  list.Run(0);
  // Removing itself and then finishing gives a single ~self, not two deletions.
  EXPECT_EQ(log, (Log{"self", "~self", "next"}));
  EXPECT_EQ(list.Size(), 1u);
}

TEST(TaskList, DeleteAllDuringARunDeletesEveryTaskOnceAfterTheRun) {
  Log log;
  {
    TTaskList list;
    list.Add(new TScriptedTask("first", &log));
    list.Add(new TScriptedTask("clearer", &log, [&](TScriptedTask*) {
      list.DeleteAll();
      list.DeleteAll();  // a second call must not delete twice
      // Inside the run DeleteAll only marks the tasks, so the size still counts 3.
      EXPECT_EQ(list.Size(), 3u);
      return true;
    }));
    list.Add(new TScriptedTask("after", &log));
    list.Run(0);
    EXPECT_EQ(list.Size(), 0u);
    // The run stops reaching later tasks, so "after" never runs. Then every task, the running one
    // included, is deleted once, in list order.
    EXPECT_EQ(log, (Log{"first", "clearer", "~first", "~clearer", "~after"}));
  }
  // Destroying the emptied list logs nothing more.
  EXPECT_EQ(log.size(), 5u);
}

TEST(TaskList, TheRunningTaskThatClearsTheListAndFinishesIsDeletedOnce) {
  Log log;
  TTaskList list;
  list.Add(new TScriptedTask("clearer", &log, [&](TScriptedTask*) {
    list.DeleteAll();
    return false;
  }));
  list.Add(new TScriptedTask("other", &log));
  list.Run(0);
  // The running task both finished and was cleared, and it is deleted only once, before the rest.
  EXPECT_EQ(log, (Log{"clearer", "~clearer", "~other"}));
  EXPECT_EQ(list.Size(), 0u);
}

TEST(TaskList, DeleteAllDuringARunSparesATaskAlreadyHandedBack) {
  Log log;
  TTaskList list;
  auto* kept = new TScriptedTask("kept", &log);
  list.Add(new TScriptedTask("boss", &log, [&](TScriptedTask*) {
    list.Remove(kept);
    list.DeleteAll();
    return true;
  }));
  list.Add(kept);
  list.Run(0);
  // A task removed before DeleteAll no longer belongs to the list, so it survives and the caller
  // frees it.
  EXPECT_EQ(log, (Log{"boss", "~boss"}));
  delete kept;
}

TEST(TaskList, TasksAddedDuringARunAreReachedUnlessAddedByTheLastTask) {
  Log log;
  TTaskList list;
  list.Add(new TScriptedTask("adder", &log, [&](TScriptedTask*) {
    list.Add(new TScriptedTask("added-mid", &log));
    return false;
  }));
  list.Add(new TScriptedTask("middle", &log));
  list.Run(0);
  // A task added mid-run by a non-last task is still reached in that same run.
  EXPECT_EQ(log, (Log{"adder", "~adder", "middle", "added-mid"}));

  Log lastLog;
  TTaskList other;
  other.Add(new TScriptedTask("first", &lastLog));
  other.Add(new TScriptedTask("last", &lastLog, [&](TScriptedTask*) {
    other.Add(new TScriptedTask("added-by-last", &lastLog));
    return false;
  }));
  other.Run(0);
  // A task added by the last task is not reached in that run, but it runs on the next one.
  EXPECT_EQ(lastLog, (Log{"first", "last", "~last"}));
  lastLog.clear();
  other.Run(0);
  EXPECT_EQ(lastLog, (Log{"first", "added-by-last"}));
}

TEST(TaskList, OnlyReadyTasksRunAndTheDestructorDeletesTheRest) {
  TVirtualTime time;
  std::vector<uint32_t> dues;
  auto* later = new TCountingTask(time.Clock(), &dues);
  later->SetTimer(100, false, true, false);
  auto* now = new TCountingTask(time.Clock(), &dues, false);
  {
    TTaskList list;
    list.Add(later);
    list.Add(now);
    // Run calls only tasks whose Ready holds: "later" waits 100 ms and is skipped, while "now" is
    // due at once.
    list.Run(0);
    EXPECT_EQ(later->calls, 0);
    EXPECT_EQ(list.Size(), 1u);  // "now" ran, answered false and was deleted
    time.Advance(100);
    list.Run(0);
    EXPECT_EQ(later->calls, 1);
  }
  // ASan reports a leak here if the list did not delete "later".
}

}  // namespace tasktest
