// Script states, the global state their threads share, call records and the memory path.
#pragma once

#include "script/object.h"

struct lua_longjmp;  // error recovery point of a protected call (call.cpp)

// Event names, in event order; the first five have an absence cache bit in each table.
enum TMS {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_EQ,  // last event with a fast-access bit
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_POW,
  TM_UNM,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_N  // number of events
};

struct stringtable {
  GCObject** hash;
  lu_hash nuse;  // number of elements
  int size;
};

// Call record.
struct CallInfo {
  StkId base;  // base for called function
  StkId top;   // top for this function
  int state;   // bit fields; see CI_ below
  union {
    struct {  // for Lua functions
      const Instruction* savedpc;
      const Instruction** pc;  // points to the interpreter's `pc' variable while it runs
      int tailcalls;           // number of tail calls lost under this entry
    } l;
    struct {  // for native functions
      int dummy;
    } c;
  } u;
};

#define CI_C (1 << 0)         // a native function is running
#define CI_HASFRAME (1 << 1)  // a Lua function is running with its own frame in luaV_execute
#define CI_CALLING (1 << 2)
#define CI_SAVEDPC (1 << 3)  // savedpc is valid
#define CI_YIELD (1 << 4)    // native function yielded
#define CI_TAIL (1 << 5)     // this entry went through a tail call

#define ci_func(ci) (clvalue((ci)->base - 1))

// Size classes of the closure and upvalue blocks kept for reuse: 8, 16, ... 8 x kSpareBlockClasses bytes.
constexpr int kSpareBlockClasses = 12;

struct GCState;  // the collector's traversal record (gc.cpp)
typedef void (*lua_CollectorHook)(GCState* st);

// Shared by all threads of one lua_open.
struct global_State {
  stringtable strt;
  lua_AllocHook allochook;
  void* allocud;
  GCObject* rootgc;     // list of collectable objects
  GCObject* rootudata;  // (separated) list of all userdata
  GCObject* tmudata;    // list of userdata to be finalised
  char* buff;           // shared scratch buffer (concatenation, formatting)
  size_t buffsize;
  lu_mem GCthreshold;
  lu_mem nblocks;  // bytes in use
  lua_CFunction panic;
  TValue _registry;
  TValue _defaultmeta;
  lua_State* mainthread;
  Node dummynode[1];  // shared empty node of tables without a hash part
  TString* tmname[TM_N];
  TValue typemeta[NUM_TAGS];  // per-type metatables, index = type tag
  lua_CollectorHook gchook;
  lu_mem udatabytes;   // bytes of userdata waiting for finalisation
  TString* memerrmsg;  // "not enough memory", fixed
  // Blocks of freed small tables kept for new ones, per count of nodes in the block (2 and 4), linked
  // through gclist.
  Table* sparetables[2];
  int nsparetables[2];
  // Freed blocks of closures and upvalues kept for new ones, per size in 8-byte steps, linked through their
  // first word (func.cpp).
  void* spareblocks[kSpareBlockClasses];
  int nspareblocks[kSpareBlockClasses];
};

// Per thread.
struct lua_State {
  CommonHeader;
  StkId top;   // first free slot in the stack
  StkId base;  // base of current function
  global_State* l_G;
  CallInfo* ci;      // call info for current function
  StkId stack_last;  // last free slot in the stack
  StkId stack;       // stack base
  int stacksize;
  CallInfo* end_ci;   // points after end of ci array
  CallInfo* base_ci;  // array of CallInfo's
  unsigned short size_ci;
  unsigned short nCcalls;  // number of nested native calls
  lu_byte hookmask;
  lu_byte allowhook;
  lu_byte hookinit;
  int basehookcount;
  int hookcount;
  int limitreturns;  // native returns until the limit hook's return hook is called again
  lua_Hook hook;
  TValue _gt;           // table of globals
  GCObject* openupval;  // list of open upvalues in this stack
  GCObject* gclist;
  lua_longjmp* errorJmp;  // current error recovery point
  ptrdiff_t errfunc;      // current error handling function (stack index)
  int alloctag;
};

#define G(L) ((L)->l_G)
#define gt(L) (&(L)->_gt)
#define registry(L) (&G(L)->_registry)
#define defaultmeta(L) (&G(L)->_defaultmeta)
#define typemeta(L, t) (&G(L)->typemeta[t])

lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);

// Memory path: every allocation goes through the state's hook and is counted in G(L)->nblocks.
void* luaM_realloc(lua_State* L, void* oldblock, lu_mem oldsize, lu_mem size);
void* luaM_growaux(lua_State* L, void* block, int* size, int size_elem, int limit, const char* errormsg);

#define luaM_free(L, b, s) luaM_realloc(L, (b), (s), 0)
#define luaM_freelem(L, b) luaM_realloc(L, (b), sizeof(*(b)), 0)
#define luaM_freearray(L, b, n, t) luaM_realloc(L, (b), cast(lu_mem, n) * cast(lu_mem, sizeof(t)), 0)

#define luaM_malloc(L, t) luaM_realloc(L, NULL, 0, (t))
#define luaM_new(L, t) cast(t*, luaM_malloc(L, sizeof(t)))
#define luaM_newvector(L, n, t) cast(t*, luaM_malloc(L, cast(lu_mem, n) * cast(lu_mem, sizeof(t))))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  if (((nelems) + 1) > (size)) ((v) = cast(t*, luaM_growaux(L, v, &(size), sizeof(t), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t)                                       \
  ((v) = cast(t*, luaM_realloc(L, v, cast(lu_mem, oldn) * cast(lu_mem, sizeof(t)), \
                               cast(lu_mem, n) * cast(lu_mem, sizeof(t)))))

// Shared scratch buffer of the global state, at least n bytes (allocation tag 1 while it grows).
char* luaE_openspace(lua_State* L, size_t n);
// Copies n bytes as long work: after every LUA_WORK_PER_LOOK of them the work hook looks, which may raise. A result of
// a hundred megabytes lands on fresh pages, half a second of copying on a virtual machine: copied in one go, it ran
// that far past its run's time limit.
void luaE_copywork(lua_State* L, void* dst, const void* src, size_t n);
