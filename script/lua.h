// Public interface of the script runtime: the stack-based native API through which engine code drives script
// states, plus the dialect's additions (wide strings, per-type metatables, integer-registry indices, boxed pointers).
#pragma once

#include <cstdarg>
#include <cstddef>

#define LUA_VERSION "Lua 5.0.2"
#define LUA_COPYRIGHT "Marrowglen script runtime"
#define LUA_AUTHORS ""

// Option for multiple returns in lua_call / lua_pcall.
#define LUA_MULTRET (-1)

// Pseudo-indices.
#define LUA_REGISTRYINDEX (-10000)
#define LUA_GLOBALSINDEX (-10001)
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))
// Integer registry entries: registry[k] is reachable at index LUA_INTREGISTRYBASE - k (k >= 1).
#define LUA_INTREGISTRYBASE (-40000)
#define lua_intregistryindex(k) (LUA_INTREGISTRYBASE - (k))

// Error statuses of lua_pcall, lua_load and lua_resume.
#define LUA_ERRRUN 1
#define LUA_ERRFILE 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRERR 5

typedef struct lua_State lua_State;
typedef int (*lua_CFunction)(lua_State* L);

// Functions that read and write blocks when loading and dumping chunks.
typedef const char* (*lua_Chunkreader)(lua_State* L, void* ud, size_t* sz);
typedef int (*lua_Chunkwriter)(lua_State* L, const void* p, size_t sz, void* ud);

// Memory hook: hook(ud, block, oldsize, newsize, 0, alloctag) returns the new block; newsize 0 frees it.
// alloctag is 1 while the shared scratch buffer grows, 0 otherwise.
typedef void* (*lua_AllocHook)(void* ud, void* block, size_t oldsize, size_t newsize, int zero, int alloctag);
// Thread life hooks (process-wide, null unless an embedding sets them).
typedef void (*lua_ThreadHook)(lua_State* L, lua_State* thread);

// The process-wide pair copied into every new state; tests install a counting or failing hook here.
extern lua_AllocHook lua_allochook;
extern void* lua_allocud;
extern lua_ThreadHook lua_threadcreatedhook;
extern lua_ThreadHook lua_threadfreedhook;
// Called by library functions now and then while they build a result (at every flush of a string buffer),
// so a single call that works for long can be bounded as a run of instructions is; it may raise an error.
// Process-wide, null unless an embedding sets it.
typedef void (*lua_WorkHook)(lua_State* L);
extern lua_WorkHook lua_workhook;

// The most bytes one state may hold; every state is counted on its own. Inside a protected call an
// allocation past it fails as a memory error ("not enough memory"). Engine code that runs outside any
// protected call is not refused: there a memory error could only end the process. Process-wide, read at
// every allocation, so a new value holds for states already open.
void lua_setmemceiling(size_t bytes);
size_t lua_getmemceiling(void);

// Basic types.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
#define LUA_TWSTRING 9

// Minimum stack slots available to a native function.
#define LUA_MINSTACK 20

typedef double lua_Number;
// One 16-bit unit of a wide string (UTF-16 in practice, never validated).
typedef char16_t lua_WChar;

// State manipulation.
lua_State* lua_open(void);
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);

// Basic stack manipulation.
int lua_gettop(lua_State* L);
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_remove(lua_State* L, int idx);
void lua_insert(lua_State* L, int idx);
void lua_replace(lua_State* L, int idx);
int lua_checkstack(lua_State* L, int sz);
void lua_xmove(lua_State* from, lua_State* to, int n);

// Access functions (stack -> C).
int lua_isnumber(lua_State* L, int idx);
int lua_isstring(lua_State* L, int idx);
int lua_iscfunction(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);

int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_lessthan(lua_State* L, int idx1, int idx2);

lua_Number lua_tonumber(lua_State* L, int idx);
int lua_toboolean(lua_State* L, int idx);
const char* lua_tostring(lua_State* L, int idx);
size_t lua_strlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_touserdata(lua_State* L, int idx);
lua_State* lua_tothread(lua_State* L, int idx);
const void* lua_topointer(lua_State* L, int idx);

// Push functions (C -> stack). Pushes grow the stack on demand.
void lua_pushnil(lua_State* L);
void lua_pushnumber(lua_State* L, lua_Number n);
void lua_pushlstring(lua_State* L, const char* s, size_t l);
void lua_pushstring(lua_State* L, const char* s);
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State* L, int b);
void lua_pushlightuserdata(lua_State* L, void* p);

// Get functions (Lua -> stack).
void lua_gettable(lua_State* L, int idx);
void lua_rawget(lua_State* L, int idx);
void lua_rawgeti(lua_State* L, int idx, int n);
void lua_newtable(lua_State* L);
void* lua_newuserdata(lua_State* L, size_t sz);
int lua_getmetatable(lua_State* L, int objindex);
void lua_getfenv(lua_State* L, int idx);

// Set functions (stack -> Lua).
void lua_settable(lua_State* L, int idx);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, int n);
int lua_setmetatable(lua_State* L, int objindex);
int lua_setfenv(lua_State* L, int idx);

// Load and call functions.
void lua_call(lua_State* L, int nargs, int nresults);
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
int lua_load(lua_State* L, lua_Chunkreader reader, void* dt, const char* chunkname);
int lua_dump(lua_State* L, lua_Chunkwriter writer, void* data);

// Coroutine functions.
int lua_yield(lua_State* L, int nresults);
int lua_resume(lua_State* L, int narg);

// Garbage-collection functions (kilobytes).
int lua_getgcthreshold(lua_State* L);
int lua_getgccount(lua_State* L);
void lua_setgcthreshold(lua_State* L, int newthreshold);

// Miscellaneous functions.
int lua_error(lua_State* L);
int lua_next(lua_State* L, int idx);
void lua_concat(lua_State* L, int n);

// Additions of the dialect.
size_t lua_wstrlen(const lua_WChar* s);
const lua_WChar* lua_towstring(lua_State* L, int idx);
void lua_pushwlstring(lua_State* L, const lua_WChar* s, size_t l);
void lua_pushwstring(lua_State* L, const lua_WChar* s);
void lua_gettypemetatable(lua_State* L, int tag);
void lua_settypemetatable(lua_State* L, int tag);
int lua_tablemaxn(lua_State* L, int idx);
void lua_pushboxedpointer(lua_State* L, void* p);

// Some useful macros.
#define lua_boxpointer(L, u) (*(void**)(lua_newuserdata(L, sizeof(void*))) = (u))
#define lua_unboxpointer(L, i) (*(void**)(lua_touserdata(L, i)))
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_register(L, n, f) (lua_pushstring(L, n), lua_pushcfunction(L, f), lua_settable(L, LUA_GLOBALSINDEX))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, f, 0)
#define lua_isfunction(L, n) (lua_type(L, n) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, n) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, n) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, n) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, n) == LUA_TBOOLEAN)
#define lua_iswstring(L, n) (lua_type(L, n) == LUA_TWSTRING)
#define lua_isnone(L, n) (lua_type(L, n) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, n) <= 0)
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_getregistry(L) lua_pushvalue(L, LUA_REGISTRYINDEX)

// Debug API.
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILRET 4

#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

#define LUA_IDSIZE 60

typedef struct lua_Debug lua_Debug;
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);

int lua_getstack(lua_State* L, int level, lua_Debug* ar);
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);

int lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
// A hook that bounds what runs rather than watches it: it is called where the other hooks are off (a finalizer, a
// hook's own call), so no script code the engine runs escapes it. Process-wide, null unless an embedding sets it.
extern lua_Hook lua_limithook;
// Called as a native function that script code called returns, while the limit hook is the thread's hook: one native
// call may take long (an engine call of many milliseconds) and a loop of them runs few instructions, so the limit hook
// may be brought forward to the next instruction. Answers after how many such returns it is to be called again.
// Process-wide, null unless an embedding sets it.
typedef int (*lua_NativeReturnHook)(lua_State* L);
extern lua_NativeReturnHook lua_limitreturnhook;
// Marks the native function at idx as one the native return hook need not be told of: it calls no other function,
// and each call either takes a moment whatever its arguments (math.abs) or tells the work hook of its work as it goes
// (string.find). A look after every few of them would cost a loop of such calls more than the calls themselves. A
// coroutine's resume is one too: what it runs is counted on the coroutine's thread, and the native calls made there are
// followed there.
void lua_setbounded(lua_State* L, int idx);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);

struct lua_Debug {
  int event;
  const char* name;            // (n)
  const char* namewhat;        // (n) "global", "local", "field", "method" or ""
  const char* what;            // (S) "Lua", "C", "main", "tail"
  const char* source;          // (S)
  int currentline;             // (l)
  int nups;                    // (u) number of upvalues
  int linedefined;             // (S)
  char short_src[LUA_IDSIZE];  // (S)
  // private part
  int i_ci;  // active call record
};
