// Tables keep an array part for dense integer keys and a hash part of chained nodes. Collisions use the
// main-position scheme: a node that sits outside its own main position is moved to the free node when its
// slot is claimed. When no free node remains after an insertion the table is rebuilt at sizes computed from
// its key counts, so traversal order follows from the sequence of insertions alone.
#include "script/table.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "script/call.h"
#include "script/debug.h"
#include "script/gc.h"
#include "script/state.h"

namespace {

constexpr int MAXASIZE = 1 << MAXBITS;

// Integer value of a key that may live in the array part, or -1.
int ArrayIndex(const TValue* key) {
  if (ttisnumber(key)) {
    lua_Number n = nvalue(key);
    if (n >= 1 && n <= MAXASIZE) {
      int k = cast(int, n);
      if (cast(lua_Number, k) == n) return k;
    }
  }
  return -1;
}

inline Node* HashMod(const Table* t, size_t n) { return gnode(t, n % cast(size_t, (sizenode(t) - 1) | 1)); }

inline Node* HashNum(const Table* t, lua_Number n) {
  n += 1;  // -0 and 0 meet
  uint32_t w[2];
  static_assert(sizeof(w) == sizeof(n));
  memcpy(w, &n, sizeof(n));
  return HashMod(t, cast(uint32_t, w[0] + w[1]));
}

inline Node* HashStr(const Table* t, const TString* s) { return gnode(t, lmod(s->tsv.hash, sizenode(t))); }

Node* NodeOfValue(const TValue* v) {
  return reinterpret_cast<Node*>(const_cast<char*>(reinterpret_cast<const char*>(v)) - offsetof(Node, i_val));
}

void SetArrayVector(lua_State* L, Table* t, int size) {
  luaM_reallocvector(L, t->array, t->sizearray, size, TValue);
  for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

// Small objects ({x = 1, y = 2}) get their first node array in the same block as the table: one allocation
// instead of two for each of them. A table that outgrows it keeps the space unused until it dies.
constexpr int kMaxInlineLog = 2;

inline Node* InlineNodes(Table* t) { return reinterpret_cast<Node*>(t + 1); }

// Small objects are what scripts make and drop by the million: up to this many freed blocks of each size
// with inline nodes are kept for the next tables of that size instead of going back to the allocator.
constexpr int kMaxSpareTables = 1024;

// Spare list of a block with `ninline` inline nodes (2 or 4).
inline int SpareList(int ninline) { return ninline == 2 ? 0 : 1; }

inline lu_mem TableBlockSize(int ninline) { return sizeof(Table) + cast(lu_mem, ninline) * sizeof(Node); }

void ClearNodes(Table* t, Node* nodes, int lsize) {
  int size = twoto(lsize);
  t->node = nodes;
  for (int i = 0; i < size; i++) {
    setgnext(gnode(t, i), nullptr);
    setnilvalue(gkey(gnode(t, i)));
    setnilvalue(gval(gnode(t, i)));
  }
  t->lsizenode = cast(lu_byte, lsize);
  t->firstfree = gnode(t, size - 1);
}

void SetNodeVector(lua_State* L, Table* t, int lsize) {
  if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
  if (lsize == 0) {
    t->node = G(L)->dummynode;
    t->lsizenode = 0;
    t->firstfree = t->node;
    return;
  }
  ClearNodes(t, luaM_newvector(L, twoto(lsize), Node), lsize);
}

// Frees a node array unless it is the shared empty one or lives in the table's block.
void FreeNodeVector(lua_State* L, Table* t, Node* nodes, int lsize) {
  if (nodes == G(L)->dummynode || (t->ninline > 0 && nodes == InlineNodes(t))) return;
  luaM_freearray(L, nodes, twoto(lsize), Node);
}

// Chooses the largest power-of-two array size that would be more than half full.
int ComputeSizes(const int nums[], int* narray) {
  int a = 0;
  int na = 0;
  int n = 0;
  for (int i = 0, twotoi = 1; i <= MAXBITS && twotoi / 2 < *narray; i++, twotoi *= 2) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a > twotoi / 2) {
        n = twotoi;
        na = a;
      }
    }
  }
  *narray = n;
  return na;
}

// Counts keys per power-of-two slice; extra is a key about to be inserted (or null).
void NumUse(const Table* t, int* narray, int* nhash, const TValue* extra) {
  int nums[MAXBITS + 1];
  int totaluse = 0;
  int lg, ttlg;
  int i = 1;
  int nauxa = 0;
  for (lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {
    int nel = 0;
    int lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;
      if (i > lim) {
        nums[lg] = 0;
        for (lg++; lg <= MAXBITS; lg++) nums[lg] = 0;
        break;
      }
    }
    for (; i <= lim; i++) {
      if (!ttisnil(&t->array[i - 1])) nel++;
    }
    nums[lg] = nel;
    nauxa += nel;
  }
  totaluse = nauxa;
  int nauxh = 0;
  if (t->node != nullptr) {
    i = sizenode(t);
    while (i--) {
      const Node* n = &t->node[i];
      if (!ttisnil(gval(n))) {
        int k = ArrayIndex(gkey(n));
        if (k >= 0) {
          nums[luaO_log2(k - 1) + 1]++;
          nauxa++;
        }
        nauxh++;
      }
    }
  }
  if (extra != nullptr) {
    int k = ArrayIndex(extra);
    if (k >= 0) {
      nums[luaO_log2(k - 1) + 1]++;
      nauxa++;
    }
    nauxh++;
  }
  totaluse += nauxh;
  *narray = nauxa;
  int na = ComputeSizes(nums, narray);
  *nhash = totaluse - na;
}

void Resize(lua_State* L, Table* t, int nasize, int nhsize) {
  int oldasize = t->sizearray;
  int oldhsize = t->lsizenode;
  Node* nold = t->node;
  bool olddummy = (nold == G(L)->dummynode);
  // the inline nodes are not reused: their old entries are read back below while the new array fills
  if (nasize > oldasize) SetArrayVector(L, t, nasize);
  SetNodeVector(L, t, nhsize);
  if (nasize < oldasize) {
    t->sizearray = nasize;
    for (int i = nasize; i < oldasize; i++) {
      if (!ttisnil(&t->array[i])) setobj(luaH_setnum(L, t, i + 1), &t->array[i]);
    }
    TValue* a = t->array;
    t->array = cast(TValue*,
                    luaM_realloc(L, a, cast(lu_mem, oldasize) * sizeof(TValue), cast(lu_mem, nasize) * sizeof(TValue)));
  }
  // the old nodes go back in from the last one down: traversal order depends on it
  if (!olddummy) {
    for (int i = twoto(oldhsize) - 1; i >= 0; i--) {
      Node* old = nold + i;
      if (!ttisnil(gval(old))) setobj(luaH_set(L, t, gkey(old)), gval(old));
    }
    FreeNodeVector(L, t, nold, oldhsize);
  }
}

void Rehash(lua_State* L, Table* t, const TValue* extra) {
  int nasize, nhsize;
  NumUse(t, &nasize, &nhsize, extra);
  Resize(L, t, nasize, luaO_log2(nhsize) + 1);
}

// Inserts a key that is not in the table.
TValue* NewKey(lua_State* L, Table* t, const TValue* key) {
  if (t->node == G(L)->dummynode) {
    // No hash part yet: size the table as if the key were in it, then insert into the result.
    Rehash(L, t, key);
    return luaH_set(L, t, key);
  }
  Node* mp = luaH_mainposition(t, key);
  if (!ttisnil(gval(mp))) {
    Node* othern = luaH_mainposition(t, gkey(mp));
    Node* n = t->firstfree;
    if (othern != mp) {
      while (gnext(othern) != mp) othern = gnext(othern);
      setgnext(othern, n);
      Node* mpnext = gnext(mp);
      *n = *mp;  // the link is a distance: it has to be set again at the new place
      setgnext(n, mpnext);
      setgnext(mp, nullptr);
      setnilvalue(gval(mp));
    } else {
      setgnext(n, gnext(mp));
      setgnext(mp, n);
      mp = n;
    }
  }
  setobj(gkey(mp), key);
  for (;;) {
    if (ttisnil(gkey(t->firstfree))) return gval(mp);
    if (t->firstfree == t->node) break;
    (t->firstfree)--;
  }
  // No more free places: the new key holds a placeholder value so that the rebuild counts and keeps
  // it. The slot goes back to nil before it is handed out, or a caller would take the key for one
  // that already existed and skip __newindex.
  setbvalue(gval(mp), 0);
  Rehash(L, t, nullptr);
  TValue* slot = const_cast<TValue*>(luaH_get(t, key));
  setnilvalue(slot);
  return slot;
}

const TValue* GetAny(Table* t, const TValue* key) {
  Node* n = luaH_mainposition(t, key);
  do {
    if (luaO_rawequalObj(gkey(n), key)) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

}

Node* luaH_mainposition(const Table* t, const TValue* key) {
  switch (ttype(key)) {
    case LUA_TNUMBER: return HashNum(t, nvalue(key));
    case LUA_TSTRING:
    case LUA_TWSTRING: return HashStr(t, tsvalue(key));
    case LUA_TBOOLEAN: return gnode(t, lmod(bvalue(key), sizenode(t)));
    case LUA_TLIGHTUSERDATA: return HashMod(t, cast(size_t, reinterpret_cast<uintptr_t>(pvalue(key))));
    default: return HashMod(t, cast(size_t, reinterpret_cast<uintptr_t>(gcvalue(key))));
  }
}

int luaH_next(lua_State* L, Table* t, StkId key) {
  int i;
  if (ttisnil(key)) {
    i = -1;
  } else {
    i = ArrayIndex(key);
    if (i > 0 && i <= t->sizearray) {
      i--;
    } else {
      const TValue* v = luaH_get(t, key);
      if (v == luaO_nilobject) luaG_runerror(L, "invalid key for `next'");
      i = cast(int, NodeOfValue(v) - t->node) + t->sizearray;
    }
  }
  // The next item may lie far on in a sparse table: a long scan tells the work hook of itself as it goes.
  uint32_t scanned = 0;
  auto scanning = [L, &scanned] {
    if (++scanned % LUA_WORK_PER_LOOK == 0 && lua_workhook) lua_workhook(L);
  };
  for (i++; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, cast(lua_Number, i + 1));
      setobj(key + 1, &t->array[i]);
      return 1;
    }
    scanning();
  }
  for (i -= t->sizearray; i < sizenode(t); i++) {
    if (!ttisnil(gval(gnode(t, i)))) {
      setobj(key, gkey(gnode(t, i)));
      setobj(key + 1, gval(gnode(t, i)));
      return 1;
    }
    scanning();
  }
  return 0;
}

Table* luaH_new(lua_State* L, int narray, int lnhash) {
  if (narray < 0 || narray > MAX_TABLE_HINT || lnhash < 0 || lnhash > MAXBITS) luaG_runerror(L, "table overflow");
  int ninline = (lnhash > 0 && lnhash <= kMaxInlineLog) ? twoto(lnhash) : 0;
  global_State* g = G(L);
  Table* t;
  if (ninline > 0 && g->sparetables[SpareList(ninline)] != nullptr) {
    int list = SpareList(ninline);
    t = g->sparetables[list];
    g->sparetables[list] = cast(Table*, t->gclist);
    g->nsparetables[list]--;
    g->nblocks += TableBlockSize(ninline);
  } else {
    t = cast(Table*, luaM_malloc(L, TableBlockSize(ninline)));
  }
  t->ninline = cast(lu_byte, ninline);
  luaC_link(L, obj2gco(t), LUA_TTABLE);
  const TValue* mt = typemeta(L, LUA_TTABLE);
  // While the state is being built the shared table metatable does not exist yet; the builder sets it.
  t->metatable = ttistable(mt) ? hvalue(mt) : (ttistable(defaultmeta(L)) ? hvalue(defaultmeta(L)) : nullptr);
  t->flags = cast(lu_byte, ~0);
  // temporary values (kept only if some malloc fails)
  t->array = nullptr;
  t->sizearray = 0;
  t->lsizenode = 0;
  t->node = G(L)->dummynode;
  t->firstfree = t->node;
  t->gclist = nullptr;
  SetArrayVector(L, t, narray);
  if (ninline > 0)
    ClearNodes(t, InlineNodes(t), lnhash);
  else
    SetNodeVector(L, t, lnhash);
  return t;
}

void luaH_free(lua_State* L, Table* t) {
  FreeNodeVector(L, t, t->node, t->lsizenode);
  luaM_freearray(L, t->array, t->sizearray, TValue);
  global_State* g = G(L);
  if (t->ninline > 0 && g->nsparetables[SpareList(t->ninline)] < kMaxSpareTables) {
    int list = SpareList(t->ninline);
    g->nblocks -= TableBlockSize(t->ninline);  // counted as freed, as the allocator would have it
    t->gclist = obj2gco(g->sparetables[list]);
    g->sparetables[list] = t;
    g->nsparetables[list]++;
    return;
  }
  luaM_free(L, t, TableBlockSize(t->ninline));
}

void luaH_freespares(lua_State* L) {
  global_State* g = G(L);
  for (int list = 0; list < 2; list++) {
    while (g->sparetables[list] != nullptr) {
      Table* t = g->sparetables[list];
      g->sparetables[list] = cast(Table*, t->gclist);
      g->nsparetables[list]--;
      g->allochook(g->allocud, t, TableBlockSize(t->ninline), 0, 0, 0);  // already counted as freed
    }
  }
}

const TValue* luaH_getnum(Table* t, int key) {
  // In unsigned arithmetic keys below 1 wrap past the array size, and the smallest int has no predecessor.
  unsigned int slot = cast(unsigned int, key) - 1u;
  if (slot < cast(unsigned int, t->sizearray)) return &t->array[slot];
  lua_Number nk = cast(lua_Number, key);
  Node* n = HashNum(t, nk);
  do {
    if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

const TValue* luaH_getwstr(Table* t, TString* key) {
  Node* n = HashStr(t, key);
  do {
    if (ttiswstring(gkey(n)) && tsvalue(gkey(n)) == key) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

const TValue* luaH_get(Table* t, const TValue* key) {
  switch (ttype(key)) {
    case LUA_TSTRING: return luaH_getstr(t, tsvalue(key));
    case LUA_TWSTRING: return luaH_getwstr(t, tsvalue(key));
    case LUA_TNUMBER: {
      lua_Number n = nvalue(key);
      if (n >= INT_MIN && n <= INT_MAX) {
        int k = cast(int, n);
        if (cast(lua_Number, k) == n) return luaH_getnum(t, k);
      }
      return GetAny(t, key);
    }
    case LUA_TNIL: return luaO_nilobject;
    default: return GetAny(t, key);
  }
}

TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
  const TValue* p = luaH_get(t, key);
  t->flags = 0;
  if (p != luaO_nilobject) return const_cast<TValue*>(p);
  if (ttisnil(key)) luaG_runerror(L, "table index is nil");
  if (ttisnumber(key) && std::isnan(nvalue(key))) luaG_runerror(L, "table index is NaN");
  return NewKey(L, t, key);
}

TValue* luaH_newkey(lua_State* L, Table* t, const TValue* key) {
  t->flags = 0;
  return NewKey(L, t, key);
}

TValue* luaH_setnum(lua_State* L, Table* t, int key) {
  const TValue* p = luaH_getnum(t, key);
  if (p != luaO_nilobject) return const_cast<TValue*>(p);
  TValue k;
  setnvalue(&k, cast(lua_Number, key));
  return NewKey(L, t, &k);
}

int luaH_maxn(Table* t) {
  int best = 0;
  for (int i = t->sizearray; i > 0; i--) {
    if (!ttisnil(&t->array[i - 1])) {
      best = i;
      break;
    }
  }
  if (t->node != nullptr) {
    lua_Number hbest = 0;
    bool any = false;
    for (int i = 0; i < sizenode(t); i++) {
      const Node* n = gnode(t, i);
      if (ttisnumber(gkey(n)) && !ttisnil(gval(n)) && (!any || nvalue(gkey(n)) > hbest)) {
        hbest = nvalue(gkey(n));
        any = true;
      }
    }
    if (any) {
      // Truncate without overflow for keys outside the int range.
      int h = hbest >= INT_MAX ? INT_MAX : (hbest <= INT_MIN ? INT_MIN : cast(int, hbest));
      if (h > best) best = h;
    }
  }
  return best;
}
