// The dialect's parser: source text to a function prototype.
#pragma once

#include "script/lexer.h"
#include "script/object.h"
#include "script/stream.h"

// Expression kinds.
enum expkind {
  VVOID,  // no value
  VNIL,
  VTRUE,
  VFALSE,
  VK,          // info = index of constant in `k'
  VLOCAL,      // info = local register
  VUPVAL,      // info = index of upvalue in `upvalues'
  VGLOBAL,     // info = index of global name in `k'
  VINDEXED,    // info = table register; aux = index register (or `k')
  VJMP,        // info = instruction pc
  VRELOCABLE,  // info = instruction pc
  VNONRELOC,   // info = result register
  VCALL        // info = result register
};

struct expdesc {
  expkind k;
  int info, aux;
  int t;  // patch list of `exit when true'
  int f;  // patch list of `exit when false'
};

// Nesting of blocks; a loop block is where `break` and `continue` land.
struct BlockCnt {
  BlockCnt* previous;
  int breaklist;     // jumps that leave this loop
  int continuelist;  // jumps to this loop's continuation point
  int nactvar;       // active locals outside this block
  int upval;         // a local of this block is captured by a closure
  int isbreakable;   // 1 for the loop block of while, repeat and for
};

// State of one function being compiled.
struct FuncState {
  Proto* f;
  Table* h;         // constant value -> index in `k'
  FuncState* prev;  // enclosing function
  LexState* ls;
  lua_State* L;
  BlockCnt* bl;    // innermost block
  int pc;          // next instruction position
  int lasttarget;  // pc of the last jump target
  int jpc;         // pending jumps to `pc'
  int freereg;     // first free register
  int nk;          // entries in `k'
  int np;          // entries in `p'
  int nlocvars;    // entries in `locvars'
  int nactvar;     // active locals
  expdesc upvalues[MAXUPVALUES];
  unsigned short actvar[MAXVARS];  // index of each active local in `locvars'
};

// Deepest nesting of the recursive rules (expressions, statements, blocks).
constexpr int LUA_MAXPARSERLEVEL = 200;
// Most loops `break N` / `continue N` may leave.
constexpr int MAX_LOOP_LEVEL = 100;

// Compiles the chunk read from `z` (named by z->name) into its main prototype.
// Errors are raised as syntax errors (status 3) with the position and the token
// they were found at; `buff` holds token text and belongs to the caller.
Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff);
