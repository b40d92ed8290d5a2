// Precompiled chunks: a function prototype written out as bytes and read back.
//
// The byte layout is fixed whatever the host: int and size fields are 4 bytes,
// numbers 8-byte doubles, instructions 32-bit words. The writer is always
// little-endian; the reader takes either byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/lua.h"

struct Proto;
struct Zio;
typedef Zio ZIO;
struct Mbuffer;

// Header of every chunk this runtime writes.
constexpr unsigned char LUA_SIGNATURE[4] = {0x1B, 'L', 'u', 'a'};
constexpr int LUAC_VERSION = 0x50;
constexpr size_t LUAC_HEADERSIZE = 22;
constexpr double LUAC_TESTNUMBER = 31415926.535897933;

// Writes the header and then `f` through `w`, one call per field or array.
// The writer's result is not looked at. Returns 0.
int luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data);

// Reads a whole chunk from `Z` and returns the main prototype. Every fault of
// the input is thrown as a run-time error carrying only the loader's message;
// nothing of the input is trusted before it has been checked against the
// bytes left.
Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff);
