// io and os libraries. File handles are full userdata holding a C stream.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/tempname.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// kFileHandle names the handle metatable in the registry; kInput and kOutput are the keys under
// which that metatable holds the current input and output handles.
constexpr const char* kFileHandle = "FILE*";
constexpr const char* kInput = "_input";
constexpr const char* kOutput = "_output";

// Success gives true; failure gives nil, the error text (prefixed with filename when one is given)
// and the errno value. errno is read first, before any Lua call can change it.
int PushResult(lua_State* L, bool ok, const char* filename) {
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  int err = errno;
  lua_pushnil(L);
  if (filename != nullptr)
    lua_pushfstring(L, "%s: %s", filename, std::strerror(err));
  else
    lua_pushfstring(L, "%s", std::strerror(err));
  lua_pushnumber(L, err);
  return 3;
}

FILE** ToFilePointer(lua_State* L, int findex) {
  // A null result from luaL_checkudata, meaning another kind of value, raises an argument error.
  FILE** f = static_cast<FILE**>(luaL_checkudata(L, findex, kFileHandle));
  if (f == nullptr) luaL_argerror(L, findex, "bad file");
  return f;
}

FILE* ToFile(lua_State* L, int findex) {
  // A handle whose pointer was cleared by a close raises here.
  FILE* f = *ToFilePointer(L, findex);
  if (f == nullptr) luaL_error(L, "attempt to use a closed file");
  return f;
}

FILE** NewFile(lua_State* L) {
  // The pointer starts out null, so a handle whose open fails reads as closed and io_gc leaves it
  // alone.
  FILE** pf = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
  *pf = nullptr;
  luaL_getmetatable(L, kFileHandle);
  lua_setmetatable(L, -2);
  return pf;
}

// Closes the file at index 1; the standard streams stay open.
bool AuxClose(lua_State* L) {
  FILE* f = ToFile(L, 1);
  // Standard streams report failure and their handles stay open.
  if (f == stdin || f == stdout || f == stderr) return false;
  bool ok = std::fclose(f) == 0;
  // Only a successful close clears the pointer; after a failed one the handle stays usable.
  if (ok) *static_cast<FILE**>(lua_touserdata(L, 1)) = nullptr;
  return ok;
}

int io_close(lua_State* L) {
  // With no argument, the current output from the upvalue table is pushed to index 1, where
  // AuxClose looks.
  if (lua_isnone(L, 1)) {
    lua_pushstring(L, kOutput);
    lua_rawget(L, lua_upvalueindex(1));
  }
  return PushResult(L, AuxClose(L), nullptr);
}

int io_gc(lua_State* L) {
  FILE** f = ToFilePointer(L, 1);
  // Collection closes handles that are still open and skips closed ones.
  if (*f != nullptr) AuxClose(L);
  return 0;
}

int io_tostring(lua_State* L) {
  char buff[64];
  FILE** f = ToFilePointer(L, 1);
  if (*f == nullptr)
    std::snprintf(buff, sizeof buff, "closed");
  else
    std::snprintf(buff, sizeof buff, "%p", lua_touserdata(L, 1));
  lua_pushfstring(L, "file (%s)", buff);
  return 1;
}

int io_open(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** pf = NewFile(L);
  *pf = std::fopen(filename, mode);
  // On failure the new handle stays closed, and nil, message and errno are returned.
  return (*pf == nullptr) ? PushResult(L, false, filename) : 1;
}

int io_popen(lua_State* L) { return luaL_error(L, "`popen' not supported"); }

int io_tmpfile(lua_State* L) {
  FILE** pf = NewFile(L);
  *pf = std::tmpfile();
  return (*pf == nullptr) ? PushResult(L, false, nullptr) : 1;
}

int io_type(lua_State* L) {
  luaL_checkany(L, 1);
  // luaL_checkany makes a missing argument an error, while a value of another type gives nil.
  FILE** f = static_cast<FILE**>(luaL_checkudata(L, 1, kFileHandle));
  if (f == nullptr)
    lua_pushnil(L);
  else if (*f == nullptr)
    lua_pushstring(L, "closed file");
  else
    lua_pushstring(L, "file");
  return 1;
}

FILE* GetIoFile(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  // Upvalue 1 is the handle metatable, which stores the current handles; a closed current handle
  // raises.
  lua_rawget(L, lua_upvalueindex(1));
  return ToFile(L, -1);
}

int GetSetIoFile(lua_State* L, const char* name, const char* mode) {
  // A string opens a file with mode and makes it current; a handle is checked for being open and
  // made current; nil or none changes nothing. In every case the current handle is returned. Only
  // real strings count as names, so a number goes to ToFile and fails there.
  if (!lua_isnoneornil(L, 1)) {
    const char* filename = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    lua_pushstring(L, name);
    if (filename != nullptr) {
      FILE** pf = NewFile(L);
      *pf = std::fopen(filename, mode);
      if (*pf == nullptr) {
        lua_pushfstring(L, "%s: %s", filename, std::strerror(errno));
        // luaL_argerror raises, so the failed handle is never stored.
        luaL_argerror(L, 1, lua_tostring(L, -1));
      }
    } else {
      ToFile(L, 1);
      lua_pushvalue(L, 1);
    }
    lua_rawset(L, lua_upvalueindex(1));
  }
  lua_pushstring(L, name);
  lua_rawget(L, lua_upvalueindex(1));
  return 1;
}

int io_input(lua_State* L) { return GetSetIoFile(L, kInput, "r"); }
int io_output(lua_State* L) { return GetSetIoFile(L, kOutput, "w"); }

// ---------------------------------------------------------------- reading

bool ReadLine(lua_State* L, FILE* f) {
  // Reads fgets pieces of LUAL_BUFFERSIZE until one ends in a newline, which is dropped. Only end
  // of file with nothing read fails, so an empty line "\n" succeeds as "", and so does a last line
  // without a newline.
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (;;) {
    char* p = luaL_prepbuffer(&b);
    if (std::fgets(p, LUAL_BUFFERSIZE, f) == nullptr) {
      luaL_pushresult(&b);
      return lua_strlen(L, -1) > 0;
    }
    size_t l = std::strlen(p);
    if (l == 0 || p[l - 1] != '\n') {
      luaL_addsize(&b, l);
    } else {
      luaL_addsize(&b, l - 1);
      luaL_pushresult(&b);
      return true;
    }
  }
}

// Reads up to n bytes in pieces of at most LUAL_BUFFERSIZE and stops at a short read. With n = 10
// and 4 bytes left, it reads 4, leaves n = 6, stops and returns those 4 bytes as a success; at end
// of file it pushes "" and fails.
bool ReadChars(lua_State* L, FILE* f, size_t n) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t rlen = LUAL_BUFFERSIZE;
  size_t nr;
  do {
    char* p = luaL_prepbuffer(&b);
    if (rlen > n) rlen = n;
    nr = std::fread(p, 1, rlen, f);
    luaL_addsize(&b, nr);
    n -= nr;
  } while (n > 0 && nr == rlen);
  luaL_pushresult(&b);
  return n == 0 || lua_strlen(L, -1) > 0;
}

bool TestEof(lua_State* L, FILE* f) {
  // Peeks one byte and puts it back, so read(0) yields "" while data remains and fails at end of
  // file.
  int c = std::getc(f);
  std::ungetc(c, f);
  lua_pushlstring(L, nullptr, 0);
  return c != EOF;
}

bool ReadNumber(lua_State* L, FILE* f) {
  double d;
  // The number is pushed only when fscanf converts one.
  if (std::fscanf(f, "%lf", &d) == 1) {
    lua_pushnumber(L, d);
    return true;
  }
  return false;
}

// One 16-bit unit of UTF-16LE text; -1 at the end (an odd last byte is lost).
int ReadUnit(FILE* f) {
  // The first byte is the low half: bytes 0x41, 0x00 give unit 0x0041.
  int lo = std::getc(f);
  if (lo == EOF) return -1;
  int hi = std::getc(f);
  if (hi == EOF) return -1;
  return lo | (hi << 8);
}

constexpr size_t kWideChunk = 256;

// The rest of the file as UTF-16LE units.
void ReadWideAll(lua_State* L, FILE* f) {
  // Units are gathered in a local chunk and appended kWideChunk at a time, then the remainder;
  // this always succeeds, even when nothing is left.
  luaL_Buffer b;
  luaL_wbuffinit(L, &b);
  lua_WChar chunk[kWideChunk];
  size_t n = 0;
  for (int u; (u = ReadUnit(f)) >= 0;) {
    chunk[n++] = static_cast<lua_WChar>(u);
    if (n == kWideChunk) {
      luaL_addwchars(&b, chunk, n);
      n = 0;
    }
  }
  luaL_addwchars(&b, chunk, n);
  luaL_pushresult(&b);
}

// A wide line from a byte handle: wide line input on a handle opened for bytes takes one byte per
// unit, so a file of narrow text reads as the same text widened. Chunks hold one unit less than
// the area, as the terminating unit of a wide line read needs the last place.
bool ReadWideLine(lua_State* L, FILE* f) {
  luaL_Buffer b;
  luaL_wbuffinit(L, &b);
  lua_WChar chunk[kWideChunk];
  for (;;) {
    size_t n = 0;
    int c = 0;
    while (n < kWideChunk - 1 && (c = std::getc(f)) != EOF) {
      // Going through unsigned char turns byte 0xE9 into unit 0x00E9 rather than a negative value.
      chunk[n++] = static_cast<lua_WChar>(static_cast<unsigned char>(c));
      if (c == '\n') break;
    }
    // An empty chunk means end of file; the read succeeds only if earlier chunks added text.
    if (n == 0) {
      luaL_pushresult(&b);
      return lua_strlen(L, -1) > 0;
    }
    if (chunk[n - 1] == '\n') {
      luaL_addwchars(&b, chunk, n - 1);
      luaL_pushresult(&b);
      return true;
    }
    luaL_addwchars(&b, chunk, n);
  }
}

int ReadWideOption(lua_State* L, FILE* f, int n, bool* success) {
  size_t len = lua_strlen(L, n);
  const lua_WChar* p = lua_towstring(L, n);
  // Takes the same letters as the narrow options; a lone "*" reaches the default case as an
  // invalid format.
  if (len == 0 || p[0] != '*') return luaL_error(L, "invalid `read' option");
  switch (len > 1 ? p[1] : 0) {
    case 'n': *success = ReadNumber(L, f); break;  // one unit per byte: the narrow reading, byte for byte
    case 'l': *success = ReadWideLine(L, f); break;
    case 'a':
      ReadWideAll(L, f);
      *success = true;
      break;
    case 'w': return luaL_error(L, "obsolete option `*w' to 'read'");
    default: return luaL_argerror(L, n, "invalid format");
  }
  return 0;
}

int GenericRead(lua_State* L, FILE* f, int first) {
  // first is the index of the first format: 1 for io.read, 2 for f:read. In both cases gettop - 1
  // counts the formats, since GetIoFile pushed the handle on top for io_read and f:read has self
  // at index 1.
  int nargs = lua_gettop(L) - 1;
  bool success;
  int n;
  // With no format, one line is read and one result returned.
  if (nargs == 0) {
    success = ReadLine(L, f);
    n = first + 1;
  } else {
    luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
    success = true;
    // Each format pushes one result, and reading stops at the first failure: f:read("*l", "*n")
    // with a line but no number returns the line and nil.
    for (n = first; nargs-- && success; n++) {
      int t = lua_type(L, n);
      if (t == LUA_TNUMBER) {
        // a negative or out-of-range count wraps to a huge one: read to the end
        size_t l = static_cast<size_t>(luaL_truncate<long>(lua_tonumber(L, n)));
        // A count of 0 only tests for end of file.
        success = (l == 0) ? TestEof(L, f) : ReadChars(L, f, l);
      } else if (t == LUA_TWSTRING) {
        ReadWideOption(L, f, n, &success);
      } else {
        const char* p = (t == LUA_TSTRING) ? lua_tostring(L, n) : nullptr;
        luaL_argcheck(L, p != nullptr && p[0] == '*', n, "invalid option");
        switch (p[1]) {
          case 'n': success = ReadNumber(L, f); break;
          case 'l': success = ReadLine(L, f); break;
          case 'a':
            // The largest size_t count reads to the end; "*a" always succeeds and gives "" at end
            // of file.
            ReadChars(L, f, ~static_cast<size_t>(0));
            success = true;
            break;
          case 'w': return luaL_error(L, "obsolete option `*w' to 'read'");
          default: return luaL_argerror(L, n, "invalid format");
        }
      }
    }
  }
  if (!success) {
    // Replaces the failed format's result with nil.
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return n - first;
}

int io_read(lua_State* L) { return GenericRead(L, GetIoFile(L, kInput), 1); }
int f_read(lua_State* L) { return GenericRead(L, ToFile(L, 1), 2); }

int io_readline(lua_State* L) {
  // Upvalue 2 is the handle userdata, and upvalue 3 tells whether end of file closes it; returning
  // no value ends a generic for loop.
  FILE* f = *static_cast<FILE**>(lua_touserdata(L, lua_upvalueindex(2)));
  if (f == nullptr) luaL_error(L, "file is already closed");
  if (ReadLine(L, f)) return 1;
  if (lua_toboolean(L, lua_upvalueindex(3))) {  // io.lines opened it: close it
    // AuxClose works on index 1, so the stack is cleared and the handle put there.
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(2));
    AuxClose(L);
  }
  return 0;
}

void PushLinesIterator(lua_State* L, int idx, bool close) {
  // Upvalue 1 is the handle metatable, stored in the registry by luaL_newmetatable in luaopen_io.
  lua_pushstring(L, kFileHandle);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, idx);
  lua_pushboolean(L, close);
  lua_pushcclosure(L, io_readline, 3);
}

int f_lines(lua_State* L) {
  ToFile(L, 1);
  PushLinesIterator(L, 1, false);
  return 1;
}

int io_lines(lua_State* L) {
  // Without a file name, the current input is iterated and left open. A named file is opened here,
  // a failed open raises with the strerror text, and its iterator closes the file at end of file.
  if (lua_isnoneornil(L, 1)) {
    lua_pushstring(L, kInput);
    lua_rawget(L, lua_upvalueindex(1));
    ToFile(L, -1);
    PushLinesIterator(L, lua_gettop(L), false);
    return 1;
  }
  const char* filename = luaL_checkstring(L, 1);
  FILE** pf = NewFile(L);
  *pf = std::fopen(filename, "r");
  luaL_argcheck(L, *pf != nullptr, 1, std::strerror(errno));
  PushLinesIterator(L, lua_gettop(L), true);
  return 1;
}

// ---------------------------------------------------------------- writing

int GenericWrite(lua_State* L, FILE* f, int arg) {
  // Arguments are counted as in GenericRead. Once a write fails, status stays false and the
  // short-circuit skips every later value.
  int nargs = lua_gettop(L) - 1;
  bool status = true;
  for (; nargs--; arg++) {
    switch (lua_type(L, arg)) {
      // Numbers keep 14 significant digits, so 1/3 is written as 0.33333333333333.
      case LUA_TNUMBER: status = status && std::fprintf(f, "%.14g", lua_tonumber(L, arg)) > 0; break;
      case LUA_TSTRING: {
        size_t l = lua_strlen(L, arg);
        status = status && std::fwrite(lua_tostring(L, arg), 1, l, f) == l;
        break;
      }
      case LUA_TWSTRING: {
        size_t l = lua_strlen(L, arg);
        const lua_WChar* ws = lua_towstring(L, arg);
        // Each wide unit becomes two bytes, low byte first: 0x20AC writes 0xAC, then 0x20.
        std::string bytes(2 * l, '\0');
        for (size_t i = 0; i < l; i++) {
          bytes[2 * i] = static_cast<char>(ws[i] & 0xFF);
          bytes[2 * i + 1] = static_cast<char>(ws[i] >> 8);
        }
        status = status && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        break;
      }
      default: break;  // values without a text form are skipped
    }
  }
  return PushResult(L, status, nullptr);
}

int io_write(lua_State* L) { return GenericWrite(L, GetIoFile(L, kOutput), 1); }
int f_write(lua_State* L) { return GenericWrite(L, ToFile(L, 1), 2); }

int f_seek(lua_State* L) {
  static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char* const kModeNames[] = {"set", "cur", "end", nullptr};
  FILE* f = ToFile(L, 1);
  // Mode names map by position to kModes, and luaL_findstring gives -1 for an unknown name. Since
  // the defaults are "cur" and 0, f:seek() with no arguments returns the current position.
  int op = luaL_findstring(luaL_optstring(L, 2, "cur"), kModeNames);
  long offset = luaL_optlong(L, 3, 0);
  luaL_argcheck(L, op != -1, 2, "invalid mode");
  if (std::fseek(f, offset, kModes[op]) != 0) return PushResult(L, false, nullptr);
  lua_pushnumber(L, static_cast<lua_Number>(std::ftell(f)));
  return 1;
}

int io_flush(lua_State* L) { return PushResult(L, std::fflush(GetIoFile(L, kOutput)) == 0, nullptr); }
int f_flush(lua_State* L) { return PushResult(L, std::fflush(ToFile(L, 1)) == 0, nullptr); }

// In luaopen_io, each of these gets the handle metatable as upvalue 1.
const luaL_reg kIoLib[] = {
    {"input", io_input},     {"output", io_output}, {"lines", io_lines}, {"close", io_close},
    {"flush", io_flush},     {"open", io_open},     {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type},     {"write", io_write}, {nullptr, nullptr},
};

// These go into the handle metatable, whose __index is the metatable itself, so handles find them
// as methods.
const luaL_reg kFileMethods[] = {
    {"flush", f_flush},  {"read", f_read}, {"lines", f_lines},          {"seek", f_seek},   {"write", f_write},
    {"close", io_close}, {"__gc", io_gc},  {"__tostring", io_tostring}, {nullptr, nullptr},
};

// ---------------------------------------------------------------- os

int os_execute(lua_State* L) {
  // Without a command, std::system gets a null pointer, which only asks whether a command
  // processor exists.
  lua_pushnumber(L, std::system(luaL_optstring(L, 1, nullptr)));
  return 1;
}

int os_remove(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  return PushResult(L, std::remove(filename) == 0, filename);
}

int os_rename(lua_State* L) {
  const char* fromname = luaL_checkstring(L, 1);
  const char* toname = luaL_checkstring(L, 2);
  return PushResult(L, std::rename(fromname, toname) == 0, fromname);
}

int os_tmpname(lua_State* L) {
  std::string name;
  // Raises an error when PlatformMakeTempFile reports failure; on success name holds the generated
  // path.
  if (!PlatformMakeTempFile(name)) return luaL_error(L, "unable to generate a unique filename in `tmpname'");
  lua_pushstring(L, name.c_str());
  return 1;
}

int os_getenv(lua_State* L) {
  lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));
  return 1;
}

int os_clock(lua_State* L) {
  // Processor time used by the program, in seconds.
  lua_pushnumber(L, static_cast<lua_Number>(std::clock()) / static_cast<lua_Number>(CLOCKS_PER_SEC));
  return 1;
}

void SetIntField(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, -3);
}

void SetBoolField(lua_State* L, const char* key, int value) {
  // A negative tm_isdst means unknown, so the field is left out.
  if (value < 0) return;  // undefined
  lua_pushstring(L, key);
  lua_pushboolean(L, value);
  lua_rawset(L, -3);
}

int GetBoolField(lua_State* L, const char* key) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  // A missing field gives -1, the tm_isdst value that lets mktime work out daylight saving time
  // itself; otherwise the result is 0 or 1.
  int res = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
  lua_pop(L, 1);
  return res;
}

// Passed as the default for a field that must be present, so a missing field raises; -2 itself
// therefore cannot serve as a default.
constexpr int kFieldRequired = -2;

int GetIntField(lua_State* L, const char* key, int d) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  int res;
  if (lua_isnumber(L, -1)) {
    // Non-integral numbers are truncated through luaL_truncate.
    res = luaL_truncate<int>(lua_tonumber(L, -1));
  } else {
    if (d == kFieldRequired) return luaL_error(L, "field `%s' missing in date table", key);
    res = d;
  }
  lua_pop(L, 1);
  return res;
}

int os_date(lua_State* L) {
  const char* s = luaL_optstring(L, 1, "%c");
  // The default of -1 marks a missing time, which means now.
  lua_Number given = luaL_optnumber(L, 2, -1);
  std::time_t t = given == -1 ? std::time(nullptr) : static_cast<std::time_t>(given);
  std::tm* stm;
  // A leading '!' selects UTC through gmtime instead of local time.
  if (*s == '!') {
    stm = std::gmtime(&t);
    s++;
  } else {
    stm = std::localtime(&t);
  }
  if (stm == nullptr) {
    lua_pushnil(L);
  } else if (std::strcmp(s, "*t") == 0) {
    // "*t" returns the fields as a table, shifted from struct tm's zero-based months and weekdays
    // and its years counted from 1900, so tm_mon 0 becomes month 1 and tm_wday 0 becomes wday 1.
    lua_newtable(L);
    SetIntField(L, "sec", stm->tm_sec);
    SetIntField(L, "min", stm->tm_min);
    SetIntField(L, "hour", stm->tm_hour);
    SetIntField(L, "day", stm->tm_mday);
    SetIntField(L, "month", stm->tm_mon + 1);
    SetIntField(L, "year", stm->tm_year + 1900);
    SetIntField(L, "wday", stm->tm_wday + 1);
    SetIntField(L, "yday", stm->tm_yday + 1);
    SetBoolField(L, "isdst", stm->tm_isdst);
  } else {
    char b[256];
    // strftime returns 0 both when b is too small and when the output is empty, so only a
    // non-empty format counts as too long.
    if (std::strftime(b, sizeof b, s, stm) == 0 && *s != '\0') return luaL_error(L, "`date' format too long");
    lua_pushstring(L, b);
  }
  return 1;
}

int os_time(lua_State* L) {
  // With no argument this gives the current time; a table is converted by mktime.
  if (lua_isnoneornil(L, 1)) {
    lua_pushnumber(L, static_cast<lua_Number>(std::time(nullptr)));
    return 1;
  }
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 1);
  std::tm ts{};
  // sec and min default to 0 and hour to 12; day, month and year must be present, and a missing
  // isdst becomes -1.
  ts.tm_sec = GetIntField(L, "sec", 0);
  ts.tm_min = GetIntField(L, "min", 0);
  ts.tm_hour = GetIntField(L, "hour", 12);
  ts.tm_mday = GetIntField(L, "day", kFieldRequired);
  // in 64 bits, so a field at the bottom of the int range cannot overflow; it wraps
  ts.tm_mon = static_cast<int>(GetIntField(L, "month", kFieldRequired) - 1LL);
  ts.tm_year = static_cast<int>(GetIntField(L, "year", kFieldRequired) - 1900LL);
  ts.tm_isdst = GetBoolField(L, "isdst");
  std::time_t t = std::mktime(&ts);
  // mktime reports a time it cannot represent as -1, which is returned as nil.
  if (t == static_cast<std::time_t>(-1))
    lua_pushnil(L);
  else
    lua_pushnumber(L, static_cast<lua_Number>(t));
  return 1;
}

int os_difftime(lua_State* L) {
  // The second time defaults to 0.
  lua_pushnumber(L, std::difftime(static_cast<std::time_t>(luaL_checknumber(L, 1)),
                                  static_cast<std::time_t>(luaL_optnumber(L, 2, 0))));
  return 1;
}

int os_setlocale(lua_State* L) {
  static const int kCategories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char* const kCategoryNames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
  // A nil or missing locale makes setlocale only query the current setting, and a wide string is
  // rejected as not a string. Category names map by position to kCategories.
  const char* l = lua_type(L, 1) == LUA_TWSTRING ? nullptr : lua_tostring(L, 1);
  int op = luaL_findstring(luaL_optstring(L, 2, "all"), kCategoryNames);
  luaL_argcheck(L, l != nullptr || lua_isnoneornil(L, 1), 1, "string expected");
  luaL_argcheck(L, op != -1, 2, "invalid option");
  lua_pushstring(L, std::setlocale(kCategories[op], l));
  return 1;
}

// The exit status defaults to EXIT_SUCCESS, and the process ends without returning.
int os_exit(lua_State* L) { std::exit(luaL_optint(L, 1, EXIT_SUCCESS)); }

const luaL_reg kOsLib[] = {
    {"clock", os_clock},         {"date", os_date},     {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},           {"getenv", os_getenv}, {"remove", os_remove},     {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},     {"tmpname", os_tmpname},   {nullptr, nullptr},
};

void RegisterStdFile(lua_State* L, FILE* f, const char* name, const char* defaultName) {
  // Expects the handle metatable at -2 and the io table at the top when called; once name, handle,
  // defaultName and the copy are pushed, the metatable lies at -6.
  lua_pushstring(L, name);
  *NewFile(L) = f;
  if (defaultName != nullptr) {
    lua_pushstring(L, defaultName);
    lua_pushvalue(L, -2);
    lua_settable(L, -6);  // metatable[defaultName] = file
  }
  lua_settable(L, -3);  // io[name] = file
}

}  // namespace

int luaopen_io(lua_State* L) {
  // The os table is pushed first and stays at the bottom; then the handle metatable is made its
  // own __index and filled with the methods.
  luaL_openlib(L, LUA_OSLIBNAME, kOsLib, 0);
  luaL_newmetatable(L, kFileHandle);
  lua_pushstring(L, "__index");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  luaL_openlib(L, nullptr, kFileMethods, 0);
  // This copy becomes the one upvalue of every io function, so they all reach the current handles
  // through it.
  lua_pushvalue(L, -1);
  luaL_openlib(L, LUA_IOLIBNAME, kIoLib, 1);
  // The metatable and the io table are still at -2 and -1 here, as RegisterStdFile expects, and
  // the io table is the value returned.
  RegisterStdFile(L, stdin, "stdin", kInput);
  RegisterStdFile(L, stdout, "stdout", kOutput);
  RegisterStdFile(L, stderr, "stderr", nullptr);
  return 1;
}
