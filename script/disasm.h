// Debug listing of compiled functions: one line per instruction with its
// operands and, after ";", what they refer to (constants, upvalue names, jump
// targets, table sizes).
#pragma once

#include <string>

#include "script/object.h"

// "OPNAME a b c ; comment" for the instruction at pc (0-based), no pc or line.
std::string luaP_instruction(const Proto* f, int pc);

// The whole function: a header line, a line of counts, then "<pc> [<line>] "
// and the instruction text for each instruction (pcs and jump targets are
// 1-based). With `nested`, the functions defined inside follow, depth first.
std::string luaP_listing(const Proto* f, bool nested = true);

// A constant as the listing shows it: numbers in %.14g, strings quoted with
// escapes, wide strings as L"..." with \x escapes beyond ASCII, nil.
std::string luaP_constant(const TValue* k);
