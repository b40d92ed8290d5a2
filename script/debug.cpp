/*
 * Answers debug queries about a thread's call records and raises runtime errors whose messages
 * name the variable and source line involved. Records are walked from L->ci down to L->base_ci,
 * and lua_getstack turns a level into an index i_ci that lua_getinfo, lua_getlocal and
 * lua_setlocal turn back into a record. Variable names come from SymbExec, which replays the byte
 * code up to the current pc to find the instruction that last wrote a register. Run over a whole
 * function, the same routine is the verifier behind luaG_checkcode. The error raisers format a
 * message, prefix the chunk and line, pass it through the error handler if one is set, then throw.
 */
#include "script/debug.h"

#include <cstdarg>
#include <cstring>

#include "script/call.h"
#include "script/func.h"
#include "script/object.h"
#include "script/opcodes.h"
#include "script/state.h"
#include "script/table.h"
#include "script/tm.h"
#include "script/vm.h"

namespace {

// A record is Lua code unless its state carries the CI_C flag.
bool IsLua(const CallInfo* ci) { return !(ci->state & CI_C); }

// Null for native records, so callers test one pointer instead of the flag.
Proto* LuaProto(const CallInfo* ci) { return IsLua(ci) ? ci_func(ci)->l.p : nullptr; }

// ---------------------------------------------------------------- verifier

bool CheckReg(const Proto* pt, int reg) { return reg < pt->maxstacksize; }

// An RK operand names a constant when ISK holds, and INDEXK strips the marker before the bound
// check against sizek. Otherwise it is a register.
bool CheckRK(const Proto* pt, int r) { return ISK(r) ? INDEXK(r) < pt->sizek : CheckReg(pt, r); }

// An instruction that leaves an open number of values on the stack must be
// followed by one that consumes them.
bool CheckOpenOp(const Proto* pt, int pc) {
  // An open result at the last instruction has nothing after it to consume it, so it is rejected.
  if (pc + 1 >= pt->sizecode) return false;
  Instruction i = pt->code[pc + 1];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    // Calls and returns with B == 0 take their values up to the stack top, and that is what
    // consumes the open results.
    case OP_RETURN: return GETARG_B(i) == 0;
    case OP_SETLISTO: return true;
    default: return false;
  }
}

// These shape checks run once before the instruction walk. Because the code must be non-empty and
// end in RETURN, later checks may read code[sizecode - 1].
bool PreCheck(const Proto* pt) {
  if (pt->maxstacksize > MAXSTACK) return false;
  // Line info is optional (size 0). When it is present it needs one entry per instruction, because
  // luaG_currentline indexes it by pc.
  if (pt->sizelineinfo != pt->sizecode && pt->sizelineinfo != 0) return false;
  // A vararg function needs one slot beyond its parameters.
  if (pt->numparams + (pt->is_vararg ? 1 : 0) > pt->maxstacksize) return false;
  if (pt->nups > MAXUPVALUES) return false;
  if (pt->sizeupvalues != 0 && pt->sizeupvalues != pt->nups) return false;
  if (pt->sizecode <= 0) return false;
  return GET_OPCODE(pt->code[pt->sizecode - 1]) == OP_RETURN;
}

#define check(x) \
  if (!(x)) return 0;

// Symbolic execution up to `lastpc`. With reg == NO_REG it checks the whole
// function and returns a non-zero instruction when it is sound; otherwise it
// returns the instruction that last changed `reg` before `lastpc`.
Instruction SymbExec(const Proto* pt, int lastpc, int reg) {
  // When nothing before lastpc writes reg, last stays here and the final RETURN is returned, which
  // ObjectName maps to no name.
  int last = pt->sizecode - 1;  // the final RETURN changes nothing
  if (!PreCheck(pt)) return 0;
  for (int pc = 0; pc < lastpc; pc++) {
    const Instruction i = pt->code[pc];
    // The raw opcode field is checked before getOpMode and testOpMode are consulted with it.
    const int opraw = static_cast<int>(i & MASK1(SIZE_OP, 0));
    if (opraw >= NUM_OPCODES) continue;  // unknown operations are skipped when run
    const OpCode op = GET_OPCODE(i);
    const int a = GETARG_A(i);
    int b = 0;
    int c = 0;
    // Every known instruction's A must lie inside the frame, even when the instruction does not
    // write A.
    check(CheckReg(pt, a));
    switch (getOpMode(op)) {
      case iABC:
        b = GETARG_B(i);
        c = GETARG_C(i);
        if (testOpMode(op, OpModeBreg)) {
          check(CheckReg(pt, b));
        } else if (testOpMode(op, OpModeBrk)) {
          check(CheckRK(pt, b));
        }
        if (testOpMode(op, OpModeCrk)) check(CheckRK(pt, c));
        break;
      case iABx:
        b = GETARG_Bx(i);
        if (testOpMode(op, OpModeK)) check(b < pt->sizek);
        break;
      case iAsBx: b = GETARG_sBx(i); break;
    }
    // Here only the instructions flagged as setting A count as writing reg. LOADNIL, SELF and
    // calls also write other registers and are handled below.
    if (testOpMode(op, OpModesetA) && a == reg) last = pc;
    // A test instruction skips the next one. That instruction must be a JMP, and the JMP must
    // itself have a successor.
    if (testOpMode(op, OpModeT)) {
      check(pc + 2 < pt->sizecode);
      check(GET_OPCODE(pt->code[pc + 1]) == OP_JMP);
    }
    switch (op) {
      // With C != 0, LOADBOOL skips the next instruction, so another instruction must exist after
      // that one.
      case OP_LOADBOOL: check(c == 0 || pc + 2 < pt->sizecode); break;
      case OP_LOADNIL:
        // LOADNIL clears registers A through B, so a reg anywhere in that range counts as written.
        if (a <= reg && reg <= b) last = pc;
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL: check(b < pt->nups); break;
      case OP_GETGLOBAL:
      // The Bx constant, already range-checked under iABx, is the global's name, so it must be a
      // string.
      case OP_SETGLOBAL: check(ttisstring(&pt->k[b])); break;
      case OP_SELF:
        check(CheckReg(pt, a + 1));
        // SELF also writes A+1, so reg == A+1 counts as written here.
        if (reg == a + 1) last = pc;
        break;
      case OP_CONCAT:
        // CONCAT joins registers B..C, which must span at least two registers.
        check(b < c);
        check(CheckReg(pt, c));
        break;
      // TFORLOOP uses registers up to A+2+C, and all of them must lie in the frame.
      case OP_TFORLOOP: check(CheckReg(pt, a + 2 + c)); break;
      // TFORPREP needs A+1, then shares the jump-target check below.
      case OP_TFORPREP: check(CheckReg(pt, a + 1)); [[fallthrough]];
      case OP_FORLOOP:
        if (op == OP_FORLOOP) check(CheckReg(pt, a + 2));
        [[fallthrough]];
      case OP_JMP: {
        // Jumps are relative to the following instruction: a jump at pc 4 with sBx 3 lands on 8.
        int dest = pc + 1 + b;
        check(0 <= dest && dest < pt->sizecode);
        // Follow a forward jump that does not skip lastpc.
        if (reg != NO_REG && pc < dest && dest <= lastpc) pc += b;
        break;
      }
      case OP_CALL:
      case OP_TAILCALL: {
        // B is the argument count plus one: B == 2 passes the single argument in A+1, and B == 0
        // passes everything up to the top.
        if (b != 0) check(CheckReg(pt, a + b - 1));
        // C is the result count plus one, so after the decrement LUA_MULTRET means open results
        // that the next instruction must consume.
        c--;
        if (c == LUA_MULTRET) {
          check(CheckOpenOp(pt, pc));
        } else if (c != 0) {
          check(CheckReg(pt, a + c - 1));
        }
        // A call may overwrite every register from A upward, so any reg at or above A counts as
        // written here.
        if (reg >= a) last = pc;
        break;
      }
      case OP_RETURN:
        // B is the return count plus one. B == 0 returns up to the top and needs no register
        // check.
        b--;
        if (b > 0) check(CheckReg(pt, a + b - 1));
        break;
      // The mask takes B's position within one flush of LFIELDS_PER_FLUSH items. Those items sit
      // in the registers right after A.
      case OP_SETLIST: check(CheckReg(pt, a + (b & (LFIELDS_PER_FLUSH - 1)) + 1)); break;
      case OP_CLOSURE: {
        check(b < pt->sizep);
        const Proto* inner = pt->p[b];
        // The nested prototype must exist, and its upvalue count must be bounded before that count
        // sizes the loop below.
        check(inner != nullptr && inner->nups <= MAXUPVALUES);
        int nup = inner->nups;
        // CLOSURE is followed by one GETUPVAL or MOVE per upvalue, which tells where each upvalue
        // comes from.
        check(pc + nup < pt->sizecode);
        for (int j = 1; j <= nup; j++) {
          OpCode op1 = GET_OPCODE(pt->code[pc + j]);
          check(op1 == OP_GETUPVAL || op1 == OP_MOVE);
        }
        if (reg != NO_REG) pc += nup;  // the pseudo-instructions are not run
        break;
      }
      default: break;
    }
  }
  return pt->code[last];
}

#undef check

// ---------------------------------------------------------------- names

const char* ConstantName(const Proto* p, int c) {
  // Subtracting MAXSTACK turns a constant operand into an index into k. A register operand gives a
  // negative index, and the result is then "?".
  c = c - MAXSTACK;
  if (c >= 0 && c < p->sizek && ttisstring(&p->k[c])) return svalue(&p->k[c]);
  return "?";
}

// Prefers a local that is active at pc. Failing that, it names the slot by the instruction that
// last wrote it. Returns the kind of name and stores the name in *name.
const char* ObjectName(lua_State* L, CallInfo* ci, int stackpos, const char** name) {
  if (!IsLua(ci)) return nullptr;
  Proto* p = ci_func(ci)->l.p;
  int pc = luaG_currentpc(L, ci);
  *name = luaF_getlocalname(p, stackpos + 1, pc);
  if (*name != nullptr) return "local";
  if (pc < 0) return nullptr;
  Instruction i = SymbExec(p, pc, stackpos);
  switch (GET_OPCODE(i)) {
    case OP_GETGLOBAL: {
      int g = GETARG_Bx(i);
      if (g >= p->sizek || !ttisstring(&p->k[g])) return nullptr;
      *name = svalue(&p->k[g]);
      return "global";
    }
    case OP_MOVE: {
      int a = GETARG_A(i);
      int b = GETARG_B(i);
      // A MOVE from a lower register names its source instead. Each step lowers stackpos, so the
      // recursion ends.
      if (b < a) return ObjectName(L, ci, b, name);
      break;
    }
    // The key in C gives the field's name only when it is a string constant. Otherwise the name is
    // "?".
    case OP_GETTABLE: *name = ConstantName(p, GETARG_C(i)); return "field";
    case OP_SELF: *name = ConstantName(p, GETARG_C(i)); return "method";
    default: break;
  }
  return nullptr;
}

// Names the function of `ci` by the instruction that called it.
const char* CallerName(lua_State* L, CallInfo* ci, const char** name) {
  // No caller name is given when tail calls have replaced the caller, at the base record, or when
  // the caller is native code with no instructions to read.
  if ((IsLua(ci) && ci->u.l.tailcalls > 0) || ci == L->base_ci || !IsLua(ci - 1)) return nullptr;
  ci--;
  int pc = luaG_currentpc(L, ci);
  if (pc < 0) return nullptr;
  Instruction i = ci_func(ci)->l.p->code[pc];
  // The callee sits in register A of the CALL, so naming that slot names the function.
  if (GET_OPCODE(i) == OP_CALL || GET_OPCODE(i) == OP_TAILCALL) return ObjectName(L, ci, GETARG_A(i), name);
  return nullptr;
}

// A narrow-string key of the table of globals holding `o`.
const char* GlobalName(lua_State* L, const TValue* o) {
  if (!ttistable(gt(L))) return nullptr;
  Table* g = hvalue(gt(L));
  // Scans every node of the globals table from the last down, and the first string key whose value
  // is raw-equal to o wins.
  for (int i = sizenode(g) - 1; i >= 0; i--) {
    Node* n = &g->node[i];
    if (luaO_rawequalObj(o, gval(n)) && ttisstring(gkey(n))) return svalue(gkey(n));
  }
  return nullptr;
}

void FuncInfo(lua_Debug* ar, const TValue* f) {
  // f is null for a level lost to tail calls, whose record has no function.
  if (f == nullptr) {
    ar->source = "=(tail call)";
    ar->linedefined = -1;
    ar->what = "tail";
  } else if (clvalue(f)->c.isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    const Proto* p = clvalue(f)->l.p;
    ar->source = p->source != nullptr ? getstr(p->source) : "=?";
    ar->linedefined = p->lineDefined;
    // lineDefined 0 marks a chunk's main function.
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

const char* FindLocal(lua_State* L, CallInfo* ci, int n) {
  Proto* fp = LuaProto(ci);
  if (fp == nullptr) return nullptr;
  int pc = luaG_currentpc(L, ci);
  if (pc < 0) return nullptr;
  return luaF_getlocalname(fp, n, pc);
}

}  // namespace

bool luaG_checkcode(const Proto* pt) { return SymbExec(pt, pt->sizecode, NO_REG) != 0; }

const char* luaG_varinfo(lua_State* L, const TValue* o, const char** name) {
  CallInfo* ci = L->ci;
  // Only values in the current frame's slots can carry a variable name. Anything else, such as a
  // constant, yields null.
  if (!(ci->base <= o && o < ci->top)) return nullptr;
  return ObjectName(L, ci, static_cast<int>(o - L->base), name);
}

int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
  CallInfo* ci;
  // Each record is one level, counted down from the running record.
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (IsLua(ci)) level -= ci->u.l.tailcalls;  // lost tail calls count as levels
  }
  // Either the level is deeper than the stack, or the walk reached the base record, which is no
  // user call.
  if (level > 0 || ci == L->base_ci) return 0;
  // A level that lands inside a record's lost tail calls goes negative and is stored as i_ci 0.
  // lua_getinfo then reports it as a tail call with no function.
  ar->i_ci = (level < 0) ? 0 : static_cast<int>(ci - L->base_ci);
  return 1;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
  const TValue* f = nullptr;
  CallInfo* ci = nullptr;
  TValue func;
  // '>' takes the function from the stack top instead of from a level, and pops it. ci stays null,
  // so 'l' gives -1 and 'n' can only find a global name.
  if (*what == '>') {
    if (!ttisfunction(L->top - 1)) luaG_runerror(L, "value for `lua_getinfo' is not a function");
    func = *(L->top - 1);
    f = &func;
    L->top--;
    what++;
  } else if (ar->i_ci != 0) {
    ci = L->base_ci + ar->i_ci;
    // The function sits in the slot just below the record's base.
    f = ci->base - 1;
  }
  int status = 1;
  // Each letter fills its own fields. An unknown letter sets status to 0, but the remaining
  // letters are still processed.
  for (; *what; what++) {
    switch (*what) {
      case 'S': FuncInfo(ar, f); break;
      case 'l': ar->currentline = (ci != nullptr) ? luaG_currentline(L, ci) : -1; break;
      case 'u': ar->nups = (f != nullptr) ? clvalue(f)->c.nupvalues : 0; break;
      case 'n':
        ar->name = nullptr;
        // The name comes from the calling instruction first, then from a global holding the
        // function. namewhat is "" when both fail.
        ar->namewhat = (ci != nullptr) ? CallerName(L, ci, &ar->name) : nullptr;
        if (ar->namewhat == nullptr) {
          ar->name = (f != nullptr) ? GlobalName(L, f) : nullptr;
          ar->namewhat = (ar->name != nullptr) ? "global" : "";
        }
        break;
      case 'f':
        if (f != nullptr)
          setobj2s(L->top, f);
        else
          setnilvalue(L->top);
        incr_top(L);
        break;
      default: status = 0; break;
    }
  }
  return status;
}

const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
  CallInfo* ci = L->base_ci + ar->i_ci;
  const char* name = FindLocal(L, ci, n);
  if (name != nullptr) {
    // Local n lives in slot base + n - 1. Its value is pushed only when the local has a name.
    setobj2s(L->top, ci->base + (n - 1));
    incr_top(L);
  }
  return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
  CallInfo* ci = L->base_ci + ar->i_ci;
  const char* name = FindLocal(L, ci, n);
  // The new value is popped whether or not the local exists.
  L->top--;
  if (name != nullptr) setobjs2s(ci->base + (n - 1), L->top);
  return name;
}

int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
  // A null hook or an empty mask turns hooks off entirely.
  if (func == nullptr || mask == 0) {
    mask = 0;
    func = nullptr;
  }
  // A hook newly set gets its first say at the next native return, whatever count of them went by without it.
  if (L->hook != func) L->limitreturns = 0;
  L->hook = func;
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = static_cast<lu_byte>(mask);
  L->hookinit = 0;
  return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }

int lua_gethookmask(lua_State* L) { return L->hookmask; }

// Returns the configured count, not the running countdown in hookcount.
int lua_gethookcount(lua_State* L) { return L->basehookcount; }

// ---------------------------------------------------------------- error raising

int luaG_currentpc(lua_State*, CallInfo* ci) {
  if (ci->state & CI_C) return -1;
  // savedpc points past the instruction being run, hence the -1: a savedpc of code + 5 gives pc 4.
  return cast(int, ci->u.l.savedpc - ci_func(ci)->l.p->code) - 1;
}

int luaG_currentline(lua_State* L, CallInfo* ci) {
  int pc = luaG_currentpc(L, ci);
  if (pc < 0) return -1;
  const Proto* p = ci_func(ci)->l.p;
  // The result is 0 when the line table is absent or shorter than pc.
  return (p->lineinfo && pc < p->sizelineinfo) ? p->lineinfo[pc] : 0;
}

// Restarts the count-hook countdown from its configured value.
void luaG_inithooks(lua_State* L) { L->hookcount = L->basehookcount; }

void luaG_errormsg(lua_State* L) {
  // With a handler set, the handler's single result replaces the message. The message moves up a
  // slot, the handler goes beneath it, and the call leaves its result where the handler was.
  if (L->errfunc != 0) {
    StkId errfunc = restorestack(L, L->errfunc);
    // A handler slot that no longer holds a function is itself an error in error handling.
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    setobj(L->top, L->top - 1);
    setobj(L->top - 1, errfunc);
    incr_top(L);
    luaD_call(L, L->top - 2, 1);
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  CallInfo* ci = L->ci;
  // Only Lua records with line info get the "chunk:line:" prefix. The prefixed string then
  // replaces the plain message in its slot.
  if (!(ci->state & CI_C)) {
    const Proto* p = ci_func(ci)->l.p;
    if (p->sizelineinfo > 0) {
      char buff[LUA_IDSIZE];
      luaO_chunkid(buff, p->source ? getstr(p->source) : "?", LUA_IDSIZE);
      luaO_pushfstring(L, "%s:%d: %s", buff, luaG_currentline(L, ci), msg);
      setobj(L->top - 2, L->top - 1);
      L->top--;
    }
  }
  luaG_errormsg(L);
}

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
  const char* name = nullptr;
  const char* t = luaT_typename(ttype(o));
  const char* kind = nullptr;
  // Variable names are looked up only for values in a Lua frame's slots.
  if (!(L->ci->state & CI_C) && o >= L->base && o < L->top) kind = luaG_varinfo(L, o, &name);
  if (kind && name) luaG_runerror(L, "attempt to %s %s `%s' (a %s value)", op, kind, name, t);
  luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
  // Blames the first operand unless it is a string or number, in which case the second one is at
  // fault.
  if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2) {
  TValue temp;
  // Blames p1 when it does not convert to a number, otherwise p2.
  if (luaV_tonumber(p1, &temp) == nullptr) p2 = p1;
  luaG_typeerror(L, p2, "perform arithmetic on");
}

int luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2) {
  const char* t1 = luaT_typename(ttype(p1));
  const char* t2 = luaT_typename(ttype(p2));
  if (t1[2] == t2[2]) luaG_runerror(L, "attempt to compare two %s values", t1);
  luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}
