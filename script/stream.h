// Buffered input for the compiler and the chunk loader.
//
// A stream pulls blocks from a reader function and hands out one character at a
// time. Characters are bytes, or, once a UTF-16LE byte-order mark has been seen,
// 16-bit units read low byte first. The hot path (`zgetc`) is an inline pointer
// bump; refills and the 16-bit corner cases live out of line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/limits.h"

constexpr int EOZ = -1;  // end of stream

struct Zio {
  size_t n;       // bytes left in the current block
  const char* p;  // current position in the block
  lua_Chunkreader reader;
  void* data;        // reader data
  const char* name;  // chunk name
  int wide;          // 1: characters are 16-bit little-endian units
  // A block fetched early by the mark check and not yet handed out. The check may
  // have to look one block ahead; the byte it could not consume is parked in
  // `carry` so no block is ever read past its end.
  const char* heldp;
  size_t heldn;
  lua_State* L;
  char carry[2];
};
typedef Zio ZIO;

// Growable byte buffer (token text, chunk loading).
struct Mbuffer {
  char* buffer;
  size_t size;
};

void luaZ_init(ZIO* z, lua_Chunkreader reader, void* data, const char* name);
void luaZ_init(lua_State* L, ZIO* z, lua_Chunkreader reader, void* data, const char* name);

// Refills and returns the first byte of the next block (consumed), or EOZ.
int luaZ_fill(ZIO* z);
// Next byte without consuming it (refills when needed), or EOZ.
int luaZ_lookahead(ZIO* z);
// Reads n bytes; returns the number of bytes that could not be read.
size_t luaZ_read(ZIO* z, void* b, size_t n);

// The next two bytes as one little-endian unit without consuming them, or -1 when
// fewer than two bytes remain in the whole stream. Never reads past a block.
int luaZ_peek16(ZIO* z);
// Consumes a leading FF FE mark and switches the stream to 16-bit characters.
// Returns 1 when the mark was there.
int luaZ_checkmark(ZIO* z);

// 16-bit character slow path: a unit split across blocks or the end of input.
int luaZ_getwide(ZIO* z);

inline int zgetc(ZIO* z) {
  if (!z->wide) {
    if (z->n > 0) {
      z->n--;
      return static_cast<unsigned char>(*z->p++);
    }
    return luaZ_fill(z);
  }
  if (z->n >= 2) {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(z->p);
    z->p += 2;
    z->n -= 2;
    return q[0] | (q[1] << 8);
  }
  return luaZ_getwide(z);
}

inline void luaZ_initbuffer(lua_State*, Mbuffer* b) {
  b->buffer = nullptr;
  b->size = 0;
}
// Makes the buffer hold at least n bytes (at least LUA_MINBUFFER), keeping its
// contents; allocated with the state's allocation tag 1.
char* luaZ_openspace(lua_State* L, Mbuffer* b, size_t n);
void luaZ_resizebuffer(lua_State* L, Mbuffer* b, size_t n);
void luaZ_freebuffer(lua_State* L, Mbuffer* b);
inline char* luaZ_buffer(Mbuffer* b) { return b->buffer; }
