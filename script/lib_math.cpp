// Math library, and the global "__pow" that gives "^" on converted strings
// its power meaning.
#include <cmath>
#include <cstdlib>

#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

constexpr lua_Number kPi = 3.141592653589793;
constexpr lua_Number kRadiansPerDegree = 0.017453292519943295;
// The generator's range on the engine's original host; results keep it
// whatever the local rand() delivers.
constexpr int kRandomRange = 32767;

// Defines a one-argument library function: argument 1 must be a number (luaL_checknumber raises
// the script error otherwise), and expr, written in terms of x, is the single result.
#define MATH_UNARY(name, expr)             \
  int math_##name(lua_State* L) {          \
    lua_Number x = luaL_checknumber(L, 1); \
    lua_pushnumber(L, expr);               \
    return 1;                              \
  }

// deg divides by the radians in one degree and rad multiplies by it, so deg(kPi) gives 180 and
// rad(180) gives kPi.
MATH_UNARY(abs, std::fabs(x))
MATH_UNARY(sin, std::sin(x))
MATH_UNARY(cos, std::cos(x))
MATH_UNARY(tan, std::tan(x))
MATH_UNARY(asin, std::asin(x))
MATH_UNARY(acos, std::acos(x))
MATH_UNARY(atan, std::atan(x))
MATH_UNARY(ceil, std::ceil(x))
MATH_UNARY(floor, std::floor(x))
MATH_UNARY(sqrt, std::sqrt(x))
MATH_UNARY(log, std::log(x))
MATH_UNARY(log10, std::log10(x))
MATH_UNARY(exp, std::exp(x))
MATH_UNARY(deg, x / kRadiansPerDegree)
MATH_UNARY(rad, x* kRadiansPerDegree)

#undef MATH_UNARY

int math_atan2(lua_State* L) {
  lua_pushnumber(L, std::atan2(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

int math_mod(lua_State* L) {
  // fmod keeps the sign of the first argument: mod(-7, 3) is -1 and mod(7, -3) is 1.
  lua_pushnumber(L, std::fmod(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

int math_pow(lua_State* L) {
  lua_pushnumber(L, std::pow(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

int math_frexp(lua_State* L) {
  int e;
  // Two results, a mantissa and a power of two: frexp(8) gives 0.5 and 4, since 0.5 * 2^4 = 8.
  lua_pushnumber(L, std::frexp(luaL_checknumber(L, 1), &e));
  lua_pushnumber(L, e);
  return 2;
}

int math_ldexp(lua_State* L) {
  lua_pushnumber(L, std::ldexp(luaL_checknumber(L, 1), luaL_checkint(L, 2)));
  return 1;
}

// The least, or with `greatest` the largest, of the number arguments (at least one).
int Extreme(lua_State* L, bool greatest) {
  int n = lua_gettop(L);
  // With no arguments at all this check on argument 1 raises the error, so a result always exists.
  lua_Number best = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    lua_Number d = luaL_checknumber(L, i);
    if (greatest ? d > best : d < best) best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}

int math_min(lua_State* L) { return Extreme(L, false); }

int math_max(lua_State* L) { return Extreme(L, true); }

int math_random(lua_State* L) {
  // rand() % 32767 lies in 0..32766, so r is in [0, 32766/32767] and never reaches 1.
  lua_Number r = static_cast<lua_Number>(std::rand() % kRandomRange) / static_cast<lua_Number>(kRandomRange);
  switch (lua_gettop(L)) {
    case 0: lua_pushnumber(L, r); break;
    case 1: {
      int u = luaL_checkint(L, 1);
      luaL_argcheck(L, 1 <= u, 1, "interval is empty");
      // With r below 1, floor(r * u) is 0..u-1, so the result is 1..u: random(6) with r = 0.5
      // gives 4.
      lua_pushnumber(L, std::floor(r * u) + 1);
      break;
    }
    case 2: {
      int l = luaL_checkint(L, 1);
      int u = luaL_checkint(L, 2);
      luaL_argcheck(L, l <= u, 2, "interval is empty");
      // The width is computed as a number, not an int: random(3, 5) has width 3, and r = 0.9 gives
      // floor(2.7) + 3 = 5.
      lua_pushnumber(L, std::floor(r * (static_cast<lua_Number>(u) - l + 1)) + l);
      break;
    }
    default: return luaL_error(L, "wrong number of arguments");
  }
  return 1;
}

int math_randomseed(lua_State* L) {
  std::srand(static_cast<unsigned>(luaL_checkint(L, 1)));
  return 0;
}

// The null pair ends the list for luaL_openlib and for the marking loop in luaopen_math.
const luaL_reg kMathLib[] = {
    {"abs", math_abs},     {"sin", math_sin},     {"cos", math_cos},       {"tan", math_tan},
    {"asin", math_asin},   {"acos", math_acos},   {"atan", math_atan},     {"atan2", math_atan2},
    {"ceil", math_ceil},   {"floor", math_floor}, {"mod", math_mod},       {"frexp", math_frexp},
    {"ldexp", math_ldexp}, {"sqrt", math_sqrt},   {"min", math_min},       {"max", math_max},
    {"log", math_log},     {"log10", math_log10}, {"exp", math_exp},       {"deg", math_deg},
    {"pow", math_pow},     {"rad", math_rad},     {"random", math_random}, {"randomseed", math_randomseed},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_math(lua_State* L) {
  luaL_openlib(L, LUA_MATHLIBNAME, kMathLib, 0);
  // Every one of them takes a moment (min and max a stack of arguments at most).
  for (const luaL_reg* f = kMathLib; f->name != nullptr; f++) {
    lua_pushstring(L, f->name);
    // Fetches each function back from the new table on top of the stack, marks it, then pops it,
    // leaving the table on top.
    lua_rawget(L, -2);
    lua_setbounded(L, -1);
    lua_pop(L, 1);
  }
  lua_pushstring(L, "pi");
  lua_pushnumber(L, kPi);
  // After key and value are pushed the library table sits at -3.
  lua_settable(L, -3);
  lua_pushstring(L, "__pow");
  lua_pushcfunction(L, math_pow);
  lua_setbounded(L, -1);
  // The global "__pow" is the same C function as math.pow, marked in the same way.
  lua_settable(L, LUA_GLOBALSINDEX);
  return 1;
}
