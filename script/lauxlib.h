// Auxiliary library: argument checks, library registration, string buffers and
// chunk loading on top of the native API. Buffers come in a narrow and a wide
// flavour; files are read through the engine's virtual file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "script/lua.h"

struct luaL_reg {
  const char* name;
  lua_CFunction func;
};

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup);
// Marks the natives the table at idx holds under the given names (ended by a null) as lua_setbounded does.
void luaL_setbounded(lua_State* L, int idx, const char* const* names);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
int luaL_typerror(lua_State* L, int narg, const char* tname);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
const lua_WChar* luaL_checkwstring(lua_State* L, int numArg, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);

void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);

int luaL_newmetatable(lua_State* L, const char* tname);
void luaL_getmetatable(lua_State* L, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);

void luaL_where(lua_State* L, int lvl);
int luaL_error(lua_State* L, const char* fmt, ...);

int luaL_findstring(const char* st, const char* const lst[]);

int luaL_getn(lua_State* L, int t);
void luaL_setn(lua_State* L, int t, int n);

int luaL_loadfile(lua_State* L, const char* filename);
int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);

#define luaL_argcheck(L, cond, numarg, extramsg) \
  if (!(cond)) luaL_argerror(L, numarg, extramsg)
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) (luaL_truncate<int>(luaL_checknumber(L, n)))
#define luaL_checklong(L, n) (luaL_truncate<long>(luaL_checknumber(L, n)))
#define luaL_optint(L, n, d) (luaL_truncate<int>(luaL_optnumber(L, n, (lua_Number)(d))))
#define luaL_optlong(L, n, d) (luaL_truncate<long>(luaL_optnumber(L, n, (lua_Number)(d))))

// Number arguments are truncated toward zero. A script can pass any double, and a
// plain conversion of one beyond the integer's range is undefined: those and NaN
// give the smallest integer, what the x86 conversion has always produced here.
template <typename Int>
inline Int luaL_truncate(lua_Number n) {
  constexpr Int lo = std::numeric_limits<Int>::min();
  // the upper bound is 2^31 or 2^63 exactly, just past the largest integer
  constexpr lua_Number past = -static_cast<lua_Number>(lo);
  if (!(n > static_cast<lua_Number>(lo) - 1 && n < past)) return lo;
  return static_cast<Int>(n);
}

// The work of a library loop that runs as long as its input asks (a pattern tried at every position, a
// sort, a shift of a long list) and makes no buffer whose flushes would look at the time: it is counted
// here, and every LUA_WORK_PER_LOOK units the work hook looks, so one such call is bounded as a run of
// instructions is.
struct luaL_Work {
  lua_State* L;
  uint64_t sinceLook;
};
void luaL_addwork(luaL_Work* work, uint64_t units);

// String buffer. A narrow buffer collects bytes, a wide one 16-bit units in
// host order; both keep finished pieces on the script stack.
constexpr int LUAL_BUFFERSIZE = 512;

struct luaL_Buffer {
  char* p;     // current position in the area
  int lvl;     // pieces already pushed on the stack
  int isWide;  // 0 narrow, 1 wide
  lua_State* L;
  char buffer[LUAL_BUFFERSIZE];
};

#define luaL_putchar(B, c) \
  ((void)((B)->p < ((B)->buffer + LUAL_BUFFERSIZE) || luaL_prepbuffer(B)), (*(B)->p++ = (char)(c)))
#define luaL_addsize(B, n) ((B)->p += (n))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
void luaL_wbuffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffer(luaL_Buffer* B);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addwchars(luaL_Buffer* B, const lua_WChar* s, size_t l);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);

// Run a chunk held in memory; errors go to the global "_ALERT" when it is a
// function, else to the standard error stream. Returns the status.
int lua_dobuffer(lua_State* L, const char* buff, size_t sz, const char* name);
int lua_dostring(lua_State* L, const char* str);
