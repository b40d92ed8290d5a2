/*
 * Helpers built on the stack API for libraries written in C. Argument checks raise errors whose
 * text starts with the caller's position. Metatables are registered by name in the registry, both
 * by name and by table. Table sizes come from an "n" field, from a weak-keyed side table, or from
 * counting. String buffers fill a fixed area and push it as pieces on the stack, folding them to
 * keep their count low; between buffinit and pushresult the caller must leave those stack slots
 * alone. Chunks load from memory or files, and lua_dobuffer reports failures through "_ALERT" or
 * stderr.
 */
#include "script/lauxlib.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/file.h"
#include "core/log.h"
#include "script/limits.h"

namespace {

// Stack slots of the registry reserved by the auxiliary library.
constexpr int kSizesRef = 2;  // weak-keyed table of explicit table sizes

// Pieces kept on the stack before the buffer folds them together.
constexpr int kBufferPieceLimit = 10;

// Pseudo-indices and positive indices stay as they are. A relative index becomes absolute so later
// pushes do not shift it: with 5 values on the stack, -1 becomes 5.
int AbsIndex(lua_State* L, int i) { return (i > 0 || i <= LUA_REGISTRYINDEX) ? i : lua_gettop(L) + i + 1; }

void TagError(lua_State* L, int narg, int tag) { luaL_typerror(L, narg, lua_typename(L, tag)); }

}  // namespace

// ---------------------------------------------------------------- errors

int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
  lua_Debug ar;
  const char* name = "?";
  // When the current function was called as a method, argument 1 is self. Numbering therefore
  // shifts down one, and a bad argument 1 becomes a bad-self message.
  if (lua_getstack(L, 0, &ar)) {
    lua_getinfo(L, "n", &ar);
    if (ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0) {
      narg--;
      if (narg == 0) return luaL_error(L, "calling `%s' on bad self (%s)", ar.name ? ar.name : "?", extramsg);
    }
    if (ar.name != nullptr) name = ar.name;
  }
  return luaL_error(L, "bad argument #%d to `%s' (%s)", narg, name, extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname) {
  // The message is left on the stack because luaL_argerror raises and never returns.
  const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, lua_typename(L, lua_type(L, narg)));
  return luaL_argerror(L, narg, msg);
}

void luaL_where(lua_State* L, int level) {
  lua_Debug ar;
  // Level 1 is the function that called luaL_error. A frame without a current line, such as a C
  // function, gives an empty prefix.
  if (lua_getstack(L, level, &ar)) {
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushstring(L, "");
}

int luaL_error(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  // The position is pushed before the message, so concatenating the top two values gives
  // "source:line: message".
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  return lua_error(L);
}

// ---------------------------------------------------------------- arguments

void luaL_checkstack(lua_State* L, int space, const char* mes) {
  if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", mes);
}

void luaL_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) TagError(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
  const char* s = lua_tostring(L, narg);
  if (s == nullptr) TagError(L, narg, LUA_TSTRING);
  if (len != nullptr) *len = lua_strlen(L, narg);
  return s;
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    // A null default reports length 0.
    if (len != nullptr) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

const lua_WChar* luaL_checkwstring(lua_State* L, int narg, size_t* len) {
  const lua_WChar* s = nullptr;
  int t = lua_type(L, narg);
  // Numbers are accepted and converted; any other type, narrow strings included, is a type error.
  if (t == LUA_TWSTRING || t == LUA_TNUMBER) s = lua_towstring(L, narg);
  if (s == nullptr) TagError(L, narg, LUA_TWSTRING);
  if (len != nullptr) *len = lua_strlen(L, narg);
  return s;
}

lua_Number luaL_checknumber(lua_State* L, int narg) {
  lua_Number d = lua_tonumber(L, narg);
  // lua_tonumber yields 0 for values that are not numbers, so only a zero result needs the extra
  // type test.
  if (d == 0 && !lua_isnumber(L, narg)) TagError(L, narg, LUA_TNUMBER);
  return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) {
  if (lua_isnoneornil(L, narg)) return def;
  return luaL_checknumber(L, narg);
}

int luaL_findstring(const char* name, const char* const list[]) {
  for (int i = 0; list[i] != nullptr; i++)
    if (std::strcmp(list[i], name) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------- metatables

int luaL_getmetafield(lua_State* L, int obj, const char* event) {
  // The lookup is raw, so an __index on the metatable is not consulted. On success only the field
  // remains, because the metatable below it is removed.
  if (!lua_getmetatable(L, obj)) return 0;
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);
    return 0;
  }
  lua_remove(L, -2);
  return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
  // The index is made absolute first, because luaL_getmetafield pushes values and would shift a
  // relative one.
  obj = AbsIndex(L, obj);
  if (!luaL_getmetafield(L, obj, event)) return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

int luaL_newmetatable(lua_State* L, const char* tname) {
  lua_pushstring(L, tname);
  lua_rawget(L, LUA_REGISTRYINDEX);
  // An existing entry is left on the stack and 0 is returned. Either way the metatable is on top.
  if (!lua_isnil(L, -1)) return 0;
  lua_pop(L, 1);
  lua_newtable(L);
  // Both directions are kept: by name for lookups, by table for the
  // userdata check.
  lua_pushstring(L, tname);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, -1);
  lua_pushstring(L, tname);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 1;
}

void luaL_getmetatable(lua_State* L, const char* tname) {
  lua_pushstring(L, tname);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
  // A mismatch returns null instead of raising. The metatable is used as a registry key to find
  // its name, and rawget replaces it with that name, so the single pop keeps the stack balanced.
  if (lua_type(L, ud) != LUA_TUSERDATA) return nullptr;
  if (!lua_getmetatable(L, ud)) return nullptr;
  lua_rawget(L, LUA_REGISTRYINDEX);
  const char* tn = lua_tostring(L, -1);
  bool match = tn != nullptr && std::strcmp(tn, tname) == 0;
  lua_pop(L, 1);
  return match ? lua_touserdata(L, ud) : nullptr;
}

// ---------------------------------------------------------------- registration

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup) {
  if (libname != nullptr) {
    lua_pushstring(L, libname);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushstring(L, libname);
      lua_pushvalue(L, -2);
      lua_settable(L, LUA_GLOBALSINDEX);
    }
    // The library table goes below the nup upvalues so they stay on top to be copied. With a null
    // libname, the caller must already have a table in that place.
    lua_insert(L, -(nup + 1));
  }
  for (; l->name != nullptr; l++) {
    lua_pushstring(L, l->name);
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -(nup + 1));
    lua_pushcclosure(L, l->func, nup);
    // Once the closure has taken its upvalues, the stack reads table, upvalues, name, closure, so
    // the table sits at -(nup + 3).
    lua_settable(L, -(nup + 3));
  }
  lua_pop(L, nup);
}

void luaL_setbounded(lua_State* L, int idx, const char* const* names) {
  // Only relative negative indices are made absolute; pseudo-indices pass unchanged.
  if (idx < 0 && idx > LUA_REGISTRYINDEX) idx = lua_gettop(L) + idx + 1;
  for (; *names != nullptr; names++) {
    lua_pushstring(L, *names);
    lua_rawget(L, idx);
    lua_setbounded(L, -1);
    lua_pop(L, 1);
  }
}

// ---------------------------------------------------------------- table sizes

namespace {

// Reads the number on top as a size; -1 when it is not a number.
int SizeOnTop(lua_State* L, int pop) {
  int n = -1;
  // The value is popped in every case, so callers can pass the number of slots they pushed.
  if (lua_isnumber(L, -1)) n = luaL_truncate<int>(lua_tonumber(L, -1));
  lua_pop(L, pop);
  return n;
}

void PushSizesTable(lua_State* L) {
  // The side table is created on first use in a reserved registry slot. It is its own metatable
  // with __mode "k", so a table is not kept alive only because its size was recorded.
  lua_rawgeti(L, LUA_REGISTRYINDEX, kSizesRef);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);  // its own metatable carries the weak mode
  lua_pushstring(L, "__mode");
  lua_pushstring(L, "k");
  lua_rawset(L, -3);
  lua_pushvalue(L, -1);
  lua_rawseti(L, LUA_REGISTRYINDEX, kSizesRef);
}

}  // namespace

void luaL_setn(lua_State* L, int t, int n) {
  t = AbsIndex(L, t);
  lua_pushstring(L, "n");
  lua_rawget(L, t);
  // A table that already holds a numeric "n" field keeps its size there. Any other table has its
  // size recorded in the side table.
  if (SizeOnTop(L, 1) >= 0) {
    lua_pushstring(L, "n");
    lua_pushnumber(L, static_cast<lua_Number>(n));
    lua_rawset(L, t);
    return;
  }
  PushSizesTable(L);
  lua_pushvalue(L, t);
  lua_pushnumber(L, static_cast<lua_Number>(n));
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

// The sources are tried in order: the "n" field, then the side table, then counting from 1 up to
// the first nil. For {10, 20, nil, 40} with neither recorded, the result is 2. A negative stored
// number counts as absent.
int luaL_getn(lua_State* L, int t) {
  t = AbsIndex(L, t);
  lua_pushstring(L, "n");
  lua_rawget(L, t);
  int n = SizeOnTop(L, 1);
  if (n >= 0) return n;
  PushSizesTable(L);
  lua_pushvalue(L, t);
  lua_rawget(L, -2);
  n = SizeOnTop(L, 2);
  if (n >= 0) return n;
  n = 0;
  for (;;) {
    lua_rawgeti(L, t, n + 1);
    bool end = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (end) return n;
    n++;
  }
}

// ---------------------------------------------------------------- buffers

namespace {

size_t BufferUsed(const luaL_Buffer* B) { return static_cast<size_t>(B->p - B->buffer); }
size_t BufferFree(const luaL_Buffer* B) { return LUAL_BUFFERSIZE - BufferUsed(B); }

// Pushes the area as one piece; false when it held nothing.
bool FlushArea(luaL_Buffer* B) {
  size_t used = BufferUsed(B);
  if (used == 0) return false;
  if (B->isWide)
    lua_pushwlstring(B->L, reinterpret_cast<const lua_WChar*>(B->buffer), used / 2);
  else
    lua_pushlstring(B->L, B->buffer, used);
  B->p = B->buffer;
  B->lvl++;
  return true;
}

// Keeps the number of pieces small: a piece absorbs the ones below it while
// they are shorter than what has been merged so far, or while too many remain.
void FoldPieces(luaL_Buffer* B) {
  // Example, with piece lengths from bottom to top [3, 5, 10]. Merged starts at 10, which exceeds
  // 5, so merged becomes 15. That exceeds 3, so all three are concatenated and lvl becomes 1. For
  // [100, 5, 3], 3 is not above 5, so nothing is folded.
  if (B->lvl <= 1) return;
  lua_State* L = B->L;
  int take = 1;
  size_t merged = lua_strlen(L, -1);
  while (take < B->lvl) {
    size_t below = lua_strlen(L, -(take + 1));
    // The left side is the count of pieces still separate. At the limit of ten or more, pieces
    // merge whatever their lengths.
    if (B->lvl - take + 1 >= kBufferPieceLimit || merged > below) {
      merged += below;
      take++;
    } else {
      break;
    }
  }
  lua_concat(L, take);
  B->lvl = B->lvl - take + 1;
}

}  // namespace

void luaL_addwork(luaL_Work* work, uint64_t units) {
  work->sinceLook += units;
  if (work->sinceLook < LUA_WORK_PER_LOOK) return;
  // The counter resets to zero rather than subtracting, so work beyond the threshold does not
  // carry over.
  work->sinceLook = 0;
  if (lua_workhook) lua_workhook(work->L);
}

void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
  B->L = L;
  B->p = B->buffer;
  B->lvl = 0;
  B->isWide = 0;
}

void luaL_wbuffinit(lua_State* L, luaL_Buffer* B) {
  luaL_buffinit(L, B);
  B->isWide = 1;
}

char* luaL_prepbuffer(luaL_Buffer* B) {
  // The hook runs on every flush, so building a long string is checked as it goes. The returned
  // area is empty, and up to LUAL_BUFFERSIZE bytes may be written into it.
  if (lua_workhook) lua_workhook(B->L);
  if (FlushArea(B)) FoldPieces(B);
  return B->buffer;
}

// Copies in runs: the area is flushed exactly where adding one byte at a time would flush it.
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
  while (l > 0) {
    if (BufferFree(B) == 0) luaL_prepbuffer(B);
    // Example: with 3 bytes free and l = 10, 3 bytes are copied, the area is flushed, then 7 are
    // copied.
    size_t n = l < BufferFree(B) ? l : BufferFree(B);
    std::memcpy(B->p, s, n);
    B->p += n;
    s += n;
    l -= n;
  }
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_addwchars(luaL_Buffer* B, const lua_WChar* s, size_t l) {
  for (size_t i = 0; i < l; i++) {
    // The area is flushed when a whole character no longer fits, so no character is split between
    // pieces.
    if (BufferFree(B) < sizeof(lua_WChar)) luaL_prepbuffer(B);
    std::memcpy(B->p, &s[i], sizeof(lua_WChar));
    B->p += sizeof(lua_WChar);
  }
}

void luaL_pushresult(luaL_Buffer* B) {
  FlushArea(B);
  // Exactly one string is left, empty when nothing was added. lvl becomes 1 to match it.
  if (B->lvl == 0) {
    if (B->isWide)
      lua_pushwlstring(B->L, nullptr, 0);
    else
      lua_pushlstring(B->L, "", 0);
  } else {
    lua_concat(B->L, B->lvl);
  }
  B->lvl = 1;
}

void luaL_addvalue(luaL_Buffer* B) {
  lua_State* L = B->L;
  // A wide string has no narrow text to copy; refuse it rather than copying
  // from a null pointer.
  if (lua_type(L, -1) == LUA_TWSTRING) luaL_error(L, "string expected, got wstring");
  size_t vl = lua_strlen(L, -1);
  // The value sits on top, above the buffer's pieces. A short value is copied into the area and
  // popped.
  if (vl <= BufferFree(B)) {
    std::memcpy(B->p, lua_tostring(L, -1), vl);
    B->p += vl;
    lua_pop(L, 1);
    return;
  }
  // A value too long for the area is kept as a piece of its own and copied when the result is made: long work
  // in one step, looked at as a flush is.
  if (lua_workhook) lua_workhook(L);
  // The area's text came before the value, so its piece is moved below the value to keep their
  // order.
  if (FlushArea(B)) lua_insert(L, -2);  // the area's piece goes below the value
  B->lvl++;
  FoldPieces(B);
}

// ---------------------------------------------------------------- loading

namespace {

struct BufferReader {
  const char* data;
  size_t size;
};

const char* ReadWholeBuffer(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<BufferReader*>(ud);
  // The whole buffer is handed over on the first call. The next call returns null and ends the
  // load, and an empty buffer ends it at once.
  if (r->size == 0) return nullptr;
  *size = r->size;
  r->size = 0;
  return r->data;
}

constexpr size_t kFileChunk = 512;

struct FileReader {
  TFile* file;
  char area[kFileChunk];
};

const char* ReadFileChunk(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<FileReader*>(ud);
  if (FileEof(r->file)) return nullptr;
  int n = FileRead(r->file, r->area, static_cast<int>(kFileChunk));
  // A read error ends the chunk like end of file. luaL_loadfile then tells the two apart with
  // FileFailed.
  if (n <= 0) return nullptr;
  *size = static_cast<size_t>(n);
  return r->area;
}

int FileLoadError(lua_State* L, int nameIndex) {
  // The name was pushed as "@filename"; adding 1 skips the "@".
  const char* filename = lua_tostring(L, nameIndex) + 1;
  // A virtual name that resolves to nothing sets no error number; the reason
  // is then that the file is not there, not "Success".
  int err = errno != 0 ? errno : ENOENT;
  lua_pushfstring(L, "cannot read %s: %s", filename, std::strerror(err));
  lua_remove(L, nameIndex);
  return LUA_ERRFILE;
}

bool IsTextByte(int c) { return c >= 0 && (std::isspace(c) || std::isprint(c)); }

}  // namespace

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  BufferReader r{buff, size};
  return lua_load(L, ReadWholeBuffer, &r, name);
}

int luaL_loadfile(lua_State* L, const char* filename) {
  // The chunk name takes this slot. On success it is removed so that only the loaded function
  // remains.
  int nameIndex = lua_gettop(L) + 1;
  lua_pushfstring(L, "@%s", filename);
  FileReader r;
  errno = 0;
  r.file = FileOpen(filename, kFileReadText);
  if (r.file == nullptr) return FileLoadError(L, nameIndex);
  int c = FileGetc(r.file);
  FileUngetc(r.file);
  // Binary chunks and UTF-16 text must not go through text-mode translation.
  if (!IsTextByte(c)) {
    FileClose(r.file);
    errno = 0;
    r.file = FileOpen(filename, kFileReadBinary);
    if (r.file == nullptr) return FileLoadError(L, nameIndex);
  }
  int status = lua_load(L, ReadFileChunk, &r, lua_tostring(L, -1));
  bool failed = FileFailed(r.file);
  FileClose(r.file);
  if (failed) {
    // Whatever lua_load pushed is dropped, leaving the name for the error message.
    lua_settop(L, nameIndex);
    return FileLoadError(L, nameIndex);
  }
  lua_remove(L, nameIndex);
  return status;
}

namespace {

// Reports a failed chunk through "_ALERT" or the standard error stream. The
// handler runs protected: a failing handler is logged instead of ending the
// process.
void ReportStatus(lua_State* L, int status) {
  if (status == 0) return;
  lua_pushstring(L, "_ALERT");
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (lua_isfunction(L, -1)) {
    // The handler goes below the message so the message becomes its only argument.
    lua_insert(L, -2);  // handler, message
    int alert = lua_pcall(L, 1, 0, 0);
    if (alert != 0) {
      const char* why = lua_tostring(L, -1);
      LogPrintf("_ALERT failed: %s\n", why ? why : "(non-string error)");
      lua_pop(L, 1);
    }
    return;
  }
  // Without a handler the message is at -2, under the non-function value just fetched. Both are
  // popped afterwards.
  const char* msg = lua_tostring(L, -2);
  if (msg == nullptr)
    std::fprintf(stderr, "string expected, got %s\n", lua_typename(L, lua_type(L, -2)));
  else
    std::fprintf(stderr, "%s\n", msg);
  lua_pop(L, 2);
}

}  // namespace

int lua_dobuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  int status = luaL_loadbuffer(L, buff, size, name);
  // On success the chunk's results are left on the stack.
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  ReportStatus(L, status);
  return status;
}

// The source text itself serves as the chunk name.
int lua_dostring(lua_State* L, const char* str) { return lua_dobuffer(L, str, std::strlen(str), str); }
