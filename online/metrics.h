// Play metrics: the session, play phases, scenes, tasks and clicks reported as records of
// key/value writes on the game-state channel. Handlers assemble rows from consecutive writes,
// so the order of every write below is part of the format.
#pragma once

#include "core/str.h"

// The name of the scene in front, or empty when no scene is open. The game registers it;
// without one every event reports "NULL" as its scene.
using MetricsSceneHook = str (*)();
void SetMetricsSceneHook(MetricsSceneHook hook);

void MET_BeginSession();
void MET_EndSession();
void MET_BeginPlay();
void MET_EndPlay();
void MET_Pause();
void MET_Resume();
void MET_BeginMainMenu();
void MET_EndMainMenu();
void MET_BeginHelp();
void MET_EndHelp();
void MET_TaskEvent(const char* kind, const char* name, const char* detail);
void MET_Event(const char* record, const char* clicked, const char* used);
void MET_BeginScene(const char* scene);
void MET_EndScene(const char* scene);
void MET_RELAY(const char* text);
void MET_COUNT(const char* name);
void MET_Progress(int minutes, const char* text1, const char* text2);

// Back to the state of a fresh process: clocks paused, not playing, no task completed.
void ResetMetrics();
