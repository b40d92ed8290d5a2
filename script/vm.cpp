// The interpreter loop, with the conversions, comparisons, indexing, arithmetic and concatenation it needs.
//
// Lua-to-Lua calls and returns stay inside one invocation of luaV_execute: a caller that made such a call
// carries CI_CALLING, and a return to a record without it leaves the loop. Number arithmetic, bitwise
// operations and table reads of present keys are done inline; everything else goes through the slow helpers.
#include "script/vm.h"

// Each instruction ends in its own dispatch jump (better branch prediction); keep the compiler from merging
// them back into one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-crossjumping", "no-gcse")
#endif

#include <cmath>
#include <cstring>

#include "script/call.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/opcodes.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/tm.h"

namespace {

// Truncates toward zero to 64 bits and keeps the low 32; NaN and values outside the 64-bit range give 0.
inline uint32_t ToU32(lua_Number d) {
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(d));
}

void CallTMres(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2) {
  setobj(L->top, f);
  setobj(L->top + 1, p1);
  setobj(L->top + 2, p2);
  luaD_checkstack(L, 3);  // cannot check before (could invalidate p1, p2); the spare slots take the writes
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  L->top--;
}

void CallTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, const TValue* p3) {
  setobj(L->top, f);
  setobj(L->top + 1, p1);
  setobj(L->top + 2, p2);
  setobj(L->top + 3, p3);
  luaD_checkstack(L, 4);
  L->top += 4;
  luaD_call(L, L->top - 4, 0);
}

// Handler of an event for an operand, or null: a value whose "handler" is its type's table has none here.
const TValue* FunctionTM(lua_State* L, const TValue* o, TMS event) {
  const TValue* tm = luaT_gettmbyobj(L, o, event);
  return ttisfunction(tm) ? tm : nullptr;
}

int CallBinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event) {
  ptrdiff_t result = savestack(L, res);
  const TValue* tm = FunctionTM(L, p1, event);
  if (tm == nullptr) tm = FunctionTM(L, p2, event);
  if (tm == nullptr) return 0;
  CallTMres(L, tm, p1, p2);
  res = restorestack(L, result);
  setobj(res, L->top);
  return 1;
}

const TValue* GetCompTM(lua_State* L, Table* mt1, Table* mt2, TMS event) {
  const TValue* tm1 = mt1 ? fasttm(L, mt1, event) : nullptr;
  if (tm1 == nullptr) return nullptr;
  if (mt1 == mt2) return tm1;
  const TValue* tm2 = mt2 ? fasttm(L, mt2, event) : nullptr;
  if (tm2 == nullptr) return nullptr;
  if (luaO_rawequalObj(tm1, tm2)) return tm1;
  return nullptr;
}

int CallOrderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
  const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1)) return -1;
  const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2)) return -1;
  CallTMres(L, tm1, p1, p2);
  return !l_isfalse(L->top);
}

int StrCmp(const TString* ls, const TString* rs) {
  const char* l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char* r = getstr(rs);
  size_t lr = rs->tsv.len;
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    size_t len = strlen(l);
    if (len == lr) return (len == ll) ? 0 : 1;
    if (len == ll) return -1;
    // equal up to an embedded zero: compare the pieces after it
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

void Arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
    switch (op) {
      case TM_ADD: setnvalue(ra, nvalue(b) + nvalue(c)); break;
      case TM_SUB: setnvalue(ra, nvalue(b) - nvalue(c)); break;
      case TM_MUL: setnvalue(ra, nvalue(b) * nvalue(c)); break;
      case TM_DIV: setnvalue(ra, nvalue(b) / nvalue(c)); break;
      case TM_POW: {
        const TValue* f = ttistable(gt(L)) ? luaH_getstr(hvalue(gt(L)), G(L)->tmname[TM_POW]) : luaO_nilobject;
        ptrdiff_t res = savestack(L, ra);
        if (!ttisfunction(f)) luaG_runerror(L, "`__pow' (`^' operator) is not a function");
        TValue nb = *b, nc = *c;  // the temporaries may live in this frame only
        CallTMres(L, f, &nb, &nc);
        ra = restorestack(L, res);
        setobj(ra, L->top);
        break;
      }
      default: break;
    }
  } else if (!CallBinTM(L, rb, rc, ra, op)) {
    luaG_aritherror(L, rb, rc);
  }
}

void Bitwise(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, OpCode op) {
  if (!ttisnumber(rb) || !ttisnumber(rc)) luaG_aritherror(L, rb, rc);
  uint32_t b = ToU32(nvalue(rb));
  uint32_t c = ToU32(nvalue(rc));
  uint32_t r = 0;
  switch (op) {
    case OP_AND: r = b & c; break;
    case OP_OR: r = b | c; break;
    case OP_SHL: r = b << (c & 31); break;
    case OP_SHR: r = b >> (c & 31); break;
    case OP_POW: r = b ^ c; break;
    default: break;
  }
  setnvalue(ra, cast(lua_Number, r));
}

int LessEqual(lua_State* L, const TValue* l, const TValue* r) {
  int res;
  if (ttype(l) != ttype(r)) return luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l)) return StrCmp(tsvalue(l), tsvalue(r)) <= 0;
  if ((res = CallOrderTM(L, l, r, TM_LE)) != -1) return res;
  if ((res = CallOrderTM(L, r, l, TM_LT)) != -1) return !res;
  return luaG_ordererror(L, l, r);
}

void TraceExec(lua_State* L, const Instruction* pc) {
  lu_byte mask = L->hookmask;
  CallInfo* ci = L->ci;
  const Instruction* oldpc = ci->u.l.savedpc;
  ci->u.l.savedpc = pc;
  if (mask & LUA_MASKCOUNT) {
    if (--L->hookcount == 0) {
      L->hookcount = L->basehookcount;
      luaD_callhook(L, LUA_HOOKCOUNT, -1);
    }
  }
  if (mask & LUA_MASKLINE) {
    const Proto* p = ci_func(ci)->l.p;
    int npc = cast(int, pc - p->code) - 1;
    int opc = cast(int, oldpc - p->code) - 1;
    auto line = [p](int at) { return (p->lineinfo && at >= 0 && at < p->sizelineinfo) ? p->lineinfo[at] : 0; };
    int newline = line(npc);
    // a new function, a backward jump or a new line
    if (npc == 0 || pc <= oldpc || newline != line(opc)) luaD_callhook(L, LUA_HOOKLINE, newline);
  }
}

// Follows "__index" tables from a raw miss in h without calling anything; null when a handler function (or a
// suspiciously long chain) needs the general path.
inline const TValue* IndexChain(lua_State* L, Table* h, const TValue* key) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm = h->metatable ? fasttm(L, h->metatable, TM_INDEX) : nullptr;
    if (tm == nullptr) return luaO_nilobject;
    if (!ttistable(tm)) return nullptr;
    h = hvalue(tm);
    const TValue* v = ttisstring(key) ? luaH_getstr(h, tsvalue(key)) : luaH_get(h, key);
    if (!ttisnil(v)) return v;
  }
  return nullptr;
}

}

// ---- Conversions ----

const TValue* luaV_tonumber(const TValue* obj, TValue* n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
    setnvalue(n, num);
    return n;
  }
  if (ttiswstring(obj) && luaO_wstr2d(wsvalue(obj), tsvalue(obj)->tsv.len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

int luaV_tostring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[32];
  int len = luaO_num2str(nvalue(obj), s);
  setsvalue(obj, luaS_newlstr(L, s, len));
  return 1;
}

int luaV_towstring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[32];
  int len = luaO_num2str(nvalue(obj), s);
  lua_WChar w[32];
  for (int i = 0; i < len; i++) w[i] = static_cast<unsigned char>(s[i]);
  setwsvalue(obj, luaS_newwlstr(L, w, len));
  return 1;
}

// ---- Indexing ----

const TValue* luaV_gettable(lua_State* L, const TValue* t, TValue* key, int loop) {
  TValue holder;  // a metatable being read through
  for (; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      const TValue* v = luaH_get(h, key);
      if (!ttisnil(v)) return v;
      if (h->metatable == nullptr || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) return v;  // no handler
    } else {
      tm = luaT_gettmbyobj(L, t, TM_INDEX);
      if (ttisnil(tm)) {
        Table* mt = luaT_getmetatable(L, t);
        if (mt == nullptr) luaG_typeerror(L, t, "index");
        sethvalue(&holder, mt);  // read through the metatable itself
        t = &holder;
        continue;
      }
    }
    if (ttisfunction(tm)) {
      CallTMres(L, tm, t, key);
      return L->top;
    }
    if (tm != &holder) {
      holder = *tm;
    }
    t = &holder;
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  TValue holder;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      TValue* oldval = luaH_set(L, h, key);
      if (!ttisnil(oldval) || h->metatable == nullptr || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        setobj(oldval, val);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      CallTM(L, tm, t, key, val);
      return;
    }
    holder = *tm;
    t = &holder;
  }
  luaG_runerror(L, "loop in settable");
}

// ---- Comparisons ----

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r) {
  int res;
  if (ttype(l) != ttype(r)) return luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return nvalue(l) < nvalue(r);
  if (ttisstring(l)) return StrCmp(tsvalue(l), tsvalue(r)) < 0;
  if ((res = CallOrderTM(L, l, r, TM_LT)) != -1) return res;
  return luaG_ordererror(L, l, r);
}

int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2) {
  const TValue* tm;
  switch (ttype(t1)) {
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      tm = GetCompTM(L, uvalue(t1)->uv.metatable, uvalue(t2)->uv.metatable, TM_EQ);
      break;
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      tm = GetCompTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    default:
      // only tables and userdata may have __eq
      return luaO_rawequalObj(t1, t2);
  }
  if (tm == nullptr) return 0;
  CallTMres(L, tm, t1, t2);
  return !l_isfalse(L->top);
}

// ---- Concatenation ----

void luaV_concat(lua_State* L, int total, int last) {
  // The first string found from the top down chooses narrow or wide text for the whole operation.
  bool wide = false;
  for (int i = 0; i < total; i++) {
    const TValue* o = L->base + last - i;
    if (ttisstring(o)) break;
    if (ttiswstring(o)) {
      wide = true;
      break;
    }
  }
  auto convert = [L, wide](StkId o) -> bool {
    if (wide) return ttiswstring(o) || luaV_towstring(L, o);
    return ttisstring(o) || luaV_tostring(L, o);
  };
  do {
    StkId top = L->base + last + 1;
    int n = 2;
    if (!convert(top - 2) || !convert(top - 1)) {
      if (!CallBinTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->tsv.len > 0) {  // an empty top leaves the lower one as the result
      // gather every convertible operand below the top two in one pass
      lu_mem tl = tsvalue(top - 1)->tsv.len;
      for (n = 1; n < total && convert(top - n - 1); n++) {
        lu_mem l = tsvalue(top - n - 1)->tsv.len;
        if (l + tl > MAX_BLOCK_SIZE) luaG_runerror(L, "string size overflow");
        tl += l;
      }
      size_t unit = wide ? sizeof(lua_WChar) : 1;
      char* buffer = luaE_openspace(L, tl * unit);
      size_t off = 0;
      for (int i = n; i > 0; i--) {
        const TString* s = tsvalue(top - i);
        size_t l = s->tsv.len * unit;
        luaE_copywork(L, buffer + off, s + 1, l);
        off += l;
      }
      if (wide) {
        setwsvalue(top - n, luaS_newwlstr(L, reinterpret_cast<const lua_WChar*>(buffer), tl));
      } else {
        setsvalue(top - n, luaS_newlstr(L, buffer, tl));
      }
    }
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}

// ---- The interpreter ----

namespace {

// A native function that can run without the general call machinery: no call or return hooks to call, and room for
// its record and its least stack.
inline bool NativeCallable(lua_State* L, StkId func) {
  return ttisfunction(func) && clvalue(func)->c.isC && (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) == 0 &&
         L->ci + 1 != L->end_ci &&
         (char*)L->stack_last - (char*)L->top > LUA_MINSTACK * cast(ptrdiff_t, sizeof(TValue));
}

// Runs a native function whose arguments lie above it and moves `nresults` of its results (all of them for
// LUA_MULTRET) to where the function was. Answers the function's own count; negative when it yielded.
inline int CallNative(lua_State* L, StkId func, int nresults) {
  CallInfo* nci = ++L->ci;
  L->base = nci->base = func + 1;
  nci->top = L->top + LUA_MINSTACK;
  nci->state = CI_C;
  int n = (*clvalue(func)->c.f)(L);
  if (n < 0) return n;
  if (L->hookmask & LUA_MASKRET) {  // the function set a hook
    luaD_poscall(L, nresults, L->top - n);
    return n;
  }
  StkId firstResult = L->top - n;
  StkId res = L->base - 1;
  StkId top = L->top;
  int wanted = nresults;
  while (wanted != 0 && firstResult < top) {
    setobj(res++, firstResult++);
    wanted--;
  }
  while (wanted-- > 0) setnilvalue(res++);
  L->ci--;
  L->base = L->ci->base;
  L->top = res;
  return n;
}

// After a native call that script code made: the limit hook's chance to look sooner than its count says, every few
// of them, as the hook asks. The look itself stays out of line: inlined at each call site it cost the interpreter its
// registers, and a cheap loop with no native call in it a tenth of its time.
[[gnu::noinline]] void NativeReturnedSlow(lua_State* L) {
  L->limitreturns =
      L->hook != nullptr && L->hook == lua_limithook && lua_limitreturnhook != nullptr ? lua_limitreturnhook(L) : 64;
}
inline void NativeReturned(lua_State* L) {
  if (__builtin_expect(--L->limitreturns <= 0, 0)) NativeReturnedSlow(L);
}

}  // namespace

#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define RKB(i) (ISK(GETARG_B(i)) ? k + GETARG_B(i) - MAXSTACK : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + GETARG_C(i) - MAXSTACK : base + GETARG_C(i))
#define KBx(i) (k + GETARG_Bx(i))

#define dojump(pc, i) ((pc) += (i))
// A comparison is followed by its jump: taken when the result matches A, else skipped.
#define CondJump(res)                  \
  do {                                 \
    if ((res) != GETARG_A(i))          \
      pc++;                            \
    else                               \
      dojump(pc, GETARG_sBx(*pc) + 1); \
  } while (0)
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

// Before anything that may raise an error or run code: the pc for error messages and the debug interface, and
// the count, which an error would otherwise leave behind in this function's register.
#define SAVESTATE()       \
  do {                    \
    ci->u.l.savedpc = pc; \
    SAVECOUNT();          \
  } while (0)

// Saves the state, and reloads the base after anything that may move the stack.
#define Protect(x)    \
  {                   \
    SAVESTATE();      \
    { x; }            \
    base = L->base;   \
    ci = L->ci;       \
    SELECTDISPATCH(); \
  }

// Line hooks see every instruction through a second table whose entries all lead to the tracer, a count hook alone
// through a third, whose entries count and lead to the tracer only when the count runs out; the table in use is
// chosen again after anything that can run code (only running code can set a hook).
#define SELECTDISPATCH() \
  (count = L->hookcount, \
   disp = (L->hookmask & HOOKMASK) ? ((L->hookmask & HOOKMASK) == LUA_MASKCOUNT ? counttab : hooktab) : disptab)
// Under a count hook alone the count runs in a local, kept in a register: it goes back to the state before anything
// that may run code (which may read it, or run this thread further) or leave this function, by a return, a yield or
// an error.
#define SAVECOUNT()                             \
  do {                                          \
    if (disp == counttab) L->hookcount = count; \
  } while (0)

#define HOOKMASK (LUA_MASKLINE | LUA_MASKCOUNT)

#define DISPATCH()             \
  {                            \
    i = *pc++;                 \
    ra = RA(i);                \
    goto* disp[GET_OPCODE(i)]; \
  }

#define arith_op(op, tm)                            \
  {                                                 \
    TValue* rb = RKB(i);                            \
    TValue* rc = RKC(i);                            \
    if (likely(ttisnumber(rb) && ttisnumber(rc))) { \
      setnvalue(ra, nvalue(rb) op nvalue(rc));      \
    } else {                                        \
      Protect(Arith(L, ra, rb, rc, tm));            \
    }                                               \
    DISPATCH();                                     \
  }

#define bit_op(expr, opc)                                    \
  {                                                          \
    TValue* rb = RKB(i);                                     \
    TValue* rc = RKC(i);                                     \
    if (likely(ttisnumber(rb) && ttisnumber(rc))) {          \
      uint32_t b = ToU32(nvalue(rb));                        \
      uint32_t c = ToU32(nvalue(rc));                        \
      setnvalue(ra, cast(lua_Number, cast(uint32_t, expr))); \
    } else {                                                 \
      Protect(Bitwise(L, ra, rb, rc, opc));                  \
    }                                                        \
    DISPATCH();                                              \
  }

StkId luaV_execute(lua_State* L) {
  static const void* const disptab[64] = {
      &&op_MOVE,      &&op_LOADK,    &&op_LOADBOOL, &&op_LOADNIL,  &&op_GETUPVAL, &&op_GETGLOBAL, &&op_GETTABLE,
      &&op_SETGLOBAL, &&op_SETUPVAL, &&op_SETTABLE, &&op_NEWTABLE, &&op_SELF,     &&op_ADD,       &&op_SUB,
      &&op_MUL,       &&op_DIV,      &&op_AND,      &&op_OR,       &&op_SHL,      &&op_SHR,       &&op_POW,
      &&op_UNM,       &&op_NOT,      &&op_CONCAT,   &&op_JMP,      &&op_EQ,       &&op_LT,        &&op_LE,
      &&op_TEST,      &&op_CALL,     &&op_TAILCALL, &&op_RETURN,   &&op_FORLOOP,  &&op_TFORLOOP,  &&op_TFORPREP,
      &&op_SETLIST,   &&op_SETLISTO, &&op_CLOSE,    &&op_CLOSURE,  &&op_NOP,      &&op_NOP,       &&op_NOP,
      &&op_NOP,       &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,       &&op_NOP,
      &&op_NOP,       &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,       &&op_NOP,
      &&op_NOP,       &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,      &&op_NOP,       &&op_NOP,
      &&op_NOP};
  static const void* const hooktab[64] = {
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE,
      &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE, &&op_TRACE};
  static const void* const counttab[64] = {
      &&count_MOVE,     &&count_LOADK,     &&count_LOADBOOL, &&count_LOADNIL,  &&count_GETUPVAL, &&count_GETGLOBAL,
      &&count_GETTABLE, &&count_SETGLOBAL, &&count_SETUPVAL, &&count_SETTABLE, &&count_NEWTABLE, &&count_SELF,
      &&count_ADD,      &&count_SUB,       &&count_MUL,      &&count_DIV,      &&count_AND,      &&count_OR,
      &&count_SHL,      &&count_SHR,       &&count_POW,      &&count_UNM,      &&count_NOT,      &&count_CONCAT,
      &&count_JMP,      &&count_EQ,        &&count_LT,       &&count_LE,       &&count_TEST,     &&count_CALL,
      &&count_TAILCALL, &&count_RETURN,    &&count_FORLOOP,  &&count_TFORLOOP, &&count_TFORPREP, &&count_SETLIST,
      &&count_SETLISTO, &&count_CLOSE,     &&count_CLOSURE,  &&count_NOP,      &&count_NOP,      &&count_NOP,
      &&count_NOP,      &&count_NOP,       &&count_NOP,      &&count_NOP,      &&count_NOP,      &&count_NOP,
      &&count_NOP,      &&count_NOP,       &&count_NOP,      &&count_NOP,      &&count_NOP,      &&count_NOP,
      &&count_NOP,      &&count_NOP,       &&count_NOP,      &&count_NOP,      &&count_NOP,      &&count_NOP,
      &&count_NOP,      &&count_NOP,       &&count_NOP,      &&count_NOP};

  const void* const* disp;
  int count;
  CallInfo* ci;
  LClosure* cl;
  TValue* k;
  StkId base;
  const Instruction* pc;
  Instruction i;
  StkId ra;

newframe:
  if (L->hookmask & LUA_MASKCALL) {
    luaD_callhook(L, LUA_HOOKCALL, -1);
  }
returned:
  ci = L->ci;
  cl = &clvalue(ci->base - 1)->l;
  base = L->base;
  k = cl->p->k;
  pc = ci->u.l.savedpc;
  SELECTDISPATCH();
  DISPATCH();

// A count hook alone (the script budget's) costs an instruction one decrement until its count runs out: each
// instruction goes through a stub of its own, so dispatch stays as well predicted as without the hook.
#define COUNTED(op)                                        \
  count_##op : if (likely(--count != 0)) { goto op_##op; } \
  L->hookcount = 1;                                        \
  goto op_TRACE;
  COUNTED(MOVE)
  COUNTED(LOADK)
  COUNTED(LOADBOOL)
  COUNTED(LOADNIL)
  COUNTED(GETUPVAL)
  COUNTED(GETGLOBAL)
  COUNTED(GETTABLE)
  COUNTED(SETGLOBAL)
  COUNTED(SETUPVAL)
  COUNTED(SETTABLE)
  COUNTED(NEWTABLE)
  COUNTED(SELF)
  COUNTED(ADD)
  COUNTED(SUB)
  COUNTED(MUL)
  COUNTED(DIV)
  COUNTED(AND)
  COUNTED(OR)
  COUNTED(SHL)
  COUNTED(SHR)
  COUNTED(POW)
  COUNTED(UNM)
  COUNTED(NOT)
  COUNTED(CONCAT)
  COUNTED(JMP)
  COUNTED(EQ)
  COUNTED(LT)
  COUNTED(LE)
  COUNTED(TEST)
  COUNTED(CALL)
  COUNTED(TAILCALL)
  COUNTED(RETURN)
  COUNTED(FORLOOP)
  COUNTED(TFORLOOP)
  COUNTED(TFORPREP)
  COUNTED(SETLIST)
  COUNTED(SETLISTO)
  COUNTED(CLOSE)
  COUNTED(CLOSURE)
  COUNTED(NOP)
#undef COUNTED

op_TRACE:
  TraceExec(L, pc);
  base = L->base;
  ci = L->ci;
  SELECTDISPATCH();
  ra = RA(i);
  goto* disptab[GET_OPCODE(i)];
op_NOP:
  DISPATCH();
op_MOVE:
  setobj(ra, RB(i));
  DISPATCH();
op_LOADK:
  setobj(ra, KBx(i));
  DISPATCH();
op_LOADBOOL:
  setbvalue(ra, GETARG_B(i));
  if (GETARG_C(i)) pc++;
  DISPATCH();
op_LOADNIL : {
  TValue* rb = RB(i);
  do {
    setnilvalue(rb--);
  } while (rb >= ra);
  DISPATCH();
}
op_GETUPVAL:
  setobj(ra, cl->upvals[GETARG_B(i)]->v);
  DISPATCH();
op_GETGLOBAL : {
  TValue* rb = KBx(i);
  if (ttistable(&cl->g)) {
    Table* h = hvalue(&cl->g);
    const TValue* v = luaH_getstr(h, tsvalue(rb));
    if (!ttisnil(v) || h->metatable == nullptr || fasttm(L, h->metatable, TM_INDEX) == nullptr) {
      setobj(ra, v);
      DISPATCH();
    }
  }
  {
    SAVESTATE();
    const TValue* v = luaV_gettable(L, &cl->g, rb, 0);  // may run a handler that moves the stack
    base = L->base;
    ci = L->ci;
    SELECTDISPATCH();
    setobj(RA(i), v);
  }
  DISPATCH();
}
op_GETTABLE : {
  StkId rb = RB(i);
  TValue* rc = RKC(i);
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    const TValue* v;
    if (ttisnumber(rc)) {
      lua_Number n = nvalue(rc);
      if (n >= 1 && n <= h->sizearray && cast(lua_Number, cast(int, n)) == n) {
        v = &h->array[cast(int, n) - 1];
      } else {
        v = luaH_get(h, rc);
      }
    } else if (ttisstring(rc)) {
      v = luaH_getstr(h, tsvalue(rc));
    } else {
      v = luaH_get(h, rc);
    }
    if (ttisnil(v)) v = IndexChain(L, h, rc);
    if (v != nullptr) {
      setobj(ra, v);
      DISPATCH();
    }
  }
  {
    SAVESTATE();
    const TValue* v = luaV_gettable(L, rb, rc, 0);  // may run a handler that moves the stack
    base = L->base;
    ci = L->ci;
    SELECTDISPATCH();
    setobj(RA(i), v);
  }
  DISPATCH();
}
op_SETGLOBAL : {
  TValue* rb = KBx(i);
  if (ttistable(&cl->g)) {
    Table* h = hvalue(&cl->g);
    TValue* v = const_cast<TValue*>(luaH_getstr(h, tsvalue(rb)));
    if (!ttisnil(v)) {
      setobj(v, ra);
      DISPATCH();
    }
  }
  Protect(luaV_settable(L, &cl->g, rb, ra));
  DISPATCH();
}
op_SETUPVAL : {
  UpVal* uv = cl->upvals[GETARG_B(i)];
  setobj(uv->v, ra);
  DISPATCH();
}
op_SETTABLE : {
  TValue* rb = RKB(i);
  TValue* rc = RKC(i);
  if (ttistable(ra)) {
    Table* h = hvalue(ra);
    TValue* v = nullptr;
    if (ttisnumber(rb)) {
      lua_Number n = nvalue(rb);
      if (n >= 1 && n <= h->sizearray && cast(lua_Number, cast(int, n)) == n) v = &h->array[cast(int, n) - 1];
    } else if (ttisstring(rb)) {
      v = const_cast<TValue*>(luaH_getstr(h, tsvalue(rb)));
      if (v == luaO_nilobject) {
        v = nullptr;
        if (h->metatable == nullptr || fasttm(L, h->metatable, TM_NEWINDEX) == nullptr) {
          // A new field of a plain table: insert it without looking the key up again.
          SAVESTATE();  // growing the table may fail
          TValue* slot = luaH_newkey(L, h, rb);
          setobj(slot, rc);
          DISPATCH();
        }
      }
    }
    if (v != nullptr && !ttisnil(v)) {
      h->flags = 0;
      setobj(v, rc);
      DISPATCH();
    }
  }
  Protect(luaV_settable(L, ra, rb, rc));
  DISPATCH();
}
op_NEWTABLE : {
  // The array size arrives in floating-byte form; a decoded size past the largest array is refused
  // before it can overflow an integer.
  int b = GETARG_B(i);
  int e = b >> 3;
  uint64_t asize = e > 40 ? UINT64_MAX : (cast(uint64_t, b & 7) << e);
  if (asize > cast(uint64_t, MAX_TABLE_HINT)) Protect(luaG_runerror(L, "table overflow"));
  Protect(Table* t = luaH_new(L, cast(int, asize), GETARG_C(i)); sethvalue(RA(i), t); luaC_checkGC(L));
  DISPATCH();
}
op_SELF : {
  StkId rb = RB(i);
  TValue* rc = RKC(i);
  setobj(ra + 1, rb);
  if (ttistable(rb) && ttisstring(rc)) {
    Table* h = hvalue(rb);
    const TValue* v = luaH_getstr(h, tsvalue(rc));
    if (ttisnil(v)) v = IndexChain(L, h, rc);
    if (v != nullptr) {
      setobj(ra, v);
      DISPATCH();
    }
  }
  {
    SAVESTATE();
    const TValue* v = luaV_gettable(L, ra + 1, rc, 0);  // may run a handler that moves the stack
    base = L->base;
    ci = L->ci;
    SELECTDISPATCH();
    setobj(RA(i), v);
  }
  DISPATCH();
}
op_ADD:
  arith_op(+, TM_ADD);
op_SUB:
  arith_op(-, TM_SUB);
op_MUL:
  arith_op(*, TM_MUL);
op_DIV:
  arith_op(/, TM_DIV);
op_AND:
  bit_op(b & c, OP_AND);
op_OR:
  bit_op(b | c, OP_OR);
op_SHL:
  bit_op(b << (c & 31), OP_SHL);
op_SHR:
  bit_op(b >> (c & 31), OP_SHR);
op_POW : {
  TValue* rb = RKB(i);
  TValue* rc = RKC(i);
  if (ttisnumber(rb) && ttisnumber(rc)) {
    setnvalue(ra, cast(lua_Number, ToU32(nvalue(rb)) ^ ToU32(nvalue(rc))));
  } else {
    Protect(Arith(L, ra, rb, rc, TM_POW));
  }
  DISPATCH();
}
op_UNM : {
  const TValue* rb = RB(i);
  TValue temp;
  if (ttisnumber(rb)) {
    setnvalue(ra, -nvalue(rb));
  } else if (const TValue* n = luaV_tonumber(rb, &temp)) {
    setnvalue(ra, -nvalue(n));
  } else {
    Protect(if (!CallBinTM(L, RB(i), luaO_nilobject, RA(i), TM_UNM)) luaG_aritherror(L, RB(i), luaO_nilobject));
  }
  DISPATCH();
}
op_NOT : {
  int res = l_isfalse(RB(i));
  setbvalue(ra, res);
  DISPATCH();
}
op_CONCAT : {
  int b = GETARG_B(i);
  int c = GETARG_C(i);
  Protect(luaV_concat(L, c - b + 1, c); luaC_checkGC(L));
  setobj(RA(i), base + b);
  DISPATCH();
}
op_JMP:
  dojump(pc, GETARG_sBx(i));
  DISPATCH();
op_EQ : {
  TValue* rb = RKB(i);
  TValue* rc = RKC(i);
  int res;
  if (ttype(rb) != ttype(rc)) {
    res = 0;
  } else if (ttisnumber(rb)) {
    res = nvalue(rb) == nvalue(rc);
  } else if (ttype(rb) != LUA_TTABLE && ttype(rb) != LUA_TUSERDATA) {
    res = luaV_equalval(L, rb, rc);
  } else {
    Protect(res = luaV_equalval(L, rb, rc));
  }
  CondJump(res);
  DISPATCH();
}
op_LT : {
  TValue* rb = RKB(i);
  TValue* rc = RKC(i);
  int res;
  if (likely(ttisnumber(rb) && ttisnumber(rc))) {
    res = nvalue(rb) < nvalue(rc);
  } else {
    Protect(res = luaV_lessthan(L, rb, rc));
  }
  CondJump(res);
  DISPATCH();
}
op_LE : {
  TValue* rb = RKB(i);
  TValue* rc = RKC(i);
  int res;
  if (likely(ttisnumber(rb) && ttisnumber(rc))) {
    res = nvalue(rb) <= nvalue(rc);
  } else {
    Protect(res = LessEqual(L, rb, rc));
  }
  CondJump(res);
  DISPATCH();
}
op_TEST : {
  TValue* rb = RB(i);
  if (l_isfalse(rb) == GETARG_C(i)) {
    pc++;
  } else {
    setobj(ra, rb);
    dojump(pc, GETARG_sBx(*pc) + 1);
  }
  DISPATCH();
}
op_CALL : {
  int b = GETARG_B(i);
  int nresults = GETARG_C(i) - 1;
  if (b != 0) L->top = ra + b;
  ci->u.l.savedpc = pc;
  if (ttisfunction(ra) && !clvalue(ra)->c.isC && (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) == 0) {
    // Lua to Lua without call or return hooks: build the callee's frame here. Nothing runs but this loop, so the
    // count stays where it is.
    Proto* p = clvalue(ra)->l.p;
    StkId nbase = ra + 1;
    if (!p->is_vararg && L->ci + 1 != L->end_ci &&
        (char*)L->stack_last - (char*)nbase > cast(ptrdiff_t, p->maxstacksize) * cast(ptrdiff_t, sizeof(TValue))) {
      StkId top = L->top;
      if (top > nbase + p->numparams) top = nbase + p->numparams;  // extra arguments are dropped
      ci->state |= CI_CALLING;
      CallInfo* nci = ++L->ci;
      nci->base = nbase;
      nci->top = nbase + p->maxstacksize;
      nci->u.l.savedpc = p->code;
      nci->u.l.pc = nullptr;
      nci->u.l.tailcalls = 0;
      nci->state = CI_SAVEDPC;
      for (; top < nci->top; top++) setnilvalue(top);
      L->top = nci->top;
      L->base = nbase;
      ci = nci;
      cl = &clvalue(ra)->l;
      base = nbase;
      k = p->k;
      pc = p->code;
      DISPATCH();
    }
  }
  SAVECOUNT();
  const bool bounded = ttisfunction(ra) && clvalue(ra)->c.bounded;
  if (NativeCallable(L, ra)) {
    if (CallNative(L, ra, nresults) < 0) return nullptr;  // it yielded
    if (!bounded) NativeReturned(L);
    ci = L->ci;
    if (nresults >= 0) L->top = ci->top;
    base = L->base;
    SELECTDISPATCH();
    DISPATCH();
  }
  StkId firstResult = luaD_precall(L, ra);
  if (firstResult != nullptr) {  // a native function returned
    luaD_poscall(L, nresults, firstResult);
    if (!bounded) NativeReturned(L);
    ci = L->ci;
    if (nresults >= 0) L->top = ci->top;
    base = L->base;
    SELECTDISPATCH();
    DISPATCH();
  }
  if (L->ci->state & CI_C) return nullptr;  // it yielded
  (L->ci - 1)->state |= CI_CALLING;         // the callee returns into this frame
  goto newframe;
}
op_TAILCALL : {
  int b = GETARG_B(i);
  if (b != 0) L->top = ra + b;
  ci->u.l.savedpc = pc;
  if (ttisfunction(ra) && !clvalue(ra)->c.isC && (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) == 0) {
    // Lua to Lua without call or return hooks: the callee takes over this frame where it stands.
    Proto* p = clvalue(ra)->l.p;
    if (!p->is_vararg &&
        (char*)L->stack_last - (char*)base > cast(ptrdiff_t, p->maxstacksize) * cast(ptrdiff_t, sizeof(TValue))) {
      if (L->openupval) luaF_close(L, base);
      ptrdiff_t nargs = L->top - (ra + 1);
      if (nargs > p->numparams) nargs = p->numparams;  // extra arguments are dropped
      StkId func = base - 1;
      for (ptrdiff_t a = 0; a <= nargs; a++) setobj(func + a, ra + a);
      ci->top = base + p->maxstacksize;
      for (StkId top = base + nargs; top < ci->top; top++) setnilvalue(top);
      L->top = ci->top;
      ci->u.l.savedpc = p->code;
      ci->u.l.tailcalls++;  // one more call lost
      ci->state = CI_SAVEDPC | CI_TAIL | (ci->state & CI_CALLING);
      cl = &clvalue(func)->l;
      k = p->k;
      pc = p->code;
      DISPATCH();
    }
  }
  SAVECOUNT();
  const bool bounded = ttisfunction(ra) && clvalue(ra)->c.bounded;
  if (NativeCallable(L, ra)) {
    // its results go to the RETURN that follows
    if (CallNative(L, ra, LUA_MULTRET) < 0) return nullptr;  // it yielded
    if (!bounded) NativeReturned(L);
    ci = L->ci;
    base = L->base;
    SELECTDISPATCH();
    DISPATCH();
  }
  StkId firstResult = luaD_precall(L, ra);
  if (firstResult != nullptr) {  // a native function returned: its results go to the RETURN that follows
    luaD_poscall(L, LUA_MULTRET, firstResult);
    if (!bounded) NativeReturned(L);
    ci = L->ci;
    base = L->base;
    SELECTDISPATCH();
    DISPATCH();
  }
  if (L->ci->state & CI_C) return nullptr;  // it yielded
  // the callee's frame replaces the caller's
  CallInfo* nci = L->ci;
  CallInfo* oci = nci - 1;
  StkId func = nci->base - 1;
  StkId pfunc = oci->base - 1;
  if (L->openupval) luaF_close(L, oci->base);
  int aux;
  for (aux = 0; func + aux < L->top; aux++) setobj(pfunc + aux, func + aux);
  oci->top = L->top = pfunc + aux;
  oci->base = pfunc + 1;
  oci->u.l.savedpc = nci->u.l.savedpc;
  oci->u.l.tailcalls++;  // one more call lost
  oci->state = CI_SAVEDPC | CI_TAIL | (oci->state & CI_CALLING);
  L->ci = oci;
  L->base = oci->base;
  L->top = oci->base + clvalue(pfunc)->l.p->maxstacksize;
  oci->top = L->top;
  goto newframe;
}
op_RETURN : {
  int b = GETARG_B(i);
  if (b != 0) L->top = ra + b - 1;
  if (L->openupval && L->openupval->uv.v >= base) luaF_close(L, base);
  ci->u.l.savedpc = pc;
  CallInfo* caller = ci - 1;
  if (!(caller->state & CI_CALLING)) {  // the caller is native code (or the base): leave the loop
    SAVECOUNT();
    return ra;
  }
  caller->state &= ~CI_CALLING;
  int nresults = GETARG_C(*(caller->u.l.savedpc - 1)) - 1;
  if (L->hookmask & LUA_MASKRET) {
    SAVECOUNT();
    luaD_poscall(L, nresults, ra);
    if (nresults >= 0) L->top = L->ci->top;
    goto returned;
  }
  // Move the results into place and continue the caller.
  StkId res = base - 1;
  StkId top = L->top;
  int wanted = nresults;
  while (wanted != 0 && ra < top) {
    setobj(res++, ra++);
    wanted--;
  }
  while (wanted-- > 0) setnilvalue(res++);
  L->ci = ci = caller;
  L->base = base = caller->base;
  L->top = (nresults >= 0) ? caller->top : res;
  cl = &clvalue(base - 1)->l;
  k = cl->p->k;
  pc = caller->u.l.savedpc;
  DISPATCH();
}
op_FORLOOP : {
  TValue* plimit = ra + 1;
  TValue* pstep = ra + 2;
  if (likely(ttisnumber(ra) && ttisnumber(plimit) && ttisnumber(pstep))) {
    lua_Number step = nvalue(pstep);
    lua_Number idx = nvalue(ra) + step;
    lua_Number limit = nvalue(plimit);
    if (step > 0 ? idx <= limit : idx >= limit) {
      dojump(pc, GETARG_sBx(i));
      setnvalue(ra, idx);
    }
    DISPATCH();
  }
  SAVESTATE();  // each check below may raise
  if (!ttisnumber(ra)) luaG_runerror(L, "`for' initial value must be a number");
  TValue tmp;
  const TValue* n = luaV_tonumber(plimit, &tmp);
  if (n == nullptr) luaG_runerror(L, "`for' limit must be a number");
  setobj(plimit, n);
  n = luaV_tonumber(pstep, &tmp);
  if (n == nullptr) luaG_runerror(L, "`for' step must be a number");
  setobj(pstep, n);
  lua_Number step = nvalue(pstep);
  lua_Number idx = nvalue(ra) + step;
  lua_Number limit = nvalue(plimit);
  if (step > 0 ? idx <= limit : idx >= limit) {
    dojump(pc, GETARG_sBx(i));
    setnvalue(ra, idx);
  }
  DISPATCH();
}
op_TFORLOOP : {
  int nvar = GETARG_C(i) + 1;
  StkId cb = ra + nvar + 2;
  setobj(cb, ra);
  setobj(cb + 1, ra + 1);
  setobj(cb + 2, ra + 2);
  L->top = cb + 3;
  // A native iterator may be slow (an engine call): the same look follows it as follows a call instruction's.
  const TValue* iterator = ttisfunction(ra) ? ra : luaT_gettmbyobj(L, ra, TM_CALL);
  const bool mayTakeLong = ttisfunction(iterator) && clvalue(iterator)->c.isC && !clvalue(iterator)->c.bounded;
  Protect(luaD_call(L, cb, nvar); if (mayTakeLong) NativeReturned(L));
  L->top = L->ci->top;
  ra = RA(i) + 2;
  cb = ra + nvar;
  do {
    nvar--;
    setobj(ra + nvar, cb + nvar);
  } while (nvar > 0);
  if (ttisnil(ra)) {
    pc++;
  } else {
    dojump(pc, GETARG_sBx(*pc) + 1);
  }
  DISPATCH();
}
op_TFORPREP : {
  if (ttistable(ra)) {
    setobj(ra + 1, ra);
    Protect(const TValue* nx =
                ttistable(gt(L)) ? luaH_getstr(hvalue(gt(L)), luaS_newliteral(L, "next")) : luaO_nilobject;
            setobj(RA(i), nx));
  }
  dojump(pc, GETARG_sBx(i));
  DISPATCH();
}
op_SETLIST:
op_SETLISTO : {
  if (!ttistable(ra)) Protect(luaG_typeerror(L, ra, "index"));
  Table* h = hvalue(ra);
  int bc = GETARG_Bx(i);
  int n;
  if (GET_OPCODE(i) == OP_SETLIST) {
    n = (bc & (LFIELDS_PER_FLUSH - 1)) + 1;
  } else {
    n = cast(int, L->top - ra) - 1;
    L->top = L->ci->top;
  }
  bc &= ~(LFIELDS_PER_FLUSH - 1);
  SAVESTATE();  // growing the array may fail
  for (; n > 0; n--) setobj(luaH_setnum(L, h, bc + n), ra + n);
  DISPATCH();
}
op_CLOSE:
  luaF_close(L, ra);
  DISPATCH();
op_CLOSURE : {
  Proto* p = cl->p->p[GETARG_Bx(i)];
  int nup = p->nups;
  SAVESTATE();  // the allocations may fail
  Closure* ncl = luaF_newLclosure(L, nup, &cl->g);
  ncl->l.p = p;
  for (int j = 0; j < nup; j++, pc++) {
    if (GET_OPCODE(*pc) == OP_GETUPVAL) {
      ncl->l.upvals[j] = cl->upvals[GETARG_B(*pc)];
    } else {
      ncl->l.upvals[j] = luaF_findupval(L, base + GETARG_B(*pc));
    }
  }
  setclvalue(ra, ncl);
  Protect(luaC_checkGC(L));
  DISPATCH();
}
}
