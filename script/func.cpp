// Prototypes, closures and upvalues.
#include "script/func.h"

#include "script/gc.h"
#include "script/state.h"

#if defined(__SANITIZE_ADDRESS__)
#define MG_SPARE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MG_SPARE_POISON 1
#endif
#endif
#ifdef MG_SPARE_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Closures and upvalues made in a loop die by the hundred in each collection and are made again at once;
// their blocks wait here instead of going through the allocator twice. Under AddressSanitizer a kept block
// is poisoned, so a closure used after the collector freed it is still reported.
constexpr int kMaxSpareBlocks = 1024;

// Class of a block that may be kept, or kSpareBlockClasses when it goes straight to the allocator. Only sizes in
// whole 8-byte steps are kept, so the size handed back to the allocator at close is the one it gave out.
inline int SpareClass(size_t size) {
  return (size % 8 == 0 && size <= 8 * kSpareBlockClasses) ? cast(int, size / 8) - 1 : kSpareBlockClasses;
}

// The first word, the link to the next kept block, stays readable: the leak checker does not follow
// pointers through poisoned memory and would take every kept block after the first for a leak.
inline void Poison(void* block, size_t size) {
#ifdef MG_SPARE_POISON
  ASAN_POISON_MEMORY_REGION(cast(char*, block) + sizeof(void*), size - sizeof(void*));
#else
  (void)block;
  (void)size;
#endif
}

inline void Unpoison(void* block, size_t size) {
#ifdef MG_SPARE_POISON
  ASAN_UNPOISON_MEMORY_REGION(cast(char*, block) + sizeof(void*), size - sizeof(void*));
#else
  (void)block;
  (void)size;
#endif
}

void* NewBlock(lua_State* L, size_t size) {
  global_State* g = G(L);
  int c = SpareClass(size);
  if (c < kSpareBlockClasses && g->spareblocks[c] != nullptr) {
    void* block = g->spareblocks[c];
    Unpoison(block, size);
    g->spareblocks[c] = *cast(void**, block);
    g->nspareblocks[c]--;
    g->nblocks += size;
    return block;
  }
  return luaM_malloc(L, size);
}

void FreeBlock(lua_State* L, void* block, size_t size) {
  global_State* g = G(L);
  int c = SpareClass(size);
  if (c < kSpareBlockClasses && g->nspareblocks[c] < kMaxSpareBlocks) {
    g->nblocks -= size;  // counted as freed, as the allocator would have it
    *cast(void**, block) = g->spareblocks[c];
    g->spareblocks[c] = block;
    g->nspareblocks[c]++;
    Poison(block, size);
    return;
  }
  luaM_free(L, block, size);
}

}  // namespace

void luaF_freespares(lua_State* L) {
  global_State* g = G(L);
  for (int c = 0; c < kSpareBlockClasses; c++) {
    size_t size = cast(size_t, c + 1) * 8;
    while (g->spareblocks[c] != nullptr) {
      void* block = g->spareblocks[c];
      Unpoison(block, size);
      g->spareblocks[c] = *cast(void**, block);
      g->nspareblocks[c]--;
      g->allochook(g->allocud, block, size, 0, 0, 0);  // already counted as freed
    }
  }
}

Closure* luaF_newCclosure(lua_State* L, int nelems) {
  Closure* c = cast(Closure*, NewBlock(L, sizeCclosure(nelems)));
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  c->c.isC = 1;
  c->c.bounded = 0;
  c->c.nupvalues = cast(lu_byte, nelems);
  c->c.gclist = nullptr;
  return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, TValue* e) {
  Closure* c = cast(Closure*, NewBlock(L, sizeLclosure(nelems)));
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  c->l.isC = 0;
  c->l.bounded = 0;
  c->l.g = *e;
  c->l.nupvalues = cast(lu_byte, nelems);
  c->l.gclist = nullptr;
  c->l.p = nullptr;
  while (nelems--) c->l.upvals[nelems] = nullptr;
  return c;
}

UpVal* luaF_findupval(lua_State* L, StkId level) {
  GCObject** pp = &L->openupval;
  UpVal* p;
  // The open list is sorted by stack level, highest first.
  while (*pp != nullptr && (p = &(*pp)->uv)->v >= level) {
    if (p->v == level) return p;
    pp = &p->next;
  }
  UpVal* v = cast(UpVal*, NewBlock(L, sizeof(UpVal)));
  v->tt = LUA_TUPVAL;
  v->marked = MARK_REACHED;  // open upvalues are never collected
  v->v = level;
  v->next = *pp;
  *pp = obj2gco(v);
  return v;
}

void luaF_close(lua_State* L, StkId level) {
  UpVal* p;
  while (L->openupval != nullptr && (p = &L->openupval->uv)->v >= level) {
    setobj(&p->value, p->v);
    p->v = &p->value;
    L->openupval = p->next;
    luaC_link(L, obj2gco(p), LUA_TUPVAL);
  }
}

Proto* luaF_newproto(lua_State* L) {
  Proto* f = luaM_new(L, Proto);
  luaC_link(L, obj2gco(f), LUA_TPROTO);
  f->k = nullptr;
  f->sizek = 0;
  f->p = nullptr;
  f->sizep = 0;
  f->code = nullptr;
  f->sizecode = 0;
  f->sizelineinfo = 0;
  f->sizeupvalues = 0;
  f->nups = 0;
  f->upvalues = nullptr;
  f->numparams = 0;
  f->is_vararg = 0;
  f->maxstacksize = 0;
  f->lineinfo = nullptr;
  f->sizelocvars = 0;
  f->locvars = nullptr;
  f->lineDefined = 0;
  f->source = nullptr;
  f->gclist = nullptr;
  return f;
}

void luaF_freeproto(lua_State* L, Proto* f) {
  luaM_freearray(L, f->code, f->sizecode, Instruction);
  luaM_freearray(L, f->p, f->sizep, Proto*);
  luaM_freearray(L, f->k, f->sizek, TValue);
  luaM_freearray(L, f->lineinfo, f->sizelineinfo, int);
  luaM_freearray(L, f->locvars, f->sizelocvars, LocVar);
  luaM_freearray(L, f->upvalues, f->sizeupvalues, TString*);
  luaM_freelem(L, f);
}

void luaF_freeclosure(lua_State* L, Closure* c) {
  int size = (c->c.isC) ? sizeCclosure(c->c.nupvalues) : sizeLclosure(c->l.nupvalues);
  FreeBlock(L, c, size);
}

void luaF_freeupval(lua_State* L, UpVal* u) { FreeBlock(L, u, sizeof(UpVal)); }

const char* luaF_getlocalname(const Proto* f, int local_number, int pc) {
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {
      local_number--;
      if (local_number == 0) return getstr(f->locvars[i].varname);
    }
  }
  return nullptr;
}
