// Animated sprites and the asset map sit below the window toolkit but run scripts and load
// compiled chunks: they reach its script objects through this interface, which the toolkit
// registers at process entry. A script object is a timed task (TAnimTask), so its clock, timer
// and cancel are used directly; deleting one goes through its virtual destructor.
#pragma once

#include "core/str.h"
#include "render/asset.h"

class TAnimTask;
struct lua_State;

class IScriptHooks {
 public:
  virtual ~IScriptHooks() = default;
  // A script object with a fresh state of its own and the standard environment; the caller
  // owns it.
  virtual TAnimTask* CreateScript() = 0;
  // A script object running on a new coroutine of the parent's state; the caller owns it.
  virtual TAnimTask* CreateThread(TAnimTask* parent) = 0;
  virtual lua_State* GetState(TAnimTask* script) = 0;
  // Compiles and runs the text in the script's state; failures are logged there.
  virtual void DoLuaString(TAnimTask* script, const str& text) = 0;
  // True while the script's coroutine is yielded.
  virtual bool IsSuspended(TAnimTask* script) = 0;
  virtual str GetSearchPath() = 0;
  virtual void SetSearchPath(const str& path) = 0;
  // The compiled chunk asset of a script file, empty when it cannot be loaded or compiled.
  virtual TAssetPtr LoadScriptCode(const str& name) = 0;
  // The class token compiled chunks answer in IsKindOf.
  virtual TClassToken ScriptCodeClassId() = 0;
};

inline IScriptHooks*& ScriptHooksSlot() {
  static IScriptHooks* hooks = nullptr;
  return hooks;
}
// Null until the window toolkit has registered; animations then do not play.
inline IScriptHooks* GetScriptHooks() { return ScriptHooksSlot(); }
inline void SetScriptHooks(IScriptHooks* hooks) { ScriptHooksSlot() = hooks; }
