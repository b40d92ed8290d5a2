// Calls, protected calls, error raising and unwinding, stack growth and coroutines.
//
// Script errors unwind with a C++ exception: native functions of the engine hold objects with destructors,
// which a long jump would skip. The exception never leaves the runtime: every protected call catches it.
#include "script/call.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/opcodes.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/tm.h"
#include "script/vm.h"

namespace {

// Native nesting across all threads of this process thread. The per-thread count of nested calls restarts in
// every coroutine, so a chain of coroutines resuming coroutines could otherwise exhaust the machine stack.
constexpr int kMaxTotalNesting = 1000;
// Counts native nesting across every coroutine of this process thread. luaD_call raises "C stack
// overflow" once it passes kMaxTotalNesting, and lua_resume refuses to start at or above it.
thread_local int t_totalNesting = 0;

// The destructor also runs when a script error unwinds through as a C++ exception, so the count
// stays right after failed calls.
struct NestingScope {
  NestingScope() { ++t_totalNesting; }
  ~NestingScope() { --t_totalNesting; }
};

// The object thrown by luaD_throw.
struct ScriptUnwind {
  // Carries the error code from luaD_throw to the innermost luaD_rawrunprotected, which returns it
  // as its status.
  int status;
};

// Rebases every pointer into the old block by its offset: top, open upvalues, and each frame's
// base and top. A base 5 slots into the old stack ends up 5 slots into the new one. Only addresses
// are used here, so it is called before the old block is freed.
void CorrectStack(lua_State* L, TValue* oldstack) {
  L->top = (L->top - oldstack) + L->stack;
  for (GCObject* up = L->openupval; up != nullptr; up = up->gch.next) up->uv.v = (up->uv.v - oldstack) + L->stack;
  for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = (ci->top - oldstack) + L->stack;
    ci->base = (ci->base - oldstack) + L->stack;
  }
  L->base = L->ci->base;
}

// Moves the stack into a block of realsize slots; returns false (nothing changed) when may_fail and memory is short.
bool MoveStack(lua_State* L, int newsize, bool may_fail) {
  // One slot plus EXTRA_STACK lie beyond stack_last as headroom. A request of 40 gives 41 +
  // EXTRA_STACK slots, with stack_last at slot 40.
  int realsize = newsize + 1 + EXTRA_STACK;
  TValue* oldstack = L->stack;
  TValue* ns;
  // When may_fail is set, the allocation hook is called directly, so a null result returns false
  // instead of raising a memory error. nblocks is then raised by hand.
  if (may_fail) {
    global_State* g = G(L);
    ns = static_cast<TValue*>(g->allochook(g->allocud, nullptr, 0, realsize * sizeof(TValue), 0, L->alloctag));
    if (ns == nullptr) return false;
    g->nblocks += realsize * sizeof(TValue);
  } else {
    ns = luaM_newvector(L, realsize, TValue);
  }
  // Growing copies every old slot and sets the new ones to nil. Shrinking copies only the first
  // realsize slots.
  int keep = L->stacksize < realsize ? L->stacksize : realsize;
  memcpy(static_cast<void*>(ns), oldstack, keep * sizeof(TValue));
  for (int i = keep; i < realsize; i++) setnilvalue(ns + i);
  L->stack = ns;
  int oldsize = L->stacksize;
  L->stacksize = realsize;
  L->stack_last = L->stack + newsize;
  CorrectStack(L, oldstack);
  luaM_freearray(L, oldstack, oldsize, TValue);
  return true;
}

// The same move for the array of call records, without nil filling. L->ci keeps its index into the
// new array.
bool MoveCI(lua_State* L, int newsize, bool may_fail) {
  CallInfo* oldci = L->base_ci;
  CallInfo* nc;
  if (may_fail) {
    global_State* g = G(L);
    nc = static_cast<CallInfo*>(g->allochook(g->allocud, nullptr, 0, newsize * sizeof(CallInfo), 0, L->alloctag));
    if (nc == nullptr) return false;
    g->nblocks += newsize * sizeof(CallInfo);
  } else {
    nc = luaM_newvector(L, newsize, CallInfo);
  }
  int keep = L->size_ci < newsize ? L->size_ci : newsize;
  memcpy(static_cast<void*>(nc), oldci, keep * sizeof(CallInfo));
  int oldsize = L->size_ci;
  L->base_ci = nc;
  L->size_ci = cast(unsigned short, newsize);
  L->ci = (L->ci - oldci) + L->base_ci;
  L->end_ci = L->base_ci + L->size_ci;
  luaM_freearray(L, oldci, oldsize, CallInfo);
  return true;
}

// After an error, puts stack_last back at its normal distance below the end. If the record array
// grew past LUA_MAXCALLS while handling an overflow, it shrinks back to LUA_MAXCALLS when the
// records in use fit. A failed shrink is ignored.
void RestoreStackLimit(lua_State* L) {
  L->stack_last = L->stack + L->stacksize - EXTRA_STACK - 1;
  if (L->size_ci > LUA_MAXCALLS) {
    int inuse = cast(int, L->ci - L->base_ci);
    if (inuse + 1 < LUA_MAXCALLS) MoveCI(L, LUA_MAXCALLS, true);
  }
}

// Doubles the record array. Crossing LUA_MAXCALLS raises "stack overflow" but keeps the larger
// array, so the error handler has records to run in. A call made while already past the limit is
// an error in error handling.
CallInfo* GrowCI(lua_State* L) {
  if (L->size_ci > LUA_MAXCALLS) luaD_throw(L, LUA_ERRERR);
  luaD_reallocCI(L, 2 * L->size_ci);
  if (L->size_ci > LUA_MAXCALLS) luaG_runerror(L, "stack overflow");
  return ++L->ci;
}

inline CallInfo* NextCI(lua_State* L) { return (L->ci + 1 == L->end_ci) ? GrowCI(L) : ++L->ci; }

// Collects the extra arguments of a vararg function into the table `arg' with field n.
void AdjustVarargs(lua_State* L, int nfixargs, StkId base) {
  // Missing fixed arguments are padded with nil. The extras go into a table that replaces them at
  // the top. With two fixed parameters and three arguments, the third becomes {[1]=third, n=1}.
  int actual = cast(int, L->top - base);
  if (actual < nfixargs) {
    luaD_checkstack(L, nfixargs - actual);
    for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
  }
  actual -= nfixargs;
  Table* htab = luaH_new(L, actual, 1);
  for (int i = 0; i < actual; i++) setobj(luaH_setnum(L, htab, i + 1), L->top - actual + i);
  TValue nname;
  setsvalue(&nname, luaS_newliteral(L, "n"));
  setnvalue(luaH_set(L, htab, &nname), cast(lua_Number, actual));
  L->top -= actual;
  sethvalue(L->top, htab);
  incr_top(L);
}

StkId TryFuncTM(lua_State* L, StkId func) {
  const TValue* tm = luaT_gettmbyobj(L, func, TM_CALL);
  ptrdiff_t funcr = savestack(L, func);
  if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
  // the handler goes below the arguments, in the callee's place
  luaD_checkstack(L, 1);
  func = restorestack(L, funcr);
  tm = luaT_gettmbyobj(L, func, TM_CALL);  // the stack may have moved
  // Shifts the callee and its arguments up one slot. The called object becomes the handler's first
  // argument, and the handler takes its place.
  for (StkId p = L->top; p > func; p--) setobj(p, p - 1);
  incr_top(L);
  func = restorestack(L, funcr);
  setobj(func, tm);
  return func;
}

// firstResult is kept as an offset because hooks may reallocate the stack.
StkId CallRetHooks(lua_State* L, StkId firstResult) {
  ptrdiff_t fr = savestack(L, firstResult);
  luaD_callhook(L, LUA_HOOKRET, -1);
  if (!(L->ci->state & CI_C)) {
    while (L->ci->u.l.tailcalls--) luaD_callhook(L, LUA_HOOKTAILRET, -1);  // call hook for eventual tail calls
  }
  return restorestack(L, fr);
}

struct ResumeArgs {
  int nargs;
};

// Either starts the coroutine's function, which sits below the nargs values at the top, or
// finishes the call instruction a yield interrupted. In both cases it then runs the interpreter
// until the coroutine yields or returns.
void Resume(lua_State* L, void* ud) {
  int nargs = static_cast<ResumeArgs*>(ud)->nargs;
  CallInfo* ci = L->ci;
  StkId firstResult;
  if (ci == L->base_ci) {  // no activation record: start the coroutine
    firstResult = luaD_precall(L, L->top - (nargs + 1));
    if (firstResult != nullptr) {  // a native function ran to its end
      luaD_poscall(L, LUA_MULTRET, firstResult);
      return;
    }
    if (L->ci->state & CI_C) return;  // it yielded at once
  } else {                            // inside a yield: finish the interrupted call instruction
    ci->state &= ~CI_YIELD;
    CallInfo* caller = ci - 1;
    // The caller's last executed instruction is the call that yielded. Its C field minus one gives
    // the result count it wants, where -1 means all. The values passed to resume become that
    // call's results.
    int nresults = GETARG_C(*(caller->u.l.savedpc - 1)) - 1;
    luaD_poscall(L, nresults, L->top - nargs);
    if (nresults >= 0) L->top = L->ci->top;
  }
  firstResult = luaV_execute(L);
  if (firstResult != nullptr) luaD_poscall(L, LUA_MULTRET, firstResult);  // the coroutine finished
}

// Leaves only the message on the coroutine's frame. Making the string may run out of memory, so it
// is made under a protected run, with the fixed memory message as fallback. Always answers
// LUA_ERRRUN.
int ResumeError(lua_State* L, const char* msg) {
  L->top = L->ci->base;
  struct Push {
    const char* msg;
    static void Run(lua_State* L, void* ud) {
      setsvalue(L->top, luaS_new(L, static_cast<Push*>(ud)->msg));
      incr_top(L);
    }
  } push{msg};
  if (luaD_rawrunprotected(L, Push::Run, &push) != 0) {
    L->top = L->ci->base;
    setsvalue(L->top, G(L)->memerrmsg);
    L->top++;
  }
  return LUA_ERRRUN;
}

}

// Throws only when a protected run is active. Otherwise the panic function runs and the process
// exits.
void luaD_throw(lua_State* L, int errcode) {
  if (L->errorJmp) throw ScriptUnwind{errcode};
  G(L)->panic(L);
  exit(EXIT_FAILURE);
}

// Links lj into errorJmp so luaD_throw knows a catcher exists. A std::bad_alloc thrown from native
// code becomes LUA_ERRMEM. The previous errorJmp is restored on both paths, and 0 means no error.
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  lua_longjmp lj;
  lj.status = 0;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    f(L, ud);
  } catch (const ScriptUnwind& e) {
    lj.status = e.status;
  } catch (const std::bad_alloc&) {
    lj.status = LUA_ERRMEM;
  }
  L->errorJmp = lj.previous;
  return lj.status;
}

// Writes the error value at oldtop and leaves the top just above it. Run and syntax errors copy
// the value their raiser pushed at top - 1. An unknown code leaves the slot as it was.
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM: setsvalue(oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: {
      // May itself run out of memory; the fixed message is the fallback.
      struct Make {
        StkId at;
        static void Run(lua_State* L, void* ud) {
          setsvalue(static_cast<Make*>(ud)->at, luaS_newliteral(L, "error in error handling"));
        }
      } make{oldtop};
      if (luaD_rawrunprotected(L, Make::Run, &make) != 0) setsvalue(oldtop, G(L)->memerrmsg);
      break;
    }
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN: setobj(oldtop, L->top - 1); break;
    default: break;
  }
  L->top = oldtop + 1;
}

void luaD_reallocstack(lua_State* L, int newsize) { MoveStack(L, newsize, false); }

void luaD_reallocCI(lua_State* L, int newsize) { MoveCI(L, newsize, false); }

// Leaves the stack alone when newsize would keep fewer than EXTRA_STACK slots above the live top.
void luaD_shrinkstack(lua_State* L, int newsize) {
  // never below what the live frames use
  if (L->stack + newsize < L->top + EXTRA_STACK) return;
  MoveStack(L, newsize, true);
}

void luaD_shrinkCI(lua_State* L, int newsize) {
  if (L->ci - L->base_ci + 1 >= newsize) return;
  MoveCI(L, newsize, true);
}

// A request no larger than the stack doubles it. A larger one adds n plus EXTRA_STACK. At 45
// slots, n = 20 gives 90, while n = 100 gives 145 + EXTRA_STACK.
void luaD_growstack(lua_State* L, int n) {
  if (n <= L->stacksize) {
    luaD_reallocstack(L, 2 * L->stacksize);
  } else {
    luaD_reallocstack(L, L->stacksize + n + EXTRA_STACK);
  }
}

void luaD_callhook(lua_State* L, int event, int line) {
  lua_Hook hook = L->hook;
  // lua_limithook runs even where other hooks are barred, so it still fires inside a hook or with
  // allowhook cleared.
  if (hook && (L->allowhook || hook == lua_limithook)) {
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    if (event == LUA_HOOKTAILRET) {
      // A tail return has no record of its own to point at.
      ar.i_ci = 0;
    } else {
      ar.i_ci = cast(int, L->ci - L->base_ci);
    }
    luaD_checkstack(L, LUA_MINSTACK);
    // Gives the hook LUA_MINSTACK free slots above the top. Both tops are restored from offsets
    // afterwards, since the stack may have moved.
    L->ci->top = L->top + LUA_MINSTACK;
    const lu_byte allowed = L->allowhook;
    L->allowhook = 0;  // cannot call hooks inside a hook
    hook(L, &ar);
    L->allowhook = allowed;
    L->ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
  }
}

// A Lua function gets a new record and returns nullptr, so the caller runs luaV_execute. A native
// function runs at once and returns its first result. A negative count, meaning a yield, also
// returns nullptr.
StkId luaD_precall(lua_State* L, StkId func) {
  if (!ttisfunction(func)) func = TryFuncTM(L, func);
  ptrdiff_t funcr = savestack(L, func);
  LClosure* cl = &clvalue(func)->l;
  if (!cl->isC) {
    Proto* p = cl->p;
    if (p->is_vararg) {
      AdjustVarargs(L, p->numparams, func + 1);
    } else if (L->top > func + 1 + p->numparams) {
      L->top = func + 1 + p->numparams;  // extra arguments are dropped
    }
    luaD_checkstack(L, p->maxstacksize);
    CallInfo* ci = NextCI(L);
    // The base comes from the saved offset because AdjustVarargs or checkstack may have moved the
    // stack.
    L->base = ci->base = restorestack(L, funcr) + 1;
    ci->top = L->base + p->maxstacksize;
    ci->u.l.savedpc = p->code;
    ci->u.l.pc = nullptr;
    ci->u.l.tailcalls = 0;
    ci->state = CI_SAVEDPC;
    while (L->top < ci->top) setnilvalue(L->top++);
    L->top = ci->top;
    return nullptr;
  }
  luaD_checkstack(L, LUA_MINSTACK);
  CallInfo* ci = NextCI(L);
  L->base = ci->base = restorestack(L, funcr) + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->state = CI_C;
  if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, LUA_HOOKCALL, -1);
  int n = (*clvalue(L->base - 1)->c.f)(L);
  if (n >= 0) return L->top - n;
  return nullptr;
}

// Copies results down over the callee's function slot, cutting or nil-padding them to `wanted`. A
// negative wanted, LUA_MULTRET, keeps all of them. With wanted 2 and one result, the slots hold
// the result then nil, and top = res + 2.
void luaD_poscall(lua_State* L, int wanted, StkId firstResult) {
  if (L->hookmask & LUA_MASKRET) firstResult = CallRetHooks(L, firstResult);
  StkId res = L->base - 1;
  L->ci--;
  L->base = L->ci->base;
  while (wanted != 0 && firstResult < L->top) {
    setobj(res++, firstResult++);
    wanted--;
  }
  while (wanted-- > 0) setnilvalue(res++);
  L->top = res;
}

// Reaching exactly LUA_MAXCCALLS raises an ordinary error. A further eighth of the limit is
// allowed for the error handler, and beyond that comes an error in error handling. With a limit of
// 200, depth 200 errors, 201 to 224 pass, and 225 throws. On error the count is not lowered here;
// luaD_pcall restores it.
void luaD_call(lua_State* L, StkId func, int nResults) {
  if (++L->nCcalls >= LUA_MAXCCALLS) {
    if (L->nCcalls == LUA_MAXCCALLS) {
      luaG_runerror(L, "C stack overflow");
    } else if (L->nCcalls >= (LUA_MAXCCALLS + (LUA_MAXCCALLS >> 3))) {
      luaD_throw(L, LUA_ERRERR);
    }
  }
  NestingScope nesting;
  if (t_totalNesting > kMaxTotalNesting) luaG_runerror(L, "C stack overflow");
  StkId firstResult = luaD_precall(L, func);
  if (firstResult == nullptr) firstResult = luaV_execute(L);
  luaD_poscall(L, nResults, firstResult);
  L->nCcalls--;
  luaC_checkGC(L);
}

// Saves the record as an offset because GrowCI may reallocate the array. On failure it closes
// upvalues above old_top, puts the error there, and restores the nesting count, record, hooks and
// stack limit. errfunc is restored either way.
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
  unsigned short oldnCcalls = L->nCcalls;
  ptrdiff_t old_ci = saveci(L, L->ci);
  lu_byte old_allowhooks = L->allowhook;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != 0) {
    StkId oldtop = restorestack(L, old_top);
    luaF_close(L, oldtop);
    luaD_seterrorobj(L, status, oldtop);
    L->nCcalls = oldnCcalls;
    L->ci = restoreci(L, old_ci);
    L->base = L->ci->base;
    L->allowhook = old_allowhooks;
    RestoreStackLimit(L);
  }
  L->errfunc = old_errfunc;
  return status;
}

int lua_resume(lua_State* L, int nargs) {
  lu_byte old_allowhooks = L->allowhook;
  // With no activation record, a dead coroutine is one whose function slot is gone: nothing lies
  // below the passed values.
  if (L->ci == L->base_ci) {
    if (nargs >= L->top - L->base) return ResumeError(L, "cannot resume dead coroutine");
  } else if (!(L->ci->state & CI_YIELD)) {
    return ResumeError(L, "cannot resume non-suspended coroutine");
  }
  // Refuses with a status rather than raising an error, since no protected run surrounds this
  // point yet.
  if (t_totalNesting >= kMaxTotalNesting) return ResumeError(L, "C stack overflow");
  NestingScope nesting;
  ResumeArgs args{nargs};
  int status = luaD_rawrunprotected(L, Resume, &args);
  if (status != 0) {
    // After an error the coroutine is left at its base record with the error value at its base, so
    // it counts as dead.
    L->ci = L->base_ci;
    L->base = L->ci->base;
    L->nCcalls = 0;
    luaF_close(L, L->base);
    luaD_seterrorobj(L, status, L->base);
    L->allowhook = old_allowhooks;
    RestoreStackLimit(L);
  }
  return status;
}

int lua_yield(lua_State* L, int nresults) {
  CallInfo* ci = L->ci;
  if (L->nCcalls > 0) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  // A hook runs on the record of the Lua function it watches; yielding from there is not supported.
  if (!(ci->state & CI_C)) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  // Resume finishes the call instruction of the record below, so that record must belong to a Lua
  // function.
  if ((ci - 1)->state & CI_C) luaG_runerror(L, "cannot yield a C function");
  // Moves the yielded values down to the frame's base, where Resume's poscall or the resumer will
  // find them.
  if (L->top - nresults > L->base) {
    for (int i = 0; i < nresults; i++) setobj(L->base + i, L->top - nresults + i);
    L->top = L->base + nresults;
  }
  // Returning -1 makes luaD_precall answer nullptr. The interpreter then returns to Resume, with
  // CI_YIELD marking the coroutine as suspended.
  ci->state |= CI_YIELD;
  return -1;
}
