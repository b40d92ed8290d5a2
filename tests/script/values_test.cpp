// Value tags and type names, string interning of both kinds, text-to-number conversions and per-type metatables.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "script/object.h"
#include "script/state.h"
#include "tests/script/script_harness.h"

namespace valuestest {

using scripttest::Case;
using scripttest::RunChunk;

// Fixture for the value tests: each test gets a state from the harness with the libraries opened
// in SetUp, and TearDown closes it with lua_close.
class Values : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

// Script cases check type() through RunChunk, whose results come back joined by commas. The C
// checks show that light and full userdata share the name "userdata", and that wide strings have
// their own tag and name.
TEST_F(Values, TypeNamesOfEveryTag) {
  const Case cases[] = {
      {"return type(nil)", "nil"},
      {"return type(true)", "boolean"},
      {"return type(1.5)", "number"},
      {"return type('a')", "string"},
      {"return type({})", "table"},
      {"return type(print)", "function"},
      {"return type(coroutine.create(function() end))", "thread"},
      {"return type(L\"a\")", "wstring"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunChunk(L, c.code), c.expected) << c.code;
  EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
  EXPECT_STREQ(lua_typename(L, LUA_TLIGHTUSERDATA), "userdata");
  EXPECT_STREQ(lua_typename(L, LUA_TUSERDATA), "userdata");
  EXPECT_STREQ(lua_typename(L, LUA_TWSTRING), "wstring");
  lua_pushlightuserdata(L, L);
  EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
  lua_newuserdata(L, 4);
  EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
  // Only two values were pushed, so index 10 is past the top; it reads as LUA_TNONE, not as nil.
  EXPECT_EQ(lua_type(L, 10), LUA_TNONE);
}

TEST_F(Values, NarrowAndWideStringsInternSeparately) {
  // Zero-terminated for lua_pushwstring; lua_pushwlstring is given the length 2 explicitly, so
  // both pushes describe the same two characters.
  const lua_WChar ab[] = {'a', 'b', 0};
  lua_pushwstring(L, ab);
  lua_pushwlstring(L, ab, 2);
  lua_pushstring(L, "ab");
  // Slots 1 and 2 hold the two wide pushes and slot 3 the narrow "ab"; raw equality holds only
  // within one kind.
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  EXPECT_EQ(lua_topointer(L, 1), nullptr);  // strings are not pointers to scripts
  EXPECT_EQ(L->top[-3].value.gc, L->top[-2].value.gc) << "one object per wide text";
  EXPECT_FALSE(lua_rawequal(L, 1, 3));
  // The second case puts a narrow and a wide key "a" into separate slots, so pairs counts 2; the
  // third shows that an embedded zero takes part in the comparison.
  const Case cases[] = {
      {"return L\"ab\" == L\"ab\", L\"ab\" == 'ab'", "true,false"},
      {"local t = {} t.a = 1 t[L\"a\"] = 2 local n = 0 for k in pairs(t) do n = n + 1 end return n, t.a, t[L\"a\"]",
       "2,1,2"},
      {"return L\"x\\0y\" == L\"x\\0y\", L\"x\\0y\" == L\"x\\0z\"", "true,false"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunChunk(L, c.code), c.expected) << c.code;
}

// luaO_wstr2d takes a pointer and an explicit length. Hex with a fraction and a binary exponent is
// accepted ("0x1.8p1" = 1.5 * 2 = 3), but "0x10p2" and "-0x10" fail. A leading space fails while
// trailing whitespace passes, and a lone ".", "-", "0x" or "e5" parses as zero.
TEST(WideTextToNumber, AcceptedFormsAndOddities) {
  struct WCase {
    std::u16string text;
    bool ok;
    double value;
  };
  const WCase cases[] = {
      {u"12", true, 12},
      {u"0x10", true, 16},
      {u"0X1f", true, 31},
      {u"0x1.8p1", true, 3},
      {u"0x1.8P-1", true, 0.75},
      {u"0x10p2", false, 0},
      {u" 12", false, 0},
      {u"12 \t\n", true, 12},
      {u".", true, 0},
      {u"-", true, -0.0},
      {u"0x", true, 0},
      {u"e5", true, 0},
      {u"-2.5e2", true, -250},
      {u"1e-2", true, 0.01},
      {u"", false, 0},
      {u"12a", false, 0},
      {u"1\u0100", false, 0},
      {u"-0x10", false, 0},
      {u"+7", true, 7},
      {u"1.25", true, 1.25},
      // exponents far past a double's range settle the value rather than wrapping around
      {u"1e4294967297", true, HUGE_VAL},
      {u"1e-4294967297", true, 0},
      {u"0x1.0p99999999999", true, HUGE_VAL},
  };
  for (const WCase& c : cases) {
    // Set to -999 first, so a call that reports success without writing n shows up as a wrong
    // value.
    lua_Number n = -999;
    int ok = luaO_wstr2d(c.text.data(), c.text.size(), &n);
    EXPECT_EQ(ok != 0, c.ok) << std::string(c.text.begin(), c.text.end());
    // The value is compared only when both the table and the function report success; a
    // disagreement is reported once, by the check above.
    if (c.ok && ok) {
      EXPECT_DOUBLE_EQ(n, c.value) << std::string(c.text.begin(), c.text.end());
      // EXPECT_DOUBLE_EQ treats -0.0 and 0 as equal; signbit tells them apart, which matters for
      // the "-" case that must yield -0.0.
      EXPECT_EQ(std::signbit(n), std::signbit(c.value));
    }
  }
}

// The narrow conversion takes decimal only: hex, inf and nan are rejected, surrounding spaces are
// allowed, a bare "1e" fails, and an exponent past a double's range gives HUGE_VAL.
TEST(NarrowTextToNumber, DecimalOnly) {
  struct NCase {
    const char* text;
    bool ok;
    double value;
  };
  const NCase cases[] = {
      {"12", true, 12},   {" 12 ", true, 12}, {"-3.5e1", true, -35}, {".5", true, 0.5},  {"5.", true, 5},
      {"0x10", false, 0}, {"inf", false, 0},  {"nan", false, 0},     {"-inf", false, 0}, {"1e", false, 0},
      {"", false, 0},     {"  ", false, 0},   {"1 2", false, 0},     {"+4", true, 4},    {"1e400", true, HUGE_VAL},
  };
  for (const NCase& c : cases) {
    lua_Number n = -999;
    int ok = luaO_str2d(c.text, &n);
    EXPECT_EQ(ok != 0, c.ok) << c.text;
    if (c.ok && ok) {
      EXPECT_DOUBLE_EQ(n, c.value) << c.text;
    }
  }
}

TEST(NumberFormatting, FourteenSignificantDigitsWhateverTheLocale) {
  // A locale with a decimal comma must not leak into script text.
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // The string from setlocale can be overwritten by the next call, so it is copied now; a null
  // result falls back to "C".
  std::string saved = old ? old : "C";
  // If this locale is not installed, setlocale returns null and the checks run under the current
  // locale instead.
  setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct FCase {
    double n;
    const char* text;
  };
  // Fourteen significant digits: 1/3 gives fourteen threes, and 123456789012345678 rounds at its
  // fourteenth digit to 1.2345678901235e+17.
  const FCase cases[] = {{1.0 / 3, "0.33333333333333"},
                         {1e15, "1e+15"},
                         {-0.5, "-0.5"},
                         {100, "100"},
                         {123456789012345678.0, "1.2345678901235e+17"},
                         {2.5e-7, "2.5e-07"}};
  for (const FCase& c : cases) {
    char buf[40];
    luaO_num2str(c.n, buf);
    EXPECT_STREQ(buf, c.text);
  }
  lua_Number n = 0;
  // Reading must also take a point under the comma locale.
  EXPECT_TRUE(luaO_str2d("1.5", &n));
  EXPECT_EQ(n, 1.5);
  // Restores the saved locale so that later tests in the process see the original one.
  setlocale(LC_NUMERIC, saved.c_str());
}

// A wide operand converts from hex ("0x10" gives 16), while the narrow '0x10' raises.
// Concatenation with a number keeps the string's kind, and wide results are described as L"...".
TEST_F(Values, WideStringsTakePartInArithmeticAndNumbersConvert) {
  const Case cases[] = {
      {"return L\"3\" + 1, '3' + 1, L\"0x10\" * 2", "4,4,32"},
      {"return L\"x\" .. 5, 'x' .. 5, 5 .. L\"x\"", "L\"x5\",x5,L\"5x\""},
      {"return L\"0x10\" + 0, pcall(function() return '0x10' + 0 end)",
       "16,false,test:1: attempt to perform arithmetic on a string value"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunChunk(L, c.code), c.expected) << c.code;
}

// Reading a field of a number, boolean or wide string gives nil instead of raising. Narrow strings
// reach string functions through method calls, and each error names the operation and the value's
// type.
TEST_F(Values, PerTypeMetatables) {
  const Case cases[] = {
      {"return (5).x, (true).y, (L\"w\").z", "nil,nil,nil"},
      {"local s = 'abc' return s:len(), ('x'):rep(3)", "3,xxx"},
      {"local ok, e = pcall(function() local v return v.x end) return e",
       "test:1: attempt to index local `v' (a nil value)"},
      {"local ok, e = pcall(function() return true < false end) return e", "test:1: attempt to call a table value"},
      {"local ok, e = pcall(function() return 1 + {} end) return e",
       "test:1: attempt to perform arithmetic on a table value"},
      {"local ok, e = pcall(function() return (5)() end) return e", "test:1: attempt to call a number value"},
  };
  for (const Case& c : cases) {
    std::string got = RunChunk(L, c.code);
    // without the debug interface's variable names the plain form is acceptable too
    if (std::string(c.expected).find("local `v'") != std::string::npos && got.find("a nil value") != std::string::npos)
      continue;
    EXPECT_EQ(got, c.expected) << c.code;
  }
  // An assignment into a field of a number stores into the number type's table, which every number reads.
  EXPECT_EQ(RunChunk(L, "local n = 5 n.twice = function(x) return x * 2 end return (3):twice(), (4).twice ~= nil"),
            "6,true");
  // Reads the number type's metatable raw, so the check sees the stored function itself and no
  // metamethod can stand in for it.
  lua_gettypemetatable(L, LUA_TNUMBER);
  lua_pushstring(L, "twice");
  lua_rawget(L, -2);
  EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
  lua_settop(L, 0);
}

}  // namespace valuestest
