#include "script/stream.h"

#include <cstring>

void luaZ_init(lua_State* L, ZIO* z, lua_Chunkreader reader, void* data, const char* name) {
  z->n = 0;
  z->p = nullptr;
  z->reader = reader;
  z->data = data;
  z->name = name;
  z->wide = 0;
  z->heldp = nullptr;
  z->heldn = 0;
  z->L = L;
  z->carry[0] = z->carry[1] = 0;
}

void luaZ_init(ZIO* z, lua_Chunkreader reader, void* data, const char* name) {
  luaZ_init(nullptr, z, reader, data, name);
}

// Makes the next non-empty block current. Returns false at end of input.
static bool refill(ZIO* z) {
  if (z->heldp != nullptr) {
    z->p = z->heldp;
    z->n = z->heldn;
    z->heldp = nullptr;
    z->heldn = 0;
    return true;
  }
  if (z->reader == nullptr) return false;
  size_t size = 0;
  const char* buf = z->reader(z->L, z->data, &size);
  if (buf == nullptr || size == 0) {
    // Once the reader is done it is not asked again: some readers are not
    // prepared to be called after they reported the end.
    z->reader = nullptr;
    return false;
  }
  z->p = buf;
  z->n = size;
  return true;
}

int luaZ_fill(ZIO* z) {
  if (!refill(z)) return EOZ;
  z->n--;
  return static_cast<unsigned char>(*z->p++);
}

int luaZ_lookahead(ZIO* z) {
  if (z->n == 0) {
    if (!refill(z)) return EOZ;
  }
  return static_cast<unsigned char>(*z->p);
}

size_t luaZ_read(ZIO* z, void* b, size_t n) {
  char* out = static_cast<char*>(b);
  while (n > 0) {
    if (luaZ_lookahead(z) == EOZ) return n;
    size_t m = n <= z->n ? n : z->n;
    std::memcpy(out, z->p, m);
    z->n -= m;
    z->p += m;
    out += m;
    n -= m;
  }
  return 0;
}

int luaZ_peek16(ZIO* z) {
  if (luaZ_lookahead(z) == EOZ) return -1;
  const unsigned char* q = reinterpret_cast<const unsigned char*>(z->p);
  if (z->n >= 2) return q[0] | (q[1] << 8);
  // One byte left in this block: the second one is in the next block (or
  // nowhere). Park the byte we have, fetch the next block and present the
  // parked byte first, so nothing is consumed by looking.
  if (z->heldp == nullptr) {
    z->carry[0] = static_cast<char>(q[0]);
    z->n = 0;
    if (!refill(z)) {
      z->p = z->carry;
      z->n = 1;
      return -1;
    }
    z->heldp = z->p;
    z->heldn = z->n;
    z->p = z->carry;
    z->n = 1;
  }
  return static_cast<unsigned char>(z->carry[0]) | (static_cast<unsigned char>(z->heldp[0]) << 8);
}

int luaZ_checkmark(ZIO* z) {
  if (luaZ_peek16(z) != 0xFEFF) return 0;
  zgetc(z);
  zgetc(z);
  z->wide = 1;
  return 1;
}

int luaZ_getwide(ZIO* z) {
  int lo = z->n > 0 ? (z->n--, static_cast<unsigned char>(*z->p++)) : luaZ_fill(z);
  if (lo == EOZ) return EOZ;
  int hi = z->n > 0 ? (z->n--, static_cast<unsigned char>(*z->p++)) : luaZ_fill(z);
  if (hi == EOZ) return EOZ;  // a trailing odd byte is not a character
  return lo | (hi << 8);
}

#include "script/state.h"

void luaZ_resizebuffer(lua_State* L, Mbuffer* b, size_t n) {
  int saved = L->alloctag;
  L->alloctag = 1;
  b->buffer = static_cast<char*>(luaM_realloc(L, b->buffer, b->size, n));
  L->alloctag = saved;
  b->size = n;
}

char* luaZ_openspace(lua_State* L, Mbuffer* b, size_t n) {
  if (n > b->size) {
    if (n < static_cast<size_t>(LUA_MINBUFFER)) n = LUA_MINBUFFER;
    luaZ_resizebuffer(L, b, n);
  }
  return b->buffer;
}

void luaZ_freebuffer(lua_State* L, Mbuffer* b) {
  if (b->buffer != nullptr) luaM_realloc(L, b->buffer, b->size, 0);
  b->buffer = nullptr;
  b->size = 0;
}
