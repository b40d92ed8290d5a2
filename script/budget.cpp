#include "script/budget.h"

#include "core/host.h"
#include "platform/clock.h"
#include "script/state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Scripts run on the main thread only, so one count and one deadline serve every state: the instructions
// and the processor time the innermost budget alive has left.
int64_t g_instructionsLeft = 0;
uint32_t g_deadline = 0;
uint32_t g_lastLook = 0;
// Budgets alive, and the thread and work hooks the outermost one found in place.
int g_budgets = 0;
lua_ThreadHook g_outerThreadHook = nullptr;
lua_WorkHook g_outerWorkHook = nullptr;
tScriptBudgetReport g_report = nullptr;
// The processor time (ms, wrapping) runs set aside did not have to take for what ran apart from them: a deadline
// put back shifts by what was forgiven since it was put aside.
uint32_t g_forgiven = 0;
// Instructions counted by every budget since the program started.
int64_t g_instructionsRun = 0;
// What the room loads of the outermost run alive may still be forgiven, one limit of each in all: past it, a
// load costs the script that started it all it took, so a script loading costly rooms in a loop is stopped
// after a few of them rather than after a dozen.
int64_t g_forgivableInstructions = 0;
int64_t g_forgivableMs = 0;
// The innermost budget alive, each holding the one it opened inside.
tScriptBudget* g_innermost = nullptr;
// Whether the last run stopped was stopped for a termination signal's quit rather than by its budget.
bool g_stoppedForQuit = false;
// Stops to show the player once the outermost run alive has ended, and under what.
int g_pendingReports = 0;
const char* g_pendingWhere = nullptr;
int64_t g_limitInstructions = int64_t(kScriptBudgetStep) * kScriptBudgetSteps;
// Scopes of tScriptBudgetsOffForMeasuring alive.
int g_offForMeasuring = 0;
uint32_t g_limitMs = kScriptTimeLimitMs;

// The time of the thread's own work: waiting, being descheduled on a busy machine or the whole process
// being stopped never counts against a script.
uint32_t Now() { return platform::ThreadCpuMilliseconds(); }

bool PastDeadline(uint32_t now) { return int32_t(now - g_deadline) > 0; }

void BudgetHook(lua_State* L, lua_Debug*);

// A termination request stops the run too: its budget could outlast the time the program has to take the
// quit, on a busy machine by far. The flag is a relaxed load beside the clock read every look makes anyway.
bool MustStop(uint32_t now) { return g_instructionsLeft <= 0 || PastDeadline(now) || IsTerminationPending(); }

[[noreturn]] void StopRun(lua_State* L) {
  g_stoppedForQuit = IsTerminationPending();
  const char* message = g_stoppedForQuit ? kScriptQuitMessage : kScriptBudgetMessage;
  g_instructionsLeft = 0;
  // From now on every instruction raises again, so a script that catches the error cannot go on.
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
  // Raised from inside the hook, the error would reach an xpcall's handler while hooks are still off for
  // the hook's own call, and a handler that loops would never be looked at again: the handler runs under
  // this spent budget, so it is stopped at its first instruction.
  L->allowhook = 1;
  lua_pushstring(L, message);
  lua_error(L);
  std::abort();  // lua_error does not return
}

void BudgetHook(lua_State* L, lua_Debug*) {
  // A coroutine made under a budget keeps the hook; resumed where none runs, it runs free.
  if (g_budgets == 0) return;
  const uint32_t now = Now();
  g_instructionsLeft -= lua_gethookcount(L);
  g_instructionsRun += lua_gethookcount(L);
  if (MustStop(now)) StopRun(L);
  // A thread whose instructions turn costly (a library call making a large string, a table growing) is looked
  // at after a few of them, so the time bound holds to within a few; once they are cheap again, the interval
  // grows back, so the slow step costs a few looks rather than one after every instruction of the run.
  const int step = lua_gethookcount(L);
  const int next =
      now - g_lastLook >= kScriptSlowLookMs ? kScriptBudgetShortStep : std::min(step * 2, int(kScriptBudgetStep));
  if (next != step) lua_sethook(L, BudgetHook, LUA_MASKCOUNT, next);
  g_lastLook = now;
}

// A native call may be slow (an engine call of many milliseconds), and a loop of them runs a few instructions a
// call: counted alone, a whole interval of them could run past the time limit. After every few native calls, once a
// slow step's worth of time has passed since the last look, the look comes at the next instruction, charged only the
// instructions run so far. Not after each: a cheap library call costs about as much as a reading of the clock. Only a
// look due at the next instruction anyway spares the reading: a short interval still holds a few instructions, and in
// a loop of one instruction a call (a generic for's over an engine function) as many calls.
int BudgetNativeReturned(lua_State* L) {
  if (g_budgets == 0 || L->hookcount <= 1 || L->hookcount > L->basehookcount) return kScriptBudgetNativeStep;
  if (Now() - g_lastLook < kScriptSlowLookMs) return kScriptBudgetNativeStep;
  L->basehookcount -= L->hookcount - 1;
  L->hookcount = 1;
  return kScriptBudgetNativeStep;
}

// A library call that builds a large result runs as one instruction: it looks at the time itself.
void BudgetWork(lua_State* L) {
  if (g_outerWorkHook) g_outerWorkHook(L);
  if (g_budgets > 0 && (PastDeadline(Now()) || IsTerminationPending())) StopRun(L);
}

// A coroutine a script makes has no hook of its own: one made under a budget is counted too,
// against whichever budget runs when it is resumed, or a loop inside it would never be stopped.
void InheritBudget(lua_State* L, lua_State* thread) {
  if (g_outerThreadHook) g_outerThreadHook(L, thread);
  if (lua_gethook(L) == BudgetHook) lua_sethook(thread, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStep);
}

}  // namespace

tScriptBudget::tScriptBudget(lua_State* L)
    : m_L(L),
      m_enclosing(g_innermost),
      m_outermost(g_budgets == 0),
      m_outerHook(lua_gethook(L)),
      m_outerMask(lua_gethookmask(L)),
      m_outerCount(lua_gethookcount(L)) {
  if (g_offForMeasuring > 0) {
    m_off = true;
    return;
  }
  // The budget is no debug hook: it looks where those are off (a finalizer, a hook's own call) too.
  lua_limithook = BudgetHook;
  lua_limitreturnhook = BudgetNativeReturned;
  if (m_outermost) {
    g_outerThreadHook = lua_threadcreatedhook;
    lua_threadcreatedhook = InheritBudget;
    g_outerWorkHook = lua_workhook;
    lua_workhook = BudgetWork;
    g_instructionsLeft = g_limitInstructions;
    g_lastLook = Now();
    // After a termination signal's quit was taken, the program has its time limit to end in: a run then (a page
    // closing, the finalizers of a state closing) gets half of what is left, or the forced exit would end the
    // program first.
    const int terminationLeftMs = TerminationTimeLeftMs();
    g_deadline =
        g_lastLook + (terminationLeftMs >= 0 ? std::min(g_limitMs, uint32_t(terminationLeftMs / 2)) : g_limitMs);
    g_forgivableInstructions = g_limitInstructions;
    g_forgivableMs = g_limitMs;
  } else {
    m_outerLeft = g_instructionsLeft;
    m_allowance = std::max<int64_t>(g_instructionsLeft, 0) / 2;
    g_instructionsLeft = m_allowance;
    // The time an inner run takes is the outer one's spent anyway: only its deadline comes back.
    m_outerDeadline = g_deadline;
    m_forgivenAtStart = g_forgiven;
    const uint32_t now = Now();
    g_deadline = now + uint32_t(std::max(int32_t(g_deadline - now), 0) / 2);
  }
  ++g_budgets;
  g_innermost = this;
  g_stoppedForQuit = false;
  // A thread already counted keeps its hook, and with it the instructions it ran since the last look: set
  // again, the count would start over, and a loop around short inner runs would never be looked at. A fresh
  // budget sets it in any case: a thread a stopped run left looked at every instruction must run normally.
  if (m_outermost || m_outerHook != BudgetHook) lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStep);
}

tScriptBudget::~tScriptBudget() {
  if (m_off) return;
  --g_budgets;
  g_innermost = m_enclosing;
  if (m_outermost) {
    lua_threadcreatedhook = g_outerThreadHook;
    lua_workhook = g_outerWorkHook;
  } else {
    g_instructionsLeft = m_outerLeft - (m_allowance - std::max<int64_t>(g_instructionsLeft, 0));
    g_deadline = m_outerDeadline + (g_forgiven - m_forgivenAtStart);
  }
  // Looked at sooner than the outer run would be (a slow step, a room's load), the thread stays so: its interval
  // grows back at its next looks.
  const bool lookingSooner = !m_outermost && m_outerHook == BudgetHook && lua_gethook(m_L) == BudgetHook &&
                             lua_gethookmask(m_L) == m_outerMask && lua_gethookcount(m_L) < m_outerCount;
  if (!lookingSooner &&
      (lua_gethook(m_L) != m_outerHook || lua_gethookmask(m_L) != m_outerMask || lua_gethookcount(m_L) != m_outerCount))
    lua_sethook(m_L, m_outerHook, m_outerMask, m_outerCount);
  if (!m_outermost) return;
  // Taken before they are told: the dialog runs scripts of its own, whose budgets end here too. Told even when a
  // termination signal came meanwhile (the report then only logs it): these runs were stopped by their budgets.
  for (int reports = std::exchange(g_pendingReports, 0); reports > 0; --reports)
    if (g_report) g_report(g_pendingWhere, kScriptBudgetMessage);
}

tScriptBudgetsSetAside::tScriptBudgetsSetAside()
    : m_budgets(g_budgets),
      m_instructionsLeft(g_instructionsLeft),
      m_deadline(g_deadline),
      m_lastLook(g_lastLook),
      m_forgivableInstructions(g_forgivableInstructions),
      m_forgivableMs(g_forgivableMs),
      m_innermost(g_innermost),
      m_stoppedForQuit(g_stoppedForQuit) {
  if (m_budgets == 0) return;
  g_innermost = nullptr;
  // The hooks the outermost budget found in place come back, so the next budget finds them as it would.
  lua_threadcreatedhook = g_outerThreadHook;
  lua_workhook = g_outerWorkHook;
  g_budgets = 0;
}

tScriptBudgetsSetAside::~tScriptBudgetsSetAside() {
  if (m_budgets == 0) return;
  g_budgets = m_budgets;
  g_instructionsLeft = m_instructionsLeft;
  g_deadline = m_deadline;
  g_lastLook = m_lastLook;
  g_forgivableInstructions = m_forgivableInstructions;
  g_forgivableMs = m_forgivableMs;
  g_innermost = m_innermost;
  g_stoppedForQuit = m_stoppedForQuit;
  lua_threadcreatedhook = InheritBudget;
  lua_workhook = BudgetWork;
}

tScriptBudgetOfItsOwn::tScriptBudgetOfItsOwn() : m_started(Now()), m_instructionsAtStart(g_instructionsRun) {}

tScriptBudgetOfItsOwn::~tScriptBudgetOfItsOwn() {
  if (m_setAside.m_budgets == 0) return;
  // The innermost budget set aside has the least left of all, and what it spends the ones outside it spend too:
  // what it keeps, each of them keeps.
  const int64_t run = g_instructionsRun - m_instructionsAtStart;
  const int64_t instructionsLeft = std::max<int64_t>(m_setAside.m_instructionsLeft, 0);
  int64_t charged = run;
  if (m_setAside.m_forgivableInstructions > 0) {
    charged = std::min(run, instructionsLeft - instructionsLeft / 2);
    m_setAside.m_forgivableInstructions -= run - charged;
  }
  m_setAside.m_instructionsLeft -= charged;
  // A load is a slow step of the scripts that wait for it: each is looked at soon after, as after any slow step,
  // or a loop of loads would go a hundred of its instructions, a hundred loads, between looks.
  for (tScriptBudget* b = m_setAside.m_innermost; b; b = b->m_enclosing)
    if (lua_gethook(b->m_L) == BudgetHook && lua_gethookcount(b->m_L) > kScriptBudgetShortStep)
      lua_sethook(b->m_L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetShortStep);
  // Deadlines are put back by the budgets themselves: the time forgiven shifts each of them.
  if (m_setAside.m_forgivableMs <= 0) return;
  const uint32_t spent = Now() - m_started;
  const uint32_t left = uint32_t(std::max(int32_t(m_setAside.m_deadline - m_started), 0));
  const uint32_t charge = left - left / 2;
  const uint32_t forgiven = spent > charge ? spent - charge : 0;
  m_setAside.m_forgivableMs -= forgiven;
  g_forgiven += forgiven;
  m_setAside.m_deadline += forgiven;
}

void SetScriptBudgetLimits(int64_t instructions, uint32_t milliseconds) {
  g_limitInstructions = instructions;
  g_limitMs = milliseconds;
}

bool tScriptBudget::Spent() const { return !m_off && MustStop(Now()); }

const char* tScriptBudget::StopMessage() const {
  if (!Spent()) return nullptr;
  return g_stoppedForQuit ? kScriptQuitMessage : kScriptBudgetMessage;
}

tScriptBudgetsOffForMeasuring::tScriptBudgetsOffForMeasuring() { ++g_offForMeasuring; }
tScriptBudgetsOffForMeasuring::~tScriptBudgetsOffForMeasuring() { --g_offForMeasuring; }

bool IsScriptRunUnderWay() { return g_budgets > 0; }

// A coroutine made where no budget ran (by a script run outside one, or kept from a run long over) has no hook:
// resumed inside a run, a loop in it would never be looked at.
void CountResumedCoroutine(lua_State* co) {
  if (g_budgets > 0 && co->hook != BudgetHook) lua_sethook(co, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStep);
}

int BudgetedPcall(lua_State* L, int nargs, int nresults) {
  tScriptBudget budget(L);
  return lua_pcall(L, nargs, nresults, 0);
}

int BudgetedResume(lua_State* co, int nargs) {
  tScriptBudget budget(co);
  return lua_resume(co, nargs);
}

bool IsScriptBudgetError(lua_State* L, int index) {
  if (!L || lua_type(L, index) != LUA_TSTRING) return false;
  const char* message = lua_tostring(L, index);
  return message &&
         (std::strstr(message, kScriptBudgetMessage) != nullptr || std::strstr(message, kScriptQuitMessage) != nullptr);
}

void SetScriptBudgetReport(tScriptBudgetReport report) { g_report = report; }

void ReportScriptBudget(const char* where) {
  // A run stopped for the quit has nothing to tell the player: the program is ending.
  if (g_report && !IsTerminationPending()) g_report(where, kScriptBudgetMessage);
}

void ReportScriptBudgetWhenRunEnds(const char* where) {
  if (g_budgets == 0) {
    if (g_report) g_report(where, kScriptBudgetMessage);
    return;
  }
  ++g_pendingReports;
  g_pendingWhere = where;
}

bool ReportScriptBudgetError(lua_State* L, int index, const char* where) {
  if (!IsScriptBudgetError(L, index)) return false;
  ReportScriptBudget(where);
  return true;
}
