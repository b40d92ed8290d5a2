// Base library (global functions) and the coroutine table.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/utf.h"
#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// Pushes the global called `name` through lua_gettable rather than a raw read, so metamethods on
// the globals table, if any, take part; the stack grows by one.
void GetGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
}

// Pops the value on top into the global `name`: the name is pushed and moved beneath the value,
// because lua_settable wants key then value and pops both.
void SetGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
}

// ---------------------------------------------------------------- output

// Wide text goes out in pieces of at most this many units; a surrogate pair is never split
// between two pieces.
constexpr size_t kPrintChunkUnits = 511;

void WriteWide(const lua_WChar* s) {
  std::u16string_view text(s);
  for (size_t start = 0; start < text.size();) {
    size_t count = std::min(kPrintChunkUnits, text.size() - start);
    // When a piece would end on a high surrogate whose low half opens the next piece, the piece
    // takes one more unit; e.g. 600 units with a pair at 510 and 511 give pieces of 512 and 88
    // units.
    if (start + count < text.size() && platform::utf::IsHighSurrogate(text[start + count - 1]) &&
        platform::utf::IsLowSurrogate(text[start + count]))
      ++count;
    std::string out = platform::utf::Utf16ToUtf8(text.substr(start, count));
    std::fwrite(out.data(), 1, out.size(), stdout);
    start += count;
  }
}

// Each argument goes through the global towstring when it is a wide string and through the global
// tostring otherwise, both looked up on every call, so a script that replaces either changes what
// print writes.
int luaB_print(lua_State* L) {
  int n = lua_gettop(L);
  GetGlobal(L, "towstring");
  GetGlobal(L, "tostring");
  // The two converters sit just above the n arguments, so these indices stay fixed for the whole
  // loop; each converted result is popped at the end of its pass.
  const int towstringIdx = n + 1;
  const int tostringIdx = n + 2;
  for (int i = 1; i <= n; i++) {
    bool wide = lua_type(L, i) == LUA_TWSTRING;
    lua_pushvalue(L, wide ? towstringIdx : tostringIdx);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (i > 1) std::fputs("\t", stdout);
    if (wide) {
      int t = lua_type(L, -1);
      // A wide argument's converter may answer with a wide string or a number; anything else ends
      // print with an error, after earlier arguments were already written.
      const lua_WChar* ws = (t == LUA_TWSTRING || t == LUA_TNUMBER) ? lua_towstring(L, -1) : nullptr;
      if (ws == nullptr) return luaL_error(L, "`tostring' must return a string to `print'");
      WriteWide(ws);
    } else {
      // A wide result has no narrow text to write.
      const char* s = lua_type(L, -1) == LUA_TWSTRING ? nullptr : lua_tostring(L, -1);
      if (s == nullptr) return luaL_error(L, "`tostring' must return a string to `print'");
      std::fputs(s, stdout);
    }
    lua_pop(L, 1);
  }
  std::fputs("\n", stdout);
  return 0;
}

// ---------------------------------------------------------------- conversions

// Unsigned conversion in a base with the 32-bit range of the original host:
// leading blanks, an optional sign, an optional 0x for base 16; overflow
// saturates. Returns the end of the digits, or `s` when none was read.
const char* ParseUnsigned32(const char* s, int base, uint32_t* out) {
  const char* p = s;
  while (std::isspace(static_cast<unsigned char>(*p))) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    p++;
  }
  // "0x1F" in base 16 skips the prefix and gives 31; a lone "0x" keeps it, reads the 0 and stops
  // at the x, which the caller then rejects as trailing text.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
    p += 2;
  uint64_t value = 0;
  bool overflow = false;
  const char* digits = p;
  for (;; p++) {
    int c = static_cast<unsigned char>(*p);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (std::isalpha(c))
      d = std::tolower(c) - 'a' + 10;
    else
      break;
    // Letters count as digits 10 to 35, and any digit at or above the base ends the number, so
    // "19" in base 8 stops after the 1.
    if (d >= base) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Clamping after every step keeps value below 2^32 times 36, so the 64-bit arithmetic cannot
    // wrap however many digits follow.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (p == digits) return s;
  uint32_t v = static_cast<uint32_t>(value);
  // A minus sign negates modulo 2^32, so "-1" gives 4294967295; a saturated value is not negated,
  // so "-99999999999" also gives 4294967295.
  if (!overflow && negative) v = 0u - v;
  *out = v;
  return p;
}

// Accepts the text only when digits were read and nothing but blanks follows them; the unsigned
// 32-bit result becomes the number.
bool NarrowToNumberInBase(const char* s, int base, lua_Number* out) {
  uint32_t v = 0;
  const char* end = ParseUnsigned32(s, base, &v);
  if (end == s) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) end++;
  if (*end != '\0') return false;
  *out = static_cast<lua_Number>(v);
  return true;
}

// Longest wide string tonumber converts in a base other than 10.
constexpr size_t kWideBaseLimit = 100;

// Base 10 takes whatever the core converts; bases 2 to 36 take narrow text, or a wide string read
// through the low byte of each unit. Failures give nil, apart from a bad base or an argument that
// luaL_checkany or luaL_checkstring rejects.
int luaB_tonumber(lua_State* L) {
  int base = luaL_optint(L, 2, 10);
  if (base == 10) {
    luaL_checkany(L, 1);
    // One conversion answers both questions, except for a zero, which may also mean "not a number".
    lua_Number n = lua_tonumber(L, 1);
    if (n != 0 || lua_isnumber(L, 1)) {
      lua_pushnumber(L, n);
      return 1;
    }
  } else if (lua_type(L, 1) == LUA_TWSTRING) {
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    size_t len = lua_strlen(L, 1);
    // A wide string of 100 units or more is not converted and gives nil; a shorter one fits with
    // its terminator in `narrow`. E.g. units 0x0031 0x0030 in base 16 become "10", which is 16.
    if (len < kWideBaseLimit) {
      const lua_WChar* ws = lua_towstring(L, 1);
      char narrow[kWideBaseLimit];
      for (size_t i = 0; i < len; i++) narrow[i] = static_cast<char>(ws[i] & 0xFF);
      narrow[len] = '\0';
      lua_Number n;
      // An embedded zero ends the narrow text early, as the narrow path would.
      if (NarrowToNumberInBase(narrow, base, &n)) {
        lua_pushnumber(L, n);
        return 1;
      }
    }
  } else {
    const char* s = luaL_checkstring(L, 1);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    lua_Number n;
    if (NarrowToNumberInBase(s, base, &n)) {
      lua_pushnumber(L, n);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

// "<type>: <address>", the name of a value shown by its identity (argument 1); false for a
// value of another kind. `userdata` is the userdata kind that also shows its address.
bool NameByAddress(lua_State* L, int userdata, char* buff, size_t size) {
  // Tables, functions, threads and full userdata always show their address; `userdata` lets the
  // caller admit one more kind. A light userdata is labelled "userdata" in the text.
  int type = lua_type(L, 1);
  const void* p;
  if (type == LUA_TTABLE || type == LUA_TFUNCTION) {
    p = lua_topointer(L, 1);
  } else if (type == LUA_TUSERDATA || type == userdata) {
    p = lua_touserdata(L, 1);
  } else if (type == LUA_TTHREAD) {
    p = lua_tothread(L, 1);
  } else {
    return false;
  }
  std::snprintf(buff, size, "%s: %p", type == LUA_TLIGHTUSERDATA ? "userdata" : lua_typename(L, type), p);
  return true;
}

int luaB_tostring(lua_State* L) {
  char buff[128];
  luaL_checkany(L, 1);
  // A __tostring metamethod's result is returned as it is, whatever its type.
  if (luaL_callmeta(L, 1, "__tostring")) return 1;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER: lua_pushstring(L, lua_tostring(L, 1)); return 1;
    case LUA_TSTRING: lua_pushvalue(L, 1); return 1;
    case LUA_TWSTRING: {
      // A wide string is narrowed to the low byte of each unit, so unit 0x263A becomes ':' (0x3A);
      // the length in units is kept, embedded zeros included.
      size_t len = lua_strlen(L, 1);
      const lua_WChar* ws = lua_towstring(L, 1);
      std::string narrow(len, '\0');
      for (size_t i = 0; i < len; i++) narrow[i] = static_cast<char>(ws[i] & 0xFF);
      lua_pushlstring(L, narrow.data(), len);
      return 1;
    }
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); return 1;
    case LUA_TNIL: lua_pushstring(L, "nil"); return 1;
    default:
      // Light userdata is passed as the extra kind here, so it shows an address; kinds
      // NameByAddress refuses print just their type name.
      if (!NameByAddress(L, LUA_TLIGHTUSERDATA, buff, sizeof buff))
        std::snprintf(buff, sizeof buff, "%s", lua_typename(L, lua_type(L, 1)));
      break;
  }
  lua_pushstring(L, buff);
  return 1;
}

// Pushes `text` as a wide string, one unit per byte, stopping at the terminator or after 64 units.
void PushWidened(lua_State* L, const char* text) {
  lua_WChar units[64];
  size_t n = 0;
  while (text[n] != '\0' && n < 64) {
    units[n] = static_cast<unsigned char>(text[n]);
    n++;
  }
  lua_pushwlstring(L, units, n);
}

// A number is answered by pushing a copy and applying lua_towstring to that copy, which is what is
// returned; a narrow string widens byte by byte into units 0 to 255.
int luaB_towstring(lua_State* L) {
  char buff[64];
  switch (lua_type(L, 1)) {
    case LUA_TNIL: lua_pushstring(L, "nil"); return 1;
    case LUA_TNUMBER:
      lua_pushvalue(L, 1);
      lua_towstring(L, -1);
      return 1;
    case LUA_TSTRING: {
      size_t len = lua_strlen(L, 1);
      const unsigned char* s = reinterpret_cast<const unsigned char*>(lua_tostring(L, 1));
      std::u16string wide(len, u'\0');
      for (size_t i = 0; i < len; i++) wide[i] = s[i];
      lua_pushwlstring(L, wide.data(), len);
      return 1;
    }
    case LUA_TWSTRING: lua_pushvalue(L, 1); return 1;
    default:
      // unlike tostring, a light userdata has no wide name
      if (!NameByAddress(L, LUA_TUSERDATA, buff, sizeof buff)) return luaL_argerror(L, 1, "value expected");
      break;
  }
  PushWidened(L, buff);
  return 1;
}

// ---------------------------------------------------------------- errors and metatables

int luaB_error(lua_State* L) {
  // A positive level prefixes the position luaL_where gives for that level; level 0, a wide string
  // or a non-string value is raised unchanged. A number counts as a string here, so it gets the
  // prefix too.
  int level = luaL_optint(L, 2, 1);
  luaL_checkany(L, 1);
  if (lua_isstring(L, 1) && lua_type(L, 1) != LUA_TWSTRING && level > 0) {
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  } else {
    lua_pushvalue(L, 1);  // the message travels unchanged
  }
  return lua_error(L);
}

// The two functions below keep the key "__metatable" as their upvalue: setmetatable runs once for every
// object a script builds, and making the key anew each time costs a string lookup.
constexpr int kProtectKey = lua_upvalueindex(1);

// Pushes the protected field of the metatable on top and answers true, or pops the metatable.
bool PushProtectedField(lua_State* L) {
  // Expects the metatable on top; the protected key is read raw, so the metatable's own __index
  // cannot supply it.
  lua_pushvalue(L, kProtectKey);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

// A copy of the metatable is pushed for PushProtectedField to consume, so the original stays as
// the answer when there is no protected field.
int luaB_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, -1);
  PushProtectedField(L);
  return 1;  // the protected field when there is one, else the metatable
}

int luaB_setmetatable(lua_State* L) {
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  // Only nil counts as unprotected, so even a false field blocks the change. With no metatable
  // nothing was pushed and the check is skipped; lua_settop then drops whatever was left.
  if (lua_getmetatable(L, 1) && PushProtectedField(L)) luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  // After lua_setmetatable pops the new metatable, the table itself is on top and is returned.
  return 1;
}

// Pushes the function named by argument 1: a function, or a stack level.
void PushFunctionArg(lua_State* L) {
  // Without a function argument the level defaults to 1, the caller of getfenv or setfenv; a level
  // with no frame raises "invalid level".
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
    return;
  }
  int level = luaL_optint(L, 1, 1);
  luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
  lua_Debug ar;
  if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
  lua_getinfo(L, "f", &ar);
  // A frame whose function is no longer known, a tail call, leaves nil, which is reported instead
  // of being used.
  if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

// Replaces the function on top by its environment and pushes the
// environment's "__fenv" field; true when that field is set.
bool PushEnvironment(lua_State* L) {
  lua_getfenv(L, -1);
  lua_pushstring(L, "__fenv");
  lua_rawget(L, -2);
  return !lua_isnil(L, -1);
}

int luaB_getfenv(lua_State* L) {
  PushFunctionArg(L);
  // With no __fenv field the nil is popped and the environment, now on top, is returned; otherwise
  // the field is returned in its place.
  if (!PushEnvironment(L)) lua_pop(L, 1);
  return 1;
}

int luaB_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  PushFunctionArg(L);
  if (PushEnvironment(L)) luaL_error(L, "`setfenv' cannot change a protected environment");
  // Drops the field and the environment so the function lies at -2, under the new table, when
  // lua_setfenv runs.
  lua_pop(L, 2);
  lua_pushvalue(L, 2);
  // Level 0 replaces the running thread's globals table rather than a function's environment.
  if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0)
    lua_replace(L, LUA_GLOBALSINDEX);
  else if (lua_setfenv(L, -2) == 0)
    luaL_error(L, "`setfenv' cannot change environment of given function");
  return 0;
}

// ---------------------------------------------------------------- tables

int luaB_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  // lua_settop turns a missing key into nil, so next(t) gives the first pair; past the last pair a
  // single nil is returned.
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// Returns the global next read raw from the globals table, the table and nil, the three values a
// generic for needs; a script that replaces the global next changes what pairs hands out.
int luaB_pairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushstring(L, "next");
  lua_rawget(L, LUA_GLOBALSINDEX);
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

// ipairs is its own iterator: with one argument it returns itself (read raw from the globals), the
// table and 0; called by the loop with control value i it returns i+1 and t[i+1], or nothing once
// that slot is nil, which ends the loop.
int luaB_ipairs(lua_State* L) {
  lua_Number i = lua_tonumber(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  if (i == 0 && lua_isnone(L, 2)) {  // the loop's start: hand out the iterator
    lua_pushstring(L, "ipairs");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, 1);
    lua_pushnumber(L, 0);
    return 3;
  }
  i++;
  lua_pushnumber(L, i);
  lua_rawgeti(L, 1, static_cast<int>(i));
  return lua_isnil(L, -1) ? 0 : 2;
}

int luaB_rawequal(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawget(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int luaB_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_rawset(L, 1);
  return 1;
}

int luaB_unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = luaL_getn(L, 1);
  // Every element takes a stack slot, so room for n values is reserved before any is pushed.
  luaL_checkstack(L, n, "table too big to unpack");
  for (int i = 1; i <= n; i++) lua_rawgeti(L, 1, i);
  return n;
}

// ---------------------------------------------------------------- misc

int luaB_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
  return 1;
}

int luaB_assert(lua_State* L) {
  luaL_checkany(L, 1);
  // The message goes through "%s", so a percent sign in it is written literally.
  if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
  lua_settop(L, 1);
  return 1;
}

int luaB_pcall(lua_State* L) {
  luaL_checkany(L, 1);
  // All arguments after the function are passed to it; on failure only the error object is left,
  // so the result is false followed by that object.
  int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);
}

int luaB_xpcall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler goes below the function
  // The handler sits at index 1 under the function; afterwards the boolean replaces the handler,
  // leaving it followed by the results or the handler's answer.
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

int luaB_collectgarbage(lua_State* L) {
  // Argument 1 becomes the collection threshold, 0 when absent.
  lua_setgcthreshold(L, luaL_optint(L, 1, 0));
  return 0;
}

int luaB_gcinfo(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(lua_getgccount(L)));
  lua_pushnumber(L, static_cast<lua_Number>(lua_getgcthreshold(L)));
  return 2;
}

// On success the chunk is on top and returned; on failure nil is placed under the message, giving
// nil, message.
int LoadResult(lua_State* L, int status) {
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int luaB_loadstring(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // Without a chunk name the source text itself names the chunk in messages.
  const char* chunkname = luaL_optstring(L, 2, s);
  return LoadResult(L, luaL_loadbuffer(L, s, l, chunkname));
}

int luaB_loadfile(lua_State* L) {
  const char* fname = luaL_checkstring(L, 1);
  return LoadResult(L, luaL_loadfile(L, fname));
}

int luaB_dofile(lua_State* L) {
  const char* fname = luaL_checkstring(L, 1);
  // n counts the arguments, so everything above them after the call is the chunk's results.
  int n = lua_gettop(L);
  if (luaL_loadfile(L, fname) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

// ---------------------------------------------------------------- require

constexpr const char* kLoadedTable = "_LOADED";
// ? marks where the package name goes and ; separates candidates, so require "foo" tries the file
// foo and then foo.lua.
constexpr const char* kDefaultPath = "?;?.lua";

const char* PushRequirePath(lua_State* L) {
  GetGlobal(L, "LUA_PATH");
  // Only a narrow string global counts; anything else falls back to the LUA_PATH environment
  // variable and then to kDefaultPath. The returned text belongs to the string left on the stack.
  if (lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
  lua_pop(L, 1);
  const char* env = std::getenv("LUA_PATH");
  lua_pushstring(L, env != nullptr ? env : kDefaultPath);
  return lua_tostring(L, -1);
}

// Pushes the next component of `path` (separated by ";"), returning the rest;
// null when no component is left.
const char* PushNextComponent(lua_State* L, const char* path) {
  while (*path == ';') path++;
  // E.g. ";;a;b" skips the leading separators, pushes "a" and returns the pointer at ";b"; an
  // empty or all-";" rest ends the search.
  if (*path == '\0') return nullptr;
  const char* end = std::strchr(path, ';');
  if (end == nullptr) end = path + std::strlen(path);
  lua_pushlstring(L, path, static_cast<size_t>(end - path));
  return end;
}

// Replaces the component on top by itself with every "?" replaced by the
// package name (argument 1).
void ComposeName(lua_State* L) {
  const char* component = lua_tostring(L, -1);
  int pieces = 1;
  const char* mark;
  // Each ? adds two pieces, the text before it and the name; with "?.lua" and name foo the pieces
  // are "", "foo" and ".lua", joined to "foo.lua". The raw component beneath them is removed last.
  while ((mark = std::strchr(component, '?')) != nullptr) {
    luaL_checkstack(L, 3, "too many marks in a path component");
    lua_pushlstring(L, component, static_cast<size_t>(mark - component));
    lua_pushvalue(L, 1);
    component = mark + 1;
    pieces += 2;
  }
  lua_pushstring(L, component);
  lua_concat(L, pieces);
  lua_remove(L, -2);
}

int luaB_require(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  GetGlobal(L, kLoadedTable);  // 2
  if (!lua_istable(L, 2)) return luaL_error(L, "`%s' is not a table", kLoadedTable);
  const char* path = PushRequirePath(L);  // 3
  lua_pushvalue(L, 1);
  lua_rawget(L, 2);
  // A truthy _LOADED entry means the package was already required; that value is returned without
  // loading anything.
  if (lua_toboolean(L, -1)) return 1;
  int status = LUA_ERRFILE;
  const char* rest = path;
  // Only LUA_ERRFILE moves on to the next component; a syntax or other load error stops the search
  // and is reported with its message.
  while (status == LUA_ERRFILE) {
    // Resetting to three slots drops the previous file name and whatever a failed load left, but
    // keeps slot 3, the string `rest` points into.
    lua_settop(L, 3);
    rest = PushNextComponent(L, rest);
    if (rest == nullptr) break;
    ComposeName(L);
    status = luaL_loadfile(L, lua_tostring(L, -1));
  }
  if (status == LUA_ERRFILE)
    return luaL_error(L, "could not load package `%s' from path `%s'", lua_tostring(L, 1), lua_tostring(L, 3));
  if (status != 0) return luaL_error(L, "error loading package `%s' (%s)", lua_tostring(L, 1), lua_tostring(L, -1));
  // Stack: name, _LOADED, path, file name, chunk.
  GetGlobal(L, "_REQUIREDNAME");
  // The previous _REQUIREDNAME is kept beneath the chunk and restored once it returns, so a nested
  // require sees its own name while it runs.
  lua_insert(L, -2);
  lua_pushvalue(L, 1);
  SetGlobal(L, "_REQUIREDNAME");
  lua_call(L, 0, 1);
  lua_insert(L, -2);
  SetGlobal(L, "_REQUIREDNAME");
  // A chunk that returns nothing or nil is recorded as true, so a later require still finds a
  // truthy entry.
  if (lua_isnil(L, -1)) {
    lua_pushboolean(L, 1);
    lua_replace(L, -2);
  }
  lua_pushvalue(L, 1);
  lua_pushvalue(L, -2);
  lua_rawset(L, 2);
  return 1;
}

// ---------------------------------------------------------------- newproxy

int luaB_newproxy(lua_State* L) {
  lua_settop(L, 1);
  lua_newuserdata(L, 0);
  // false, nil or no argument gives a plain userdata with no metatable.
  if (lua_toboolean(L, 1) == 0) return 1;
  // true makes a fresh metatable and records it with the value true in the upvalue table, marking
  // it as one newproxy made.
  if (lua_isboolean(L, 1)) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(1));  // remember it as a proxy metatable
  } else {
    // Any other argument must be a proxy whose metatable is recorded there; the new proxy then
    // shares that metatable.
    bool valid = false;
    if (lua_getmetatable(L, 1)) {
      lua_rawget(L, lua_upvalueindex(1));
      valid = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    luaL_argcheck(L, valid, 1, "boolean or proxy expected");
    lua_getmetatable(L, 1);
  }
  lua_setmetatable(L, 2);
  return 1;
}

const luaL_reg kBaseFuncs[] = {
    {"error", luaB_error},
    {"getmetatable", luaB_getmetatable},
    {"setmetatable", luaB_setmetatable},
    {"getfenv", luaB_getfenv},
    {"setfenv", luaB_setfenv},
    {"next", luaB_next},
    {"ipairs", luaB_ipairs},
    {"pairs", luaB_pairs},
    {"print", luaB_print},
    {"tonumber", luaB_tonumber},
    {"tostring", luaB_tostring},
    {"towstring", luaB_towstring},
    {"type", luaB_type},
    {"assert", luaB_assert},
    {"unpack", luaB_unpack},
    {"rawequal", luaB_rawequal},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"pcall", luaB_pcall},
    {"xpcall", luaB_xpcall},
    {"collectgarbage", luaB_collectgarbage},
    {"gcinfo", luaB_gcinfo},
    {"loadfile", luaB_loadfile},
    {"dofile", luaB_dofile},
    {"loadstring", luaB_loadstring},
    {"require", luaB_require},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------- coroutines

int AuxResume(lua_State* L, lua_State* co, int narg) {
  // The arguments move from the caller's stack onto the coroutine's, so the caller no longer holds
  // them.
  if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
  lua_xmove(L, co, narg);
  CountResumedCoroutine(co);
  int status = lua_resume(co, narg);
  if (status != 0) {
    // On failure only the error object moves back and -1 tells the caller to report it; on success
    // every value left on the coroutine's stack returns as a result.
    lua_xmove(co, L, 1);  // the error message
    return -1;
  }
  int nres = lua_gettop(co);
  if (!lua_checkstack(L, nres)) luaL_error(L, "too many results to resume");
  lua_xmove(co, L, nres);
  return nres;
}

int luaB_coresume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  int r = AuxResume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  // true goes beneath the r results, so resume returns true and then them; on failure it returns
  // false and the error object.
  lua_insert(L, -(r + 1));
  return r + 1;
}

int AuxWrap(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  // The wrapper passes all its arguments and raises the error itself instead of returning false.
  int r = AuxResume(L, co, lua_gettop(L));
  if (r < 0) lua_error(L);
  return r;
}

int luaB_cocreate(lua_State* L) {
  // The thread is pushed before the argument is checked; once the function moves onto the thread's
  // stack, the thread is the top value and is returned.
  lua_State* NL = lua_newthread(L);
  luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
  lua_pushvalue(L, 1);
  lua_xmove(L, NL, 1);
  return 1;
}

int luaB_cowrap(lua_State* L) {
  luaB_cocreate(L);
  lua_pushcclosure(L, AuxWrap, 1);
  lua_setbounded(L, -1);  // a resume, as coroutine.resume
  return 1;
}

int luaB_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int luaB_costatus(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  // A coroutine asking about itself is running. Otherwise one with no active frame and an empty
  // stack is dead; a new coroutine still holds its function and so is suspended.
  if (L == co) {
    lua_pushstring(L, "running");
    return 1;
  }
  lua_Debug ar;
  if (lua_getstack(co, 0, &ar) == 0 && lua_gettop(co) == 0)
    lua_pushstring(L, "dead");
  else
    lua_pushstring(L, "suspended");
  return 1;
}

const luaL_reg kCoFuncs[] = {
    {"create", luaB_cocreate}, {"wrap", luaB_cowrap},     {"resume", luaB_coresume},
    {"yield", luaB_yield},     {"status", luaB_costatus}, {nullptr, nullptr},
};

// Registry names of the per-type metatables, tags 1 to 9.
const char* const kTypeMetaNames[] = {"_boolean",  "_lightuserdata", "_number", "_string", "_table",
                                      "_function", "_userdata",      "_thread", "_wstring"};

}  // namespace

int luaopen_base(lua_State* L) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  // With a null name the functions are registered into the table on top, the globals table pushed
  // just before.
  luaL_openlib(L, nullptr, kBaseFuncs, 0);
  // Each a moment, but next, which tells the work hook of a long scan for the next item; ipairs, a generic for's
  // iterator, looks up one slot of its table.
  const char* const bounded[] = {"type", "rawequal", "rawget", "assert", "ipairs", "next", nullptr};
  luaL_setbounded(L, -1, bounded);
  const struct {
    const char* name;
    lua_CFunction f;
  } metatableFuncs[] = {{"getmetatable", luaB_getmetatable}, {"setmetatable", luaB_setmetatable}};
  // Each of the two entries is replaced by a closure holding "__metatable" as its upvalue, the key
  // kProtectKey names.
  for (const auto& m : metatableFuncs) {  // already in place: the globals keep their order
    lua_pushstring(L, m.name);
    lua_pushstring(L, "__metatable");
    lua_pushcclosure(L, m.f, 1);
    lua_rawset(L, -3);
  }
  // _G is the globals table itself, so scripts can reach it by name.
  lua_pushstring(L, "_G");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  lua_pushstring(L, "_VERSION");
  lua_pushstring(L, LUA_VERSION);
  lua_rawset(L, -3);
  // newproxy keeps the metatables it made in a weak-keyed table.
  lua_pushstring(L, "newproxy");
  // The table becomes its own metatable and "__mode" = "k" makes its keys weak, so a metatable
  // held only here can be collected.
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  lua_pushstring(L, "__mode");
  lua_pushstring(L, "k");
  lua_rawset(L, -3);
  lua_pushcclosure(L, luaB_newproxy, 1);
  lua_rawset(L, -3);
  // Pops the globals table pushed at the start.
  lua_pop(L, 1);

  // The coroutine table is left on top, where luaL_setbounded marks resume and the pop that
  // follows removes it.
  luaL_openlib(L, LUA_COLIBNAME, kCoFuncs, 0);
  // A resume runs the coroutine's instructions, counted on its own thread, whose own native calls are followed there.
  const char* const boundedCo[] = {"resume", nullptr};
  luaL_setbounded(L, -1, boundedCo);
  lua_pop(L, 1);
  // require keeps one entry per package in this table.
  lua_newtable(L);
  SetGlobal(L, kLoadedTable);

  // Each type's metatable from lua_gettypemetatable is stored in the registry under
  // kTypeMetaNames[tag - 1], e.g. tag 3 under "_number".
  for (int tag = 1; tag <= 9; tag++) {
    lua_pushstring(L, kTypeMetaNames[tag - 1]);
    lua_gettypemetatable(L, tag);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  return 0;
}
