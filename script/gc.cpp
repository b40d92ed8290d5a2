// Stop-the-world mark and sweep. Runs only synchronously, from the allocation check points of the running
// thread, so nothing it walks changes underneath it.
#include "script/gc.h"

#include <cstring>

#include "core/errortext.h"
#include "core/log.h"
#include "script/budget.h"
#include "script/call.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/tm.h"
#include "script/vm.h"

namespace {

inline bool IsMarked(const GCObject* o) { return o->gch.marked & MARK_REACHED; }
inline void Unmark(GCObject* o) { o->gch.marked &= cast(lu_byte, ~MARK_REACHED); }

void ReallyMark(GCState* st, GCObject* o);

inline void MarkObject(GCState* st, GCObject* o) {
  if (!IsMarked(o)) ReallyMark(st, o);
}

inline void MarkValue(GCState* st, const TValue* o) {
  if (iscollectable(o) && !IsMarked(gcvalue(o))) ReallyMark(st, gcvalue(o));
}

void ReallyMark(GCState* st, GCObject* o) {
  o->gch.marked |= MARK_REACHED;
  switch (o->gch.tt) {
    case LUA_TSTRING:
    case LUA_TWSTRING: return;
    case LUA_TUSERDATA:
      if (o->u.uv.metatable) MarkObject(st, obj2gco(o->u.uv.metatable));
      return;
    case LUA_TFUNCTION: o->cl.c.gclist = st->tmark; break;
    case LUA_TTABLE: o->h.gclist = st->tmark; break;
    case LUA_TTHREAD: gco2th(o)->gclist = st->tmark; break;
    case LUA_TPROTO: o->p.gclist = st->tmark; break;
    case LUA_TUPVAL: MarkValue(st, o->uv.v); return;
    default: return;
  }
  st->tmark = o;
}

void TraverseProto(GCState* st, Proto* f) {
  if (f->source) MarkObject(st, obj2gco(f->source));
  for (int i = 0; i < f->sizek; i++) {
    if (ttisstring(f->k + i) || ttiswstring(f->k + i)) MarkObject(st, gcvalue(f->k + i));
  }
  for (int i = 0; i < f->sizeupvalues; i++) {
    if (f->upvalues[i]) MarkObject(st, obj2gco(f->upvalues[i]));
  }
  for (int i = 0; i < f->sizep; i++) {
    if (f->p[i]) MarkObject(st, obj2gco(f->p[i]));
  }
  for (int i = 0; i < f->sizelocvars; i++) {
    if (f->locvars[i].varname) MarkObject(st, obj2gco(f->locvars[i].varname));
  }
}

void TraverseClosure(GCState* st, Closure* cl) {
  if (cl->c.isC) {
    MarkValue(st, &cl->c.g);
    for (int i = 0; i < cl->c.nupvalues; i++) MarkValue(st, &cl->c.upvalue[i]);
  } else {
    MarkValue(st, &cl->l.g);
    if (cl->l.p) MarkObject(st, obj2gco(cl->l.p));
    for (int i = 0; i < cl->l.nupvalues; i++) {
      UpVal* u = cl->l.upvals[i];
      if (u == nullptr) continue;
      // Always mark the value: an open upvalue's slot may belong to a thread that dies in this cycle (it is
      // closed into the cell when that thread is freed), and an upvalue closed during a sweep keeps a stale
      // mark bit, so the bit alone cannot say whether the value was marked in this cycle.
      u->marked |= MARK_REACHED;
      MarkValue(st, u->v);
    }
  }
}

void TraverseTable(GCState* st, Table* h) {
  int weakkey = 0;
  int weakvalue = 0;
  if (h->metatable) MarkObject(st, obj2gco(h->metatable));
  const TValue* mode = h->metatable ? gfasttm(st->g, h->metatable, TM_MODE) : nullptr;
  if (mode && ttisstring(mode)) {
    weakkey = (strchr(svalue(mode), 'k') != nullptr);
    weakvalue = (strchr(svalue(mode), 'v') != nullptr);
    if (weakkey || weakvalue) {
      GCObject** weaklist = (weakkey && weakvalue) ? &st->wkv : (weakkey ? &st->wk : &st->wv);
      h->gclist = *weaklist;
      *weaklist = obj2gco(h);
    }
  }
  if (!weakvalue) {
    for (int i = h->sizearray; i--;) MarkValue(st, &h->array[i]);
  }
  for (int i = 0, size = sizenode(h); i < size; i++) {
    Node* n = gnode(h, i);
    if (!ttisnil(gval(n))) {
      if (!weakkey) MarkValue(st, gkey(n));
      if (!weakvalue) MarkValue(st, gval(n));
    }
  }
}

// Stacks far larger than what they hold shrink; failing to shrink is harmless, so it never raises.
void CheckStackSizes(lua_State* L, StkId max) {
  int used = cast(int, L->ci - L->base_ci);
  if (4 * used < L->size_ci && 2 * BASIC_CI_SIZE < L->size_ci) luaD_shrinkCI(L, L->size_ci / 2);
  used = cast(int, max - L->stack);
  if (4 * used < L->stacksize && 2 * (BASIC_STACK_SIZE + EXTRA_STACK) < L->stacksize)
    luaD_shrinkstack(L, L->stacksize / 2);
}

void TraverseStack(GCState* st, lua_State* L1) {
  MarkValue(st, gt(L1));
  StkId lim = L1->top;
  for (CallInfo* ci = L1->base_ci; ci <= L1->ci; ci++) {
    if (lim < ci->top) lim = ci->top;
  }
  StkId o;
  for (o = L1->stack; o < L1->top; o++) MarkValue(st, o);
  for (; o <= lim; o++) setnilvalue(o);
  CheckStackSizes(L1, lim);
  if (st->g->gchook) {
    st->current = L1;
    st->g->gchook(st);
  }
}

void PropagateMarks(GCState* st) {
  while (st->tmark) {
    GCObject* o = st->tmark;
    switch (o->gch.tt) {
      case LUA_TTABLE:
        st->tmark = o->h.gclist;
        TraverseTable(st, &o->h);
        break;
      case LUA_TFUNCTION:
        st->tmark = o->cl.c.gclist;
        TraverseClosure(st, &o->cl);
        break;
      case LUA_TTHREAD:
        st->tmark = gco2th(o)->gclist;
        TraverseStack(st, gco2th(o));
        break;
      case LUA_TPROTO:
        st->tmark = o->p.gclist;
        TraverseProto(st, &o->p);
        break;
      default: st->tmark = nullptr; break;
    }
  }
}

// Whether a weak entry must go. Strings are values, not objects, for this purpose: they stay and are marked.
bool IsCleared(const TValue* o, bool iskey) {
  if (!iscollectable(o)) return false;
  if (ttisstring(o) || ttiswstring(o)) {
    gcvalue(o)->gch.marked |= MARK_REACHED;
    return false;
  }
  if (!IsMarked(gcvalue(o))) return true;
  // userdata queued for finalisation vanish from weak values
  return ttisuserdata(o) && !iskey && !(gcvalue(o)->gch.marked & MARK_FINALIZE);
}

void ClearTable(GCObject* l) {
  while (l) {
    Table* h = &l->h;
    for (int i = h->sizearray; i--;) {
      TValue* o = &h->array[i];
      if (IsCleared(o, false)) setnilvalue(o);
    }
    for (int i = sizenode(h); i--;) {
      Node* n = gnode(h, i);
      if (!ttisnil(gval(n)) && (IsCleared(gkey(n), true) || IsCleared(gval(n), false))) setnilvalue(gval(n));
    }
    l = h->gclist;
  }
}

void FreeObj(lua_State* L, GCObject* o) {
  switch (o->gch.tt) {
    case LUA_TPROTO: luaF_freeproto(L, &o->p); break;
    case LUA_TFUNCTION: luaF_freeclosure(L, &o->cl); break;
    case LUA_TUPVAL: luaF_freeupval(L, &o->uv); break;
    case LUA_TTABLE: luaH_free(L, &o->h); break;
    case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_TSTRING:
      G(L)->strt.nuse--;
      luaM_free(L, o, sizestring(o->ts.tsv.len));
      break;
    case LUA_TWSTRING:
      G(L)->strt.nuse--;
      luaM_free(L, o, sizewstring(o->ts.tsv.len));
      break;
    case LUA_TUSERDATA: luaM_free(L, o, sizeudata(o->u.uv.len)); break;
    default: break;
  }
}

void SweepList(lua_State* L, GCObject** p, bool all) {
  GCObject* curr;
  while ((curr = *p) != nullptr) {
    if ((curr->gch.marked & MARK_REACHED) && !all) {
      Unmark(curr);
      p = &curr->gch.next;
    } else if ((curr->gch.marked & MARK_FIXED) && !all) {
      p = &curr->gch.next;
    } else {
      *p = curr->gch.next;
      FreeObj(L, curr);
    }
  }
}

// Distance in buckets at which the chain heads are fetched ahead of the sweep.
constexpr int kSweepPrefetch = 32;

void SweepStrings(lua_State* L, bool all) {
  // The bucket array is read in order, but each chain's first string lies anywhere in memory: asking for it
  // a few buckets early keeps the sweep from waiting on each one in turn.
  stringtable* tb = &G(L)->strt;
  for (int i = 0; i < tb->size; i++) {
    if (i + kSweepPrefetch < tb->size) __builtin_prefetch(tb->hash[i + kSweepPrefetch]);
    SweepList(L, &tb->hash[i], all);
  }
}

void CheckSizes(lua_State* L) {
  global_State* g = G(L);
  if (g->strt.nuse < cast(lu_hash, g->strt.size / 4) && g->strt.size > MINSTRTABSIZE * 2)
    luaS_resize(L, g->strt.size / 2);
  if (g->buffsize > LUA_MINBUFFER * 2) {
    size_t newsize = g->buffsize / 2;
    g->buff = cast(char*, luaM_realloc(L, g->buff, g->buffsize, newsize));
    g->buffsize = newsize;
  }
}

void MarkRoots(GCState* st, lua_State* L) {
  global_State* g = st->g;
  MarkValue(st, defaultmeta(L));
  for (int i = 0; i < NUM_TAGS; i++) MarkValue(st, typemeta(L, i));
  MarkValue(st, registry(L));
  MarkObject(st, obj2gco(g->mainthread));
  if (L != g->mainthread) MarkObject(st, obj2gco(L));
  if (g->gchook) {
    st->current = g->mainthread;
    g->gchook(st);
  }
}

struct AllowHookScope {
  lua_State* L;
  lu_byte old;
  explicit AllowHookScope(lua_State* l) : L(l), old(l->allowhook) { L->allowhook = 0; }
  ~AllowHookScope() { L->allowhook = old; }
};

void CallFinalizer(lua_State* L, void* func) { luaD_call(L, restorestack(L, *static_cast<ptrdiff_t*>(func)), 0); }

// Batches of finalizers under way whose stops the player is not shown: finalizers that run inside them (a finalizer
// that collects) are not shown either.
int g_unshownBatches = 0;

struct UnshownBatchScope {
  bool counted;
  explicit UnshownBatchScope(bool shown) : counted(!shown) { g_unshownBatches += counted; }
  ~UnshownBatchScope() { g_unshownBatches -= counted; }
};

// A finalizer is a run of its own, inside whatever run collected: the script's hooks stay off in it, but its budget
// looks at it, and its budget stopping it costs that finalizer only. The run that collected goes on with at least
// half of what it had; a finalizer that loops would otherwise freeze the game wherever the collector happens to run,
// closing the state included. Any other error reaches the run that collected, as it always did; with no protected
// call to reach (engine code outside any run) it would end the program, so it is logged there instead.
void Do1GCTM(lua_State* L, Udata* udata, bool shown) {
  const TValue* tm = udata->uv.metatable ? fasttm(L, udata->uv.metatable, TM_GC) : nullptr;
  if (tm == nullptr || !ttisfunction(tm)) return;
  luaD_checkstack(L, 2);
  ptrdiff_t func = savestack(L, L->top);
  setobj(L->top, tm);
  setuvalue(L->top + 1, udata);
  L->top += 2;
  int status = 0;
  const char* stop = nullptr;
  {
    const tScriptBudget budget(L);
    status = luaD_pcall(L, CallFinalizer, &func, func, 0);
    if (status != 0) stop = budget.StopMessage();
  }
  if (status == 0) return;
  if (stop == nullptr && L->errorJmp != nullptr) {
    if (status == LUA_ERRRUN) luaG_errormsg(L);
    luaD_throw(L, status);
  }
  const char* message = stop ? stop : ttisstring(L->top - 1) ? svalue(L->top - 1) : "(error object is not a string)";
  L->top = restorestack(L, func);
  if (stop && shown && std::strcmp(stop, kScriptBudgetMessage) == 0) {
    ReportScriptBudgetWhenRunEnds(kFinalizerReportTitle);
  } else {
    DebugPrint("ERROR: %s: %s", kFinalizerReportTitle, ReadableErrorText(message).c_str());
  }
}

}

void luaC_separateudata(lua_State* L) {
  global_State* g = G(L);
  GCObject** p = &g->rootudata;
  GCObject* curr;
  GCObject* collected = nullptr;
  GCObject** lastcollected = &collected;
  g->udatabytes = 0;
  while ((curr = *p) != nullptr) {
    Udata* u = &curr->u;
    if (IsMarked(curr) || !(curr->gch.marked & MARK_FINALIZE)) {
      p = &curr->gch.next;  // reached, or already finalised: the sweep decides
      continue;
    }
    const TValue* tm = u->uv.metatable ? fasttm(L, u->uv.metatable, TM_GC) : nullptr;
    if (tm == nullptr) {
      curr->gch.marked &= cast(lu_byte, ~MARK_FINALIZE);  // nothing to call: flag it finalised
      p = &curr->gch.next;
    } else {
      curr->gch.marked &= cast(lu_byte, ~MARK_FINALIZE);
      g->udatabytes += sizeudata(u->uv.len);
      *p = curr->gch.next;
      curr->gch.next = nullptr;
      *lastcollected = curr;
      lastcollected = &curr->gch.next;
    }
  }
  *lastcollected = g->tmudata;
  g->tmudata = collected;
}

void luaC_callGCTM(lua_State* L, bool shown) {
  global_State* g = G(L);
  if (g->tmudata == nullptr) return;
  shown = shown && g_unshownBatches == 0;
  const UnshownBatchScope unshown(shown);
  AllowHookScope scope(L);
  // The finalizers of one collection share one budget, each a run of its own inside it: however many of them
  // loop, the collection ends within that one.
  const tScriptBudget budget(L);
  int passed = 0;
  const char* passedFor = nullptr;
  while (g->tmudata) {
    GCObject* o = g->tmudata;
    Udata* udata = &o->u;
    g->tmudata = udata->uv.next;
    udata->uv.next = g->rootudata;
    g->rootudata = o;
    Unmark(o);  // finalised and unreached: the next sweep frees it unless the finaliser stored it somewhere
    // Once the shared budget is spent, or the program is quitting, a script's finalizer would be stopped at its
    // first look anyway, after making more garbage whose finalizers the collections it sets off run in turn: one
    // that makes others of its kind would multiply until the time ran out. It is passed as stopped instead. The
    // engine's own finalizers (native functions) still run: they free what the engine holds.
    const TValue* tm = udata->uv.metatable ? fasttm(L, udata->uv.metatable, TM_GC) : nullptr;
    if (tm != nullptr && isLfunction(tm) && budget.Spent()) {
      ++passed;
      passedFor = budget.StopMessage();
      continue;
    }
    Do1GCTM(L, udata, shown);
  }
  if (passed == 0) return;
  if (shown && std::strcmp(passedFor, kScriptBudgetMessage) == 0) {
    ReportScriptBudgetWhenRunEnds(kFinalizerReportTitle);
  } else {
    DebugPrint("ERROR: %s: %d not run: %s", kFinalizerReportTitle, passed, passedFor);
  }
}

void luaC_sweep(lua_State* L, int all) {
  if (all) {
    // Close: everything goes, pending finalisable userdata included.
    GCObject** last = &G(L)->rootudata;
    while (*last) last = &(*last)->gch.next;
    *last = G(L)->tmudata;
    G(L)->tmudata = nullptr;
  }
  SweepList(L, &G(L)->rootudata, all);
  SweepStrings(L, all);
  SweepList(L, &G(L)->rootgc, all);
  // freeing a thread closes its upvalues into the object list; when closing, those go too
  while (all && G(L)->rootgc) SweepList(L, &G(L)->rootgc, all);
}

void luaC_collectgarbage(lua_State* L) {
  global_State* g = G(L);
  GCState st;
  st.g = g;
  st.tmark = nullptr;
  st.wk = st.wv = st.wkv = nullptr;
  st.current = nullptr;
  MarkRoots(&st, L);
  PropagateMarks(&st);
  luaC_separateudata(L);
  // the userdata about to be finalised and everything they reach live one more cycle
  for (GCObject* u = g->tmudata; u; u = u->gch.next) {
    Unmark(u);  // left over from a cycle whose finalisers did not all run
    MarkObject(&st, u);
  }
  PropagateMarks(&st);
  ClearTable(st.wk);
  ClearTable(st.wv);
  ClearTable(st.wkv);
  luaC_sweep(L, 0);
  // a thread that was marked keeps its mark bit cleared by the sweep; the main thread is not in any list
  Unmark(obj2gco(g->mainthread));
  lu_mem threshold = 2 * g->nblocks;
  // Garbage must be collected before it could fill the state up to its ceiling: the next collection
  // comes at the latest halfway from what is in use to the ceiling.
  const lu_mem ceiling = lua_getmemceiling();
  const lu_mem halfway = g->nblocks < ceiling ? g->nblocks + (ceiling - g->nblocks) / 2 : g->nblocks;
  if (threshold > halfway) threshold = halfway;
  g->GCthreshold = threshold > g->udatabytes ? threshold - g->udatabytes : 0;
  CheckSizes(L);
  luaC_callGCTM(L, IsScriptRunUnderWay());
}

void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
  o->gch.next = G(L)->rootgc;
  G(L)->rootgc = o;
  o->gch.marked = 0;
  o->gch.tt = tt;
}
