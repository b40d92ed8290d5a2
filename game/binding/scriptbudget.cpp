#include "game/binding/scriptbudget.h"

namespace {

// Scripts run on the main thread only, so one count serves every state.
int g_stepsLeft = 0;

void BudgetHook(lua_State* L, lua_Debug*) {
  if (--g_stepsLeft > 0) return;
  // From now on every instruction raises again, so a script that catches the error cannot go on.
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
  lua_pushstring(L, kScriptBudgetMessage);
  lua_error(L);
}

}  // namespace

tScriptBudget::tScriptBudget(lua_State* L)
    : m_L(L),
      m_outerStepsLeft(g_stepsLeft),
      m_outerHook(lua_gethook(L)),
      m_outerMask(lua_gethookmask(L)),
      m_outerCount(lua_gethookcount(L)) {
  g_stepsLeft = kScriptBudgetSteps;
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStep);
}

tScriptBudget::~tScriptBudget() {
  lua_sethook(m_L, m_outerHook, m_outerMask, m_outerCount);
  g_stepsLeft = m_outerStepsLeft;
}

int BudgetedPcall(lua_State* L, int nargs, int nresults) {
  tScriptBudget budget(L);
  return lua_pcall(L, nargs, nresults, 0);
}

int BudgetedResume(lua_State* co, int nargs) {
  tScriptBudget budget(co);
  return lua_resume(co, nargs);
}
