// Compiled code run on the virtual machine: the dialect's statements, literals
// and constructors give the results a script author expects.
#include <gtest/gtest.h>

#include "tests/script/compiler_support.h"

using namespace compiler_test;

namespace codegenruntest {

struct RunCase {
  std::string src;
  std::string results;
};

// No libraries are opened: `items` is the script's own iterator over an array.
const char kItems[] =
    "local function items(t) local i = 0 "
    "return function() i = i + 1 if t[i] ~= nil then return i, t[i] end end end ";

void ExpectResults(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) EXPECT_EQ(RunChunk(kItems + c.src), c.results) << c.src;
}

TEST(CompiledCode, ContinueGoesToEachLoopsNextStep) {
  ExpectResults({
      // while: continue re-tests the condition
      {"local i, n = 0, 0 while i < 10 do i = i + 1 if i > 3 then continue end n = n + 1 end return i, n", "10, 3"},
      // repeat: continue evaluates the until condition
      {"local i, n = 0, 0 repeat i = i + 1 if i < 5 then continue end n = n + 1 until i >= 7 return i, n", "7, 3"},
      // numeric for: continue steps the control variable
      {"local s = 0 for i = 1, 10 do if i < 9 then continue end s = s + i end return s", "19"},
      {"local s = 0 for i = 10, 1, -3 do if i == 7 then continue end s = s + i end return s", "15"},
      // generic for: continue fetches the next pair
      {"local s = 0 for k, v in items{5, 6, 7} do if k == 2 then continue end s = s + v end return s", "12"},
      // continue 2 from an inner loop goes to the outer loop's continuation
      {"local n = 0 for i = 1, 3 do for j = 1, 3 do if j == 2 then continue 2 end n = n + 1 end n = n + 100 end "
       "return n",
       "3"},
      {"local n, i = 0, 0 while i < 3 do i = i + 1 local j = 0 repeat j = j + 1 continue 2 until false end "
       "return i",
       "3"},
  });
}

TEST(CompiledCode, BreakLeavesTheNamedNumberOfLoops) {
  ExpectResults({
      {"local n = 0 while true do while true do n = n + 1 break 2 end n = 100 end return n", "1"},
      {"local n = 0 for i = 1, 5 do for j = 1, 5 do for k = 1, 5 do n = n + 1 if k == 2 then break 3 end end end "
       "end return n",
       "2"},
      {"local n = 0 for i = 1, 3 do for j = 1, 3 do if j == 2 then break 1 end n = n + 1 end end return n", "3"},
  });
}

// Each iteration's locals are new variables: closures made in different
// iterations never share one, whether the iteration ends normally, by
// `continue` or by `continue N`.
TEST(CompiledCode, ClosuresOfDifferentIterationsKeepTheirOwnLocals) {
  ExpectResults({
      {"local fs = {} local i = 0 while i < 3 do i = i + 1 local j = i fs[i] = function() return j end "
       "if i > 0 then continue end end return fs[1](), fs[2](), fs[3]()",
       "1, 2, 3"},
      {"local fs = {} for i = 1, 3 do local j = i * 10 fs[i] = function() return j end continue end "
       "return fs[1](), fs[2](), fs[3]()",
       "10, 20, 30"},
      {"local fs = {} for k in items{1, 2, 3} do local j = k fs[k] = function() return j end continue end "
       "return fs[1](), fs[2](), fs[3]()",
       "1, 2, 3"},
      {"local fs, n = {}, 0 repeat n = n + 1 local j = n fs[n] = function() return j end continue until n == 3 "
       "return fs[1](), fs[2](), fs[3]()",
       "1, 2, 3"},
      {"local fs = {} for i = 1, 2 do local a = i while true do local b = a * 2 "
       "fs[i] = function() return a + b end continue 2 end end return fs[1](), fs[2]()",
       "3, 6"},
  });
}

TEST(CompiledCode, LiteralsOfTheDialect) {
  ExpectResults({
      {"return 0x10, 0xffffffff, 0xABCDEF12", "16, 4294967295, 2882400018"},
      {"return 0x123456789", "error: t:1: <eof> expected near `9'"},
      {"return \"\\x41\\x414\", '\\xg', '\\255' == '\\xff'", "\"AA4\", \"xg\", true"},
      {"return L\"\\x414\", L\"ab\", L\"ab\" == L\"ab\", L\"ab\" == \"ab\"", "L\"\\u1044\", L\"ab\", true, false"},
      {"return L\"x\" .. 5", "L\"x5\""},
      {"local t = {} t[\"a\"] = 1 t[L\"a\"] = 2 return t.a, t[L\"a\"]", "1, 2"},
      {"return 1 | 2 & 3, 2 * 3 & 1, 1 << 4, 2 ^ 3", "3, 2, 16, 1"},
  });
}

TEST(CompiledCode, SixteenBitSourcesRunLikeTheirEightBitText) {
  EXPECT_EQ(RunChunk(Utf16Ascii("x = 1 return x + 1")), "2");
  EXPECT_EQ(RunChunk(Utf16(u"return \"\u00e9\", L\"\u20ac\"")), "\"\xe9\", L\"\\u8364\"");
  EXPECT_EQ(RunChunk(Utf16Ascii("return 7") + "\x01"), "7");  // trailing odd byte ignored
  // A reader that hands out one byte at a time, and one-byte scripts.
  EXPECT_EQ(RunChunk(Utf16Ascii("local x = 20 return x + 1"), 1), "21");
  EXPECT_EQ(RunChunk("\xFF", 1), "error: t:1: invalid wide char near `char(255)'");
  EXPECT_EQ(RunChunk("\xFF\xFE", 1), "");
  EXPECT_EQ(RunChunk(" ", 1), "");
}

TEST(CompiledCode, TableConstructorsWithSizeHints) {
  ExpectResults({
      {"local t = {& 10} return t[1]", "nil"},
      {"local t = {& 10 & 20; x = 1} return t.x", "1"},
      {"local t = {& 2 & 4, 1, 2, 3, 4, 5, 6} return t[1], t[6], t[7]", "1, 6, nil"},
  });
  std::string big = "local t = {";
  for (int i = 1; i <= 70; i++) big += std::to_string(i) + ",";
  big += "} return t[1], t[32], t[33], t[64], t[65], t[70]";
  EXPECT_EQ(RunChunk(big), "1, 32, 33, 64, 65, 70");
  EXPECT_EQ(RunChunk("local function f() return 7, 8, 9 end local t = {1, f()} return t[1], t[2], t[4]"), "1, 7, 9");
}

TEST(CompiledCode, LoadReportsSyntaxErrorsWithStatusThree) {
  lua_State* L = lua_open();
  BlockReader r{"x = = 1", 0};
  EXPECT_EQ(lua_load(L, &BlockReader::Read, &r, "=chunk"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "chunk:1: unexpected symbol near `='");
  lua_close(L);
}

}  // namespace codegenruntest

namespace codegenruntest {

// Long `elseif` chains: every branch leaves to the end of the statement.
TEST(CompiledCode, LongElseifChainsTakeExactlyOneBranch) {
  for (int pick : {0, 1, 500, 999, 1000, -5}) {
    std::string src = "local a, n = " + std::to_string(pick) + ", 0 if a == 0 then n = n + 1";
    for (int i = 1; i < 1000; i++)
      src += " elseif a == " + std::to_string(i) + " then n = n + " + std::to_string(i + 1);
    src += " else n = -1 end return n";
    int expect = (pick >= 0 && pick < 1000) ? pick + 1 : -1;
    EXPECT_EQ(RunChunk(src), std::to_string(expect)) << pick;
    std::string noelse = src.substr(0, src.rfind(" else ")) + " end return n";
    EXPECT_EQ(RunChunk(noelse), std::to_string(expect < 0 ? 0 : expect)) << pick;
  }
}

}  // namespace codegenruntest
