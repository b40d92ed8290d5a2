// Creating and closing states and threads, and the memory path every allocation takes.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "script/budget.h"
#include "script/call.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/lexer.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/tm.h"
#include "script/vm.h"

namespace {

void* DefaultAllocHook(void*, void* block, size_t, size_t newsize, int, int) {
  if (newsize == 0) {
    free(block);
    return nullptr;
  }
  return block == nullptr ? malloc(newsize) : realloc(block, newsize);
}

int DefaultPanic(lua_State*) { return 0; }

// One ceiling for the whole process, read by every state on each growing allocation and changed
// only through lua_setmemceiling; relaxed ordering means a new value may reach other threads
// slightly late.
std::atomic<size_t> g_memCeiling{DEFAULT_MEMORY_CEILING};

// Whether growing a block from oldsize to size would take the state past the ceiling.
bool PastCeiling(const global_State* g, lu_mem oldsize, lu_mem size) {
  const lu_mem ceiling = g_memCeiling.load(std::memory_order_relaxed);
  // The first test keeps `ceiling - g->nblocks` from wrapping below zero. Example: ceiling 1000,
  // nblocks 900, growing a block from 100 to 250 bytes asks for 150 more, which is over the 100
  // left, so the call reports true.
  return g->nblocks >= ceiling || size - oldsize > ceiling - g->nblocks;
}

// Restores a state's allocation tag however the scratch-buffer reallocation ends.
struct AllocTagScope {
  lua_State* L;
  // Tag 1 marks allocations made while the shared scratch buffer grows; the destructor puts it
  // back to 0 even when luaM_realloc throws.
  explicit AllocTagScope(lua_State* l) : L(l) { L->alloctag = 1; }
  ~AllocTagScope() { L->alloctag = 0; }
};

// Every pointer starts null and every count at zero, so FreeStack and CloseState can handle a
// thread whose later setup failed partway.
void PreInitState(lua_State* L) {
  L->next = nullptr;
  L->tt = LUA_TTHREAD;
  L->marked = 0;
  L->alloctag = 0;
  L->gclist = nullptr;
  L->stack = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->hook = nullptr;
  L->hookmask = 0;
  L->hookinit = 0;
  L->basehookcount = 0;
  L->limitreturns = 0;
  L->allowhook = 1;
  luaG_inithooks(L);
  L->openupval = nullptr;
  L->size_ci = 0;
  L->nCcalls = 0;
  L->base_ci = L->ci = nullptr;
  L->end_ci = nullptr;
  L->top = L->base = L->stack_last = nullptr;
  L->errfunc = 0;
  setnilvalue(gt(L));
}

void StackInit(lua_State* L1, lua_State* L) {
  // The stack is allocated through L, not L1, so a new thread's memory is counted and raised
  // against the creating thread's state.
  L1->stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, TValue);
  L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
  for (int i = 0; i < L1->stacksize; i++) setnilvalue(L1->stack + i);
  L1->top = L1->stack;
  // stack_last stops EXTRA_STACK slots short of the end, leaving spare room past the last slot a
  // function may use.
  L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
  L1->base_ci = luaM_newvector(L, BASIC_CI_SIZE, CallInfo);
  L1->ci = L1->base_ci;
  L1->ci->state = CI_C;
  setnilvalue(L1->top++);
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + LUA_MINSTACK;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci;
}

void FreeStack(lua_State* L, lua_State* L1) {
  // Either array may still be null when StackInit threw between its two allocations. Resetting
  // both pointers afterwards makes a second call do nothing.
  if (L1->base_ci) luaM_freearray(L, L1->base_ci, L1->size_ci, CallInfo);
  if (L1->stack) luaM_freearray(L, L1->stack, L1->stacksize, TValue);
  L1->base_ci = nullptr;
  L1->stack = nullptr;
}

void OpenGlobalState(lua_State* L, void*) {
  global_State* tg = G(L);
  // This allocation is counted in the temporary tg, so the nblocks copied below already includes
  // both the thread record and this global_State.
  global_State* g = luaM_new(L, global_State);
  memset(static_cast<void*>(g), 0, sizeof(*g));
  g->allochook = tg->allochook;
  g->allocud = tg->allocud;
  g->nblocks = tg->nblocks;
  // From here on every allocation is counted in g. lua_open tells whether this line was reached by
  // comparing G(L) with its temporary.
  L->l_G = g;
  g->mainthread = L;
  g->GCthreshold = 0;
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  setnilvalue(registry(L));
  setnilvalue(defaultmeta(L));
  g->buff = nullptr;
  g->buffsize = 0;
  g->panic = DefaultPanic;
  g->rootgc = nullptr;
  g->rootudata = nullptr;
  g->tmudata = nullptr;
  g->gchook = nullptr;
  for (int i = 0; i < 2; i++) {
    g->sparetables[i] = nullptr;
    g->nsparetables[i] = 0;
  }
  for (int i = 0; i < kSpareBlockClasses; i++) {
    g->spareblocks[i] = nullptr;
    g->nspareblocks[i] = 0;
  }
  setnilvalue(gkey(g->dummynode));
  setnilvalue(gval(g->dummynode));
  setgnext(g->dummynode, nullptr);
  for (int i = 0; i < NUM_TAGS; i++) setnilvalue(typemeta(L, i));
  StackInit(L, L);
  // The default metatable is its own metatable.
  Table* dm = luaH_new(L, 0, 0);
  dm->metatable = dm;
  sethvalue(defaultmeta(L), dm);
  for (int tag = 1; tag < NUM_TAGS; tag++) {
    Table* mt = luaH_new(L, 0, 0);
    mt->metatable = dm;
    sethvalue(typemeta(L, tag), mt);
  }
  sethvalue(gt(L), luaH_new(L, 0, 4));
  sethvalue(registry(L), luaH_new(L, 4, 4));
  luaS_resize(L, MINSTRTABSIZE);
  luaT_init(L);
  luaX_init(L);  // the lexer's reserved words
  g->memerrmsg = luaS_newliteral(L, "not enough memory");
  luaS_fix(g->memerrmsg);
  // The first collection is set for when usage reaches four times what an empty state holds.
  g->GCthreshold = 4 * g->nblocks;
}

void CloseState(lua_State* L) {
  global_State* g = G(L);
  // Only the main thread owns the global state. Any other thread, or one whose global state was
  // never created, frees just its own record.
  if (g != nullptr && g->mainthread == L) {
    luaF_close(L, L->stack);
    luaC_sweep(L, 1);
    luaH_freespares(L);
    luaF_freespares(L);
    luaS_freeall(L);
    if (g->buff) luaM_free(L, g->buff, g->buffsize);
    g->buff = nullptr;
    FreeStack(L, L);
    // The global state and the thread record go last, through a copy of the hook they hold.
    lua_AllocHook hook = g->allochook;
    void* ud = g->allocud;
    hook(ud, g, sizeof(global_State), 0, 0, 0);
    hook(ud, L, sizeof(lua_State), 0, 0, 0);
  } else {
    lua_AllocHook hook = g ? g->allochook : lua_allochook;
    void* ud = g ? g->allocud : lua_allocud;
    hook(ud, L, sizeof(lua_State), 0, 0, 0);
  }
}

}

lua_AllocHook lua_allochook = DefaultAllocHook;
void* lua_allocud = nullptr;
lua_ThreadHook lua_threadcreatedhook = nullptr;
lua_ThreadHook lua_threadfreedhook = nullptr;
lua_WorkHook lua_workhook = nullptr;
lua_Hook lua_limithook = nullptr;
lua_NativeReturnHook lua_limitreturnhook = nullptr;

void lua_setmemceiling(size_t bytes) { g_memCeiling.store(bytes, std::memory_order_relaxed); }
size_t lua_getmemceiling(void) { return g_memCeiling.load(std::memory_order_relaxed); }

void* luaM_realloc(lua_State* L, void* block, lu_mem oldsize, lu_mem size) {
  // Empty parts (a table's array part, mostly) come and go with every small object: nothing to ask for.
  if (block == nullptr && size == 0) return nullptr;
  // This check runs before the hook is called, so an oversized request raises an ordinary runtime
  // error rather than a memory error.
  if (size >= MAX_BLOCK_SIZE) luaG_runerror(L, "memory allocation error: block too big");
  global_State* g = G(L);
  // Only where the failure unwinds to a protected call: scripts always run under one.
  if (size > oldsize && L->errorJmp != nullptr && PastCeiling(g, oldsize, size)) luaD_throw(L, LUA_ERRMEM);
  void* nb = g->allochook(g->allocud, block, oldsize, size, 0, L->alloctag);
  // A null result is a failure only when memory was requested; a free (size 0) always returns
  // null.
  if (nb == nullptr && size > 0) luaD_throw(L, LUA_ERRMEM);
  // The count changes only after the hook succeeds, so a throw leaves nblocks as it was. A free
  // subtracts oldsize and adds nothing.
  g->nblocks += size;
  g->nblocks -= oldsize;
  return nb;
}

void* luaM_growaux(lua_State* L, void* block, int* size, int size_elems, int limit, const char* errormsg) {
  int newsize;
  // Growth doubles with a floor of 4 until half the limit, then jumps straight to the limit.
  // Example: limit 100, size 60 gives 100; size 3 gives 6; size 0 or 1 gives 4. Within 5 of the
  // limit it raises errormsg.
  if (*size >= limit / 2) {
    if (*size >= limit - 5) luaG_runerror(L, "%s", errormsg);
    newsize = limit;
  } else {
    newsize = (*size) * 2;
    if (newsize < 4) newsize = 4;
  }
  void* newblock = luaM_realloc(L, block, cast(lu_mem, *size) * size_elems, cast(lu_mem, newsize) * size_elems);
  *size = newsize;
  return newblock;
}

char* luaE_openspace(lua_State* L, size_t n) {
  global_State* g = G(L);
  // The buffer only grows and never shrinks here. buffsize changes only after the reallocation
  // succeeds.
  if (n > g->buffsize) {
    if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
    AllocTagScope scope(L);
    g->buff = cast(char*, luaM_realloc(L, g->buff, g->buffsize, n));
    g->buffsize = n;
  }
  return g->buff;
}

void luaE_copywork(lua_State* L, void* dst, const void* src, size_t n) {
  char* to = static_cast<char*>(dst);
  const char* from = static_cast<const char*>(src);
  for (; n > LUA_WORK_PER_LOOK; n -= LUA_WORK_PER_LOOK) {
    memcpy(to, from, LUA_WORK_PER_LOOK);
    to += LUA_WORK_PER_LOOK;
    from += LUA_WORK_PER_LOOK;
    // Only where an error unwinds to a protected call, as for a memory error.
    if (lua_workhook && L->errorJmp != nullptr) lua_workhook(L);
  }
  if (n > 0) memcpy(to, from, n);
}

lua_State* luaE_newthread(lua_State* L) {
  lua_State* L1 = cast(lua_State*, luaM_malloc(L, sizeof(lua_State)));
  PreInitState(L1);
  L1->l_G = G(L);
  try {
    // L1->l_G must be set before this, because StackInit allocates through the shared global
    // state.
    StackInit(L1, L);
  } catch (...) {
    FreeStack(L, L1);
    luaM_free(L, L1, sizeof(lua_State));
    throw;
  }
  // The thread is linked into the collector's list only once its stack exists, so the collector
  // never sees a half-built thread.
  luaC_link(L, obj2gco(L1), LUA_TTHREAD);
  setobj(gt(L1), gt(L));
  L1->alloctag = 0;
  if (lua_threadcreatedhook) lua_threadcreatedhook(L, L1);
  return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
  if (lua_threadfreedhook) lua_threadfreedhook(L, L1);
  // The upvalues closed here join the object list in the middle of a sweep: flag them reached so that
  // this sweep keeps them (live closures may still hold them).
  GCObject* first = G(L)->rootgc;
  luaF_close(L1, L1->stack);
  for (GCObject* o = G(L)->rootgc; o != first; o = o->gch.next) o->gch.marked |= MARK_REACHED;
  FreeStack(L, L1);
  luaM_free(L, L1, sizeof(lua_State));
}

lua_State* lua_open(void) {
  global_State tg;
  memset(static_cast<void*>(&tg), 0, sizeof(tg));
  tg.allochook = lua_allochook;
  tg.allocud = lua_allocud;
  void* mem = tg.allochook(tg.allocud, nullptr, 0, sizeof(lua_State), 0, 0);
  if (mem == nullptr) return nullptr;
  lua_State* L = static_cast<lua_State*>(mem);
  PreInitState(L);
  tg.nblocks = sizeof(lua_State);
  L->l_G = &tg;
  // A failure before OpenGlobalState switched l_G leaves only the thread record, which is freed
  // through tg's hook. A later failure goes through CloseState and the new global state.
  if (luaD_rawrunprotected(L, OpenGlobalState, nullptr) != 0) {
    if (G(L) == &tg) {
      tg.allochook(tg.allocud, L, sizeof(lua_State), 0, 0, 0);
    } else {
      CloseState(L);
    }
    return nullptr;
  }
  return L;
}

static void CallAllGCTM(lua_State* L, void*) { luaC_callGCTM(L, false); }

static void CallPendingGCTM(lua_State* L) {
  // However many finalizers fail, each try of those left over shares one budget: the state always closes.
  const tScriptBudget budget(L);
  do {
    // An error in a finalizer leaves ci, base and top where it unwound from, so each retry starts
    // again from the base call record.
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
  } while (luaD_rawrunprotected(L, CallAllGCTM, nullptr) != 0);
}

void lua_close(lua_State* L) {
  // Closing through any thread closes the whole state via its main thread.
  L = G(L)->mainthread;
  luaF_close(L, L->stack);
  luaC_separateudata(L);
  // No error handler from the running code is applied to the finalizers run below.
  L->errfunc = 0;
  if (G(L)->tmudata) {
    CallPendingGCTM(L);
  } else {
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
  }
  CloseState(L);
}
