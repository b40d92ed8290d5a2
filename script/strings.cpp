// One string table interns both narrow and wide strings; a node matches only a string of the same kind.
#include <cstring>

#include "script/call.h"
#include "script/gc.h"
#include "script/strings.h"

lu_hash luaS_hash(const char* str, size_t l) {
  lu_hash h = cast(lu_hash, l);
  size_t step = (l >> 5) + 1;
  for (size_t l1 = l; l1 >= step; l1 -= step) h = h ^ ((h << 5) + (h >> 2) + cast(unsigned char, str[l1 - 1]));
  return h;
}

lu_hash luaS_whash(const lua_WChar* str, size_t l) {
  lu_hash h = cast(lu_hash, l);
  size_t step = (l >> 5) + 1;
  for (size_t l1 = l; l1 >= step; l1 -= step) h = h ^ ((h << 5) + (h >> 2) + cast(uint16_t, str[l1 - 1]));
  return h;
}

void luaS_freeall(lua_State* L) {
  global_State* g = G(L);
  if (g->strt.hash) luaM_freearray(L, g->strt.hash, g->strt.size, TString*);
  g->strt.hash = nullptr;
  g->strt.size = 0;
}

void luaS_resize(lua_State* L, int newsize) {
  GCObject** newhash = luaM_newvector(L, newsize, GCObject*);
  stringtable* tb = &G(L)->strt;
  for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
  for (int i = 0; i < tb->size; i++) {
    if (i + 32 < tb->size) __builtin_prefetch(tb->hash[i + 32]);  // chain heads lie anywhere: ask early
    GCObject* p = tb->hash[i];
    while (p) {
      GCObject* next = p->gch.next;
      lu_hash h = p->ts.tsv.hash;
      int h1 = lmod(h, newsize);
      p->gch.next = newhash[h1];
      newhash[h1] = p;
      p = next;
    }
  }
  if (tb->hash) luaM_freearray(L, tb->hash, tb->size, TString*);
  tb->size = newsize;
  tb->hash = newhash;
}

namespace {

// Long strings are hashed on a sample of their characters, so texts that differ only between the samples (a
// counter appended to a long prefix) share a chain. They usually differ at the end: look there first.
inline bool SameText(const void* a, const void* b, size_t n) {
  if (n == 0) return true;
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  if (n >= 8) {
    uint64_t ta, tb;
    memcpy(&ta, x + n - 8, 8);
    memcpy(&tb, y + n - 8, 8);
    if (ta != tb) return false;
  } else if (x[n - 1] != y[n - 1]) {
    return false;
  }
  return memcmp(x, y, n) == 0;
}

TString* NewString(lua_State* L, const void* text, size_t l, size_t unit, lu_hash h, lu_byte tag) {
  size_t total = sizeof(TString) + (l + 1) * unit;
  TString* ts = cast(TString*, luaM_malloc(L, total));
  ts->tsv.len = l;
  ts->tsv.hash = h;
  ts->tsv.marked = 0;
  ts->tsv.tt = tag;
  ts->tsv.reserved = 0;
  char* dst = cast(char*, ts + 1);
  // Copied as long work: a look that stops the run leaves the block unlinked, so it goes back here.
  try {
    luaE_copywork(L, dst, text, l * unit);
  } catch (...) {
    luaM_free(L, ts, total);
    throw;
  }
  memset(dst + l * unit, 0, unit);
  stringtable* tb = &G(L)->strt;
  int h1 = lmod(h, tb->size);
  ts->tsv.next = tb->hash[h1];
  tb->hash[h1] = obj2gco(ts);
  tb->nuse++;
  if (tb->nuse > cast(lu_hash, tb->size) && tb->size <= MAX_INT / 2) luaS_resize(L, tb->size * 2);
  return ts;
}

}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
  lu_hash h = luaS_hash(str, l);
  stringtable* tb = &G(L)->strt;
  for (GCObject* o = tb->hash[lmod(h, tb->size)]; o != nullptr; o = o->gch.next) {
    TString* ts = &o->ts;
    if (ts->tsv.tt == LUA_TSTRING && ts->tsv.len == l && SameText(str, getstr(ts), l)) return ts;
  }
  return NewString(L, str, l, 1, h, LUA_TSTRING);
}

TString* luaS_newwlstr(lua_State* L, const lua_WChar* str, size_t l) {
  lu_hash h = luaS_whash(str, l);
  stringtable* tb = &G(L)->strt;
  for (GCObject* o = tb->hash[lmod(h, tb->size)]; o != nullptr; o = o->gch.next) {
    TString* ts = &o->ts;
    if (ts->tsv.tt == LUA_TWSTRING && ts->tsv.len == l && SameText(str, getwstr(ts), l * sizeof(lua_WChar))) return ts;
  }
  return NewString(L, str, l, sizeof(lua_WChar), h, LUA_TWSTRING);
}

Udata* luaS_newudata(lua_State* L, size_t s) {
  Udata* u = cast(Udata*, luaM_malloc(L, sizeudata(s)));
  u->uv.marked = MARK_FINALIZE;  // not finalised yet
  u->uv.tt = LUA_TUSERDATA;
  u->uv.len = s;
  u->uv.metatable = hvalue(typemeta(L, LUA_TUSERDATA));
  // chain it on the userdata list
  u->uv.next = G(L)->rootudata;
  G(L)->rootudata = obj2gco(u);
  return u;
}
