/*
 * Tests the base, math and table libraries through the LibTest fixture. Most tests give RunTable
 * pairs of a chunk and its expected text, where the returned values are joined by commas and an
 * error reads error: followed by its message. Other tests store values in globals through the C
 * API before running a chunk, or capture standard output to check what print writes. One test
 * opens only the base library on a bare state and checks the per-type tables it leaves in the
 * registry.
 */
#include <cstdio>
#include <string>

#include "lib_fixture.h"

namespace libbasetest {

using BaseLibTest = LibTest;

// towstring widens strings and numbers byte by byte, so \200 becomes 0x00C8. It passes nil and
// wide strings through, names tables, functions and threads the way tostring does, and rejects
// booleans and a missing argument. tonumber accepts wide text; base 2, 16 and 36 work, while 1 and
// 40 are argument errors.
TEST_F(BaseLibTest, WideStringConversions) {
  RunTable({
      {"return towstring('abc') == L\"abc\", type(towstring('abc'))", "true,wstring"},
      {"return towstring(12.5) == L\"12.5\"", "true"},
      {"return towstring(nil), type(towstring(nil))", "nil,string"},
      {"return towstring(L\"w\") == L\"w\"", "true"},
      {"return string.sub(tostring(towstring({})), 1, 7)", "table: "},
      {"return string.sub(tostring(towstring(print)), 1, 10)", "function: "},
      {"local co = coroutine.create(function() end) "
       "return string.sub(tostring(towstring(co)), 1, 8), string.sub(tostring(co), 1, 8)",
       "thread: ,thread: "},
      {"local t = {} return tostring(towstring(t)) == tostring(t), string.sub(tostring(t), 1, 7)", "true,table: "},
      {"return towstring('\\200\\255') == L\"\\x00c8\\x00ff\"", "true"},
      {"return towstring(true)", "error: test:1: bad argument #1 to `towstring' (value expected)"},
      {"return towstring()", "error: test:1: bad argument #1 to `towstring' (value expected)"},
      {"return tostring(L\"h\\x0141\")", "hA"},
      {"return tostring(L\"\"), string.len(tostring(L\"\"))", ",0"},
      {"return tonumber(L\"ff\", 16), tonumber(L\"10\"), tonumber(L\"0x10\")", "255,10,16"},
      {"return tonumber(L\"1 x\", 16), tonumber(L\" 5\"), tonumber(L\"5 \")", "nil,nil,5"},
      {"return tonumber(towstring(string.rep('1', 100)), 2), tonumber(towstring(string.rep('1', 99)), 2)",
       "nil,4294967295"},
      {"return tonumber('7', 40)", "error: test:1: bad argument #2 to `tonumber' (base out of range)"},
      {"return tonumber(L\"7\", 1)", "error: test:1: bad argument #2 to `tonumber' (base out of range)"},
      {"return tonumber('ffffffff', 16), tonumber('1ffffffff', 16), tonumber('-1', 10)", "4294967295,4294967295,-1"},
      {"return tonumber('  z  ', 36), tonumber('8', 8), tonumber('')", "35,nil,nil"},
      // zero is both a number and what a failed conversion gives
      {"return tonumber('0'), tonumber(0), tonumber(' 0x0 '), tonumber('0z'), tonumber(L\"0\"), tonumber({})",
       "0,0,nil,nil,0,nil"},
  });
}

// Both kinds of userdata print as "userdata: <address>"; only the full kind has a wide name.
TEST_F(BaseLibTest, UserdataNamesShowTheirAddress) {
  // cell is static, so the address stored in the light userdata global stays valid while the chunk
  // runs. The expected text is built from that same address with %p.
  static int cell;
  lua_pushstring(L, "light");
  lua_pushlightuserdata(L, &cell);
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "full");
  *static_cast<int*>(lua_newuserdata(L, sizeof(int))) = 0;
  lua_settable(L, LUA_GLOBALSINDEX);
  char expected[64];
  std::snprintf(expected, sizeof expected, "userdata: %p", static_cast<void*>(&cell));
  EXPECT_EQ(Run("return tostring(light)"), expected);
  RunTable({
      {"return string.sub(tostring(full), 1, 10), tostring(towstring(full)) == tostring(full)", "userdata: ,true"},
      {"return towstring(light)", "error: test:1: bad argument #1 to `towstring' (value expected)"},
  });
}

// Argument errors put a backquote before function names, and _VERSION reads Lua 5.0.2. select is
// absent, and unpack stops at an n field rather than at the last array element.
TEST_F(BaseLibTest, StockFunctionsAndMessages) {
  RunTable({
      {"return type(L\"x\"), type(nil), type(print)", "wstring,nil,function"},
      {"return type()", "error: test:1: bad argument #1 to `type' (value expected)"},
      {"return pcall(error, 'm', 0)", "false,m"},
      {"return pcall(error, {1})", "false,table"},
      {"local function f() error('deep', 2) end local function g() f() end return pcall(g)", "false,test:1: deep"},
      {"return pcall(error, 42)", "false,42"},
      {"return assert(1, 'unused')", "1"},
      {"assert(false)", "error: test:1: assertion failed!"},
      {"assert(nil, 'why')", "error: test:1: why"},
      {"return select", "nil"},
      {"return unpack({1, 2, 3})", "1,2,3"},
      {"return unpack({n = 2, 1, 2, 3})", "1,2"},
      {"return xpcall(function() error('x', 0) end, function(m) return 'h:' .. m end)", "false,h:x"},
      {"return setmetatable({}, 1)", "error: test:1: bad argument #2 to `setmetatable' (nil or table expected)"},
      {"local t = setmetatable({}, {__metatable = 'no'}) return getmetatable(t), pcall(setmetatable, t, {})",
       "no,false,cannot change a protected metatable"},
      {"return getmetatable(nil)", "nil"},
      {"return getmetatable(1) ~= nil, getmetatable({}) ~= nil", "true,true"},
      {"return getfenv(0) == _G, getfenv(1) == _G", "true,true"},
      {"return getfenv(-1)", "error: test:1: bad argument #1 to `getfenv' (level must be non-negative)"},
      {"return getfenv(50)", "error: test:1: bad argument #1 to `getfenv' (invalid level)"},
      {"local f = function() return x end setfenv(f, {x = 5}) return f()", "5"},
      {"return setfenv(print, {})", "error: test:1: `setfenv' cannot change environment of given function"},
      {"local f = function() end setfenv(f, {__fenv = 1}) return getfenv(f), pcall(setfenv, f, {})",
       "1,false,`setfenv' cannot change a protected environment"},
      {"return next({}), rawequal('a', 'a'), rawget({5}, 1)", "nil,true,5"},
      {"return _VERSION, _G == getfenv(0)", "Lua 5.0.2,true"},
      {"return type(newproxy(true)), getmetatable(newproxy(true)) ~= nil", "userdata,true"},
      {"local p = newproxy(true) return getmetatable(newproxy(p)) == getmetatable(p)", "true"},
      {"return newproxy({})", "error: test:1: bad argument #1 to `newproxy' (boolean or proxy expected)"},
      {"return loadstring('return 1 +')", "nil,[string \"return 1 +\"]:1: unexpected symbol near `<eof>'"},
      {"return loadstring('return ...', '=named')", "nil,named:1: unexpected symbol near `...'"},
      {"collectgarbage() local a, b = gcinfo() return type(a), type(b)", "number,number"},
      {"return coroutine.status(coroutine.create(function() end))", "suspended"},
      {"return coroutine.resume(1)", "error: test:1: bad argument #1 to `resume' (coroutine expected)"},
      {"return coroutine.create(print)", "error: test:1: bad argument #1 to `create' (Lua function expected)"},
      {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
       "false,cannot resume dead coroutine"},
      {"return coroutine.wrap(function(a) return a * 2 end)(21)", "42"},
  });
}

// require looks the name up in _LOADED first, so a preset entry comes back without searching
// LUA_PATH. A non-table _LOADED makes require fail with its own message.
TEST_F(BaseLibTest, RequireSearchesThePathAndRemembersPackages) {
  RunTable({
      {"return type(_LOADED)", "table"},
      {"LUA_PATH = 'nowhere/?.lua;x/?' return pcall(require, 'pkg')",
       "false,could not load package `pkg' from path `nowhere/?.lua;x/?'"},
      {"_LOADED.ready = 'cached' return require('ready')", "cached"},
      {"_LOADED = 1 return pcall(require, 'x')", "false,`_LOADED' is not a table"},
  });
}

TEST(BaseLibOpen, StoresTheTypeMetatablesInTheRegistry) {
  // Only luaopen_base runs on this state, so every table found here comes from it.
  lua_State* L = lua_open();
  lua_pushcfunction(L, luaopen_base);
  lua_call(L, 0, 0);
  const char* names[] = {"_boolean",  "_lightuserdata", "_number", "_string", "_table",
                         "_function", "_userdata",      "_thread", "_wstring"};
  // For tags 1 to 9, the registry entry named names[tag - 1] must be the very table
  // lua_gettypemetatable returns, which ties the order of names to the type tags.
  for (int tag = 1; tag <= 9; tag++) {
    lua_pushstring(L, names[tag - 1]);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_gettypemetatable(L, tag);
    EXPECT_TRUE(lua_istable(L, -1));
    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << names[tag - 1];
    // Pops both the registry value and the type metatable, so the stack is back to empty before
    // the next tag.
    lua_pop(L, 2);
  }
  lua_close(L);
}

// print writes wide text as UTF-8 and joins a surrogate pair such as 0xD83D 0xDE00 into one
// four-byte character. It stops at a zero unit, so a0b prints as a. A chunk that only prints
// returns nothing, so Run gives an empty string.
TEST_F(BaseLibTest, PrintWritesWideTextAsUtf8) {
  struct {
    const char* code;
    std::string out;
  } cases[] = {
      {"print(L\"abc\", 1)", "abc\t1\n"},
      {"print()", "\n"},
      {"print(nil, true, 'x')", "nil\ttrue\tx\n"},
      {"print(L\"\\x263A\\x00e9\")", "\xE2\x98\xBA\xC3\xA9\n"},
      {"print(L\"\\xd83d\\xde00\")", "\xF0\x9F\x98\x80\n"},
      {"print(L\"a\\x0000b\")", "a\n"},
      {"print(setmetatable({}, {__tostring = function() return 'obj' end}))", "obj\n"},
  };
  for (const auto& c : cases) {
    // Capture starts before Run, and stdout is flushed before reading, so whatever print buffered
    // is part of the captured text.
    testing::internal::CaptureStdout();
    std::string result = Run(c.code);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.code;
    EXPECT_EQ(result, "") << c.code;
  }
}

TEST_F(BaseLibTest, PrintWritesLongWideTextWhole) {
  // 1200 units go out in pieces of at most 511 with nothing between them;
  // the surrogate pair straddling the first boundary stays one character.
  testing::internal::CaptureStdout();
  // The text is 510 + 2 + 688 = 1200 units. The pair occupies units 511 and 512, one on each side
  // of the first 511-unit boundary.
  std::string result =
      Run("local t = {} for i = 1, 510 do t[i] = 'a' end "
          "local w = towstring(table.concat(t)) .. L\"\\xd83d\\xde00\" .. towstring(string.rep('b', 688)) "
          "print(w)");
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, "");
  EXPECT_EQ(out, std::string(510, 'a') + "\xF0\x9F\x98\x80" + std::string(688, 'b') + "\n");
}

// print asks the global tostring for a narrow value and towstring for a wide one, so replacing
// either changes what print receives. Anything but a narrow string is rejected with the same
// message naming tostring.
TEST_F(BaseLibTest, PrintNeedsStringsFromTostring) {
  EXPECT_EQ(Run("tostring = function() return {} end print(1)"),
            "error: test:1: `tostring' must return a string to `print'");
  EXPECT_EQ(Run("tostring = function() return L\"w\" end print(1)"),
            "error: test:1: `tostring' must return a string to `print'");
  EXPECT_EQ(Run("towstring = function() return {} end print(L\"x\")"),
            "error: test:1: `tostring' must return a string to `print'");
}

// ---------------------------------------------------------------- math

using MathLibTest = LibTest;

// math.mod keeps the sign of the dividend, so -7 and 3 give -1. With two numbers ^ gives 8 for 2
// and 10, their bitwise exclusive or. With a string operand it gives a power through the global
// __pow, and setting __pow to nil makes that an error.
TEST_F(MathLibTest, Functions) {
  RunTable({
      {"return math.sin(math.pi / 2), math.cos(0), math.deg(math.pi), math.rad(180) == math.pi", "1,1,180,true"},
      {"return math.floor(-3.5), math.ceil(-3.5), math.abs(-2), math.mod(7, 3), math.mod(-7, 3)", "-4,-3,2,1,-1"},
      {"return math.frexp(8)", "0.5,4"},
      {"return math.ldexp(0.5, 4), math.sqrt(2) * math.sqrt(2) - 2 < 1e-15", "8,true"},
      {"return math.min(4, 2, 8), math.max(4, 2, 8), math.min(1)", "2,8,1"},
      {"return math.min()", "error: test:1: bad argument #1 to `min' (number expected, got no value)"},
      {"return math.pi", "3.1415926535898"},
      {"return math.pow(2, 10), 2 ^ 10, '2' ^ 10, L\"2\" ^ 3", "1024,8,1024,8"},
      {"__pow = nil return pcall(function() return '2' ^ 2 end)",
       "false,test:1: `__pow' (`^' operator) is not a function"},
      {"return math.log(1), math.log10(100), math.exp(0), math.atan2(0, 1)", "0,2,1,0"},
  });
}

// math.random() returns multiples of 1/32767 in [0, 1); the check multiplies by 32767 and tests
// for a whole number within 1e-6. Integer forms stay within their inclusive bounds, and reseeding
// with the same value repeats the sequence.
TEST_F(MathLibTest, RandomKeepsTheOriginalRangeAndMessages) {
  RunTable({
      {"return math.random(0)", "error: test:1: bad argument #1 to `random' (interval is empty)"},
      {"return math.random(3, 1)", "error: test:1: bad argument #2 to `random' (interval is empty)"},
      {"return math.random(1, 2, 3)", "error: test:1: wrong number of arguments"},
      {"math.randomseed(7) local ok = true for i = 1, 2000 do "
       "local r = math.random() local k = r * 32767 "
       "if r < 0 or r >= 1 or math.abs(k - math.floor(k + 0.5)) > 1e-6 then ok = false end end return ok",
       "true"},
      {"local ok = true for i = 1, 2000 do local v = math.random(3, 5) "
       "if v < 3 or v > 5 or v ~= math.floor(v) then ok = false end end return ok",
       "true"},
      {"local ok = true for i = 1, 500 do local v = math.random(6) if v < 1 or v > 6 then ok = false end end "
       "return ok, math.random(1, 1)",
       "true,1"},
      {"math.randomseed(99) local a = math.random() math.randomseed(99) return a == math.random()", "true"},
  });
}

// ---------------------------------------------------------------- table

using TableLibTest = LibTest;

// setn sets the length that getn reports even with no elements present, and writes it into an n
// field when the table has one. In the concat case, strings of lengths 1 to 300 sum to 45150, plus
// 300 separators gives 45450.
TEST_F(TableLibTest, Functions) {
  RunTable({
      {"local t = {} table.insert(t, 'a') table.insert(t, 1, 'b') return table.concat(t, ','), table.getn(t)", "b,a,2"},
      {"local t = {1, 2, 3} return table.remove(t, 1), table.remove(t), table.getn(t), t[1]", "1,3,1,2"},
      {"local t = {} table.setn(t, 5) return table.getn(t)", "5"},
      {"local t = {n = 3} table.setn(t, 7) return t.n", "7"},
      {"local t = {3, 1, 2} table.sort(t) return table.concat(t, ' ')", "1 2 3"},
      {"local t = {'b', 'c', 'a'} table.sort(t, function(a, b) return a > b end) return table.concat(t)", "cba"},
      {"local t = {} for i = 1, 100 do t[i] = math.mod(i * 37, 101) end table.sort(t) "
       "for i = 2, 100 do if t[i-1] > t[i] then return false end end return true",
       "true"},
      {"local t = {} for i = 1, 50 do t[i] = i end return pcall(table.sort, t, function() return true end)",
       "false,invalid order function for sorting"},
      {"return table.sort({1, 'x'})", "error: attempt to compare string with number"},
      {"return table.concat({1, 2, 'x'}, '-', 2)", "2-x"},
      {"return table.concat({}, ','), table.concat({1, 2, 3}, ', ', 3, 2), table.concat({1.5, 'a'}, ', ')", ",,1.5, a"},
      {"local t, s = {}, '' for i = 1, 300 do t[i] = string.rep(string.char(64 + math.mod(i, 26)), i) "
       "s = s .. t[i] .. '|' end return table.concat(t, '|') .. '|' == s, string.len(s)",
       "true,45450"},
      {"return table.concat({1, {}, 3})", "error: test:1: bad argument #1 to `concat' (table contains non-strings)"},
      {"return table.concat({'a', L\"b\"})", "error: test:1: string expected, got wstring"},
      {"return table.foreachi({10, 20}, function(i, v) if v == 20 then return i end end)", "2"},
      {"return table.foreach({k = 'v'}, function(k, v) return k .. v end)", "kv"},
      {"return table.getn(1)", "error: test:1: bad argument #1 to `getn' (table expected, got number)"},
  });
}

// Lengths stop at 2147483647: insert at that length is an error, while one below fills the last
// slot. Positions below 1 or past the length are argument errors for insert and remove. The
// exception is remove on an empty table, which returns nothing.
TEST_F(TableLibTest, PositionsBelowOneAndLengthsAtTheIntegerLimitAreArgumentErrors) {
  RunTable({
      {"local t = {} table.setn(t, 2147483646) table.insert(t, 'x') return table.getn(t), t[2147483647]",
       "2147483647,x"},
      {"local t = {} table.setn(t, 2147483647) table.insert(t, 'x')",
       "error: test:1: bad argument #1 to `insert' (table is full)"},
      {"local t = {} table.setn(t, 2147483647) table.insert(t, 1, 'x')",
       "error: test:1: bad argument #1 to `insert' (table is full)"},
      {"local t = {'a'} table.insert(t, 1, 'x') return table.concat(t)", "xa"},
      {"local t = {'a'} table.insert(t, 0, 'x')",
       "error: test:1: bad argument #2 to `insert' (position out of bounds)"},
      {"local t = {'a'} table.insert(t, -2147483648, 'x')",
       "error: test:1: bad argument #2 to `insert' (position out of bounds)"},
      {"local t = {'a'} table.insert(t, 3e9, 'x')",
       "error: test:1: bad argument #2 to `insert' (position out of bounds)"},
      {"local t = {'a', 'b'} return table.remove(t, 1), table.getn(t)", "a,1"},
      {"local t = {'a', 'b'} table.remove(t, 0)",
       "error: test:1: bad argument #2 to `remove' (position out of bounds)"},
      {"local t = {'a', 'b'} table.remove(t, -2147483648)",
       "error: test:1: bad argument #2 to `remove' (position out of bounds)"},
      {"return table.remove({}, -2147483648)", ""},
      {"local t = {} t[2147483647] = 'z' t[2147483646] = 'y' return table.concat(t, ',', 2147483646, 2147483647)",
       "y,z"},
  });
}

// The first case builds 3000 values in -40..56 from the multiplier 16807 modulo 2147483647, so
// there are many duplicates. Comparing through tostring tells -0 from 0, which plain < cannot do.
TEST_F(TableLibTest, SortGivesTheSameTableWithOrWithoutAnOrderFunction) {
  // Plain numbers take a shortcut; with negative zeros, NaN or mixed values
  // the quicksort runs. Either way the result must match the order function's.
  RunTable({
      {"local a, b, x = {}, {}, 7 for i = 1, 3000 do x = math.mod(x * 16807, 2147483647) "
       "a[i] = math.mod(x, 97) - 40 b[i] = a[i] end "
       "table.sort(a) table.sort(b, function(p, q) return p < q end) "
       "for i = 1, 3000 do if tostring(a[i]) ~= tostring(b[i]) then return i end end return 'same'",
       "same"},
      {"local nz = 0 * -1 local a = {3, nz, 0, 1, nz, 2, 0, nz} local b = {3, nz, 0, 1, nz, 2, 0, nz} "
       "table.sort(a) table.sort(b, function(p, q) return p < q end) "
       "for i = 1, 8 do if tostring(a[i]) ~= tostring(b[i]) then return i end end return 'same'",
       "same"},
      {"local nan = 0 / 0 local t = {3, nan, 1, 2} table.sort(t) return t[4] == 3 or t[4] ~= t[4]", "true"},
      {"local t = {2, 1, 'x'} return pcall(table.sort, t)", "false,attempt to compare string with number"},
  });
}

}  // namespace libbasetest
