// Calls, protected calls, error unwinding, stack growth and coroutines.
#pragma once

#include "script/state.h"

// Grows the stack when fewer than n free slots remain above the top.
#define luaD_checkstack(L, n) \
  if ((char*)(L)->stack_last - (char*)(L)->top <= (n) * (int)sizeof(TValue)) luaD_growstack(L, n);

#define incr_top(L)        \
  {                        \
    luaD_checkstack(L, 1); \
    (L)->top++;            \
  }

#define savestack(L, p) ((char*)(p) - (char*)(L)->stack)
#define restorestack(L, n) ((TValue*)((char*)(L)->stack + (n)))
#define saveci(L, p) ((char*)(p) - (char*)(L)->base_ci)
#define restoreci(L, n) ((CallInfo*)((char*)(L)->base_ci + (n)))

// Type of protected functions, to be run by luaD_rawrunprotected.
typedef void (*Pfunc)(lua_State* L, void* ud);

// Thrown to unwind to the innermost protected call.
struct lua_longjmp {
  lua_longjmp* previous;
  int status;
};

int luaD_protectedparser(lua_State* L, struct Zio* z, int bin);
void luaD_callhook(lua_State* L, int event, int line);
StkId luaD_precall(lua_State* L, StkId func);
void luaD_call(lua_State* L, StkId func, int nResults);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_poscall(lua_State* L, int wanted, StkId firstResult);
void luaD_reallocCI(lua_State* L, int newsize);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
// Shrinking for the collector: silently keeps the old size when memory is short.
void luaD_shrinkstack(lua_State* L, int newsize);
void luaD_shrinkCI(lua_State* L, int newsize);

[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
