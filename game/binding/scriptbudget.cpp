#include "game/binding/scriptbudget.h"

namespace {

// Scripts run on the main thread only, so one count serves every state.
int g_stepsLeft = 0;
// Budgets alive, and the thread hook the outermost one found in place.
int g_budgets = 0;
lua_ThreadHook g_outerThreadHook = nullptr;

void BudgetHook(lua_State* L, lua_Debug*) {
  // A coroutine made under a budget keeps the hook; resumed where none runs, it runs free.
  if (g_budgets == 0) return;
  if (--g_stepsLeft > 0) return;
  // From now on every instruction raises again, so a script that catches the error cannot go on.
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
  lua_pushstring(L, kScriptBudgetMessage);
  lua_error(L);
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
      m_outerStepsLeft(g_stepsLeft),
      m_outerHook(lua_gethook(L)),
      m_outerMask(lua_gethookmask(L)),
      m_outerCount(lua_gethookcount(L)) {
  if (g_budgets++ == 0) {
    g_outerThreadHook = lua_threadcreatedhook;
    lua_threadcreatedhook = InheritBudget;
  }
  g_stepsLeft = kScriptBudgetSteps;
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStep);
}

tScriptBudget::~tScriptBudget() {
  lua_sethook(m_L, m_outerHook, m_outerMask, m_outerCount);
  g_stepsLeft = m_outerStepsLeft;
  if (--g_budgets == 0) lua_threadcreatedhook = g_outerThreadHook;
}

int BudgetedPcall(lua_State* L, int nargs, int nresults) {
  tScriptBudget budget(L);
  return lua_pcall(L, nargs, nresults, 0);
}

int BudgetedResume(lua_State* co, int nargs) {
  tScriptBudget budget(co);
  return lua_resume(co, nargs);
}
