// Debug interface of the runtime: activation records, variable names for error
// messages and the byte-code verifier. The hook dispatch itself lives in the
// call machinery; the public entries (lua_getstack, lua_getinfo, ...) are
// declared in script/lua.h.
#pragma once

#include "script/lua.h"

struct Proto;
struct TValue;

// Symbolic execution of a prototype's code: true when every instruction's
// operands stay inside the function (registers, constants, upvalues, jump
// targets, nested prototypes) and the code ends in RETURN.
bool luaG_checkcode(const Proto* pt);

// Names the variable that holds `o` in the running Lua function ("global",
// "local", "field", "method"), storing the name; null when unknown.
const char* luaG_varinfo(lua_State* L, const TValue* o, const char** name);
