// Value representation and the collectable objects of the script runtime: tagged values, the common object
// header, narrow and wide strings, tables, function prototypes, closures, upvalues and full userdata.
#pragma once

#include <cstdarg>

#include "script/limits.h"

// Internal tags beyond the public ones: the wide string takes 9, so prototypes and upvalues move up by one.
#define LUA_TPROTO 10
#define LUA_TUPVAL 11
#define NUM_TAGS 11  // per-type metatable slots: tags 0..10

// Mark bits of the object header.
constexpr lu_byte MARK_REACHED = 1 << 0;
constexpr lu_byte MARK_FINALIZE = 1 << 1;  // userdata not yet finalised
constexpr lu_byte MARK_FIXED = 1 << 4;     // never collected

union GCObject;

// Common header of every collectable object.
#define CommonHeader \
  GCObject* next;    \
  lu_byte tt;        \
  lu_byte marked

struct GCheader {
  CommonHeader;
};

union Value {
  GCObject* gc;
  void* p;
  lua_Number n;
  int b;
};

// A tagged value: stack slots, table keys and values, constants and upvalue cells.
struct TValue {
  Value value;
  int tt;
};

typedef TValue* StkId;

// Tag tests.
#define ttisnil(o) ((o)->tt == LUA_TNIL)
#define ttisnumber(o) ((o)->tt == LUA_TNUMBER)
#define ttisstring(o) ((o)->tt == LUA_TSTRING)
#define ttiswstring(o) ((o)->tt == LUA_TWSTRING)
#define ttistable(o) ((o)->tt == LUA_TTABLE)
#define ttisfunction(o) ((o)->tt == LUA_TFUNCTION)
#define ttisboolean(o) ((o)->tt == LUA_TBOOLEAN)
#define ttisuserdata(o) ((o)->tt == LUA_TUSERDATA)
#define ttisthread(o) ((o)->tt == LUA_TTHREAD)
#define ttislightuserdata(o) ((o)->tt == LUA_TLIGHTUSERDATA)

#define ttype(o) ((o)->tt)
#define iscollectable(o) (ttype(o) >= LUA_TSTRING)

// Payload access.
#define gcvalue(o) ((o)->value.gc)
#define pvalue(o) ((o)->value.p)
#define nvalue(o) ((o)->value.n)
#define tsvalue(o) (&(o)->value.gc->ts)
#define uvalue(o) (&(o)->value.gc->u)
#define clvalue(o) (&(o)->value.gc->cl)
#define hvalue(o) (&(o)->value.gc->h)
#define bvalue(o) ((o)->value.b)
#define thvalue(o) (reinterpret_cast<lua_State*>((o)->value.gc))

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

// Setters.
#define setnvalue(obj, x)  \
  do {                     \
    TValue* i_o = (obj);   \
    i_o->tt = LUA_TNUMBER; \
    i_o->value.n = (x);    \
  } while (0)
#define setpvalue(obj, x)         \
  do {                            \
    TValue* i_o = (obj);          \
    i_o->tt = LUA_TLIGHTUSERDATA; \
    i_o->value.p = (x);           \
  } while (0)
#define setbvalue(obj, x)   \
  do {                      \
    TValue* i_o = (obj);    \
    i_o->tt = LUA_TBOOLEAN; \
    i_o->value.b = (x);     \
  } while (0)
#define setgcovalue(obj, x, tag)          \
  do {                                    \
    TValue* i_o = (obj);                  \
    i_o->tt = (tag);                      \
    i_o->value.gc = cast(GCObject*, (x)); \
  } while (0)
#define setsvalue(obj, x) setgcovalue(obj, x, LUA_TSTRING)
#define setwsvalue(obj, x) setgcovalue(obj, x, LUA_TWSTRING)
// A string object of either kind: its own tag says which.
#define setanystrvalue(obj, x) setgcovalue(obj, x, (x)->tsv.tt)
#define setuvalue(obj, x) setgcovalue(obj, x, LUA_TUSERDATA)
#define setthvalue(obj, x) setgcovalue(obj, x, LUA_TTHREAD)
#define setclvalue(obj, x) setgcovalue(obj, x, LUA_TFUNCTION)
#define sethvalue(obj, x) setgcovalue(obj, x, LUA_TTABLE)
#define setnilvalue(obj) ((obj)->tt = LUA_TNIL)

// Field by field: a value just stored as payload + tag is read back without a wide load that the processor
// cannot forward from the two narrower stores.
#define setobj(obj1, obj2)       \
  do {                           \
    TValue* o1_ = (obj1);        \
    const TValue* o2_ = (obj2);  \
    o1_->value.p = o2_->value.p; \
    o1_->tt = o2_->tt;           \
  } while (0)
// Aliases kept for readability at call sites that write into the stack, a table or a new object.
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define setobjt2t setobj
#define setobj2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue

#define setttype(obj, tt_) (ttype(obj) = (tt_))

// Strings of both kinds share one layout; the text follows the record. Narrow text is bytes plus a zero byte,
// wide text is 16-bit units plus a zero unit; `len` counts bytes or units.
struct TStringHdr {
  CommonHeader;
  lu_byte reserved;
  lu_hash hash;
  size_t len;
};
union TString {
  double dummy_align;
  TStringHdr tsv;
};

#define getstr(ts) cast(const char*, (ts) + 1)
#define getwstr(ts) cast(const lua_WChar*, (ts) + 1)
#define svalue(o) getstr(tsvalue(o))
#define wsvalue(o) getwstr(tsvalue(o))

// Full userdata; the block follows the record. A stored odd length marks a boxed pointer.
struct UdataHdr {
  CommonHeader;
  struct Table* metatable;
  size_t len;
};
union Udata {
  double dummy_align[2];
  UdataHdr uv;
};
#define getudata(u) cast(void*, (u) + 1)

struct LocVar {
  TString* varname;
  int startpc;  // first point where variable is active
  int endpc;    // first point where variable is dead
};

// Function prototype.
struct Proto {
  CommonHeader;
  TValue* k;  // constants used by the function
  Instruction* code;
  struct Proto** p;    // functions defined inside the function
  int* lineinfo;       // map from opcodes to source lines
  LocVar* locvars;     // information about local variables
  TString** upvalues;  // upvalue names
  TString* source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int lineDefined;
  GCObject* gclist;
  lu_byte nups;  // number of upvalues
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
};

// Upvalue: `v` points into the stack while open, at `value` once closed.
struct UpVal {
  CommonHeader;
  TValue* v;
  TValue value;
};

// `bounded`: a native whose calls end soon or say how long they work (see lua_setbounded).
#define ClosureHeader \
  CommonHeader;       \
  lu_byte isC;        \
  lu_byte nupvalues;  \
  lu_byte bounded;    \
  GCObject* gclist

struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TValue g;  // table of globals
  TValue upvalue[1];
};

struct LClosure {
  ClosureHeader;
  struct Proto* p;
  TValue g;  // table of globals
  UpVal* upvals[1];
};

union Closure {
  CClosure c;
  LClosure l;
};

#define iscfunction(o) (ttype(o) == LUA_TFUNCTION && clvalue(o)->c.isC)
#define isLfunction(o) (ttype(o) == LUA_TFUNCTION && !clvalue(o)->c.isC)

// Tables. A node's key keeps its chain link in the padding after the tag, so that a node takes four words
// instead of five: lookups and the collector's walk over every node touch a fifth less memory. Keys are
// written field by field (setobj), which leaves the link alone.
union TKey {
  struct {
    Value value;
    int tt;
    int next;  // distance in nodes to the next node of the chain; 0 ends the chain
  } nk;
  TValue tvk;
};
struct Node {
  TKey i_key;
  TValue i_val;
};
static_assert(sizeof(TKey) == sizeof(TValue), "the chain link must fit in a tagged value's padding");

struct Table {
  CommonHeader;
  lu_byte flags;            // 1 << p means event p absent (events 0..4)
  lu_byte lsizenode;        // log2 of size of `node' array
  lu_byte ninline;          // nodes allocated in the table's own block (its first node array)
  struct Table* metatable;  // never null
  TValue* array;            // array part
  Node* node;
  Node* firstfree;  // this position is free; all positions above it are full
  GCObject* gclist;
  int sizearray;  // size of `array' array
};

#define lmod(s, size) (cast(int, (s) & ((size)-1)))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

// Union of all collectable objects.
union GCObject {
  GCheader gch;
  union TString ts;
  union Udata u;
  union Closure cl;
  struct Table h;
  struct Proto p;
  struct UpVal uv;
  struct lua_State* thp;  // never dereferenced through here; see gco2th
};
#define gco2th(o) (reinterpret_cast<lua_State*>(o))
#define obj2gco(v) (reinterpret_cast<GCObject*>(v))

extern const TValue luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)

int luaO_log2(unsigned int x);
int luaO_int2fb(unsigned int x);
#define fb2int(x) (((x)&7) << ((x) >> 3))

int luaO_rawequalObj(const TValue* t1, const TValue* t2);
// Narrow text to number: decimal syntax only, surrounding white space allowed after; false when not a number.
int luaO_str2d(const char* s, lua_Number* result);
// Wide text to number: decimal or hexadecimal (with optional point and binary exponent); no leading space.
int luaO_wstr2d(const lua_WChar* s, size_t len, lua_Number* result);
// "%.14g" formatting independent of the process locale; returns the length written into buf (>= 32 bytes).
int luaO_num2str(lua_Number n, char* buf);

const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, int len);
