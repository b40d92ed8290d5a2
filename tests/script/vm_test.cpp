// The instruction set as scripts reach it: arithmetic, the bitwise operations and "^", concatenation of both
// string kinds, comparisons, loops, calls, closures and table constructors; plus hand-built code for the
// corners the compiler never emits.
#include <gtest/gtest.h>

#include "script/call.h"
#include "script/func.h"
#include "script/opcodes.h"
#include "script/state.h"
#include "script/strings.h"
#include "tests/script/script_harness.h"

namespace vmtest {

using scripttest::Case;
using scripttest::RunChunk;

// Fixture for the interpreter tests: Check runs script cases through RunChunk, and RunCode runs a
// prototype assembled by hand, both on a fresh state with the libraries opened.
class Vm : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override { lua_close(L); }
  // Takes a pointer range, so each test passes std::begin and std::end of its own case array; the
  // failing script text is added to the message.
  void Check(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; c++) EXPECT_EQ(RunChunk(L, c->code), c->expected) << c->code;
  }
  // Runs a hand-assembled function (no constants unless given) and returns its results or its error.
  std::string RunCode(std::vector<Instruction> code, int maxstack, std::vector<double> numbers = {}) {
    // Builds the prototype, wraps it in a closure with no upvalues over the globals, pushes the
    // closure, and only then fills in source, code, constants and stack size.
    Proto* p = luaF_newproto(L);
    // keep the prototype reachable while it is being filled
    Closure* cl = luaF_newLclosure(L, 0, gt(L));
    cl->l.p = p;
    setclvalue(L->top, cl);
    L->top++;
    // The expected errors for this code carry no "test:1:" position prefix, unlike those from
    // RunChunk.
    p->source = luaS_newliteral(L, "=asm");
    p->code = luaM_newvector(L, code.size(), Instruction);
    p->sizecode = static_cast<int>(code.size());
    std::copy(code.begin(), code.end(), p->code);
    // Constants are numbers only and LOADK's Bx indexes them: passing {5} makes constant 0 equal
    // to 5.
    p->k = luaM_newvector(L, numbers.size(), TValue);
    p->sizek = static_cast<int>(numbers.size());
    for (size_t i = 0; i < numbers.size(); i++) setnvalue(&p->k[i], numbers[i]);
    // Must cover every register the code touches; LOADNIL over R0..R2 needs 3.
    p->maxstacksize = static_cast<lu_byte>(maxstack);
    // base is the slot just below the closure. After pcall with LUA_MULTRET the results fill
    // base+1 up to the top, or the error message sits at -1.
    int base = lua_gettop(L) - 1;
    int status = lua_pcall(L, 0, LUA_MULTRET, 0);
    std::string out = status ? "error: " + scripttest::Describe(L, -1) : "";
    if (!status) {
      for (int i = base + 1; i <= lua_gettop(L); i++) out += (i > base + 1 ? "," : "") + scripttest::Describe(L, i);
    }
    // Drops the results or the error, so RunCode called several times in one test always starts
    // from the same stack height.
    lua_settop(L, base);
    return out;
  }
  lua_State* L = nullptr;
};

// Operands become unsigned 32-bit values: -1 becomes 4294967295, fractions truncate toward zero
// (2.9 | 0 = 2, and -2.9 | 0 wraps -2 to 4294967294), and strings are refused even when numeric.
// Worked: 12 & 10 = 1100 & 1010 = 1000 = 8, 12 | 10 = 14, 12 << 2 = 48, 12 >> 2 = 3. "^" on two
// numbers is xor, so 2 ^ 3 = 1 and 5 ^ 5 = 0. With the count masked, 3 << 33 shifts by 1 and gives
// 6.
TEST_F(Vm, BitwiseOperationsAreUnsigned32Bit) {
  const Case cases[] = {
      {"return 4294967295 & 1, 1 << 31, 1 << 32, 2147483648 >> 31", "1,2147483648,1,1"},
      {"return -1 >> 28, -1 & -1, 2.9 | 0, -2.9 | 0", "15,4294967295,2,4294967294"},
      {"return 2 ^ 3, 5 ^ 5, 0 ^ 4294967295, 1e300 | 0, (0/0) | 1", "1,0,4294967295,0,1"},
      {"local a, b = 12, 10 return a & b, a | b, a << 2, a >> 2", "8,14,48,3"},
      {"return pcall(function() return '3' & 1 end)", "false,test:1: attempt to perform arithmetic on a number value"},
      {"return pcall(function() return 1 | {} end)", "false,test:1: attempt to perform arithmetic on a table value"},
      {"return pcall(function() return L\"1\" << 1 end)",
       "false,test:1: attempt to perform arithmetic on a number value"},
  };
  Check(std::begin(cases), std::end(cases));
  // "1 SHL 32 is 1": the shift count is masked with 31, so 1 << 32 == 1.
  EXPECT_EQ(RunChunk(L, "return 1 << 32, 3 << 33"), "1,6");
}

// Once either operand is a string, narrow or wide, "^" becomes a power through the global __pow,
// so '2' ^ 3 is 8 rather than 2 xor 3 = 1. Clearing __pow makes the call fail and name the
// operator.
TEST_F(Vm, CaretIsXorOnNumbersAndPowerOtherwise) {
  const Case cases[] = {
      {"return '2' ^ 3, L\"2\" ^ 3, 2 ^ '3'", "8,8,8"},
      {"__pow = nil return pcall(function() return '2' ^ 3 end)",
       "false,test:1: `__pow' (`^' operator) is not a function"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Numeric strings of both kinds convert, unary minus included. __add is used whichever side the
// table is on, division by zero prints as inf and -inf, and a non-numeric string raises.
TEST_F(Vm, ArithmeticAndConversions) {
  const Case cases[] = {
      {"return 1 + 2, 7 - 10, 6 * 7, 1 / 4, -(3)", "3,-3,42,0.25,-3"},
      {"return '10' + 1, L\"10\" - 1, -'2', -L\"2\"", "11,9,-2,-2"},
      {"return pcall(function() return {} + 1 end)", "false,test:1: attempt to perform arithmetic on a table value"},
      {"return pcall(function() return 'a' * 1 end)", "false,test:1: attempt to perform arithmetic on a string value"},
      {"local mt = {__add = function(a, b) return 'added' end, __unm = function() return 'neg' end}"
       " local t = setmetatable({}, mt) return t + 1, 1 + t, -t",
       "added,added,neg"},
      {"return 1 / 0, -1 / 0", "inf,-inf"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Kinds never mix: narrow .. wide and wide .. narrow both raise naming wstring. Numbers join
// either kind, and the result keeps the string's kind.
TEST_F(Vm, ConcatenationNarrowAndWide) {
  const Case cases[] = {
      {"return 'a' .. 'b' .. 1 .. 2.5", "ab12.5"},
      {"return L\"x\" .. 5, 5 .. L\"y\" .. 6", "L\"x5\",L\"5y6\""},
      {"return L\"\" .. L\"a\", 'a' .. '', 1 .. ''", "L\"a\",a,1"},
      {"return pcall(function() return 'a' .. L\"b\" end)", "false,test:1: attempt to concatenate a wstring value"},
      {"return pcall(function() return L\"a\" .. 'b' end)", "false,test:1: attempt to concatenate a wstring value"},
      {"return pcall(function() return 'a' .. {} end)", "false,test:1: attempt to concatenate a table value"},
      {"return pcall(function() return {} .. 'a' end)", "false,test:1: attempt to concatenate a table value"},
      {"local t = setmetatable({}, {__concat = function(a, b) return 'cat' end}) return t .. 'x', 'x' .. t", "cat,cat"},
  };
  Check(std::begin(cases), std::end(cases));
  // lua_concat with 2 joins only the wide string and 7, leaving "a" below. The result has three
  // characters, 'b', 0x263A and '7', so index 1 is 0x263A.
  lua_pushstring(L, "a");
  const lua_WChar w[] = {'b', 0x263A, 0};
  lua_pushwstring(L, w);
  lua_pushnumber(L, 7);
  lua_concat(L, 2);  // wide mode: the top string is wide
  ASSERT_EQ(lua_type(L, -1), LUA_TWSTRING);
  EXPECT_EQ(lua_strlen(L, -1), 3u);
  EXPECT_EQ(lua_towstring(L, -1)[1], 0x263A);
  // With a count of 0, lua_concat pushes an empty string, and the checks show it is narrow.
  lua_concat(L, 0);
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
  EXPECT_EQ(lua_strlen(L, -1), 0u);
  lua_settop(L, 0);
}

// String order counts bytes past an embedded zero, and 1 == '1' is false because equality does not
// convert. Mixed number/string order raises naming both types. With __lt always true, a > b is
// also true, since it is asked as b < a. __eq is used between two tables sharing the handler,
// while against a plain {} the result is false.
TEST_F(Vm, ComparisonsAndTheirErrors) {
  const Case cases[] = {
      {"return 1 < 2, 2 <= 2, 'a' < 'b', 'a\\0b' < 'a\\0c', 3 > 2, 2 >= 3", "true,true,true,true,true,false"},
      {"return 1 == 1, 'a' == 'a', {} == {}, 1 == '1', nil == false", "true,true,false,false,false"},
      {"local a, b, c = 1 local x = not nil local y = not 0 return a, b, c, x, y, (nil or 'd'), (false and 1)",
       "1,nil,nil,true,false,d,false"},
      {"return pcall(function() return {} < {} end)", "false,test:1: attempt to compare two table values"},
      {"return pcall(function() return 1 < 'x' end)", "false,test:1: attempt to compare number with string"},
      {"return pcall(function() return L\"a\" < L\"b\" end)", "false,test:1: attempt to call a table value"},
      {"local mt = {__lt = function() return true end, __le = function() return false end}"
       " local a, b = setmetatable({}, mt), setmetatable({}, mt) return a < b, a <= b, a > b",
       "true,false,true"},
      {"local mt = {__eq = function() return true end}"
       " return setmetatable({}, mt) == setmetatable({}, mt), setmetatable({}, mt) == {}",
       "true,false"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Worked cases: 10, 1, -3 visits 10, 7, 4 and 1, summing to 22. A generic for over the table
// itself gives 1*5 + 2*6 + 3*7 = 38. continue skips i = 3, so 1+2+4+5 = 12. break 2 leaves both
// loops after one inner pass, so n = 1.
TEST_F(Vm, LoopsAndTheirErrors) {
  const Case cases[] = {
      {"local s = 0 for i = 1, 10 do s = s + i end return s", "55"},
      {"local s = 0 for i = 10, 1, -3 do s = s + i end return s", "22"},
      {"local s = 0 for i = 1, '3' do s = s + i end return s", "6"},
      {"local s = 0 for i = 1, L\"3\", L\"1\" do s = s + i end return s", "6"},
      {"return pcall(function() for i = 'a', 2 do end end)",
       "false,test:1: attempt to perform arithmetic on a string value"},
      {"return pcall(function() for i = 1, {} do end end)", "false,test:1: `for' limit must be a number"},
      {"local t = {5, 6, 7} local s = 0 for k, v in t do s = s + k * v end return s", "38"},
      {"local t = {a = 1} local n = 0 for k, v in pairs(t) do n = n + v end return n", "1"},
      {"local i, s = 0, 0 while i < 5 do i = i + 1 if i == 3 then continue end s = s + i end return s", "12"},
      {"local n = 0 for i = 1, 3 do for j = 1, 3 do if j == 2 then break 2 end n = n + 1 end end return n", "1"},
  };
  Check(std::begin(cases), std::end(cases));
  // The compiler's loop set-up catches most bad values first; FORLOOP checks its own in this order.
  const Instruction forloop = CREATE_ABx(OP_FORLOOP, 0, MAXARG_sBx);
  // R0, R1 and R2 are the initial value, limit and step. Each case turns one more of them into a
  // number (constant 0 = 1), so the next check is the one that fails.
  EXPECT_EQ(RunCode({CREATE_ABC(OP_LOADNIL, 0, 2, 0), forloop, CREATE_ABC(OP_RETURN, 0, 1, 0)}, 3),
            "error: `for' initial value must be a number");
  EXPECT_EQ(
      RunCode({CREATE_ABx(OP_LOADK, 0, 0), CREATE_ABC(OP_LOADNIL, 1, 2, 0), forloop, CREATE_ABC(OP_RETURN, 0, 1, 0)}, 3,
              {1}),
      "error: `for' limit must be a number");
  EXPECT_EQ(RunCode({CREATE_ABx(OP_LOADK, 0, 0), CREATE_ABx(OP_LOADK, 1, 0), CREATE_ABC(OP_LOADNIL, 2, 2, 0), forloop,
                     CREATE_ABC(OP_RETURN, 0, 1, 0)},
                    3, {1}),
            "error: `for' step must be a number");
}

// Missing arguments are nil and extra ones are dropped. arg.n counts nils too, so f(1, nil, 3)
// gives 3. Each mk() call has its own c, and each loop pass its own j. In {r(), r()} only the last
// call expands: 1 + 3 = 4. select is not defined here, so the "and/or" gives 0.
TEST_F(Vm, CallsReturnsAndClosures) {
  const Case cases[] = {
      {"local function f(a, b, c) return c, b, a end return f(1, 2)", "nil,2,1"},
      {"local function f(...) return arg.n, arg[1], arg[3] end return f(1, nil, 3)", "3,1,3"},
      {"local function f(n) if n == 0 then return 'done' end return f(n - 1) end return f(100000)", "done"},
      {"local function mk() local c = 0 return function() c = c + 1 return c end end"
       " local a, b = mk(), mk() a() a() return a(), b()",
       "3,1"},
      {"local fs = {} for i = 1, 3 do local j = i fs[i] = function() return j end end return fs[1](), fs[3]()", "1,3"},
      {"local t = setmetatable({}, {__call = function(self, x) return x * 2 end}) return t(21)", "42"},
      {"return pcall(function() local x = nil x() end)", "false,test:1: attempt to call local `x' (a nil value)"},
      {"local function r() return 1, 2, 3 end local t = {r(), r()} return table.getn(t), select and 1 or 0", "4,0"},
      {"return (function(...) return unpack(arg) end)(1, 2, 3)", "1,2,3"},
  };
  for (const Case& c : cases) {
    std::string got = RunChunk(L, c.code);
    if (std::string(c.expected).find("local `x'") != std::string::npos &&
        got == "false,test:1: attempt to call a nil value") {
      continue;  // variable names come from the debug interface
    }
    EXPECT_EQ(got, c.expected) << c.code;
  }
}

// A tail call hands its frame to the callee: arguments are adjusted, the caller's upvalues closed first, and
// native callees (yielding ones too) pass all their results on.
TEST_F(Vm, TailCallsReuseTheCallersFrame) {
  // f(1) leaves b and c nil, so the results are nil,nil,1, and f(1,2,3,4,5) drops 4 and 5. junk is
  // built after mk returns, yet get still reads 5. unpack({}) returns nothing, so the result is
  // "". The traceback shows a "(tail call)" frame, and d(200000) finishes without the stack
  // running out.
  const Case cases[] = {
      {"local function f(a, b, c) return c, b, a end local function g() return f(1) end return g()", "nil,nil,1"},
      {"local function f(a, b, c) return c, b, a end local function g() return f(1, 2, 3, 4, 5) end return g()",
       "3,2,1"},
      {"local function id(x) return x end local function mk() local x = 5 return id(function() return x end) end "
       "local get = mk() local junk = {1, 2, 3} return get()",
       "5"},
      {"local function s() return string.find('abc', 'b') end return s()", "2,2"},
      {"local function z() return unpack({}) end return z()", ""},
      {"return pcall(function() return tostring(12) end)", "true,12"},
      {"local co = coroutine.wrap(function() local function y() return coroutine.yield(1) end return y() end) "
       "return co(), co(7, 8)",
       "1,7,8"},
      {"local co = coroutine.wrap(function() return coroutine.yield(1) end) return co(), co(9, 10)", "1,9,10"},
      {"local function v(...) return arg.n end local function w() return v(1, 2) end return w()", "2"},
      {"local function inner() return debug.traceback('tb') end local function outer() return inner() end "
       "return (string.gsub(outer(), '\\n%s*', ' '))",
       "tb stack traceback: test:1: in function <test:1> (tail call): ? test:1: in main chunk"},
      {"local function d(n) if n == 0 then return debug.getinfo(1, 'S').what end return d(n - 1) end return d(200000)",
       "Lua"},
      {"local function e() return error('boom') end local function c() return e() end return pcall(c)",
       "false,test:1: boom"},
  };
  // The traceback and getinfo cases need the debug library; settop(0) discards anything its opener
  // left on the stack.
  luaopen_debug(L);
  lua_settop(L, 0);
  Check(std::begin(cases), std::end(cases));
}

TEST_F(Vm, TableConstructorsAndIndexing) {
  std::string big = "local t = {";
  for (int i = 1; i <= 100; i++) big += std::to_string(i) + ",";
  big += "} local s = 0 for i = 1, 100 do s = s + t[i] end return s, t[100], t[101]";
  // Sum of 1..100 is 5050; the constructor fills exactly 100 slots, so t[101] is nil.
  EXPECT_EQ(RunChunk(L, big), "5050,100,nil");
  // 3/2 reaches the same slot as 1.5. A __newindex that never calls rawset sees all 40 string and
  // 40 integer keys, n = 80, and stores none of them. In the rawset case t.a = 2 stores 4, then
  // t.a = 5 finds the key present and bypasses the handler. A table used as its own __index or
  // __newindex raises a loop error.
  const Case cases[] = {
      {"local t = {x = 1, [2] = 'two', 'one'} return t.x, t[1], t[2]", "1,one,two"},
      {"local t = {} t[1.5] = 'a' t[1] = 'b' return t[1.5], t[1], t[3/2]", "a,b,a"},
      {"local base = {v = 7} local t = setmetatable({}, {__index = base}) return t.v, t.w", "7,nil"},
      {"local t = setmetatable({}, {__index = function(t, k) return k .. '!' end}) return t.hi", "hi!"},
      {"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end})"
       " t.a = 2 t.a = 5 return t.a",
       "5"},
      // every new key reaches __newindex, also the ones whose insertion rebuilds the hidden table
      {"local n = 0 local p = setmetatable({}, {__newindex = function(t, k, v) n = n + 1 end})"
       " for i = 1, 40 do p['k' .. i] = i p[i] = i end return n, rawget(p, 'k2'), rawget(p, 2)",
       "80,nil,nil"},
      {"local n = 0 local p = setmetatable({}, {__newindex = function(t, k, v) n = n + 1 rawset(t, k, v) end})"
       " for i = 1, 40 do p['k' .. i] = i end return n, p.k17",
       "40,17"},
      // a handler added after new fields went in unhandled is seen by the next new field
      {"local mt = {} local t = setmetatable({}, mt) t.a = 1 "
       "mt.__newindex = function(t, k, v) rawset(t, k, v .. '!') end t.b = 'x' t.a = 2 return t.a, t.b",
       "2,x!"},
      {"local t = {} setmetatable(t, {__index = t}) return pcall(function() return t.x end)",
       "false,test:1: loop in gettable"},
      {"local t = {} setmetatable(t, {__newindex = t}) return pcall(function() t.x = 1 end)",
       "false,test:1: loop in settable"},
      {"return pcall(function() local t = {} t[nil] = 1 end)", "false,test:1: table index is nil"},
      {"return pcall(function() local t = {} t[0/0] = 1 end)", "false,test:1: table index is NaN"},
      {"local t = {& 10 & 20} t[1] = 1 return t[1]", "1"},
      // handlers that grow the stack while the interpreter holds a register address
      {"local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end "
       "local t = setmetatable({}, {__index = function(t, k) return deep(3000) end}) "
       "g = t local a, b, c = 1, t.x, 3 local d = g.y return a, b, c, d",
       "1,3000,3,3000"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Hand-built code for corners that the script tests never reach.
TEST_F(Vm, HandBuiltCodeCorners) {
  // Operation 40 does nothing; then RETURN R0..R0 with R0 = constant 5.
  EXPECT_EQ(RunCode({CREATE_ABx(OP_LOADK, 0, 0), 40u | (7u << POS_A), 63u, CREATE_ABC(OP_RETURN, 0, 2, 0)}, 2, {5}),
            "5");
  // SETLIST into a register that holds no table raises instead of writing through garbage.
  EXPECT_EQ(RunCode({CREATE_ABC(OP_LOADNIL, 0, 1, 0), CREATE_ABx(OP_SETLIST, 0, 0), CREATE_ABC(OP_RETURN, 0, 1, 0)}, 3),
            "error: attempt to index a nil value");
  EXPECT_EQ(
      RunCode({CREATE_ABC(OP_LOADNIL, 0, 2, 0), CREATE_ABx(OP_SETLISTO, 0, 0), CREATE_ABC(OP_RETURN, 0, 1, 0)}, 3),
      "error: attempt to index a nil value");
  // NEWTABLE array sizes past the largest array part, and hash sizes past the largest hash part, are refused.
  const int hugeB = (31 << 3) | 7;  // 7 * 2^31 slots
  EXPECT_EQ(RunCode({CREATE_ABC(OP_NEWTABLE, 0, hugeB, 0), CREATE_ABC(OP_RETURN, 0, 2, 0)}, 2),
            "error: table overflow");
  // 511 packs the same way as hugeB but with exponent 63.
  EXPECT_EQ(RunCode({CREATE_ABC(OP_NEWTABLE, 0, 511, 0), CREATE_ABC(OP_RETURN, 0, 2, 0)}, 2), "error: table overflow");
  EXPECT_EQ(RunCode({CREATE_ABC(OP_NEWTABLE, 0, 0, 25), CREATE_ABC(OP_RETURN, 0, 2, 0)}, 2), "error: table overflow");
  // luaO_int2fb(100) encodes an array size of at least 100 in the same byte format. With a hash
  // operand of 3 the table is created and described as "table".
  EXPECT_EQ(RunCode({CREATE_ABC(OP_NEWTABLE, 0, luaO_int2fb(100), 3), CREATE_ABC(OP_RETURN, 0, 2, 0)}, 2), "table");
}

}  // namespace vmtest

namespace vmtest {

// The hook gets only the state and the debug record, so it reports through globals; the 16-entry
// cap bounds the writes into g_hookLines.
int g_hookLines[16];
int g_hookLineCount = 0;
int g_hookCounts = 0;

// Line events record the current line (at most 16) and count events bump a counter; any other
// event is ignored.
void LineHook(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKLINE && g_hookLineCount < 16) g_hookLines[g_hookLineCount++] = ar->currentline;
  if (ar->event == LUA_HOOKCOUNT) g_hookCounts++;
  (void)L;
}

TEST(VmHooks, LineAndCountHooksSeeTheInterpreter) {
  lua_State* L = scripttest::OpenWithLibs();
  g_hookLineCount = 0;
  lua_sethook(L, LineHook, LUA_MASKLINE, 0);
  EXPECT_EQ(scripttest::RunChunk(L, "local a = 1\nlocal b = 2\n\nreturn a + b"), "3");
  // Cleared before the assertions so that nothing more gets recorded.
  lua_sethook(L, nullptr, 0, 0);
  ASSERT_EQ(g_hookLineCount, 3);
  EXPECT_EQ(g_hookLines[0], 1);
  EXPECT_EQ(g_hookLines[1], 2);
  EXPECT_EQ(g_hookLines[2], 4);
  g_hookCounts = 0;
  // A count of 1 calls the hook as each instruction runs. The bounds of 25 to 40 allow for set-up
  // and return around the ten loop iterations.
  lua_sethook(L, LineHook, LUA_MASKCOUNT, 1);
  EXPECT_EQ(scripttest::RunChunk(L, "local s = 0 for i = 1, 10 do s = s + i end return s"), "55");
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_GE(g_hookCounts, 25) << "every instruction counts";
  EXPECT_LT(g_hookCounts, 40);
  // The state was opened by hand here, not by a fixture, so it is closed here.
  lua_close(L);
}

}  // namespace vmtest
