// Code generator: the instruction chosen for each construct, shown through
// listings of the main function (final RETURN left out).
#include <gtest/gtest.h>

#include "script/debug.h"
#include "tests/script/compiler_support.h"

using namespace compiler_test;

namespace codegentest {

// A source and the listing of its main function, one string per instruction in the form Code
// yields.
struct CodeCase {
  std::string src;
  std::vector<std::string> code;
};

void ExpectCode(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) {
    // A new State for each case, so constant indexes in the listing start again every time.
    State st;
    std::string err;
    Proto* f = st.Compile(c.src, &err);
    ASSERT_NE(f, nullptr) << c.src << ": " << err;
    // On a mismatch, the full listing is printed under the source.
    EXPECT_EQ(Code(f), c.code) << c.src << "\n" << luaP_listing(f, false);
  }
}

// Even with both operands constant, as in 1 + 2 or 1 << 4, the operator is emitted with its
// constants as operands. The listings also fix precedence: 1 | 2 & 3 emits OR before AND, and 2 *
// 3 & 1 emits AND before MUL, so | binds tighter than & and & tighter than *.
TEST(CodeGenerator, BinaryOperatorsAreNeverFolded) {
  ExpectCode({
      {"local a, b; local c = a & b", {"LOADNIL 0 1 0", "AND 2 0 1"}},
      {"local a, b; local c = a | b", {"LOADNIL 0 1 0", "OR 2 0 1"}},
      {"local a; local c = a << 2", {"LOADNIL 0 0 0", "SHL 1 0 250 ; - 2"}},
      {"local a; local c = a >> 2", {"LOADNIL 0 0 0", "SHR 1 0 250 ; - 2"}},
      {"x = 1 << 4", {"SHL 0 251 252 ; 1 4", "SETGLOBAL 0 0 ; \"x\""}},
      {"x = 2 ^ 3", {"POW 0 251 252 ; 2 3", "SETGLOBAL 0 0 ; \"x\""}},
      {"x = 1 + 2", {"ADD 0 251 252 ; 1 2", "SETGLOBAL 0 0 ; \"x\""}},
      {"x = 1 | 2 & 3", {"OR 0 251 252 ; 1 2", "AND 0 0 253 ; - 3", "SETGLOBAL 0 0 ; \"x\""}},
      {"x = 2 * 3 & 1", {"AND 0 252 253 ; 3 1", "MUL 0 251 0 ; 2 -", "SETGLOBAL 0 0 ; \"x\""}},
      {"local a; x = -a & 1", {"LOADNIL 0 0 0", "UNM 1 0 0", "AND 1 1 251 ; - 1", "SETGLOBAL 1 0 ; \"x\""}},
  });
}

// a > b is emitted as LT with the operands swapped, and a >= b as LE likewise, followed by two
// LOADBOOLs that turn the jump into a value. Minus on the number 5 folds into the constant -5 and
// not nil into LOADBOOL true, while -L"a" keeps its UNM.
TEST(CodeGenerator, ComparisonsAndUnaryOperators) {
  ExpectCode({
      {"local a, b; if a > b then a = 1 end", {"LOADNIL 0 1 0", "LT 0 1 0", "JMP 0 1 ; to 5", "LOADK 0 0 ; 1"}},
      {"local a, b; if a ~= b then a = 1 end", {"LOADNIL 0 1 0", "EQ 1 0 1", "JMP 0 1 ; to 5", "LOADK 0 0 ; 1"}},
      {"local a, b; local c = a >= b",
       {"LOADNIL 0 1 0", "LE 1 1 0", "JMP 0 1 ; to 5", "LOADBOOL 2 0 1", "LOADBOOL 2 1 0"}},
      {"x = -5", {"LOADK 0 2 ; -5", "SETGLOBAL 0 0 ; \"x\""}},
      {"x = -L\"a\"", {"LOADK 0 1 ; L\"a\"", "UNM 0 0 0", "SETGLOBAL 0 0 ; \"x\""}},
      {"local a; x = not a", {"LOADNIL 0 0 0", "NOT 1 0 0", "SETGLOBAL 1 0 ; \"x\""}},
      {"x = not nil", {"LOADBOOL 0 1 0", "SETGLOBAL 0 0 ; \"x\""}},
  });
}

TEST(CodeGenerator, WideStringConstants) {
  State st;
  Proto* f = st.Compile("a = L\"x\"; b = L\"x\"; c = \"x\"; d = L\"\"");
  ASSERT_NE(f, nullptr);
  // Seven constants: the names a, b, c and d, plus L"x", "x" and L"". Both L"x" literals share
  // index 1 while "x" gets index 4, so a wide and a plain string with the same text stay separate
  // constants.
  ASSERT_EQ(f->sizek, 7);
  EXPECT_EQ(luaP_constant(&f->k[1]), "L\"x\"");
  EXPECT_EQ(ttype(&f->k[1]), LUA_TWSTRING);
  EXPECT_EQ(luaP_constant(&f->k[4]), "\"x\"");
  EXPECT_EQ(ttype(&f->k[4]), LUA_TSTRING);
  EXPECT_EQ(ttype(&f->k[6]), LUA_TWSTRING);
  EXPECT_EQ(tsvalue(&f->k[6])->tsv.len, 0u);
  EXPECT_EQ(Code(f), (std::vector<std::string>{"LOADK 0 1 ; L\"x\"", "SETGLOBAL 0 0 ; \"a\"", "LOADK 0 1 ; L\"x\"",
                                               "SETGLOBAL 0 2 ; \"b\"", "LOADK 0 4 ; \"x\"", "SETGLOBAL 0 3 ; \"c\"",
                                               "LOADK 0 6 ; L\"\"", "SETGLOBAL 0 5 ; \"d\""}));
}

TEST(CodeGenerator, TableConstructorsSizeHintsAndSetlistBatches) {
  std::string forty = "t = {";
  for (int i = 1; i <= 40; i++) forty += (i > 1 ? "," : "") + std::to_string(i);
  forty += "}";
  State st;
  Proto* f = st.Compile(forty);
  ASSERT_NE(f, nullptr);
  std::vector<std::string> code = Code(f);
  // One NEWTABLE, 40 LOADKs, two SETLISTs and the SETGLOBAL: 1 + 40 + 2 + 1 = 44 instructions.
  ASSERT_EQ(code.size(), 1u + 40 + 2 + 1);
  EXPECT_EQ(code[0], "NEWTABLE 0 29 0 ; array 40, hash 0");
  // The first batch is flushed after NEWTABLE and 32 LOADKs, at index 33. SETLIST's B is the last
  // item's number minus one: 31 for items 1..32 and 39 for 33..40.
  EXPECT_EQ(code[33], "SETLIST 0 31 ; items 1..32");
  EXPECT_EQ(code[42], "SETLIST 0 39 ; items 33..40");

  // A trailing call after a full batch: the open SETLISTO starts at item 33.
  std::string open = forty.substr(0, forty.size() - 1) + ", f()}";
  f = st.Compile(open);
  ASSERT_NE(f, nullptr);
  code = Code(f);
  EXPECT_EQ(code[33], "SETLIST 0 31 ; items 1..32");
  EXPECT_EQ(code[code.size() - 2], "SETLISTO 0 40 ; items 33..top");

  // The first & hint is listed as the hash size and the second as the array size: 10 shows as hash
  // 8, 20 as array 20, and 2.9 and 3.9 as hash 2 and array 3. Six items outgrow an array hint of
  // 4, so the array size becomes 6.
  ExpectCode({
      {"t = {& 10}", {"NEWTABLE 0 0 4 ; array 0, hash 8", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {& 10 & 20}", {"NEWTABLE 0 21 4 ; array 20, hash 8", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {& 0 & 0}", {"NEWTABLE 0 0 0 ; array 0, hash 0", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {& 2.9 & 3.9}", {"NEWTABLE 0 3 2 ; array 3, hash 2", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {& 16777216 & 16777216}", {"NEWTABLE 0 180 25 ; array 16777216, hash 16777216", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {& 2 & 4, 1, 2, 3, 4, 5, 6}",
       {"NEWTABLE 0 6 2 ; array 6, hash 2", "LOADK 1 1 ; 1", "LOADK 2 2 ; 2", "LOADK 3 3 ; 3", "LOADK 4 4 ; 4",
        "LOADK 5 5 ; 5", "LOADK 6 6 ; 6", "SETLIST 0 5 ; items 1..6", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {& 8; x = 1}",
       {"NEWTABLE 0 0 4 ; array 0, hash 8", "SETTABLE 0 251 252 ; \"x\" 1", "SETGLOBAL 0 0 ; \"t\""}},
      {"t = {f()}",
       {"NEWTABLE 0 1 0 ; array 1, hash 0", "GETGLOBAL 1 1 ; \"f\"", "CALL 1 1 0", "SETLISTO 0 0 ; items 1..top",
        "SETGLOBAL 0 0 ; \"t\""}},
  });
}

// In the nested rows, break 2 jumps to 10, past the outer loop's last instruction, while continue
// 2 jumps to 7, where the outer condition is tested.
TEST(CodeGenerator, LoopsWithContinueAndBreak) {
  ExpectCode({
      // continue jumps to the moved condition; no CLOSE without captured locals
      {"while x do continue end",
       {"JMP 0 1 ; to 3", "JMP 0 0 ; to 3", "GETGLOBAL 0 0 ; \"x\"", "TEST 0 0 1", "JMP 0 -4 ; to 2"}},
      // a captured body local is closed before continuing, as before a break
      {"while x do local a; f = function() return a end; continue end",
       {"JMP 0 7 ; to 9", "LOADNIL 0 0 0", "CLOSURE 1 0 ; function at line 1", "MOVE 0 0 0", "SETGLOBAL 1 1 ; \"f\"",
        "CLOSE 0 0 0", "JMP 0 1 ; to 9", "CLOSE 0 0 0", "GETGLOBAL 0 0 ; \"x\"", "TEST 0 0 1", "JMP 0 -10 ; to 2"}},
      {"for i = 1, 3 do continue end",
       {"LOADK 0 0 ; 1", "LOADK 1 1 ; 3", "LOADK 2 0 ; 1", "SUB 0 0 2", "JMP 0 1 ; to 7", "JMP 0 0 ; to 7",
        "FORLOOP 0 -2 ; to 6"}},
      {"for k in t do continue end",
       {"GETGLOBAL 0 0 ; \"t\"", "LOADNIL 1 2 0", "TFORPREP 0 1 ; to 5", "JMP 0 0 ; to 5", "TFORLOOP 0 0 0",
        "JMP 0 -3 ; to 4"}},
      {"repeat continue until x", {"JMP 0 0 ; to 2", "GETGLOBAL 0 0 ; \"x\"", "TEST 0 0 0", "JMP 0 -4 ; to 1"}},
      {"while a do while b do break 2 end end",
       {"JMP 0 5 ; to 7", "JMP 0 1 ; to 4", "JMP 0 6 ; to 10", "GETGLOBAL 0 1 ; \"b\"", "TEST 0 0 1", "JMP 0 -4 ; to 3",
        "GETGLOBAL 0 0 ; \"a\"", "TEST 0 0 1", "JMP 0 -8 ; to 2"}},
      {"while a do while b do continue 2 end end",
       {"JMP 0 5 ; to 7", "JMP 0 1 ; to 4", "JMP 0 3 ; to 7", "GETGLOBAL 0 1 ; \"b\"", "TEST 0 0 1", "JMP 0 -4 ; to 3",
        "GETGLOBAL 0 0 ; \"a\"", "TEST 0 0 1", "JMP 0 -8 ; to 2"}},
  });
}

// A returned call becomes TAILCALL. o:m emits SELF, and the argument then goes to register 2,
// after the two registers SELF fills.
TEST(CodeGenerator, CallsReturnsAndSelf) {
  ExpectCode({
      {"return f(1)", {"GETGLOBAL 0 0 ; \"f\"", "LOADK 1 1 ; 1", "TAILCALL 0 2 0", "RETURN 0 0 0"}},
      {"o:m('x')", {"GETGLOBAL 0 0 ; \"o\"", "SELF 0 0 251 ; \"m\"", "LOADK 2 2 ; \"x\"", "CALL 0 3 1"}},
      {"local a, b = f()", {"GETGLOBAL 0 0 ; \"f\"", "CALL 0 1 3"}},
      {"return 1, 2", {"LOADK 0 0 ; 1", "LOADK 1 1 ; 2", "RETURN 0 3 0"}},
  });
}

}  // namespace codegentest

namespace codegentest {

// Checks f with luaG_checkcode and then each nested prototype recursively, stopping at the first
// refusal.
bool AllPassVerifier(const Proto* f) {
  if (!luaG_checkcode(f)) return false;
  for (int i = 0; i < f->sizep; i++) {
    if (!AllPassVerifier(f->p[i])) return false;
  }
  return true;
}

// Precompiled chunks are only loaded when their code passes the verifier, so
// everything the compiler emits must pass it.
TEST(CodeGenerator, EmittedCodePassesTheVerifier) {
  // The sources mix the dialect's operators, continue and break with levels, size-hinted and open
  // constructors, tail calls, and a vararg method, so nested prototypes get checked as well.
  const char* sources[] = {
      "local a, b = 1, 2 local c = a & b | a << b >> 1 ^ 2 return c",
      "while x do local a; f = function() return a end; if a then continue end; break end",
      "for i = 1, 3 do for k, v in pairs(t) do if v then continue 2 end break 2 end end",
      "repeat local x = f() continue until x",
      "t = {& 4 & 8, 1, 2, f()} u = {x = 1, [2] = 3; 4, 5} v = {g()}",
      "local function r(n) if n > 0 then return r(n - 1) end return a and b or c end",
      "x = not (a == b) and (c < d or e >= f) x = L\"w\" .. 'n' .. 1",
      "local t = {} t.a, t.b, t[1] = 1, 2 local x, y = t.a; o:m(1, 2):n{3}",
      "function a.b.c:d(x, ...) return arg, self, x end",
  };
  for (const char* src : sources) {
    // A fresh State for each source.
    State st;
    std::string err;
    Proto* f = st.Compile(src, &err);
    ASSERT_NE(f, nullptr) << src << ": " << err;
    EXPECT_TRUE(AllPassVerifier(f)) << src << "\n" << luaP_listing(f);
  }
}

}  // namespace codegentest
