/*
 * Checks the MET_ metrics calls by recording, in order, every key and value they write to the game
 * state through a handler that declines each event, and by searching the scratch folder's log for
 * the line each call logs. SetUp installs a virtual clock starting at 1000, a fresh game state,
 * the recorder, cleared metrics and a scene hook that reports g_scene; TearDown removes the hook,
 * the state and the clock. The table test reruns TearDown and SetUp before each case so every case
 * starts from cleared metrics and an empty record. The other tests show how the scene in front,
 * the play phase, the clock and a stored counter value change what is written.
 */
#include "online/metrics.h"

#include <gtest/gtest.h>

#include "core/gamestate.h"
#include "platform/clock.h"
#include "tests/support/corefolders.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace metricstest {

using Writes = std::vector<std::pair<std::string, std::string>>;

// Sees every write, takes none.
class Recorder : public TGameStateHandler {
 public:
  // writes is the fixture's m_writes, so Take sees everything recorded here.
  explicit Recorder(Writes& writes) : m_writes(writes) {}
  bool OnEvent(const char* key, const char* value) override {
    m_writes.emplace_back(key, value);
    return false;
  }

 private:
  Writes& m_writes;
};

// SceneInFront returns this, so a test chooses what the scene hook reports by setting g_scene
// before a call; SetUp empties it.
str g_scene;
str SceneInFront() { return g_scene; }

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&m_clock);
    m_state = std::make_unique<TGameState>();
    TGameState::AddHandler(new Recorder(m_writes));
    ResetMetrics();
    g_scene = str();
    SetMetricsSceneHook(&SceneInFront);
  }
  void TearDown() override {
    SetMetricsSceneHook(nullptr);
    m_state.reset();
    platform::SetClock(nullptr);
  }
  // std::exchange hands back the writes so far and leaves the list empty, so each Take sees only
  // what happened after the previous one.
  Writes Take() { return std::exchange(m_writes, {}); }

  testsupport::ScratchUserFolder m_folder;
  // Its value "1.2" is the Version column written by the EndSession case.
  testsupport::ScopedSetting m_version{"version", "1.2"};
  // Counts milliseconds: Advance(2500) shows as PlayTime 2.500000 in the play test.
  platform::VirtualClock m_clock{1000};
  std::unique_ptr<TGameState> m_state;
  Writes m_writes;
};

// call is a plain function pointer, which the captureless lambdas in the table convert to.
struct Case {
  const char* name;
  void (*call)();
  const char* log;
  Writes writes;
};

TEST_F(MetricsTest, EachFunctionLogsItsLineAndWritesItsRecord) {
  const Case cases[] = {
      {"BeginSession",
       &MET_BeginSession,
       "MET_BeginSession()\n",
       {{"begin-status", "SceneChangeColumns"},
        {"add-value", "SceneName"},
        {"add-value", "TotalClicks"},
        {"add-value", "DiaryAccesses"},
        {"add-value", "TimesPaused"},
        {"add-value", "SceneTime"},
        {"end-status", "SceneChangeColumns"},
        {"begin-status", "TaskCompleteColumns"},
        {"add-value", "TaskName"},
        {"add-value", "TaskTime"},
        {"end-status", "TaskCompleteColumns"},
        {"begin-status", "ClickColumns"},
        {"add-value", "SceneName"},
        {"add-value", "ClickedOnName"},
        {"add-value", "UsedObjectName"},
        {"end-status", "ClickColumns"},
        {"SessionTime", "restart"},
        {"SessionTime", "1"}}},
      {"EndSession",
       &MET_EndSession,
       "MET_EndSession()\n",
       {{"SessionTime", "0"},
        {"begin-status", "SessionDataColumns"},
        {"add-value", "Version"},
        {"add-value", "SessionTime"},
        {"add-value", "PlayTime"},
        {"add-value", "PauseTime"},
        {"add-value", "MainMenuTime"},
        {"add-value", "HelpScreenTime"},
        {"end-status", "SessionDataColumns"},
        {"begin-session", "SessionData"},
        {"add-value", "1.2"},
        {"add-timer", "SessionTime"},
        {"add-timer", "PlayTime"},
        {"add-timer", "PauseTime"},
        {"add-timer", "MainMenuTime"},
        {"add-timer", "HelpScreenTime"},
        {"end-session", "SessionData"}}},
      {"BeginPlay",
       &MET_BeginPlay,
       "MET_BeginPlay() at PlayTime 0.000000 PauseTime 0.000000\n",
       {{"PlayTime", "1"}, {"PauseTime", "0"}, {"TaskTime", "restart"}, {"TaskTime", "1"}}},
      {"EndPlay",
       &MET_EndPlay,
       "MET_EndPlay() at PlayTime 0.000000 PauseTime 0.000000\n",
       {{"PlayTime", "0"}, {"PauseTime", "0"}}},
      {"Pause",
       &MET_Pause,
       "MET_Pause() at PlayTime 0.000000 PauseTime 0.000000\n",
       {{"PlayTime", "0"}, {"PauseTime", "1"}}},
      {"BeginMainMenu", &MET_BeginMainMenu, "MET_BeginMainMenu()\n", {{"MainMenuTime", "1"}}},
      {"EndMainMenu", &MET_EndMainMenu, "MET_EndMainMenu()\n", {{"MainMenuTime", "0"}}},
      {"BeginHelp", &MET_BeginHelp, "MET_BeginHelp()\n", {{"HelpTime", "1"}}},
      {"EndHelp", &MET_EndHelp, "MET_EndHelp()\n", {{"HelpTime", "0"}}},
      {"TaskEvent",
       [] { MET_TaskEvent("scripted-task", "FindKey", "x"); },
       "MET_TaskEvent(scripted-task, FindKey, x)\n",
       {{"begin-status", "TaskComplete"},
        {"add-value", "FindKey"},
        {"add-timer", "TaskTime"},
        {"end-status", "TaskComplete"},
        {"TaskTime", "restart"},
        {"TaskTime", "1"}}},
      {"BeginScene",
       [] { MET_BeginScene("marsh"); },
       "MET_BeginScene(marsh)\n",
       {{"TotalClicks", "0"},
        {"DiaryAccesses", "0"},
        {"TimesPaused", "0"},
        {"inactiveclick", "0"},
        {"SceneTime", "restart"},
        {"SceneTime", "1"}}},
      // Opens as "SceneChange", closes with the scene's name.
      {"EndScene",
       [] { MET_EndScene("marsh"); },
       "MET_EndScene(marsh)\n",
       {{"begin-status", "SceneChange"},
        {"add-value", "marsh"},
        {"add-state", "TotalClicks"},
        {"add-state", "DiaryAccesses"},
        {"add-state", "TimesPaused"},
        {"add-timer", "SceneTime"},
        {"end-status", "marsh"}}},
      {"Relay", [] { MET_RELAY("door-open"); }, "MET_RELAY(door-open)\n", {{"door-open", "0"}}},
      {"RelayCounter", [] { MET_RELAY("++hints"); }, "MET_RELAY(++hints)\n", {{"hints", "1"}}},
      // Before any task the progress record carries the placeholder.
      {"ProgressBeforeAnyTask",
       [] { MET_Progress(15, "a", "b"); },
       "MET_Progress(15, a, b)\n",
       {{"begin-status", "Progress-15"}, {"add-value", "no-tasks-completed"}, {"end-status", "Progress-15"}}},
      {"CountNewCounter",
       [] { MET_COUNT("TotalClicks"); },
       "MET_COUNT(TotalClicks) ADVANCED TO 1\n",
       {{"TotalClicks", "1"}}},
  };
  // The log is not cleared between cases, so each case only checks that its own line is present,
  // while the writes must match the whole list in order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.call();
    EXPECT_EQ(Take(), c.writes);
    EXPECT_NE(m_folder.Log().find(c.log), std::string::npos) << m_folder.Log();
  }
}

// An event record holds the event name, the scene in front ("NULL" when empty), the clicked name,
// and the used object only when one is given.
TEST_F(MetricsTest, EventColumnsDependOnTheUsedObjectAndTheSceneInFront) {
  struct EventCase {
    const char* scene;
    const char* used;
    Writes writes;
  } cases[] = {
      {"",
       "",
       {{"begin-status", "ClickedOnActor"},
        {"add-value", "NULL"},
        {"add-value", "frog"},
        {"end-status", "ClickedOnActor"}}},
      {"marsh",
       "",
       {{"begin-status", "ClickedOnActor"},
        {"add-value", "marsh"},
        {"add-value", "frog"},
        {"end-status", "ClickedOnActor"}}},
      {"marsh",
       "net",
       {{"begin-status", "ClickedOnActor"},
        {"add-value", "marsh"},
        {"add-value", "frog"},
        {"add-value", "net"},
        {"end-status", "ClickedOnActor"}}},
  };
  for (const EventCase& c : cases) {
    g_scene = c.scene;
    MET_Event("ClickedOnActor", "frog", c.used);
    EXPECT_EQ(Take(), c.writes) << c.scene << "/" << c.used;
  }
  // With no hook at all the scene column is "NULL" too; element 1 is the first value after
  // begin-status.
  SetMetricsSceneHook(nullptr);
  MET_Event("ClickedChoice", "yes", "");
  EXPECT_EQ(Take()[1], (std::pair<std::string, std::string>{"add-value", "NULL"}));
}

TEST_F(MetricsTest, ResumeWritesOnlyWithinAPlayPhase) {
  MET_BeginPlay();
  MET_Pause();
  // Drops the writes of BeginPlay and Pause, so only Resume's are compared.
  Take();
  MET_Resume();
  EXPECT_EQ(Take(), (Writes{{"PlayTime", "1"}, {"PauseTime", "0"}}));
  // After EndPlay, Resume writes nothing and only logs that it cannot resume.
  MET_EndPlay();
  Take();
  MET_Resume();
  EXPECT_TRUE(Take().empty());
  EXPECT_NE(m_folder.Log().find("Can't resume after MET_EndPlay\n"), std::string::npos);
}

// Pause comes 2500 ms into play and Resume 1250 ms later, so the Resume line shows PlayTime still
// at 2.5 s and PauseTime at 1.25 s.
TEST_F(MetricsTest, PlayLinesShowTheClocksInSecondsAndProgressTheLastTask) {
  MET_BeginPlay();
  m_clock.Advance(2500);
  MET_Pause();
  m_clock.Advance(1250);
  MET_Resume();
  EXPECT_NE(m_folder.Log().find("MET_Pause() at PlayTime 2.500000 PauseTime 0.000000\n"), std::string::npos);
  EXPECT_NE(m_folder.Log().find("MET_Resume() at PlayTime 2.500000 PauseTime 1.250000\n"), std::string::npos)
      << m_folder.Log();
  MET_TaskEvent("scripted-task", "FindKey", "");
  Take();
  MET_Progress(30, "", "");
  // After a task is completed, Progress carries that task's name in place of the
  // no-tasks-completed placeholder.
  EXPECT_EQ(Take()[1], (std::pair<std::string, std::string>{"add-value", "FindKey"}));
}

// The counter advances from the value already stored ("41" becomes "42"), while the
// CountNewCounter case shows a counter with no stored value going to 1.
TEST_F(MetricsTest, CounterAdvancesFromItsStoredValue) {
  m_state->SetState("ChoicesMade", "41");
  MET_COUNT("ChoicesMade");
  EXPECT_STREQ(m_state->GetState("ChoicesMade").c_str(), "42");
  EXPECT_NE(m_folder.Log().find("MET_COUNT(ChoicesMade) ADVANCED TO 42\n"), std::string::npos);
}

}  // namespace metricstest
