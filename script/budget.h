// Every script the program runs does so on the main thread: one that never returns would freeze the game, Escape
// and every signal with it. Each run of a script (a room loading, a handler, one resume of a coroutine, a page
// of the front end, an animation file) gets a budget of instructions and of time; a script that runs past
// either stops with a script error, which reaches the player as any other script error does.
#pragma once

#include "script/lua.h"

#include <cstdint>

// Instructions between two looks at the budget, and the looks one run may take: fifty million
// instructions, a thousand times what the demo's busiest room needs to load. A look reads the clock, so
// looks come often enough that a run of costly instructions is caught soon after its time is up, and far
// enough apart that an honest script of the cheapest instructions spends about a percent of its time on them.
constexpr int kScriptBudgetStep = 1000;
constexpr int kScriptBudgetSteps = 50000;
// The processor time one run may take, library calls included: a single instruction may be costly (a
// string of a megabyte made in a loop runs for a day on the instruction count alone). Far above what any
// page or room of the demo takes to load, even on a slow build. Only the main thread's own work counts:
// a busy machine, or a process stopped and continued, never stops the game's scripts.
#if defined(__SANITIZE_THREAD__)
// The thread checker runs every instruction of the engine's own work inside a script (pictures decoded,
// walk meshes built) many times slower: the demo's start would pass the release limit there.
constexpr uint32_t kScriptTimeLimitMs = 60000;
#else
constexpr uint32_t kScriptTimeLimitMs = 5000;
#endif
// Looks further apart than this (in processor time) mean costly instructions: the thread is then looked at
// after kScriptBudgetShortStep instructions, and the interval doubles back to kScriptBudgetStep with each look
// that comes sooner. A slow step thus buys a handful of extra looks, a small share of its own time, while a run of
// costly instructions is looked at every few of them. Never after every one: a look reads a clock, far
// dearer than a cheap instruction.
constexpr uint32_t kScriptSlowLookMs = 20;
constexpr int kScriptBudgetShortStep = 4;
// Native calls a script makes between two readings of the clock for a slow one: a loop of slow engine calls runs at
// most this many of them past a slow step's time before it is looked at.
constexpr int kScriptBudgetNativeStep = 4;

// The limits a run starts with: the defaults above unless changed (a fuzzer wants inputs to end sooner).
void SetScriptBudgetLimits(int64_t instructions, uint32_t milliseconds);

// The message of the script error a runaway run stops with.
constexpr const char* kScriptBudgetMessage = "script ran past its budget of instructions or time";
// The message of the script error a run stops with when a termination signal came while it ran: it stops at its
// budget's next look, as if its budget were spent, so the main loop can take the quit.
constexpr const char* kScriptQuitMessage = "script stopped: the program is quitting";

// While it lives, what runs on L (a state or one coroutine thread), and in the coroutines made meanwhile,
// is counted against a budget. The outermost scope starts a fresh budget. A scope opened inside another
// (an engine call a script made, which runs a script again) may use half of the instructions and half of
// the time the outer one has left, and what it used is the outer one's spent: the outer script is never handed a fresh
// count, and it keeps room to handle the inner run's failure.
class tScriptBudget {
 public:
  explicit tScriptBudget(lua_State* L);
  ~tScriptBudget();
  tScriptBudget(const tScriptBudget&) = delete;
  tScriptBudget& operator=(const tScriptBudget&) = delete;

  // Whether this budget has run out: asked of the innermost one alive, after the run it bounds. A run's
  // error handler may have replaced the error, so this, not the message, tells that the budget stopped it.
  bool Spent() const;
  // Asked as Spent() is: the message the run was stopped with (the budget's or the quit's), null when it was not
  // stopped. Asked later, a run since (the error dialog's) may have been stopped for another reason.
  const char* StopMessage() const;

 private:
  friend class tScriptBudgetOfItsOwn;
  lua_State* m_L;
  bool m_off = false;
  tScriptBudget* m_enclosing;
  bool m_outermost;
  int64_t m_outerLeft = 0;
  int64_t m_allowance = 0;
  uint32_t m_outerDeadline = 0;
  uint32_t m_forgivenAtStart = 0;
  lua_Hook m_outerHook;
  int m_outerMask;
  int m_outerCount;
};

// While it lives, the budgets alive are set aside: the next one opened starts afresh, as an outermost one does.
// For the error dialog, whose own scripts must run when the run whose error it shows has spent all it had. The
// processor time spent meanwhile still counts against the runs set aside (their deadlines stand), and the
// dialog opens once while another is shown, so a script gains no time by its errors.
class tScriptBudgetsSetAside {
 public:
  tScriptBudgetsSetAside();
  ~tScriptBudgetsSetAside();
  tScriptBudgetsSetAside(const tScriptBudgetsSetAside&) = delete;
  tScriptBudgetsSetAside& operator=(const tScriptBudgetsSetAside&) = delete;

 private:
  friend class tScriptBudgetOfItsOwn;
  int m_budgets;
  int64_t m_instructionsLeft;
  uint32_t m_deadline;
  uint32_t m_lastLook;
  int64_t m_forgivableInstructions;
  int64_t m_forgivableMs;
  tScriptBudget* m_innermost;
  bool m_stoppedForQuit;
};

// While it lives, the runs made count apart from the budgets alive: for a room's load, which is a run of its own
// wherever it starts, so a room's script failing, however costly, costs that room only. The budgets alive are set
// aside as for the error dialog and the runs made meanwhile start afresh. Afterwards the instructions and the
// processor time the load took are the runs' set aside too, but never more than half of what each of them had
// left: one load never stops the script that started it. What the loads of one outermost run are forgiven comes to
// a limit of each at most; past it a load is charged in full, so a script that loads costly rooms in a loop is
// stopped after two or three of them instead of a dozen, each a whole budget of a frozen game.
class tScriptBudgetOfItsOwn {
 public:
  tScriptBudgetOfItsOwn();
  ~tScriptBudgetOfItsOwn();
  tScriptBudgetOfItsOwn(const tScriptBudgetOfItsOwn&) = delete;
  tScriptBudgetOfItsOwn& operator=(const tScriptBudgetOfItsOwn&) = delete;

 private:
  tScriptBudgetsSetAside m_setAside;
  uint32_t m_started;
  int64_t m_instructionsAtStart;
};

// While it lives, the budgets opened meanwhile bound nothing: for a benchmark that times the same scripts with and
// without them, never for the program.
class tScriptBudgetsOffForMeasuring {
 public:
  tScriptBudgetsOffForMeasuring();
  ~tScriptBudgetsOffForMeasuring();
  tScriptBudgetsOffForMeasuring(const tScriptBudgetsOffForMeasuring&) = delete;
  tScriptBudgetsOffForMeasuring& operator=(const tScriptBudgetsOffForMeasuring&) = delete;
};

// Whether a run is under way: a budget is alive and not set aside.
bool IsScriptRunUnderWay();

// Before a script resumes the coroutine `co`: under a run, its instructions are counted against that run's budget
// whether or not it was made under one.
void CountResumedCoroutine(lua_State* co);

// Under what a finalizer its budget stopped is reported.
constexpr const char* kFinalizerReportTitle = "script finalizer";

// lua_pcall and lua_resume under a budget.
int BudgetedPcall(lua_State* L, int nargs, int nresults);
int BudgetedResume(lua_State* co, int nargs);

// Whether the value at index is the error a run that went past its budget, or was stopped for the quit, stops with.
bool IsScriptBudgetError(lua_State* L, int index);

// Where runs whose owners only log their errors (animation files, the front end's coroutine) report a run
// that went past its budget, so the player sees it; unset, nothing is shown.
using tScriptBudgetReport = void (*)(const char* where, const char* message);
void SetScriptBudgetReport(tScriptBudgetReport report);
// Shows the player that a run under `where` was stopped by its budget. Called once the run's budget is gone:
// the dialog runs scripts of its own.
void ReportScriptBudget(const char* where);
// Tells of a run under `where` its budget stopped (never one stopped for the quit), once the outermost run under way
// has ended: for a stop deep inside engine code (a finalizer the collector ran in the middle of an allocation), where
// a dialog would open under whatever that code was doing. Told even if a termination signal comes meanwhile.
void ReportScriptBudgetWhenRunEnds(const char* where);
// Reports the error at index if it is a budget error; answers whether it was one.
bool ReportScriptBudgetError(lua_State* L, int index, const char* where);
