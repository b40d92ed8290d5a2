// Parser: the exact syntax-error messages, the dialect's statements and the
// limits that keep hostile input from exhausting the native stack.
#include <gtest/gtest.h>

#include "tests/script/compiler_support.h"

using namespace compiler_test;

namespace parsertest {

// One source text and the message compiling it must produce; the case stores only the message
// stem, and the comparison appends the status suffix.
struct ErrCase {
  std::string src;
  std::string message;  // without the " [status 3]" suffix
};

// Every case runs through one shared State. A failure prints only the first 80 characters of the
// source, which keeps the long generated inputs in Limits readable.
void ExpectErrors(const std::vector<ErrCase>& cases) {
  State st;
  for (const ErrCase& c : cases) EXPECT_EQ(st.Error(c.src), c.message + " [status 3]") << c.src.substr(0, 80);
}

// Each message names the line where the error is found and the token found there, written `<eof>'
// at end of input. "(to close X at line N)" appears only when the missing closer is reported on a
// later line than its opener, as the two `if x then' cases show.
TEST(Parser, StockSyntaxErrors) {
  ExpectErrors({
      {"x = ", "t:1: unexpected symbol near `<eof>'"},
      {"x = }", "t:1: unexpected symbol near `}'"},
      {"x = 1 2", "t:1: unexpected symbol near `2'"},
      {"x = a % b", "t:1: unexpected symbol near `%'"},
      {"x = ...", "t:1: unexpected symbol near `...'"},
      {"a, b", "t:1: `=' expected near `<eof>'"},
      {"f() = 1", "t:1: unexpected symbol near `='"},
      {"(a) = 1", "t:1: syntax error near `='"},
      {"local 1", "t:1: <name> expected near `1'"},
      {"local continue = 1", "t:1: <name> expected near `continue'"},
      {"local function", "t:1: <name> expected near `<eof>'"},
      {"function f(a,) end", "t:1: <name> or `...' expected near `)'"},
      {"for i do end", "t:1: `=' or `in' expected near `do'"},
      {"if x then", "t:1: `end' expected near `<eof>'"},
      {"if x then\n\n", "t:3: `end' expected (to close `if' at line 1) near `<eof>'"},
      {"x = (1\n+ 2", "t:2: `)' expected (to close `(' at line 1) near `<eof>'"},
      {"f\n(g)", "t:2: ambiguous syntax (function call x new statement) near `('"},
      {"return 1; x = 2", "t:1: <eof> expected near `x'"},
      {"x = 'a' .. 'b' 'c'", "t:1: unexpected symbol near `'c''"},
      {"x = 'a' 3", "t:1: unexpected symbol near `3'"},
      {"repeat x = 1", "t:1: `until' expected near `<eof>'"},
      {"break", "t:1: no loop to break near `<eof>'"},
  });
}

// break and continue take an optional loop count: 0, 101 and 1e300 are out of range, 1.5 is not an
// integer, and a count deeper than the enclosing loops reads as no loop. A function body hides the
// loops around it, and a statement after break or continue gets "`end' expected".
TEST(Parser, BreakAndContinueErrors) {
  ExpectErrors({
      {"continue", "t:1: no loop to continue near `<eof>'"},
      {"continue = 1", "t:1: no loop to continue near `='"},
      {"while 1 do local f = function() continue end end", "t:1: no loop to continue near `end'"},
      {"while 1 do local f = function() break end end", "t:1: no loop to break near `end'"},
      {"while 1 do break 0 end", "t:1: loop block number out of range near `end'"},
      {"while 1 do break 101 end", "t:1: loop block number out of range near `end'"},
      {"while 1 do continue 1e300 end", "t:1: loop block number out of range near `end'"},
      {"while 1 do break 1.5 end", "t:1: loop block number must be integer near `end'"},
      {"while 1 do while 1 do break 3 end end", "t:1: no loop to break near `end'"},
      {"for i=1,2 do repeat continue 3 until 1 end", "t:1: no loop to continue near `until'"},
      {"while 1 do continue; x = 1 end", "t:1: `end' expected near `x'"},
      {"while 1 do while 1 do break 2 x = 1 end end", "t:1: `end' expected near `x'"},
  });
}

// `&' in a table constructor must be followed by a numeric size. Sizes such as 16777217, 1e30 and
// infinity are reported as table overflow at the size's own token. A wide literal cannot be a call
// argument and is shown as `*wstring'.
TEST(Parser, DialectExpressionErrors) {
  ExpectErrors({
      {"t = {& x}", "t:1: size expected following & (line 1) near `x'"},
      {"t = {\n& 1 &\n}", "t:3: size expected following & (line 3) near `}'"},
      {"t = {& 'a'}", "t:1: size expected following & (line 1) near `'a''"},
      {"t = {& 1e30}", "t:1: table overflow near `1e30'"},
      {"t = {& 1 & 16777217}", "t:1: table overflow near `16777217'"},
      {"t = {& 1e999}", "t:1: table overflow near `1e999'"},  // infinite
      {"f L\"a\"", "t:1: function arguments expected near `*wstring'"},
      {"x = a.b L\"a\"", "t:1: function arguments expected near `*wstring'"},
  });
}

TEST(Parser, Limits) {
  // Each source goes one step past its limit: 201 locals, 101 parameters, 33 upvalues in one
  // function, a 60-term condition and 300 call arguments.
  std::string locals;
  for (int i = 0; i < 201; i++) locals += "local a" + std::to_string(i) + "\n";
  std::string params = "function f(";
  for (int i = 0; i < 101; i++) params += (i ? ",p" : "p") + std::to_string(i);
  params += ") end";
  std::string ups;
  for (int i = 0; i < 33; i++) ups += "local u" + std::to_string(i) + "\n";
  ups += "function f() return ";
  for (int i = 0; i < 33; i++) ups += (i ? "+u" : "u") + std::to_string(i);
  ups += " end";
  std::string cond = "while a0";
  for (int i = 1; i < 60; i++) cond += " and a" + std::to_string(i);
  cond += " do end";
  std::string regs = "x = f(";
  for (int i = 0; i < 300; i++) regs += (i ? ",1" : "1");
  regs += ")";
  ExpectErrors({
      {locals, "t:202: too many local variables (limit=200) near `<eof>'"},
      {params, "t:1: too many parameters (limit=100) near `)'"},
      {ups, "t:34: too many upvalues (limit=32) near `end'"},
      {cond, "t:1: `while' condition too complex near `do'"},
      {regs, "t:1: function or expression too complex near `1'"},
  });
  // An empty error means the source compiled; a 30-term condition stays within the limit that 60
  // terms exceed.
  State st;
  std::string fine = "while a0";
  for (int i = 1; i < 30; i++) fine += " and a" + std::to_string(i);
  fine += " do end";
  EXPECT_EQ(st.Error(fine), "");
}

// Deep nesting of every recursive rule ends in a syntax error, whatever the
// depth of the input.
TEST(Parser, DeepNestingIsASyntaxErrorNotACrash) {
  // At depth 90 every shape must compile. At depths 250 and 100000 every shape must fail with "too
  // many syntax levels" instead of running out of native stack.
  const int depths[] = {90, 250, 100000};
  for (int depth : depths) {
    struct Shape {
      std::string open, close, before, after;
    };
    // Each shape builds before, then depth copies of open, then after, then depth copies of close.
    // For example, ("(", ")", "x = ", "1") at depth 2 gives "x = ((1))", and ("a,", "", "", "b =
    // 1") gives "a,a,b = 1".
    const Shape shapes[] = {
        {"do ", " end", "", ""},
        {"(", ")", "x = ", "1"},
        {"f(", ")", "x = ", ""},
        {"{", "}", "x = ", ""},
        {"x = function() ", " end", "", ""},
        {"while 1 do ", " end", "", ""},
        {"if x then ", " end", "", ""},
        {"- ", "", "x = ", "1"},
        {"not ", "", "x = ", "1"},
        {"a..", "", "x = ", "b"},
        {"2^", "", "x = ", "3"},
        {"a,", "", "", "b = 1"},
        {"x[", "]", "x = ", "1"},
    };
    for (const Shape& s : shapes) {
      std::string src = s.before;
      for (int i = 0; i < depth; i++) src += s.open;
      src += s.after;
      for (int i = 0; i < depth; i++) src += s.close;
      // A new State for each source, so no source compiles against what an earlier one left
      // behind.
      State st;
      std::string err = st.Error(src);
      if (depth > 200) {
        EXPECT_NE(err.find("too many syntax levels"), std::string::npos) << s.open << " x" << depth;
      } else {
        EXPECT_EQ(err, "") << s.open << " x" << depth;
      }
    }
  }
}

}  // namespace parsertest
