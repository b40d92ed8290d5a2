#include "script/chunk.h"

#include <bit>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <vector>

#include "script/call.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/opcodes.h"
#include "script/state.h"
#include "script/stream.h"
#include "script/strings.h"

namespace {

// Field sizes of the stored format.
constexpr int kIntSize = 4;
constexpr int kSizeSize = 4;
constexpr int kInstructionSize = 4;
constexpr int kNumberSize = 8;

// Tags of the stored constants.
constexpr int kConstNil = LUA_TNIL;
constexpr int kConstNumber = LUA_TNUMBER;
constexpr int kConstString = LUA_TSTRING;
constexpr int kConstWString = LUA_TWSTRING;

// Smallest stored size of the records whose counts are checked before
// anything is allocated for them.
constexpr uint64_t kMinLocVarBytes = kSizeSize + 2 * kIntSize;
constexpr uint64_t kMinConstantBytes = 1;
// source, line, four bytes, and the six counts of an empty function
constexpr uint64_t kMinFunctionBytes = kSizeSize + kIntSize + 4 + 6 * kIntSize;

// Functions nest no deeper than the compiler allows; a chunk claiming more is
// refused before the loader's recursion could exhaust the native stack.
constexpr int kMaxFunctionNesting = 200;

// ---------------------------------------------------------------- writing

struct DumpState {
  lua_State* L;
  lua_Chunkwriter writer;
  void* data;
};

void DumpBlock(DumpState* D, const void* b, size_t size) { D->writer(D->L, b, size, D->data); }

void DumpByte(DumpState* D, int v) {
  unsigned char c = static_cast<unsigned char>(v);
  DumpBlock(D, &c, 1);
}

void PutLE32(unsigned char* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

void DumpInt(DumpState* D, int v) {
  unsigned char b[kIntSize];
  PutLE32(b, static_cast<uint32_t>(v));
  DumpBlock(D, b, sizeof b);
}

void DumpSize(DumpState* D, uint64_t v) {
  unsigned char b[kSizeSize];
  PutLE32(b, static_cast<uint32_t>(v));
  DumpBlock(D, b, sizeof b);
}

void DumpNumber(DumpState* D, lua_Number n) {
  uint64_t bits;
  std::memcpy(&bits, &n, sizeof bits);
  unsigned char b[kNumberSize];
  for (int i = 0; i < kNumberSize; i++) b[i] = static_cast<unsigned char>(bits >> (8 * i));
  DumpBlock(D, b, sizeof b);
}

void DumpString(DumpState* D, const TString* s) {
  if (s == nullptr) {
    DumpSize(D, 0);
    return;
  }
  size_t size = s->tsv.len + 1;  // with the terminating zero
  DumpSize(D, size);
  DumpBlock(D, getstr(s), size);
}

void DumpWString(DumpState* D, const TString* s) {
  size_t count = s->tsv.len + 1;
  DumpSize(D, count);
  const lua_WChar* units = getwstr(s);
  std::vector<unsigned char> bytes(2 * count);
  for (size_t i = 0; i < count; i++) {
    bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
  }
  DumpBlock(D, bytes.data(), bytes.size());
}

void DumpIntArray(DumpState* D, const int* v, int n) {
  DumpInt(D, n);
  std::vector<unsigned char> bytes(static_cast<size_t>(n) * kIntSize);
  for (int i = 0; i < n; i++) PutLE32(&bytes[static_cast<size_t>(i) * kIntSize], static_cast<uint32_t>(v[i]));
  DumpBlock(D, bytes.data(), bytes.size());
}

void DumpCode(DumpState* D, const Proto* f) {
  DumpInt(D, f->sizecode);
  std::vector<unsigned char> bytes(static_cast<size_t>(f->sizecode) * kInstructionSize);
  for (int i = 0; i < f->sizecode; i++) PutLE32(&bytes[static_cast<size_t>(i) * kInstructionSize], f->code[i]);
  DumpBlock(D, bytes.data(), bytes.size());
}

void DumpFunction(DumpState* D, const Proto* f, const TString* parentSource);

void DumpConstants(DumpState* D, const Proto* f) {
  DumpInt(D, f->sizek);
  for (int i = 0; i < f->sizek; i++) {
    const TValue* o = &f->k[i];
    DumpByte(D, ttype(o));
    switch (ttype(o)) {
      case kConstNumber: DumpNumber(D, nvalue(o)); break;
      case kConstString: DumpString(D, tsvalue(o)); break;
      case kConstWString: DumpWString(D, tsvalue(o)); break;
      default: break;  // nil carries nothing
    }
  }
  DumpInt(D, f->sizep);
  for (int i = 0; i < f->sizep; i++) DumpFunction(D, f->p[i], f->source);
}

void DumpFunction(DumpState* D, const Proto* f, const TString* parentSource) {
  DumpString(D, f->source == parentSource ? nullptr : f->source);
  DumpInt(D, f->lineDefined);
  DumpByte(D, f->nups);
  DumpByte(D, f->numparams);
  DumpByte(D, f->is_vararg);
  DumpByte(D, f->maxstacksize);
  DumpIntArray(D, f->lineinfo, f->sizelineinfo);
  DumpInt(D, f->sizelocvars);
  for (int i = 0; i < f->sizelocvars; i++) {
    DumpString(D, f->locvars[i].varname);
    DumpInt(D, f->locvars[i].startpc);
    DumpInt(D, f->locvars[i].endpc);
  }
  DumpInt(D, f->sizeupvalues);
  for (int i = 0; i < f->sizeupvalues; i++) DumpString(D, f->upvalues[i]);
  DumpConstants(D, f);
  DumpCode(D, f);
}

void DumpHeader(DumpState* D) {
  DumpBlock(D, LUA_SIGNATURE, sizeof LUA_SIGNATURE);
  DumpByte(D, LUAC_VERSION);
  DumpByte(D, 1);  // little-endian writer
  DumpByte(D, kIntSize);
  DumpByte(D, kSizeSize);
  DumpByte(D, kInstructionSize);
  DumpByte(D, SIZE_OP);
  DumpByte(D, SIZE_A);
  DumpByte(D, SIZE_B);
  DumpByte(D, SIZE_C);
  DumpByte(D, kNumberSize);
  DumpNumber(D, LUAC_TESTNUMBER);
}

// ---------------------------------------------------------------- reading

struct LoadState {
  lua_State* L;
  const unsigned char* p;
  const unsigned char* end;
  bool swap;  // the chunk's byte order differs from ours
  const char* name;
  int depth;
};

uint32_t ByteSwap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// A faulty chunk is reported with the message alone: it is thrown straight
// to the loader's protected call, so the error handler of a surrounding call
// (a traceback, say) never decorates or swallows a load failure.
[[noreturn]] void Fail(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  luaD_throw(L, LUA_ERRRUN);
}

[[noreturn]] void LoadError(LoadState* S, const char* what) { Fail(S->L, what, S->name); }

uint64_t BytesLeft(const LoadState* S) { return static_cast<uint64_t>(S->end - S->p); }

void Need(LoadState* S, uint64_t n) {
  if (n > BytesLeft(S)) LoadError(S, "unexpected end of file in %s");
}

int LoadByte(LoadState* S) {
  Need(S, 1);
  return *S->p++;
}

// Reads an unsigned value of `size` bytes in the chunk's byte order.
uint64_t LoadRaw(LoadState* S, int size) {
  Need(S, static_cast<uint64_t>(size));
  uint64_t v = 0;
  for (int i = 0; i < size; i++) {
    int shift = S->swap ? 8 * (size - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(S->p[i]) << shift;
  }
  S->p += size;
  return v;
}

// A 4-byte field: the hot case, read without the byte loop.
uint32_t Load32(LoadState* S) {
  Need(S, 4);
  uint32_t v;
  std::memcpy(&v, S->p, 4);
  S->p += 4;
  if (S->swap != (std::endian::native == std::endian::big)) v = ByteSwap32(v);
  return v;
}

// n 4-byte values in the chunk's order into `out`; the count was checked.
void Load32Array(LoadState* S, uint32_t* out, int n) {
  size_t bytes = static_cast<size_t>(n) * 4;
  Need(S, bytes);
  if (bytes > 0) std::memcpy(out, S->p, bytes);
  S->p += bytes;
  if (S->swap != (std::endian::native == std::endian::big))
    for (int i = 0; i < n; i++) out[i] = ByteSwap32(out[i]);
}

int LoadInt(LoadState* S) {
  int32_t v = static_cast<int32_t>(Load32(S));
  if (v < 0) LoadError(S, "bad integer in %s");
  return v;
}

// A count of records of at least `minBytes` each, checked against the bytes
// that are left before anything is allocated for them.
int LoadCount(LoadState* S, uint64_t minBytes) {
  int n = LoadInt(S);
  Need(S, static_cast<uint64_t>(n) * minBytes);
  return n;
}

uint64_t LoadSize(LoadState* S) { return Load32(S); }

lua_Number LoadNumber(LoadState* S) {
  uint64_t bits = LoadRaw(S, kNumberSize);
  lua_Number n;
  std::memcpy(&n, &bits, sizeof n);
  return n;
}

TString* LoadString(LoadState* S) {
  uint64_t size = LoadSize(S);
  if (size == 0) return nullptr;
  Need(S, size);
  const char* s = reinterpret_cast<const char*>(S->p);
  S->p += size;
  return luaS_newlstr(S->L, s, static_cast<size_t>(size - 1));  // the stored zero is dropped
}

TString* LoadWString(LoadState* S) {
  uint64_t count = LoadSize(S);
  if (count == 0) return nullptr;
  Need(S, 2 * count);
  std::vector<lua_WChar> units(static_cast<size_t>(count - 1));
  for (size_t i = 0; i + 1 < count; i++) units[i] = static_cast<lua_WChar>(LoadRaw(S, 2));
  S->p += 2;  // the terminating unit
  return luaS_newwlstr(S->L, units.data(), units.size());
}

// Each array is allocated, filled with harmless values and only then given
// its size, so a prototype left behind by an error is always safe to free.

void LoadIntArray(LoadState* S, int** out, int* size) {
  int n = LoadCount(S, kIntSize);
  int* v = luaM_newvector(S->L, n, int);
  for (int i = 0; i < n; i++) v[i] = 0;
  *out = v;
  *size = n;
  Load32Array(S, reinterpret_cast<uint32_t*>(v), n);
}

void LoadLocals(LoadState* S, Proto* f) {
  int n = LoadCount(S, kMinLocVarBytes);
  f->locvars = luaM_newvector(S->L, n, LocVar);
  for (int i = 0; i < n; i++) {
    f->locvars[i].varname = nullptr;
    f->locvars[i].startpc = 0;
    f->locvars[i].endpc = 0;
  }
  f->sizelocvars = n;
  for (int i = 0; i < n; i++) {
    f->locvars[i].varname = LoadString(S);
    if (f->locvars[i].varname == nullptr) LoadError(S, "bad code in %s");
    f->locvars[i].startpc = LoadInt(S);
    f->locvars[i].endpc = LoadInt(S);
  }
}

void LoadUpvalues(LoadState* S, Proto* f) {
  int n = LoadCount(S, kSizeSize);
  if (n != 0 && n != f->nups)
    Fail(S->L, "bad nupvalues in %s: read %d; expected %d", S->name, n, static_cast<int>(f->nups));
  f->upvalues = luaM_newvector(S->L, n, TString*);
  for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) {
    f->upvalues[i] = LoadString(S);
    if (f->upvalues[i] == nullptr) LoadError(S, "bad code in %s");
  }
}

Proto* LoadFunction(LoadState* S, TString* parentSource);

void LoadConstants(LoadState* S, Proto* f) {
  int n = LoadCount(S, kMinConstantBytes);
  f->k = luaM_newvector(S->L, n, TValue);
  for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
  f->sizek = n;
  for (int i = 0; i < n; i++) {
    TValue* o = &f->k[i];
    int t = LoadByte(S);
    switch (t) {
      case kConstNumber: setnvalue(o, LoadNumber(S)); break;
      case kConstString: {
        TString* ts = LoadString(S);
        if (ts != nullptr) setsvalue(o, ts);  // an absent string stays nil
        break;
      }
      case kConstWString: {
        TString* ts = LoadWString(S);
        if (ts != nullptr) setwsvalue(o, ts);
        break;
      }
      case kConstNil: break;
      default: Fail(S->L, "bad constant type (%d) in %s", t, S->name);
    }
  }
  n = LoadCount(S, kMinFunctionBytes);
  f->p = luaM_newvector(S->L, n, Proto*);
  for (int i = 0; i < n; i++) f->p[i] = nullptr;
  f->sizep = n;
  for (int i = 0; i < n; i++) f->p[i] = LoadFunction(S, f->source);
}

void LoadCode(LoadState* S, Proto* f) {
  int n = LoadCount(S, kInstructionSize);
  f->code = luaM_newvector(S->L, n, Instruction);
  for (int i = 0; i < n; i++) f->code[i] = 0;
  f->sizecode = n;
  Load32Array(S, f->code, n);
}

Proto* LoadFunction(LoadState* S, TString* parentSource) {
  if (++S->depth > kMaxFunctionNesting) LoadError(S, "bad code in %s");
  Proto* f = luaF_newproto(S->L);
  f->source = LoadString(S);
  if (f->source == nullptr) f->source = parentSource;
  f->lineDefined = LoadInt(S);
  f->nups = static_cast<lu_byte>(LoadByte(S));
  f->numparams = static_cast<lu_byte>(LoadByte(S));
  f->is_vararg = static_cast<lu_byte>(LoadByte(S));
  f->maxstacksize = static_cast<lu_byte>(LoadByte(S));
  LoadIntArray(S, &f->lineinfo, &f->sizelineinfo);
  LoadLocals(S, f);
  LoadUpvalues(S, f);
  LoadConstants(S, f);
  LoadCode(S, f);
  if (!luaG_checkcode(f)) LoadError(S, "bad code in %s");
  S->depth--;
  return f;
}

void LoadHeader(LoadState* S) {
  for (unsigned char expected : LUA_SIGNATURE)
    if (LoadByte(S) != expected) LoadError(S, "bad signature in %s");
  int version = LoadByte(S);
  if (version > LUAC_VERSION)
    Fail(S->L, "%s too new: read version %d.%d; expected at most %d.%d", S->name, version >> 4, version & 0x0F,
         LUAC_VERSION >> 4, LUAC_VERSION & 0x0F);
  if (version < LUAC_VERSION)
    Fail(S->L, "%s too old: read version %d.%d; expected at least %d.%d", S->name, version >> 4, version & 0x0F,
         LUAC_VERSION >> 4, LUAC_VERSION & 0x0F);
  S->swap = LoadByte(S) != 1;
  struct {
    const char* what;
    int expected;
  } const sizes[] = {{"int", kIntSize}, {"size_t", kSizeSize},  {"Instruction", kInstructionSize},
                     {"OP", SIZE_OP},   {"A", SIZE_A},          {"B", SIZE_B},
                     {"C", SIZE_C},     {"number", kNumberSize}};
  for (const auto& s : sizes) {
    int read = LoadByte(S);
    if (read != s.expected)
      Fail(S->L, "virtual machine mismatch in %s: size of %s is %d but read %d", S->name, s.what, s.expected, read);
  }
  lua_Number x = LoadNumber(S);
  constexpr lua_Number kTestInteger = 31415926;
  if (!(std::trunc(x) == kTestInteger)) LoadError(S, "unknown number format in %s");
}

// Reads the whole rest of the stream, so every later read can be checked
// against the bytes that are really there.
// Takes the blocks as the reader hands them out, so a chunk given in one piece (loadstring) costs one
// allocation of its own size rather than a fixed large one per load.
void ReadAll(ZIO* Z, std::vector<unsigned char>& out) {
  while (luaZ_lookahead(Z) != EOZ) {
    size_t old = out.size();
    size_t block = Z->n;
    out.resize(old + block);
    luaZ_read(Z, out.data() + old, block);
  }
}

}  // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data) {
  DumpState D{L, w, data};
  DumpHeader(&D);
  DumpFunction(&D, f, nullptr);
  return 0;
}

Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer*) {
  const char* chunkname = Z->name != nullptr ? Z->name : "?";
  const char* name = chunkname;
  if (*chunkname == '@' || *chunkname == '=')
    name = chunkname + 1;
  else if (*chunkname == LUA_SIGNATURE[0])
    name = "binary string";
  std::vector<unsigned char> bytes;
  ReadAll(Z, bytes);
  LoadState S{L, bytes.data(), bytes.data() + bytes.size(), false, name, 0};
  LoadHeader(&S);
  // The main function's source is always stored; a chunk without one is
  // given its chunk name so messages never meet a missing source.
  Proto* f = LoadFunction(&S, luaS_newlstr(L, chunkname, std::strlen(chunkname)));
  // A loaded chunk becomes a closure with no upvalues: a main function that reads one would
  // reach past the closure.
  if (f->nups != 0) LoadError(&S, "bad code in %s");
  return f;
}
