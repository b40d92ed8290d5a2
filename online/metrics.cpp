/*
 * Turns game events into metrics records written as key/value pairs on the game-state channel. It
 * keeps one process-wide state: a play clock and a pause clock, used only for log lines, a flag
 * for running play, the last completed task name and the scene hook. Each record is a begin-status
 * or begin-session write, then add-value, add-state or add-timer writes, then the matching end
 * write, so the channel sees a record only as that whole sequence. Timers are driven by writing
 * "restart", "1" and "0" to their keys. MET_BeginPlay must come before MET_Resume does anything,
 * and MET_TaskEvent supplies the task name that MET_Progress reports.
 */
#include "online/metrics.h"

#include "core/clock.h"
#include "core/gamestate.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"

namespace {

// The task name MET_Progress reports until the first MET_TaskEvent.
constexpr const char* kNoTaskYet = "no-tasks-completed";
constexpr const char* kNoScene = "NULL";

struct MetricsState {
  TClock playClock;
  TClock pauseClock;
  bool playing = false;
  str lastTask = kNoTaskYet;
  MetricsSceneHook sceneHook = nullptr;
};

// One state for the process, created on the first call; ResetMetrics overwrites it in place.
MetricsState& State() {
  static MetricsState state;
  return state;
}

void Write(const char* key, const char* value) {
  // Without a game-state channel the write is dropped, so every MET_ call then only logs.
  if (TGameState* channel = TGameState::Get()) channel->SetState(key, value);
}

// For example, WriteInt("TotalClicks", 0) writes the text "0".
void WriteInt(const char* key, int value) { Write(key, str::Format("%d", value).c_str()); }

// Declares a record's columns: the name opens and closes the layout, and each column is one
// add-value in between, in the given order.
void Layout(const char* name, std::initializer_list<const char*> columns) {
  Write("begin-status", name);
  for (const char* column : columns) Write("add-value", column);
  Write("end-status", name);
}

// Clock times are milliseconds and the log shows seconds, so 1500 ms appears as 1.500000.
void LogPlay(const char* function) {
  MetricsState& s = State();
  LogPrintf("%s() at PlayTime %f PauseTime %f\n", function, s.playClock.GetTime() / 1000.0,
            s.pauseClock.GetTime() / 1000.0);
}

// Null arguments become empty texts, so neither the log format nor the writes ever receive null.
const char* Text(const char* text) { return text ? text : ""; }

}  // namespace

void SetMetricsSceneHook(MetricsSceneHook hook) { State().sceneHook = hook; }

// Rebuilding the state pauses the clocks, clears the play flag and the task, but the scene hook is
// carried over so events still report the scene.
void ResetMetrics() {
  MetricsSceneHook hook = State().sceneHook;
  State() = MetricsState();
  State().sceneHook = hook;
}

void MET_BeginSession() {
  LogPrintf("MET_BeginSession()\n");
  Layout("SceneChangeColumns", {"SceneName", "TotalClicks", "DiaryAccesses", "TimesPaused", "SceneTime"});
  Layout("TaskCompleteColumns", {"TaskName", "TaskTime"});
  Layout("ClickColumns", {"SceneName", "ClickedOnName", "UsedObjectName"});
  Write("SessionTime", "restart");
  WriteInt("SessionTime", 1);
}

void MET_EndSession() {
  LogPrintf("MET_EndSession()\n");
  // Stopping the session timer before the record is written means its add-timer takes the time as
  // it stood at this call.
  WriteInt("SessionTime", 0);
  // The session's layout goes out only now, right before its one record.
  Layout("SessionDataColumns", {"Version", "SessionTime", "PlayTime", "PauseTime", "MainMenuTime", "HelpScreenTime"});
  Write("begin-session", "SessionData");
  // The version comes from the configuration and is empty when unset; it fills the Version column,
  // so it must stay the first add-value.
  Write("add-value", TPlatform::GetConfig(kVersionSetting, "").c_str());
  for (const char* timer : {"SessionTime", "PlayTime", "PauseTime", "MainMenuTime", "HelpScreenTime"})
    Write("add-timer", timer);
  Write("end-session", "SessionData");
}

void MET_BeginPlay() {
  LogPlay("MET_BeginPlay");
  // MET_Resume checks this flag, so a resume before any play or after MET_EndPlay does nothing.
  State().playing = true;
  Write("PlayTime", "1");
  Write("PauseTime", "0");
  // Each play starts a fresh task timer, so the first task's time counts from here.
  Write("TaskTime", "restart");
  Write("TaskTime", "1");
  State().playClock.Start();
}

void MET_EndPlay() {
  LogPlay("MET_EndPlay");
  State().playing = false;
  Write("PlayTime", "0");
  Write("PauseTime", "0");
  // Both clocks stop, so a pause still pending at the end no longer counts in the log.
  State().playClock.Pause();
  State().pauseClock.Pause();
}

void MET_Pause() {
  LogPlay("MET_Pause");
  Write("PlayTime", "0");
  Write("PauseTime", "1");
  State().playClock.Pause();
  State().pauseClock.Start();
}

void MET_Resume() {
  LogPlay("MET_Resume");
  if (!State().playing) {
    LogPrintf("Can't resume after MET_EndPlay\n");
    return;
  }
  Write("PlayTime", "1");
  Write("PauseTime", "0");
  State().playClock.Start();
  State().pauseClock.Pause();
}

void MET_BeginMainMenu() {
  LogPrintf("MET_BeginMainMenu()\n");
  Write("MainMenuTime", "1");
}

void MET_EndMainMenu() {
  LogPrintf("MET_EndMainMenu()\n");
  Write("MainMenuTime", "0");
}

// The help timer runs as "HelpTime" although the session record names its column
// "HelpScreenTime": the handlers on the other side expect exactly that.
void MET_BeginHelp() {
  LogPrintf("MET_BeginHelp()\n");
  Write("HelpTime", "1");
}

void MET_EndHelp() {
  LogPrintf("MET_EndHelp()\n");
  Write("HelpTime", "0");
}

void MET_TaskEvent(const char* kind, const char* name, const char* detail) {
  LogPrintf("MET_TaskEvent(%s, %s, %s)\n", Text(kind), Text(name), Text(detail));
  // Remembered for MET_Progress, which reports the latest task; kind and detail are only logged.
  State().lastTask = Text(name);
  Write("begin-status", "TaskComplete");
  Write("add-value", Text(name));
  Write("add-timer", "TaskTime");
  Write("end-status", "TaskComplete");
  // The task timer restarts right after the record, so the next task's time starts at this
  // completion.
  Write("TaskTime", "restart");
  Write("TaskTime", "1");
}

void MET_Event(const char* record, const char* clicked, const char* used) {
  LogPrintf("MET_Event(%s, %s, %s)\n", Text(record), Text(clicked), Text(used));
  // With no hook, or an empty scene name, the scene column gets "NULL".
  str scene = State().sceneHook ? State().sceneHook() : str();
  Write("begin-status", Text(record));
  Write("add-value", scene.empty() ? kNoScene : scene.c_str());
  Write("add-value", Text(clicked));
  // A null or empty used object adds no column, so a click record has either two or three values.
  if (used && used[0]) Write("add-value", used);
  Write("end-status", Text(record));
}

void MET_BeginScene(const char* scene) {
  LogPrintf("MET_BeginScene(%s)\n", Text(scene));
  // Per-scene counters go back to 0; "inactiveclick" is reset as well, although no record in this
  // file reads it.
  for (const char* counter : {"TotalClicks", "DiaryAccesses", "TimesPaused", "inactiveclick"}) WriteInt(counter, 0);
  Write("SceneTime", "restart");
  Write("SceneTime", "1");
}

// The record opens as "SceneChange" but closes with the scene's own name.
void MET_EndScene(const char* scene) {
  LogPrintf("MET_EndScene(%s)\n", Text(scene));
  Write("begin-status", "SceneChange");
  Write("add-value", Text(scene));
  Write("add-state", "TotalClicks");
  Write("add-state", "DiaryAccesses");
  Write("add-state", "TimesPaused");
  Write("add-timer", "SceneTime");
  Write("end-status", Text(scene));
}

// The text itself becomes the key, written with the value 0.
void MET_RELAY(const char* text) {
  LogPrintf("MET_RELAY(%s)\n", Text(text));
  WriteInt(Text(text), 0);
}

void MET_COUNT(const char* name) {
  // The zero is written under the prefixed key; the log then reads the value back under the bare
  // name, which is empty without a channel.
  str counter = str(TGameState::kIncrementPrefix) + Text(name);
  WriteInt(counter.c_str(), 0);
  TGameState* channel = TGameState::Get();
  str now = channel ? channel->GetState(Text(name)) : str();
  LogPrintf("MET_COUNT(%s) ADVANCED TO %s\n", Text(name), now.c_str());
}

void MET_Progress(int minutes, const char* text1, const char* text2) {
  LogPrintf("MET_Progress(%d, %s, %s)\n", minutes, Text(text1), Text(text2));
  // For example, minutes 15 gives the record "Progress-15" with one value, the last task name or
  // "no-tasks-completed"; text1 and text2 are only logged.
  str record = str::Format("Progress-%d", minutes);
  Write("begin-status", record.c_str());
  Write("add-value", State().lastTask.c_str());
  Write("end-status", record.c_str());
}
