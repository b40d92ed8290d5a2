#include "windows/script.h"

#include "core/file.h"
#include "core/errortext.h"
#include "core/log.h"
#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"
#include "script/state.h"
#include "windows/luaobject.h"
#include "windows/scriptcode.h"

namespace {

str g_searchPath = kDefaultScriptSearchPath;

// The registry key under which a state names its owning script: an address scripts cannot
// produce, unlike the global "_SCRIPT" they can overwrite.
const char g_ownerKey = 0;

// Wraps a call so that it can run later inside a waiting coroutine; the six arguments are the
// limit of this wrapper.
constexpr const char* kGetClosureSource =
    "function GetClosure( f, ... ) return function() return f( arg[1], arg[2], arg[3], arg[4], arg[5], arg[6] ); "
    "end; end";

// Nested tables are written out to this depth of indent; deeper ones show as "...".
constexpr const char* kDumpTableSource =
    "function _Internal_DumpEntry(k, v, indent)\n"
    "  local pad = string.rep(' ', indent)\n"
    "  if type(v) ~= 'table' then return pad .. tostring(k) .. ' -> ' .. tostring(v) .. '\\n' end\n"
    "  if indent > 10 then return pad .. tostring(k) .. ' -> ...\\n' end\n"
    "  return pad .. tostring(k) .. ' -> {\\n' .. _Internal_DumpTable(v, indent + 2) .. pad .. '}\\n'\n"
    "end\n"
    "function _Internal_DumpTable(t, indent)\n"
    "  local text = ''\n"
    "  for k, v in pairs(t) do text = text .. _Internal_DumpEntry(k, v, indent) end\n"
    "  return text\n"
    "end\n"
    "function DumpTable(t) DebugOut('Dump Table: \\n' .. _Internal_DumpTable(t, 0)) end\n";

int Alert(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  LogPrintf("Lua error: %s", message ? ReadableErrorText(message).c_str() : "(no message)");
  return 0;
}

int DebugOut(lua_State*) { return 0; }

int ToParams(lua_State* L) {
  if (!lua_istable(L, 1)) return 0;
  const int count = lua_tablemaxn(L, 1);
  if (count > 0) luaL_checkstack(L, count, "too many elements for toparams");
  for (int i = 1; i <= count; ++i) lua_rawgeti(L, 1, i);
  return count > 0 ? count : 0;
}

// Tables handed to engine code during a call live until that call returns, even by an error.
// Releasing down to a mark rather than emptying the list keeps the tables of an outer call
// valid while a native it called runs a nested call on the same state.
class TTemporaryMark {
 public:
  explicit TTemporaryMark(lua_State* state) : m_state(state), m_mark(TemporaryMark(state)) {}
  ~TTemporaryMark() { ReleaseTemporaries(m_state, m_mark); }
  TTemporaryMark(const TTemporaryMark&) = delete;
  TTemporaryMark& operator=(const TTemporaryMark&) = delete;

 private:
  lua_State* m_state;
  size_t m_mark;
};

void PushGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
}

// What the script reports of a failed run: a run stopped by its budget is shown to the player, as a room's
// script error is; other failures are logged where they happen.
constexpr const char* kBudgetReportTitle = "script execute";

// A file a script reads in (a page of the front end, a library of an animation) is a run of its own inside
// the run that reads it: one that never ends is stopped with the reader's budget half left, so the reader
// can still handle the failure (the front end shows its "script load" dialog). The plain dofile is the
// closure's upvalue.
int BudgetedDoFile(lua_State* L) {
  const int arguments = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  int code = 0;
  {
    const tScriptBudget budget(L);
    code = lua_pcall(L, arguments, LUA_MULTRET, 0);
  }
  if (code != 0) lua_error(L);
  return lua_gettop(L);
}

// The error at the top of the stack as the log and the player get it.
str ErrorMessage(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  return message ? ReadableErrorText(message) : str("(no message)");
}

// What a run stopped by the memory ceiling leaves as its error.
constexpr const char* kMemoryStopMessage = "not enough memory";

// Why a failed run was stopped by the budget, the quit or the memory ceiling (a script error, never a sign
// of a damaged file); null when it failed on its own.
const char* StopReason(int code, const char* stop) {
  return stop ? stop : code == LUA_ERRMEM ? kMemoryStopMessage : nullptr;
}

// A call or resume under a budget. A run its budget stopped is shown to the player once the budget is gone
// (the error handler "_ALERT" leaves no message to tell it by). Why it stopped is read while its budget
// lives: the dialog runs scripts of its own, which a quit may stop.
int BudgetedCall(lua_State* L, int arguments, int results, int handler, const char** stoppedBy = nullptr) {
  int code = 0;
  const char* stop = nullptr;
  {
    const tScriptBudget budget(L);
    code = lua_pcall(L, arguments, results, handler);
    if (code != 0) stop = budget.StopMessage();
  }
  if (stop) ReportScriptBudget(kBudgetReportTitle);
  if (stoppedBy) *stoppedBy = StopReason(code, stop);
  return code;
}

int BudgetedResumeOf(lua_State* L, int values, const char** stoppedBy) {
  int code = 0;
  const char* stop = nullptr;
  {
    const tScriptBudget budget(L);
    code = lua_resume(L, values);
    if (code != 0) stop = budget.StopMessage();
  }
  if (stop) ReportScriptBudget(kBudgetReportTitle);
  *stoppedBy = StopReason(code, stop);
  return code;
}

}  // namespace

TLuaThread::TLuaThread(lua_State* parent) : m_parent(parent) {
  m_thread = lua_newthread(parent);
  lua_pushlightuserdata(parent, this);
  lua_insert(parent, -2);
  lua_settable(parent, LUA_REGISTRYINDEX);
}

TLuaThread::~TLuaThread() {
  lua_pushlightuserdata(m_parent, this);
  lua_pushnil(m_parent);
  lua_settable(m_parent, LUA_REGISTRYINDEX);
}

TScript::TScript(lua_State* state) : TAnimTask(nullptr) {
  Cancel();
  if (state) {
    m_state = state;
  } else {
    m_state = lua_open();
    m_ownsState = true;
    lua_pushstring(m_state, "_SCRIPT");
    lua_pushlightuserdata(m_state, this);
    lua_settable(m_state, LUA_GLOBALSINDEX);
    lua_pushlightuserdata(m_state, const_cast<char*>(&g_ownerKey));
    lua_pushlightuserdata(m_state, this);
    lua_rawset(m_state, LUA_REGISTRYINDEX);
  }
  OpenEnvironment();
}

TScript::~TScript() {
  // Only the owner of the state empties the list: a coroutine's script shares it with the
  // scripts that may still be inside calls further up.
  if (m_ownsState) ReleaseTemporaries(m_state);
  if (m_thread) {
    delete m_thread;
  } else if (m_ownsState) {
    lua_close(m_state);
  }
}

void TScript::OpenEnvironment() {
  lua_State* L = m_state;
  const int top = lua_gettop(L);
  luaopen_base(L);
  luaopen_string(L);
  luaopen_table(L);
  lua_settop(L, top);
  lua_pushstring(L, "dofile");
  lua_pushstring(L, "dofile");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_pushcclosure(L, BudgetedDoFile, 1);
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_register(L, "_ALERT", Alert);
  lua_register(L, "DebugOut", DebugOut);
  lua_register(L, "toparams", ToParams);
  if (luaL_loadbuffer(L, kDumpTableSource, std::char_traits<char>::length(kDumpTableSource), "DumpTable") == 0)
    lua_pcall(L, 0, 0, 0);
  lua_settop(L, top);
}

TScript* TScript::Create() {
  auto* thread = new TLuaThread(m_state);
  auto* script = new TScript(thread->GetState());
  script->m_thread = thread;
  return script;
}

str TScript::GetSearchPath() { return g_searchPath; }

void TScript::SetSearchPath(const str& path) { g_searchPath = path; }

void TScript::SetLuaPath() {
  // Set as a value, never spliced into script text: the path is made from file names.
  lua_pushstring(m_state, "LUA_PATH");
  lua_pushstring(m_state, g_searchPath.c_str());
  lua_settable(m_state, LUA_GLOBALSINDEX);
}

bool TScript::IsSuspended() const {
  return m_state && m_state->ci != m_state->base_ci && (m_state->ci->state & CI_YIELD) != 0;
}

bool TScript::RunScript(const str& name, TRunReport* report) {
  lua_State* L = m_state;
  const int top = lua_gettop(L);
  if (name.empty() || !FileExists(name)) {
    if (report) report->failure = "is missing";
    return false;
  }
  str error;
  TScriptCode::Ptr code = TScriptCode::Load(name, g_searchPath, &error);
  const bool loaded = code && luaL_loadbuffer(L, code->GetBytes().data(), code->GetBytes().size(), name.c_str()) == 0;
  if (!loaded) {
    if (report) {
      const char* message = code ? lua_tostring(L, -1) : nullptr;
      report->failure = !error.empty() ? error : message ? str(message) : str("cannot be read");
    }
    PushGlobal(L, "_ALERT");
    if (!error.empty())
      lua_pushstring(L, error.c_str());
    else if (code)
      lua_pushvalue(L, -2);
    else
      lua_pushstring(L, name.c_str());
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, top);
    return false;
  }
  const int code2 = RunFunctionReporting(0, 1, report);
  lua_settop(L, top);
  if (code2 != 0) {
    LogPrintf("Failed to run script %s: %d", name.c_str(), code2);
    if (report) report->failure = str::Format("failed while running (error %d; the Lua error is logged)", code2);
    return false;
  }
  return true;
}

TScript* TScript::FromState(lua_State* state) {
  if (!state) return nullptr;
  lua_pushlightuserdata(state, const_cast<char*>(&g_ownerKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  auto* script = static_cast<TScript*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  return script;
}

bool TScript::AcceptClosure() {
  lua_pop(m_state, 1);
  return false;
}

int TScript::RunFunction(int arguments, int results) { return RunFunctionReporting(arguments, results, nullptr); }

int TScript::RunFunctionReporting(int arguments, int results, TRunReport* report) {
  lua_State* L = m_state;
  const TTemporaryMark temporaries(L);
  if (IsSuspended() && results <= 1) {
    // A call that arrives while the coroutine waits is wrapped in a closure and offered to the
    // coroutine, which may run it inside its wait.
    const int function = lua_gettop(L) - arguments;
    PushGlobal(L, "GetClosure");
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      if (luaL_loadbuffer(L, kGetClosureSource, std::char_traits<char>::length(kGetClosureSource), "GetClosure") == 0)
        lua_pcall(L, 0, 0, 0);
      else
        lua_pop(L, 1);
      PushGlobal(L, "GetClosure");
    }
    lua_insert(L, function);
    PushGlobal(L, "_ALERT");
    lua_insert(L, function);
    const int code = BudgetedCall(L, arguments + 1, 1, function);
    lua_remove(L, function);
    if (code != 0) return code;
    // Anchored while it is offered: a taker that pops it must not leave it to the collector.
    lua_pushvalue(L, -1);
    TLuaFunction anchor(L);
    if (AcceptClosure()) {
      // The caller still finds the results it asked for.
      for (int i = 0; i < results; ++i) lua_pushnil(L);
      return 0;
    }
    anchor.Push();
    arguments = 0;
  }
  PushGlobal(L, "_ALERT");
  lua_insert(L, 1);
  const char* stoppedBy = nullptr;
  const int code = BudgetedCall(L, arguments, results, 1, &stoppedBy);
  lua_remove(L, 1);
  if (code != 0) {
    if (report && stoppedBy) report->stoppedBy = stoppedBy;
    if (results > 1)
      LogPrintf("TScript::RunFunction failure. Too many return results? (%d, FAILURE CODE %d)", results, code);
    return code;
  }
  if (!IsSuspended() && results == 1 && lua_isfunction(L, -1)) {
    if (!IsScheduled()) SetTimer(0, true, true, false);
    if (report) report->startedFunction = true;
    m_stoppedBy = str();
    m_failedWith = str();
    const char* stoppedBy = nullptr;
    if (BudgetedResumeOf(L, 0, &stoppedBy) != 0) {
      const str message = ErrorMessage(L);
      LogPrintf("lua_resume error: %s", message.c_str());
      if (report) report->functionFailure = message;
      if (stoppedBy) m_stoppedBy = stoppedBy;
      if (report && stoppedBy) report->stoppedBy = stoppedBy;
      lua_pop(L, 1);
      // A coroutine that failed at its start is dead: resuming it would only log again.
      Cancel();
    }
  }
  return 0;
}

void TScript::DoLuaString(const str& text, int length, int results) {
  lua_State* L = m_state;
  const int before = lua_gettop(L);
  SetLuaPath();
  const size_t size = length < 0 ? size_t(text.length()) : size_t(length);
  const char* step = nullptr;
  if (luaL_loadbuffer(L, text.c_str(), size, text.c_str()) != 0) {
    step = "parsing";
  } else if (RunFunction(0, results ? results : 1) != 0) {
    step = "running";
  } else {
    if (results == 0) lua_pop(L, 1);
    return;
  }
  if (lua_isstring(L, -1)) {
    const str formatted = str::Format("Lua Error: %s\n\twhen %s", ReadableErrorText(lua_tostring(L, -1)).c_str(), step);
    LogPrintf("DoLuaString %s %s", formatted.c_str(), ReadableErrorText(text.c_str()).c_str());
    PushGlobal(L, "LuaErrorMessage");
    if (!lua_isnil(L, -1)) {
      lua_pushstring(L, formatted.c_str());
      BudgetedCall(L, 1, 0, 0);
    }
  }
  // Back to where the call began: leaving the message behind would grow the stack of a
  // long-lived state by one slot with every failure.
  lua_settop(L, before);
}

int TScript::Resume(int values) {
  const TTemporaryMark temporaries(m_state);
  // A resume refused because the coroutine was not waiting leaves it as it was: only an error
  // raised inside a waiting coroutine ends it.
  const bool waited = IsSuspended();
  const char* stoppedBy = nullptr;
  const int code = BudgetedResumeOf(m_state, values, &stoppedBy);
  if (code != 0) {
    const str message = ErrorMessage(m_state);
    LogPrintf("lua_resume ERROR: %s", message.c_str());
    if (waited) m_failedWith = message;
    if (stoppedBy) m_stoppedBy = stoppedBy;
    lua_pop(m_state, 1);
  }
  return code;
}

bool TScript::Animate() {
  if (Resume(0) != 0 || !IsSuspended()) Cancel();
  return true;
}

void TScript::SetGlobalString(const str& name, const str& value) {
  lua_pushstring(m_state, name.c_str());
  lua_pushstring(m_state, value.c_str());
  lua_settable(m_state, LUA_GLOBALSINDEX);
}

void TScript::SetGlobalNumber(const str& name, double value) {
  lua_pushstring(m_state, name.c_str());
  lua_pushnumber(m_state, value);
  lua_settable(m_state, LUA_GLOBALSINDEX);
}

str TScript::PopString() {
  const char* text = lua_tostring(m_state, -1);
  str value = text ? str(text) : str();
  lua_pop(m_state, 1);
  return value;
}

void TScript::PopColor(float& r, float& g, float& b, float& a) {
  float* parts[4] = {&r, &g, &b, &a};
  for (int i = 0; i < 4; ++i) {
    lua_rawgeti(m_state, -1, i + 1);
    *parts[i] = float(lua_tonumber(m_state, -1));
    lua_pop(m_state, 1);
  }
  lua_pop(m_state, 1);
}
