// Table library.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

int CheckedLength(lua_State* L, int t) {
  luaL_checktype(L, t, LUA_TTABLE);
  return luaL_getn(L, t);
}

// Positions below 1 would walk the whole negative integer range one element at a time.
int CheckedPosition(lua_State* L, int narg, int pos) {
  luaL_argcheck(L, pos >= 1, narg, "position out of bounds");
  return pos;
}

// The loops below run as long as a length asks, and a length is whatever table.setn made it: each round is
// counted as work, since the function called may be a library one that runs no instruction.
int tab_foreachi(lua_State* L) {
  int n = CheckedLength(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  luaL_Work work{L, 0};
  for (int i = 1; i <= n; i++) {
    luaL_addwork(&work, 1);
    lua_pushvalue(L, 2);
    lua_pushnumber(L, i);
    lua_rawgeti(L, 1, i);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    if (i == n) break;  // a length at the integer limit must not step past it
  }
  return 0;
}

int tab_foreach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  luaL_Work work{L, 0};
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    luaL_addwork(&work, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);
  }
  return 0;
}

int tab_getn(lua_State* L) {
  lua_pushnumber(L, CheckedLength(L, 1));
  return 1;
}

int tab_setn(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_setn(L, 1, luaL_checkint(L, 2));
  return 0;
}

int tab_insert(lua_State* L) {
  int v = lua_gettop(L);
  int length = CheckedLength(L, 1);
  luaL_argcheck(L, length < INT_MAX, 1, "table is full");
  int n = length + 1;
  int pos;
  if (v == 2) {
    pos = n;
  } else {
    pos = CheckedPosition(L, 2, luaL_checkint(L, 2));
    if (pos > n) n = pos;
    v = 3;
  }
  luaL_setn(L, 1, n);
  luaL_Work work{L, 0};
  for (int i = n - 1; i >= pos; i--) {
    luaL_addwork(&work, 1);
    lua_rawgeti(L, 1, i);
    lua_rawseti(L, 1, i + 1);
  }
  lua_pushvalue(L, v);
  lua_rawseti(L, 1, pos);
  return 0;
}

int tab_remove(lua_State* L) {
  int n = CheckedLength(L, 1);
  int pos = luaL_optint(L, 2, n);
  if (n <= 0) return 0;
  CheckedPosition(L, 2, pos);
  luaL_setn(L, 1, n - 1);
  lua_rawgeti(L, 1, pos);
  luaL_Work work{L, 0};
  for (; pos < n; pos++) {
    luaL_addwork(&work, 1);
    lua_rawgeti(L, 1, pos + 1);
    lua_rawseti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, n);
  return 1;
}

// The pieces are measured first and copied once into a result of the exact size: a buffer's growing
// pieces would each be made into a string of their own, which for a text of megabytes costs more than
// the copy. The result is asked of the state in one block, so one past the memory ceiling (a long
// separator between many pieces) fails before any of it is made.
int tab_concat(lua_State* L) {
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  luaL_checktype(L, 1, LUA_TTABLE);
  int first = luaL_optint(L, 3, 1);
  int last = luaL_optint(L, 4, luaL_getn(L, 1));
  size_t total = 0;
  luaL_Work work{L, 0};
  for (int i = first; i <= last; i++) {
    luaL_addwork(&work, 1);
    lua_rawgeti(L, 1, i);
    luaL_argcheck(L, lua_isstring(L, -1), 1, "table contains non-strings");
    if (lua_type(L, -1) == LUA_TWSTRING) luaL_error(L, "string expected, got wstring");  // no narrow text to add
    total += lua_strlen(L, -1);
    lua_pop(L, 1);
    if (i == last) break;  // a last index at the integer limit must not step past it
    total += lsep;
  }
  if (total == 0 || first > last) {
    lua_pushlstring(L, "", 0);
    return 1;
  }
  char* out = static_cast<char*>(lua_newuserdata(L, total));
  size_t at = 0;
  for (int i = first; i <= last; i++) {
    lua_rawgeti(L, 1, i);
    const size_t length = lua_strlen(L, -1);
    std::memcpy(out + at, lua_tostring(L, -1), length);
    at += length;
    lua_pop(L, 1);
    luaL_addwork(&work, 1 + length + lsep);
    if (i == last) break;
    std::memcpy(out + at, sep, lsep);
    at += lsep;
  }
  lua_pushlstring(L, out, total);
  return 1;
}

// ---------------------------------------------------------------- sort

// Quicksort over t[lo..hi] with the table at index 1 and the optional order
// function at index 2. The pivot is the median of three, parked at hi - 1
// while partitioning.

void Set2(lua_State* L, int i, int j) {
  lua_rawseti(L, 1, i);
  lua_rawseti(L, 1, j);
}

// A sort's comparisons grow faster than its table: each is counted as work.
bool SortLess(lua_State* L, luaL_Work* work, int a, int b, bool orderFunction) {
  luaL_addwork(work, 1);
  if (!orderFunction) return lua_lessthan(L, a, b) != 0;
  lua_pushvalue(L, 2);
  lua_pushvalue(L, a - 1);  // each push shifts relative indices by one
  lua_pushvalue(L, b - 2);
  lua_call(L, 2, 1);
  bool res = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return res;
}

void AuxSort(lua_State* L, luaL_Work* work, int lo, int hi, bool fn) {
  while (lo < hi) {
    lua_rawgeti(L, 1, lo);
    lua_rawgeti(L, 1, hi);
    if (SortLess(L, work, -1, -2, fn))
      Set2(L, lo, hi);
    else
      lua_pop(L, 2);
    if (hi - lo == 1) break;
    int i = (lo + hi) / 2;
    lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, lo);
    if (SortLess(L, work, -2, -1, fn)) {
      Set2(L, i, lo);
    } else {
      lua_pop(L, 1);
      lua_rawgeti(L, 1, hi);
      if (SortLess(L, work, -1, -2, fn))
        Set2(L, i, hi);
      else
        lua_pop(L, 2);
    }
    if (hi - lo == 2) break;
    lua_rawgeti(L, 1, i);  // pivot
    lua_pushvalue(L, -1);
    lua_rawgeti(L, 1, hi - 1);
    Set2(L, i, hi - 1);
    i = lo;
    int j = hi - 1;
    for (;;) {
      for (;;) {
        lua_rawgeti(L, 1, ++i);
        if (!SortLess(L, work, -1, -2, fn)) break;
        if (i > hi) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      for (;;) {
        lua_rawgeti(L, 1, --j);
        if (!SortLess(L, work, -3, -1, fn)) break;
        if (j < lo) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      if (j < i) {
        lua_pop(L, 3);
        break;
      }
      Set2(L, i, j);
    }
    lua_rawgeti(L, 1, hi - 1);
    lua_rawgeti(L, 1, i);
    Set2(L, hi - 1, i);
    // Recurse into the smaller part, loop over the larger one.
    int from, to;
    if (i - lo < hi - i) {
      from = lo;
      to = i - 1;
      lo = i + 1;
    } else {
      from = i + 1;
      to = hi;
      hi = i - 1;
    }
    AuxSort(L, work, from, to, fn);
  }
}

// Sorting plain numbers needs no calls into the runtime per comparison: equal
// numbers cannot be told apart, so any correct ordering gives the same table
// as the quicksort below. Tables holding anything else, NaN or a negative
// zero (which equals zero yet prints differently) take the general path.
bool SortNumbersDirectly(lua_State* L, int n) {
  // Grown as numbers are found, never reserved for the length: table.setn may have made that far larger than
  // what the table holds.
  std::vector<lua_Number> values;
  luaL_Work work{L, 0};
  for (int i = 1; i <= n; i++) {
    luaL_addwork(&work, 1);
    lua_rawgeti(L, 1, i);
    bool plain = lua_type(L, -1) == LUA_TNUMBER;
    lua_Number v = plain ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    if (!plain || std::isnan(v) || (v == 0 && std::signbit(v))) return false;
    values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  for (int i = 1; i <= n; i++) {
    lua_pushnumber(L, values[static_cast<size_t>(i - 1)]);
    lua_rawseti(L, 1, i);
  }
  return true;
}

int tab_sort(lua_State* L) {
  int n = CheckedLength(L, 1);
  luaL_checkstack(L, 40, "");
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  bool orderFunction = !lua_isnil(L, 2);
  if (!orderFunction && n > 1 && SortNumbersDirectly(L, n)) return 0;
  luaL_Work work{L, 0};
  AuxSort(L, &work, 1, n, orderFunction);
  return 0;
}

const luaL_reg kTableLib[] = {
    {"concat", tab_concat}, {"foreach", tab_foreach}, {"foreachi", tab_foreachi},
    {"getn", tab_getn},     {"setn", tab_setn},       {"sort", tab_sort},
    {"insert", tab_insert}, {"remove", tab_remove},   {nullptr, nullptr},
};

}  // namespace

int luaopen_table(lua_State* L) {
  luaL_openlib(L, LUA_TABLIBNAME, kTableLib, 0);
  return 1;
}
