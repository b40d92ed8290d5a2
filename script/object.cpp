// Shared helpers of the object model: type names, raw equality, the narrow formatter and chunk identifiers.
#include <cstring>
#include <string>

#include "script/call.h"
#include "script/object.h"
#include "script/strings.h"
#include "script/vm.h"

// Static nil value behind luaO_nilobject; only its tag matters, the payload stays null.
const TValue luaO_nilobject_ = {{nullptr}, LUA_TNIL};

// Packs x into a byte with a 3-bit mantissa and the exponent above it, halving with round-up so
// fb2int never gives less than x: 17 becomes 9 then 5 with m = 2, coded 21, read back as 5 << 2 =
// 20.
int luaO_int2fb(unsigned int x) {
  int m = 0;
  while (x >= (1 << 3)) {
    x = (x + 1) >> 1;
    m++;
  }
  return (m << 3) | cast(int, x);
}

// Floor of the base-2 logarithm, -1 for zero: 8 gives 3.
int luaO_log2(unsigned int x) {
  int l = -1;
  while (x) {
    x >>= 1;
    l++;
  }
  return l;
}

// Compares without metamethods: numbers by value, so NaN differs from itself, and every
// collectable type by object identity.
int luaO_rawequalObj(const TValue* t1, const TValue* t2) {
  if (ttype(t1) != ttype(t2)) return 0;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    default: return gcvalue(t1) == gcvalue(t2);
  }
}

const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  std::string out;
  for (;;) {
    const char* e = strchr(fmt, '%');
    if (e == nullptr) break;
    out.append(fmt, e - fmt);
    switch (e[1]) {
      case 's': {
        const char* s = va_arg(argp, const char*);
        out.append(s ? s : "(null)");
        break;
      }
      case 'c': out.push_back(static_cast<char>(va_arg(argp, int))); break;
      case 'd': out.append(std::to_string(va_arg(argp, int))); break;
      case 'f': {
        char buf[32];
        luaO_num2str(static_cast<lua_Number>(va_arg(argp, lua_Number)), buf);
        out.append(buf);
        break;
      }
      case '%': out.push_back('%'); break;
      case '\0':
        out.push_back('%');
        // A lone % at the end is kept as text; stepping e back makes fmt = e + 2 land on the
        // terminator, which ends the loop.
        e--;
        break;
      default:
        out.push_back('%');
        out.push_back(e[1]);
        break;
    }
    fmt = e + 2;
  }
  out.append(fmt);
  // The built text becomes a narrow string on the stack top; the returned pointer is its text.
  TString* ts = luaS_newlstr(L, out.data(), out.size());
  setsvalue(L->top, ts);
  incr_top(L);
  return getstr(ts);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

void luaO_chunkid(char* out, const char* source, int bufflen) {
  // A leading = copies the rest as is, a leading @ keeps the end of a long file name behind "...",
  // and any other source shows its first line quoted, cut with "...".
  if (*source == '=') {
    strncpy(out, source + 1, bufflen);
    out[bufflen - 1] = '\0';
  } else if (*source == '@') {
    source++;
    int l = cast(int, strlen(source));
    bufflen -= cast(int, sizeof(" `...' "));
    strcpy(out, "");
    if (l > bufflen) {
      source += (l - bufflen);
      strcat(out, "...");
    }
    strcat(out, source);
  } else {
    int len = cast(int, strcspn(source, "\n"));
    bufflen -= cast(int, sizeof(" [string \"...\"] "));
    if (len > bufflen) len = bufflen;
    strcpy(out, "[string \"");
    if (source[len] != '\0') {
      strncat(out, source, len);
      strcat(out, "...");
    } else {
      strcat(out, source);
    }
    strcat(out, "\"]");
  }
}
