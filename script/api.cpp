// The native API: engine code drives script states through a stack of values.
#include <climits>
#include <cstring>

#include "script/call.h"
#include "script/chunk.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/parser.h"
#include "script/state.h"
#include "script/stream.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/tm.h"
#include "script/vm.h"

namespace {

// Index translation. Integer-registry indices may name an absent entry: they then read as the shared nil.
TValue* Index2Adr(lua_State* L, int idx) {
  // Indices above LUA_REGISTRYINDEX are stack slots: a positive one counts up from the frame's
  // base (1 is base[0]), a negative one down from the top (-1 is the top value).
  if (idx > LUA_REGISTRYINDEX) {
    if (idx > 0) return L->base + (idx - 1);
    return L->top + idx;
  }
  // Below LUA_INTREGISTRYBASE the distance from it is the integer key in the registry table:
  // LUA_INTREGISTRYBASE - 3 reads entry 3. A registry that is no table reads as nil too.
  if (idx < LUA_INTREGISTRYBASE) {
    if (!ttistable(registry(L))) return const_cast<TValue*>(luaO_nilobject);
    return const_cast<TValue*>(luaH_getnum(hvalue(registry(L)), LUA_INTREGISTRYBASE - idx));
  }
  if (idx == LUA_GLOBALSINDEX) return gt(L);
  if (idx == LUA_REGISTRYINDEX) return registry(L);
  // The remaining pseudo-indices name upvalues of the running native function, LUA_GLOBALSINDEX -
  // 1 being upvalue 1. With no function running, a Lua function running, or n past its upvalue
  // count, the answer is null, which callers must test.
  if (L->ci == L->base_ci) return nullptr;
  TValue* func = L->base - 1;
  if (!ttisfunction(func) || !clvalue(func)->c.isC) return nullptr;
  int n = LUA_GLOBALSINDEX - idx;
  Closure* c = clvalue(func);
  return (n <= c->c.nupvalues) ? &c->c.upvalue[n - 1] : nullptr;
}

// The lenient variant of the type tests: null for an index past the top.
TValue* TestIndex(lua_State* L, int idx) {
  // Only positive indices are bounded by the top here; negative and pseudo-indices answer whatever
  // Index2Adr gives, null included.
  if (idx > 0) {
    TValue* o = L->base + (idx - 1);
    return (o >= L->top) ? nullptr : o;
  }
  return Index2Adr(L, idx);
}

// Pushes grow the stack on demand: native functions may push past their guaranteed slots.
inline void ApiIncrTop(lua_State* L) {
  // Once a push would reach the frame's limit, two free slots are ensured in the stack and the
  // limit is moved to one past the new top, so every later push past that point takes this branch
  // again.
  if (L->top + 1 >= L->ci->top) {
    if (L->stack_last - L->top <= 1) luaD_growstack(L, 1);
    L->ci->top = L->top + 2;
  }
  L->top++;
}

// The raw accessors take a table; an absent integer-registry entry or another value is refused rather than
// read as one.
Table* CheckedTable(lua_State* L, TValue* t) {
  if (t == nullptr) luaG_runerror(L, "invalid index");
  if (!ttistable(t)) luaG_typeerror(L, t, "index");
  return hvalue(t);
}

struct CallS {
  StkId func;
  int nresults;
};

void FCall(lua_State* L, void* ud) {
  CallS* c = static_cast<CallS*>(ud);
  luaD_call(L, c->func, c->nresults);
}

// State of a protected parse: the input stream, a scratch buffer its caller frees, and whether the
// chunk is precompiled.
struct SParser {
  ZIO* z;
  Mbuffer buff;
  int bin;
};

// Runs inside luaD_pcall, so a syntax or load error unwinds to luaD_protectedparser with the stack
// cut back; otherwise the new function is left pushed.
void FParser(lua_State* L, void* ud) {
  SParser* p = static_cast<SParser*>(ud);
  luaC_checkGC(L);
  luaZ_checkmark(p->z);
  Proto* tf;
  if (p->bin) {
    tf = luaU_undump(L, p->z, &p->buff);
  } else {
    tf = luaY_parser(L, p->z, &p->buff);
  }
  // The compiled chunk becomes a closure with no upvalues whose environment is the current globals
  // table.
  Closure* cl = luaF_newLclosure(L, 0, gt(L));
  cl->l.p = tf;
  setclvalue(L->top, cl);
  incr_top(L);
}

}

// The scratch buffer is owned here and freed after the protected run, whichever way the parse
// ended; the status of that run is the answer.
int luaD_protectedparser(lua_State* L, ZIO* z, int bin) {
  SParser p;
  p.z = z;
  p.bin = bin;
  luaZ_initbuffer(L, &p.buff);
  int status = luaD_pcall(L, FParser, &p, savestack(L, L->top), L->errfunc);
  luaZ_freebuffer(L, &p.buff);
  return status;
}

// ---- Stack ----

int lua_checkstack(lua_State* L, int size) {
  // Answers 0 without growing when the frame would exceed LUA_MAXCSTACK slots; otherwise the stack
  // grows and the frame's limit covers the request, so the next size pushes stay inside it.
  if ((L->top - L->base + size) > LUA_MAXCSTACK) return 0;  // stack overflow
  luaD_checkstack(L, size);
  if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  return 1;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
  if (from == to || n <= 0) return;
  // Values leave from in their stack order: with a, b on top and n = 2, to receives a and then b,
  // so b ends on its top.
  from->top -= n;
  for (int i = 0; i < n; i++) {
    setobj(to->top, from->top + i);
    ApiIncrTop(to);
  }
}

lua_State* lua_newthread(lua_State* L) {
  luaC_checkGC(L);
  lua_State* L1 = luaE_newthread(L);
  // The new thread is left pushed on L, so the collector finds it reachable while the caller holds
  // it.
  setthvalue(L->top, L1);
  ApiIncrTop(L);
  return L1;
}

int lua_gettop(lua_State* L) { return cast(int, L->top - L->base); }

void lua_settop(lua_State* L, int idx) {
  if (idx >= 0) {
    // Room is made before filling past the top; every new slot gets nil so no stale value shows
    // through.
    if (L->base + idx > L->stack_last) luaD_checkstack(L, cast(int, L->base + idx - L->top));
    while (L->top < L->base + idx) setnilvalue(L->top++);
    L->top = L->base + idx;
    if (L->top > L->ci->top) L->ci->top = L->top;
  } else {
    // A negative index keeps that element as the new top: -1 leaves the stack as it is, -3 pops
    // two values.
    L->top += idx + 1;
  }
}

void lua_remove(lua_State* L, int idx) {
  StkId p = Index2Adr(L, idx);
  while (++p < L->top) setobj(p - 1, p);
  L->top--;
}

void lua_insert(lua_State* L, int idx) {
  StkId p = Index2Adr(L, idx);
  // Trace with a, b, c and idx 1: the loop gives a, a, b with c copied to the slot just above the
  // top, and that copy goes into slot 1, giving c, a, b.
  for (StkId q = L->top; q > p; q--) setobj(q, q - 1);
  setobj(p, L->top);
}

void lua_replace(lua_State* L, int idx) {
  // Pops the top value into idx; the error names the integer key, LUA_INTREGISTRYBASE - idx.
  if (idx < LUA_INTREGISTRYBASE) {
    // Writing is only allowed into an entry that exists: the shared nil must never be written.
    TValue* o = Index2Adr(L, idx);
    if (o == luaO_nilobject) luaG_runerror(L, "attempt to write absent registry entry %d", LUA_INTREGISTRYBASE - idx);
    setobj(o, L->top - 1);
  } else {
    setobj(Index2Adr(L, idx), L->top - 1);
  }
  L->top--;
}

void lua_pushvalue(lua_State* L, int idx) {
  TValue* o = Index2Adr(L, idx);
  // An upvalue index that is not there pushes nil rather than failing.
  setobj(L->top, o ? o : luaO_nilobject);
  ApiIncrTop(L);
}

// ---- Access functions (stack -> C) ----

int lua_type(lua_State* L, int idx) {
  // LUA_TNONE stands for an index past the top or an upvalue that is not there; any other answer
  // is the value's own tag.
  StkId o = TestIndex(L, idx);
  return (o == nullptr) ? LUA_TNONE : ttype(o);
}

const char* lua_typename(lua_State*, int t) { return luaT_typename(t); }

int lua_iscfunction(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  return (o == nullptr) ? 0 : iscfunction(o);
}

void lua_setbounded(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  if (o != nullptr && iscfunction(o)) clvalue(o)->c.bounded = 1;
}

int lua_isnumber(lua_State* L, int idx) {
  TValue n;
  const TValue* o = TestIndex(L, idx);
  // The scratch n receives a string's converted value, so a numeric string counts as a number.
  return (o != nullptr && luaV_tonumber(o, &n) != nullptr);
}

int lua_isstring(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  // Numbers count because lua_tostring converts them; wide strings count too.
  return (t == LUA_TSTRING || t == LUA_TNUMBER || t == LUA_TWSTRING);
}

int lua_isuserdata(lua_State* L, int idx) {
  const TValue* o = TestIndex(L, idx);
  return (o != nullptr && (ttisuserdata(o) || ttislightuserdata(o)));
}

int lua_rawequal(lua_State* L, int index1, int index2) {
  StkId o1 = TestIndex(L, index1);
  StkId o2 = TestIndex(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : luaO_rawequalObj(o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2) {
  StkId o1 = TestIndex(L, index1);
  StkId o2 = TestIndex(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : luaV_lessthan(L, o1, o2);
}

lua_Number lua_tonumber(lua_State* L, int idx) {
  TValue n;
  const TValue* o = TestIndex(L, idx);
  // A value that does not convert, and an index past the top, reads as 0.
  if (o != nullptr && (o = luaV_tonumber(o, &n)) != nullptr) return nvalue(o);
  return 0;
}

int lua_toboolean(lua_State* L, int idx) {
  const TValue* o = TestIndex(L, idx);
  return (o != nullptr) && !l_isfalse(o);
}

const char* lua_tostring(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  if (o == nullptr) return nullptr;
  // Wide strings fail both tests and answer null; lua_towstring reads them.
  if (ttisstring(o)) return svalue(o);
  if (!ttisnumber(o)) return nullptr;
  // A number is converted where it lies: its stack slot holds a string from then on, so lua_type
  // there later answers LUA_TSTRING.
  luaC_checkGC(L);
  o = TestIndex(L, idx);  // the collection may have moved the stack
  luaV_tostring(L, o);
  return svalue(o);
}

size_t lua_strlen(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  if (o == nullptr) return 0;
  // Unlike lua_tostring, a wide string answers its length here.
  if (ttisstring(o) || ttiswstring(o)) return tsvalue(o)->tsv.len;
  if (!ttisnumber(o)) return 0;
  luaC_checkGC(L);
  o = TestIndex(L, idx);
  luaV_tostring(L, o);
  return tsvalue(o)->tsv.len;
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  return (o == nullptr || !iscfunction(o)) ? nullptr : clvalue(o)->c.f;
}

void* lua_touserdata(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TUSERDATA: {
      Udata* u = uvalue(o);
      if (u->uv.len & 1) {  // a boxed pointer hands out what it holds
        void* p;
        memcpy(&p, getudata(u), sizeof(p));
        return p;
      }
      return getudata(u);
    }
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return nullptr;
  }
}

lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  return (o == nullptr || !ttisthread(o)) ? nullptr : thvalue(o);
}

const void* lua_topointer(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD: return gcvalue(o);
    case LUA_TUSERDATA:
    // Userdata answer through lua_touserdata, so a boxed pointer gives the pointer it holds rather
    // than its block.
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
  }
}

// ---- Push functions (C -> stack) ----

void lua_pushnil(lua_State* L) {
  setnilvalue(L->top);
  ApiIncrTop(L);
}

void lua_pushnumber(lua_State* L, lua_Number n) {
  setnvalue(L->top, n);
  ApiIncrTop(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
  luaC_checkGC(L);
  setsvalue(L->top, luaS_newlstr(L, s, len));
  ApiIncrTop(L);
}

void lua_pushstring(lua_State* L, const char* s) {
  // A null string pushes nil instead of failing.
  if (s == nullptr) {
    lua_pushnil(L);
  } else {
    lua_pushlstring(L, s, strlen(s));
  }
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  const char* ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

// Pops the n values on top as upvalues, deepest first: with u1, u2 on top and n = 2, upvalue[0] is
// u1 and upvalue[1] is u2. The closure's environment is the current globals table.
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
  luaC_checkGC(L);
  Closure* cl = luaF_newCclosure(L, n);
  cl->c.f = fn;
  setobj(&cl->c.g, gt(L));
  // The top is lowered first, so L->top + n reaches each popped value and the closure lands in the
  // slot the first upvalue held.
  L->top -= n;
  while (n--) setobj(&cl->c.upvalue[n], L->top + n);
  setclvalue(L->top, cl);
  ApiIncrTop(L);
}

void lua_pushboolean(lua_State* L, int b) {
  setbvalue(L->top, (b != 0));
  ApiIncrTop(L);
}

void lua_pushlightuserdata(lua_State* L, void* p) {
  setpvalue(L->top, p);
  ApiIncrTop(L);
}

// ---- Get functions (Lua -> stack) ----

void lua_gettable(lua_State* L, int idx) {
  StkId t = Index2Adr(L, idx);
  const TValue* v = luaV_gettable(L, t, L->top - 1, 0);  // a handler may move the stack
  setobj(L->top - 1, v);
}

void lua_rawget(lua_State* L, int idx) {
  Table* h = CheckedTable(L, Index2Adr(L, idx));
  // The key at the top is replaced by its value with no metamethod consulted; an absent key gives
  // nil.
  setobj(L->top - 1, luaH_get(h, L->top - 1));
}

void lua_rawgeti(lua_State* L, int idx, int n) {
  Table* h = CheckedTable(L, Index2Adr(L, idx));
  setobj(L->top, luaH_getnum(h, n));
  ApiIncrTop(L);
}

void lua_newtable(lua_State* L) {
  luaC_checkGC(L);
  sethvalue(L->top, luaH_new(L, 0, 0));
  ApiIncrTop(L);
}

int lua_getmetatable(lua_State* L, int objindex) {
  const TValue* obj = TestIndex(L, objindex);
  Table* mt = (obj == nullptr) ? nullptr : luaT_getmetatable(L, obj);
  // Nothing is pushed when the value has no metatable or the index is past the top; the 0 tells
  // the caller so.
  if (mt == nullptr) return 0;
  sethvalue(L->top, mt);
  ApiIncrTop(L);
  return 1;
}

void lua_getfenv(lua_State* L, int idx) {
  StkId o = Index2Adr(L, idx);
  // A native closure keeps its environment in c.g, a Lua closure in l.g; any other value, or an
  // upvalue index that is not there, gives the current globals.
  if (o != nullptr && ttisfunction(o)) {
    setobj(L->top, clvalue(o)->c.isC ? &clvalue(o)->c.g : &clvalue(o)->l.g);
  } else {
    setobj(L->top, gt(L));
  }
  ApiIncrTop(L);
}

// ---- Set functions (stack -> Lua) ----

void lua_settable(lua_State* L, int idx) {
  StkId t = Index2Adr(L, idx);
  // The key sits just under the value at the top; both are popped after the assignment, which may
  // run metamethods.
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;
}

void lua_rawset(lua_State* L, int idx) {
  Table* h = CheckedTable(L, Index2Adr(L, idx));
  // Same stack shape as lua_settable, but the table is written directly and no __newindex runs.
  setobj(luaH_set(L, h, L->top - 2), L->top - 1);
  L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
  Table* h = CheckedTable(L, Index2Adr(L, idx));
  setobj(luaH_setnum(L, h, n), L->top - 1);
  L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
  TValue* obj = Index2Adr(L, objindex);
  TValue* mt = L->top - 1;
  Table* newmt;
  if (ttisnil(mt)) {
    newmt = hvalue(defaultmeta(L));  // nil stands for the default metatable
  } else if (ttistable(mt)) {
    newmt = hvalue(mt);
  } else {
    L->top--;  // only a table or nil can become a metatable
    return 0;
  }
  // The value is popped in every case; res tells whether the object took it, which only tables and
  // full userdata do.
  int res = 1;
  if (obj != nullptr && ttistable(obj)) {
    hvalue(obj)->metatable = newmt;
  } else if (obj != nullptr && ttisuserdata(obj)) {
    uvalue(obj)->uv.metatable = newmt;
  } else {
    res = 0;
  }
  L->top--;
  return res;
}

int lua_setfenv(lua_State* L, int idx) {
  StkId o = Index2Adr(L, idx);
  // The table is popped before any test, so even a refused call leaves the stack one shorter.
  L->top--;
  if (!ttistable(L->top)) return 0;
  // Only Lua functions take a new environment; native closures and other values answer 0.
  if (o != nullptr && isLfunction(o)) {
    setobj(&clvalue(o)->l.g, L->top);
    return 1;
  }
  return 0;
}

// ---- Calls ----

void lua_call(lua_State* L, int nargs, int nresults) {
  // The function sits just below its nargs arguments; its results take their place from the
  // function's slot on.
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
}

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
  ptrdiff_t func = 0;
  // The handler's index is kept as an offset, as luaD_pcall takes it; 0 means no handler.
  if (errfunc != 0) func = savestack(L, Index2Adr(L, errfunc));
  CallS c;
  c.func = L->top - (nargs + 1);
  c.nresults = nresults;
  return luaD_pcall(L, FCall, &c, savestack(L, c.func), func);
}

int lua_load(lua_State* L, lua_Chunkreader reader, void* data, const char* chunkname) {
  ZIO z;
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data, chunkname);
  int c = luaZ_lookahead(&z);
  // A chunk whose first byte matches the signature's first byte is loaded as precompiled code, any
  // other is parsed as source; a null name reads as "?".
  return luaD_protectedparser(L, &z, (c == LUA_SIGNATURE[0]));
}

int lua_dump(lua_State* L, lua_Chunkwriter writer, void* data) {
  TValue* o = L->top - 1;
  // Only a Lua function without upvalues is written out; the function stays on the stack either
  // way, and 0 means nothing was written.
  if (isLfunction(o) && clvalue(o)->l.nupvalues == 0) {
    luaU_dump(L, clvalue(o)->l.p, writer, data);
    return 1;
  }
  return 0;
}

// ---- Garbage collection (kilobytes) ----

namespace {

// The largest threshold is "never", far beyond what an int of kilobytes can say: it answers the largest int.
int Kilobytes(lu_mem bytes) {
  // Bytes are cut to whole kilobytes: 5000 bytes read as 4.
  lu_mem kb = bytes >> 10;
  return kb > cast(lu_mem, INT_MAX) ? INT_MAX : cast(int, kb);
}

}  // namespace

int lua_getgcthreshold(lua_State* L) { return Kilobytes(G(L)->GCthreshold); }

int lua_getgccount(lua_State* L) { return Kilobytes(G(L)->nblocks); }

void lua_setgcthreshold(lua_State* L, int newthreshold) {
  // 4194304 kilobytes shifted left by 10 is 2^32 bytes, so from there on, and for a negative value
  // once cast, the threshold becomes the largest lu_mem, which Kilobytes reports as INT_MAX.
  if (cast(lu_mem, newthreshold) >= 4194304u) {
    G(L)->GCthreshold = ~cast(lu_mem, 0);
  } else {
    G(L)->GCthreshold = cast(lu_mem, newthreshold) << 10;
  }
  // A lowered threshold may already be passed, so the collector gets its chance at once.
  luaC_checkGC(L);
}

// ---- Miscellaneous ----

int lua_error(lua_State* L) { luaG_errormsg(L); }

int lua_next(lua_State* L, int idx) {
  Table* h = CheckedTable(L, Index2Adr(L, idx));
  // The key at the top is replaced by the next key and its value pushed above it; after the last
  // pair the key is popped and 0 returned, so a traversal starts from a pushed nil.
  int more = luaH_next(L, h, L->top - 1);
  if (more) {
    ApiIncrTop(L);
  } else {
    L->top -= 1;
  }
  return more;
}

void lua_concat(lua_State* L, int n) {
  luaC_checkGC(L);
  if (n >= 2) {
    // luaV_concat takes the count and the index of the last value from the base; the n values
    // become one in the lowest of their slots and the n - 1 above it are dropped.
    luaV_concat(L, n, cast(int, L->top - L->base) - 1);
    L->top -= (n - 1);
  } else if (n == 0) {
    // Zero values concatenate to the empty string, pushed; a negative n, like 1, changes nothing.
    setsvalue(L->top, luaS_newlstr(L, "", 0));
    ApiIncrTop(L);
  }
  // else n == 1; nothing to do
}

void* lua_newuserdata(lua_State* L, size_t size) {
  luaC_checkGC(L);
  // Rounding up to even: 5 bytes become 6 and 6 stay 6, so no block made here reads as a boxed
  // pointer in lua_touserdata.
  size = (size + 1) & ~cast(size_t, 1);  // stored lengths are even; odd marks a boxed pointer
  Udata* u = luaS_newudata(L, size);
  setuvalue(L->top, u);
  ApiIncrTop(L);
  return getudata(u);
}

// Finds upvalue n of the function at funcindex: its name ("" for native functions) and slot,
// or null when the index holds no function or n is out of range.
static const char* UpvalueSlot(lua_State* L, int funcindex, int n, TValue** val) {
  StkId fi = Index2Adr(L, funcindex);
  if (fi == nullptr || !ttisfunction(fi)) return nullptr;
  Closure* f = clvalue(fi);
  if (f->c.isC) {
    if (n < 1 || n > f->c.nupvalues) return nullptr;
    *val = &f->c.upvalue[n - 1];
    return "";
  }
  Proto* p = f->l.p;
  if (n < 1 || n > p->sizeupvalues) return nullptr;
  *val = f->l.upvals[n - 1]->v;
  return getstr(p->upvalues[n - 1]);
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
  TValue* val = nullptr;
  const char* name = UpvalueSlot(L, funcindex, n, &val);
  if (name == nullptr) return nullptr;
  setobj(L->top, val);
  ApiIncrTop(L);
  return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
  TValue* val = nullptr;
  const char* name = UpvalueSlot(L, funcindex, n, &val);
  if (name == nullptr) return nullptr;
  // The new value is popped into the slot only once the function and n pass; a refused call pops
  // nothing.
  L->top--;
  setobj(val, L->top);
  return name;
}

// ---- Additions of the dialect ----

size_t lua_wstrlen(const lua_WChar* s) {
  // Counts units up to the first zero, which s must contain.
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

const lua_WChar* lua_towstring(lua_State* L, int idx) {
  StkId o = TestIndex(L, idx);
  if (o == nullptr) return nullptr;
  // Only wide strings and numbers answer; a plain string gives null, and a number is converted to
  // a wide string in its own slot.
  if (ttiswstring(o)) return wsvalue(o);
  if (!ttisnumber(o)) return nullptr;
  luaC_checkGC(L);
  o = TestIndex(L, idx);
  luaV_towstring(L, o);
  return wsvalue(o);
}

void lua_pushwlstring(lua_State* L, const lua_WChar* s, size_t len) {
  luaC_checkGC(L);
  setwsvalue(L->top, luaS_newwlstr(L, s, len));
  ApiIncrTop(L);
}

void lua_pushwstring(lua_State* L, const lua_WChar* s) {
  if (s == nullptr) {
    lua_pushnil(L);
  } else {
    lua_pushwlstring(L, s, lua_wstrlen(s));
  }
}

void lua_gettypemetatable(lua_State* L, int tag) {
  // An out-of-range tag still pushes one value, nil, so the stack grows by one either way.
  if (tag < 0 || tag >= NUM_TAGS) {
    setnilvalue(L->top);
  } else {
    setobj(L->top, typemeta(L, tag));
  }
  ApiIncrTop(L);
}

void lua_settypemetatable(lua_State* L, int tag) {
  TValue* v = L->top - 1;
  // Only tags 1 to NUM_TAGS - 1 take a table; any other tag or a non-table value is just popped.
  if (tag > 0 && tag < NUM_TAGS && ttistable(v)) setobj(typemeta(L, tag), v);
  L->top--;
}

int lua_tablemaxn(lua_State* L, int idx) {
  StkId o = Index2Adr(L, idx);
  if (o == nullptr || !ttistable(o)) return 0;
  Table* t = hvalue(o);
  TValue key;
  setsvalue(&key, luaS_newliteral(L, "n"));
  const TValue* n = luaH_getstr(t, tsvalue(&key));
  // A numeric field "n" wins over the table's own count and is cut to an int: 3.7 gives 3, 1e10
  // gives INT_MAX, and NaN fails both comparisons and gives 0.
  if (ttisnumber(n)) {
    lua_Number v = nvalue(n);
    if (!(v > INT_MIN && v < INT_MAX)) return v > 0 ? INT_MAX : (v < 0 ? INT_MIN : 0);
    return cast(int, v);
  }
  return luaH_maxn(t);
}

void lua_pushboxedpointer(lua_State* L, void* p) {
  luaC_checkGC(L);
  Udata* u = luaS_newudata(L, 1);  // odd stored length: the block holds one pointer
  // The pointer goes in byte by byte, and lua_touserdata copies it out the same way once it sees
  // the odd length.
  memcpy(getudata(u), &p, sizeof(p));
  setuvalue(L->top, u);
  ApiIncrTop(L);
}
