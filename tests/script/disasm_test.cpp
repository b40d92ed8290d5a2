// Listings of compiled functions.
#include <gtest/gtest.h>

#include "tests/script/compiler_support.h"

using namespace compiler_test;

namespace disasmtest {

// The main chunk is listed first, then each nested function after a blank line. Each instruction
// line shows its index, its source line in brackets, the opcode and its operands, and after a
// semicolon the constant, function or upvalue name it uses. The vararg g is shown as 1+ params.
TEST(Disassembler, ListsHeaderCountsLinesAndNestedFunctions) {
  State st;
  Proto* f = st.Compile("local a = 1\nfunction g(x, ...)\n  return a + x\nend\n", nullptr, "@demo.lua");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(luaP_listing(f),
            "function <demo.lua:0> (5 instructions)\n"
            "0 params, 2 slots, 0 upvalues, 1 locals, 2 constants, 1 functions\n"
            "   1 [1] LOADK     0 0 ; 1\n"
            "   2 [4] CLOSURE   1 0 ; function at line 2\n"
            "   3 [4] MOVE      0 0 0\n"
            "   4 [2] SETGLOBAL 1 1 ; \"g\"\n"
            "   5 [4] RETURN    0 1 0\n"
            "\n"
            "function <demo.lua:2> (4 instructions)\n"
            "1+ params, 3 slots, 1 upvalues, 2 locals, 0 constants, 0 functions\n"
            "   1 [3] GETUPVAL  2 0 0 ; a\n"
            "   2 [3] ADD       2 2 0\n"
            "   3 [3] RETURN    2 2 0\n"
            "   4 [4] RETURN    0 1 0\n");
}

// Only fragments of the listing are searched for. This checks how each kind of constant is
// annotated (nil, number, an escaped narrow string and a wide string) without fixing registers or
// instruction order elsewhere.
TEST(Disassembler, ShowsConstantsOfEveryKind) {
  State st;
  Proto* f = st.Compile("t = {}\nt[nil] = 1.5\nt.s = 'a\\n\"'\nt.w = L\"\\x20AC\\xE9z\"\n");
  ASSERT_NE(f, nullptr);
  std::string listing = luaP_listing(f, false);
  EXPECT_NE(listing.find("SETTABLE  0 251 252 ; nil 1.5"), std::string::npos) << listing;
  EXPECT_NE(listing.find("; \"s\" \"a\\n\\\"\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("; \"w\" L\"\\x20AC\\xE9z\""), std::string::npos) << listing;
}

}  // namespace disasmtest
