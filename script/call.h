// Calls, protected calls, errors, stack growth and coroutines.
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

void luaD_resetprotection(lua_State* L);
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

// Error raising (formatted with the chunk name and line of the running Lua function).
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);
[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] int luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
// Current line of a Lua call record, -1 when unknown.
int luaG_currentline(lua_State* L, CallInfo* ci);
int luaG_currentpc(lua_State* L, CallInfo* ci);
void luaG_inithooks(lua_State* L);

// Names the variable that holds value o in the running Lua function ("global", "local", "field", "method"),
// storing its name; null when unknown (debug interface).
const char* luaG_varinfo(lua_State* L, const TValue* o, const char** name);
