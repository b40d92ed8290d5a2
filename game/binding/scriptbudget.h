// Room and actor scripts run on the main thread: one that never returns would freeze the game, Escape
// and every signal with it. Each call into such a script gets an instruction budget; a script that runs
// past it stops with a script error, which reaches the player as any other script error does.
#pragma once

#include "script/lua.h"

// Instructions between two looks at the budget, and the looks one call may take: about fifty million
// instructions, a thousand times what the demo's busiest room needs to load.
constexpr int kScriptBudgetStep = 1000;
constexpr int kScriptBudgetSteps = 50000;

// The message of the script error a runaway call stops with.
constexpr const char* kScriptBudgetMessage = "script ran past its instruction budget";

// While it lives, what runs on L (a state or one coroutine thread), and in the coroutines made meanwhile,
// is counted against a fresh budget.
// Scopes nest: an inner call gets its own budget, and the outer one goes on with what it had left.
class tScriptBudget {
 public:
  explicit tScriptBudget(lua_State* L);
  ~tScriptBudget();
  tScriptBudget(const tScriptBudget&) = delete;
  tScriptBudget& operator=(const tScriptBudget&) = delete;

 private:
  lua_State* m_L;
  int m_outerStepsLeft;
  lua_Hook m_outerHook;
  int m_outerMask;
  int m_outerCount;
};

// lua_pcall and lua_resume under a budget.
int BudgetedPcall(lua_State* L, int nargs, int nresults);
int BudgetedResume(lua_State* co, int nargs);
