// Debug interface of the runtime: activation records, the raising of runtime errors
// with the variable names and lines they mention, and the byte-code verifier. The hook dispatch itself lives in the
// call machinery; the public entries (lua_getstack, lua_getinfo, ...) are
// declared in script/lua.h.
#pragma once

#include "script/lua.h"
#include "script/object.h"

struct CallInfo;

// Symbolic execution of a prototype's code: true when every instruction's
// operands stay inside the function (registers, constants, upvalues, jump
// targets, nested prototypes) and the code ends in RETURN.
bool luaG_checkcode(const Proto* pt);

// Names the variable that holds `o` in the running Lua function ("global",
// "local", "field", "method"), storing the name; null when unknown.
const char* luaG_varinfo(lua_State* L, const TValue* o, const char** name);

// Error raising (formatted with the chunk name and line of the running Lua function).
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);
[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] int luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
// Current line of a Lua call record, -1 when unknown.
int luaG_currentline(lua_State* L, CallInfo* ci);
int luaG_currentpc(lua_State* L, CallInfo* ci);
void luaG_inithooks(lua_State* L);
