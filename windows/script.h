// The engine's handle on one script state, or on one coroutine of a state: loads script files
// through the compiled-chunk cache, runs text and functions under the "_ALERT" handler, and when
// a script hands back a function, runs it as a coroutine that the task list resumes.
#pragma once

#include "core/str.h"
#include "core/task.h"

struct lua_State;

// The process-wide search path before anyone replaces it.
constexpr const char* kDefaultScriptSearchPath = "assets/?;?;../?;../../?";

// Keeps a coroutine of a state alive: the thread is anchored in the state's registry under the
// object's address until the object goes.
class TLuaThread {
 public:
  explicit TLuaThread(lua_State* parent);
  ~TLuaThread();
  TLuaThread(const TLuaThread&) = delete;
  TLuaThread& operator=(const TLuaThread&) = delete;

  lua_State* GetState() const { return m_thread; }

 private:
  lua_State* m_parent;
  lua_State* m_thread;
};

class TScript : public TAnimTask {
 public:
  // Null: a fresh state of its own, closed with the object. Otherwise the object works on a
  // state (or thread) owned elsewhere.
  explicit TScript(lua_State* state);
  ~TScript() override;
  TScript(const TScript&) = delete;
  TScript& operator=(const TScript&) = delete;

  // A new script on a new coroutine of this one's state; the caller owns it and adds it to a
  // task list.
  TScript* Create();

  // What a run of a script file came to, for callers that cannot go on without it.
  struct TRunReport {
    str failure;                   // why the file did not run: empty when it ran
    bool startedFunction = false;  // the file handed back a function, started as the coroutine
    str functionFailure;           // that function's error at its start: empty when it ran
    str stoppedBy;                 // the failure was a stop by the script budget or the memory ceiling: which
  };

  // Loads and runs a script file; false when it does not exist or fails.
  bool RunScript(const str& name, TRunReport* report = nullptr);
  // Calls the function below the n arguments on the stack; 0 or the call's error code. A
  // single function result starts as this script's coroutine.
  int RunFunction(int arguments, int results);
  // Runs text (length -1: all of it); with results 0 nothing is left on the stack.
  void DoLuaString(const str& text, int length = -1, int results = 0);
  int Resume(int values);
  bool IsSuspended() const;
  static bool IsSuspended(const TScript* script) { return script && script->IsSuspended(); }

  static str GetSearchPath();
  static void SetSearchPath(const str& path);

  void SetGlobalString(const str& name, const str& value);
  void SetGlobalNumber(const str& name, double value);
  str PopString();
  void PopColor(float& r, float& g, float& b, float& a);

  // The resume step: a failed or finished coroutine is unscheduled; never deleted by its list.
  bool Animate() override;

  // Offered the closure on top of the stack when a call arrives while the coroutine waits.
  // True when the closure was taken; this one pops it and answers false, so the call runs at
  // once.
  virtual bool AcceptClosure();

  // The script that opened the state (or the state a thread belongs to), found under a
  // registry key that scripts cannot reach; null for a state no script opened.
  static TScript* FromState(lua_State* state);

  lua_State* GetState() const { return m_state; }

  // Why this script's coroutine was stopped by the script budget or the memory ceiling (the stop's
  // message); empty while it was not.
  const str& StoppedBy() const { return m_stoppedBy; }
  // The error this script's coroutine died of when it was resumed from a wait (a stop by the budget
  // or the memory ceiling included); empty while it waits or runs, and after it ended well.
  const str& FailedWith() const { return m_failedWith; }

 private:
  void OpenEnvironment();
  void SetLuaPath();
  int RunFunctionReporting(int arguments, int results, TRunReport* report);

  lua_State* m_state = nullptr;
  TLuaThread* m_thread = nullptr;
  bool m_ownsState = false;
  str m_stoppedBy;
  str m_failedWith;
};
