// String library: the table "string", also the shared metatable of narrow
// strings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/lauxlib.h"
#include "script/limits.h"
#include "script/lualib.h"

namespace {

typedef long sint32;

// Negative positions count from the end: with len 5, -1 gives 5, -5 gives 1 and -6 gives 0; zero
// and positive values pass unchanged.
sint32 RelativePosition(sint32 pos, size_t len) { return pos >= 0 ? pos : static_cast<sint32>(len) + pos + 1; }

// Number to integer the way the engine narrows script numbers: toward zero,
// values outside the 64-bit range (and NaN) give 0.
int64_t TruncateToInt64(lua_Number d) {
  // Both bounds are exclusive and NaN fails every comparison, so only values whose truncation fits
  // int64_t reach the cast.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(d);
}

int CheckInt32(lua_State* L, int arg) {
  // Keeps the low 32 bits of the truncated value as a signed number: 4294967295 gives -1 and 2^32
  // + 5 gives 5.
  return static_cast<int32_t>(static_cast<uint32_t>(TruncateToInt64(luaL_checknumber(L, arg))));
}

// ---------------------------------------------------------------- simple functions

int str_len(lua_State* L) {
  size_t l;
  luaL_checklstring(L, 1, &l);
  lua_pushnumber(L, static_cast<lua_Number>(l));
  return 1;
}

int str_sub(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // Out-of-range ends are clamped below, not rejected: on "hello", sub(s, -3) is "llo" and sub(s,
  // 0, 10) is the whole text.
  sint32 start = RelativePosition(luaL_checklong(L, 2), l);
  sint32 end = RelativePosition(luaL_optlong(L, 3, -1), l);
  if (start < 1) start = 1;
  if (end > static_cast<sint32>(l)) end = static_cast<sint32>(l);
  if (start <= end) {
    const size_t n = static_cast<size_t>(end - start + 1);
    luaL_Work work{L, 0};
    luaL_addwork(&work, n);  // a copy of megabytes looks at the time first
    lua_pushlstring(L, s + start - 1, n);
  } else {
    lua_pushlstring(L, "", 0);
  }
  return 1;
}

template <int (*Convert)(int)>
int ConvertCase(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // The cast keeps bytes above 127 non-negative, as tolower and toupper require.
  for (size_t i = 0; i < l; i++) luaL_putchar(&b, Convert(static_cast<unsigned char>(s[i])));
  luaL_pushresult(&b);
  return 1;
}

int str_lower(lua_State* L) { return ConvertCase<std::tolower>(L); }
int str_upper(lua_State* L) { return ConvertCase<std::toupper>(L); }

// The whole result is asked for in one block before any of it is made: a result past the memory ceiling
// fails at once, not after the pieces of a gigabyte were made and joined. The block is filled by doubling
// what is already there, so even a large result takes a few copies of its size, in pieces whose time is looked at.
int str_rep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int n = luaL_checkint(L, 2);
  // A count of zero or less, or an empty text, gives the empty string without touching the memory
  // path below.
  if (n <= 0 || l == 0) {
    lua_pushlstring(L, "", 0);
    return 1;
  }
  const size_t total = l * static_cast<size_t>(n);
  char small[LUAL_BUFFERSIZE];
  // A result that fits LUAL_BUFFERSIZE is built on the native stack; a larger one in a userdata
  // the state owns, which stays on the Lua stack until the call returns.
  char* out = total <= sizeof small ? small : static_cast<char*>(lua_newuserdata(L, total));
  std::memcpy(out, s, l);
  luaL_Work work{L, 0};
  for (size_t done = l; done < total;) {
    // From where the text stands as it does at `done`, so a piece may end anywhere.
    const size_t from = done % l;
    // copy never exceeds done - from, so the source [from, from + copy) lies in what is written
    // and ends at or before the destination. With "ab" and n = 5: copies of 2, 4 and 2 bytes give
    // 4, 8 and 10 bytes.
    const size_t copy = std::min({done - from, total - done, size_t(LUA_WORK_PER_LOOK)});
    std::memcpy(out + done, out + from, copy);
    done += copy;
    luaL_addwork(&work, copy);
  }
  // The text is copied into a new string, so the stack buffer or userdata is no longer needed
  // afterward.
  lua_pushlstring(L, out, total);
  return 1;
}

int str_byte(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  sint32 pos = RelativePosition(luaL_optlong(L, 2, 1), l);
  // A position outside 1..len yields no result at all, not nil.
  if (pos <= 0 || static_cast<size_t>(pos) > l) return 0;
  lua_pushnumber(L, static_cast<unsigned char>(s[pos - 1]));
  return 1;
}

int str_char(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; i++) {
    int c = luaL_checkint(L, i);
    // The round trip through unsigned char equals c only for 0..255, so 256 or -1 are refused.
    luaL_argcheck(L, static_cast<unsigned char>(c) == c, i, "invalid value");
    luaL_putchar(&b, static_cast<unsigned char>(c));
  }
  luaL_pushresult(&b);
  return 1;
}

int DumpWriter(lua_State*, const void* p, size_t size, void* ud) {
  // Each piece lua_dump produces is appended to the buffer passed as ud.
  luaL_addlstring(static_cast<luaL_Buffer*>(ud), static_cast<const char*>(p), size);
  return 1;
}

int str_dump(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // lua_dump works on the value at the top, so the stack is cut to the function alone before the
  // buffer starts using it.
  lua_settop(L, 1);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (!lua_dump(L, DumpWriter, &b)) luaL_error(L, "unable to dump given function");
  luaL_pushresult(&b);
  return 1;
}

// ---------------------------------------------------------------- pattern matching

constexpr int kMaxCaptures = 32;
// Sentinels in a capture's len: kCapUnfinished marks a "(" whose ")" is not yet matched,
// kCapPosition an empty "()" that reports a position.
constexpr int kCapUnfinished = -1;
constexpr int kCapPosition = -2;
constexpr char kEsc = '%';
// A pattern with none of these characters is searched for as plain text by find.
constexpr const char* kSpecials = "^$*+?.([%-";
// Nesting of the matcher's recursion; a pattern that needs more is refused
// rather than allowed to exhaust the native stack.
constexpr int kMaxMatchDepth = 200;
// Steps one call of find, gsub or one round of gfind may take: an item tried at a position, or a
// byte compared while scanning. Backtracking patterns cost powers of the subject's length, so a
// small text can keep one call busy for hours; past the bound the matcher gives up. Each byte of
// the subject adds to the bound, so that ordinary patterns over long texts (a few steps a byte)
// never meet it.
constexpr int64_t kMatchStepsBase = 10000000;
// A 1000-byte subject gets 10,000,000 + 64,000 steps.
constexpr int64_t kMatchStepsPerByte = 64;

// State of one match over one subject: srcInit and srcEnd bound the subject, level counts captures
// started, depth the nesting of Match, stepsLeft the budget, and capture holds each capture's
// start and length or sentinel.
struct MatchState {
  const char* srcInit;
  const char* srcEnd;
  lua_State* L;
  int level;
  int depth;
  int64_t stepsLeft;
  // The matcher builds nothing while it tries: its steps are its work.
  luaL_Work work;
  struct {
    const char* init;
    sint32 len;
  } capture[kMaxCaptures];
};

void InitMatch(MatchState* ms, lua_State* L, const char* s, size_t len) {
  ms->L = L;
  ms->srcInit = s;
  ms->srcEnd = s + len;
  ms->stepsLeft = kMatchStepsBase + kMatchStepsPerByte * static_cast<int64_t>(len);
  ms->work = luaL_Work{L, 0};
}

// Every charge both lowers the budget, raising "pattern too complex" once it goes negative, and is
// reported as work.
void CountSteps(MatchState* ms, int64_t steps) {
  ms->stepsLeft -= steps;
  if (ms->stepsLeft < 0) luaL_error(ms->L, "pattern too complex");
  luaL_addwork(&ms->work, static_cast<uint64_t>(steps));
}

int CheckCapture(MatchState* ms, int l) {
  // l arrives as the digit character, so "%1" becomes index 0; an index beyond the captures
  // started, or one still open, is an error.
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
    return luaL_error(ms->L, "invalid capture index");
  return l;
}

int CaptureToClose(MatchState* ms) {
  // Searches from the innermost capture outward for the last one still open, which the ")" being
  // read closes.
  for (int level = ms->level - 1; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

// Returns a pointer just past one pattern item: past the letter of "%a", past the "]" of a set,
// past the single character otherwise. The do-while takes the first character of a set before
// looking for "]", so "[]]" is a set holding "]".
const char* ClassEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with `%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing `]')");
        if (*(p++) == kEsc && *p != '\0') p++;
      } while (*p != ']');
      return p + 1;
    default: return p;
  }
}

// Character classes of the pattern items, looked up in one table built from
// the C library's classification on first use.
enum : uint16_t {
  kClassAlpha = 1 << 0,
  kClassCntrl = 1 << 1,
  kClassDigit = 1 << 2,
  kClassLower = 1 << 3,
  kClassPunct = 1 << 4,
  kClassSpace = 1 << 5,
  kClassUpper = 1 << 6,
  kClassAlnum = 1 << 7,
  kClassXdigit = 1 << 8,
  kClassZero = 1 << 9,
};

// A bit mask per byte value; the classification is that of the C locale current when Classes()
// first runs, and is never rebuilt.
struct ClassTable {
  uint16_t bits[256];
  ClassTable() {
    for (int c = 0; c < 256; c++) {
      uint16_t b = 0;
      if (std::isalpha(c)) b |= kClassAlpha;
      if (std::iscntrl(c)) b |= kClassCntrl;
      if (std::isdigit(c)) b |= kClassDigit;
      if (std::islower(c)) b |= kClassLower;
      if (std::ispunct(c)) b |= kClassPunct;
      if (std::isspace(c)) b |= kClassSpace;
      if (std::isupper(c)) b |= kClassUpper;
      if (std::isalnum(c)) b |= kClassAlnum;
      if (std::isxdigit(c)) b |= kClassXdigit;
      if (c == 0) b |= kClassZero;
      bits[c] = b;
    }
  }
};

const ClassTable& Classes() {
  // A function-local static is built on first call only, once even with several threads.
  static const ClassTable table;
  return table;
}

bool MatchClass(int c, int cl) {
  uint16_t mask;
  // OR-ing 0x20 turns only the upper-case ASCII letters into their lower-case forms, so "%D" finds
  // the digit mask and 413 inverts it, matching non-digits.
  switch (cl | 0x20) {  // the class letter in lower case
    case 'a': mask = kClassAlpha; break;
    case 'c': mask = kClassCntrl; break;
    case 'd': mask = kClassDigit; break;
    case 'l': mask = kClassLower; break;
    case 'p': mask = kClassPunct; break;
    case 's': mask = kClassSpace; break;
    case 'u': mask = kClassUpper; break;
    case 'w': mask = kClassAlnum; break;
    case 'x': mask = kClassXdigit; break;
    case 'z': mask = kClassZero; break;
    // A character that is not a class letter matches itself, so "%." matches a dot.
    default: return cl == c;
  }
  bool res = (Classes().bits[c & 0xFF] & mask) != 0;
  if (cl >= 'A' && cl <= 'Z') res = !res;
  return res;
}

// p points at "[", ec at the closing "]".
bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (MatchClass(c, static_cast<unsigned char>(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
    } else if (static_cast<unsigned char>(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool SingleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return true;
    case kEsc: return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
    // ep points just past the item, so ep - 1 is the set's closing "]".
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

const char* Match(MatchState* ms, const char* s, const char* p);

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  // "%b" needs two characters after it, the opening and closing ones.
  if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->srcEnd || *s != *p) return nullptr;
  int open = *p;
  int close = *(p + 1);
  int depth = 1;
  // Charges for the rest of the subject at once, the most the scan below can read.
  CountSteps(ms, ms->srcEnd - s);
  // Counts nesting: "%b()" over "(a(b))c" returns a pointer to "c"; with no closing match it
  // fails.
  while (++s < ms->srcEnd) {
    if (*s == close) {
      if (--depth == 0) return s + 1;
    } else if (*s == open) {
      depth++;
    }
  }
  return nullptr;
}

// Greedy repetition: counts the longest run the item matches, then tries the rest of the pattern
// after i, i - 1, ... down to 0 characters.
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->srcEnd && SingleMatch(static_cast<unsigned char>(s[i]), p, ep)) i++;
  CountSteps(ms, i);
  while (i >= 0) {
    const char* res = Match(ms, s + i, ep + 1);
    if (res != nullptr) return res;
    i--;
  }
  return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more matching character only
// when that fails.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = Match(ms, s, ep + 1);
    if (res != nullptr) return res;
    if (s < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep))
      s++;
    else
      return nullptr;
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, int what) {
  int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = Match(ms, s, p);
  // When the rest fails the capture is dropped again, so a retry at another position starts with
  // the same captures.
  if (res == nullptr) ms->level--;
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  int l = CaptureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = Match(ms, s, p);
  // Reopens the capture on failure, so backtracking can close it at a later position.
  if (res == nullptr) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  size_t len = static_cast<size_t>(ms->capture[l].len);
  // A back-reference such as "%1" compares the captured text again at s, charged by its length.
  CountSteps(ms, static_cast<int64_t>(len));
  if (static_cast<size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

struct DepthGuard {
  MatchState* ms;
  explicit DepthGuard(MatchState* m) : ms(m) {
    // Each level of Match both counts toward the depth limit and is one step of the budget.
    if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
    CountSteps(ms, 1);
  }
  ~DepthGuard() { ms->depth--; }
};

const char* Match(MatchState* ms, const char* s, const char* p) {
  // The guard's destructor does not run when an error unwinds past it; the
  // depth is reset by every caller that starts a fresh match.
  DepthGuard guard(ms);
  for (;;) {
    switch (*p) {
      case '(':
        // "()" is a position capture: it stores where it stands and matches nothing.
        if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, kCapPosition);
        return StartCapture(ms, s, p + 1, kCapUnfinished);
      case ')': return EndCapture(ms, s, p + 1);
      case '\0': return s;
      case '$':
        // "$" anchors only as the last character; elsewhere it falls through and matches itself.
        if (*(p + 1) == '\0') return (s == ms->srcEnd) ? s : nullptr;
        break;
      case kEsc:
        if (*(p + 1) == 'b') {
          s = MatchBalance(ms, s, p + 2);
          if (s == nullptr) return nullptr;
          // Skips "%b" and its two delimiter characters.
          p += 4;
          continue;
        }
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing `[' after `%%f' in pattern");
          const char* ep = ClassEnd(ms, p);
          // A frontier: the start of the subject counts as a zero byte before it, the end as one
          // after it, so "%f[%w]" matches where a non-word byte or the start is followed by a word
          // byte.
          int previous = (s == ms->srcInit) ? '\0' : static_cast<unsigned char>(*(s - 1));
          int current = (s < ms->srcEnd) ? static_cast<unsigned char>(*s) : '\0';
          if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(current, p, ep - 1)) return nullptr;
          p = ep;
          continue;
        }
        // "%" followed by a digit is a back-reference to that capture.
        if (std::isdigit(static_cast<unsigned char>(*(p + 1)))) {
          s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
          if (s == nullptr) return nullptr;
          p += 2;
          continue;
        }
        break;
      default: break;
    }
    // A single pattern item with an optional repetition suffix.
    const char* ep = ClassEnd(ms, p);
    bool m = s < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep);
    switch (*ep) {
      // "?" tries the rest with one matching character consumed, then without it.
      case '?': {
        if (m) {
          const char* res = Match(ms, s + 1, ep + 1);
          if (res != nullptr) return res;
        }
        p = ep + 1;
        continue;
      }
      case '*': return MaxExpand(ms, s, p, ep);
      // "+" needs one match here, then continues as "*" from the next character.
      case '+': return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
      case '-': return MinExpand(ms, s, p, ep);
      default:
        // A plain item must match exactly one character to go on.
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

void StartMatch(MatchState* ms) {
  // Both counters are cleared before each start position; Match leaves them restored only when it
  // returns normally.
  ms->level = 0;
  ms->depth = 0;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  // An index past the captures is allowed only as 0 when there are none: it then stands for the
  // whole match from s to e.
  if (i >= ms->level) {
    if (i == 0)
      lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
    else
      luaL_error(ms->L, "invalid capture index");
    return;
  }
  sint32 l = ms->capture[i].len;
  if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
  // A position capture gives the 1-based offset in the subject: "()" before the third byte gives
  // 3.
  if (l == kCapPosition)
    lua_pushnumber(ms->L, static_cast<lua_Number>(ms->capture[i].init - ms->srcInit + 1));
  else
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
  // With no captures and a match given, the whole match counts as one value; find passes null, so
  // it adds none then.
  int n = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) PushOneCapture(ms, i, s, e);
  return n;
}

// Each position may compare the whole of what is looked for: a long one over a long text is work of the
// product of their lengths.
const char* FindPlain(lua_State* L, const char* s1, size_t l1, const char* s2, size_t l2) {
  // An empty text to find is found at once where the search starts.
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  luaL_Work work{L, 0};
  for (size_t i = 0; i + l2 <= l1; i++) {
    if (std::memcmp(s1 + i, s2, l2) == 0) return s1 + i;
    // Work is counted only at positions that do not match, the compare having been of up to l2
    // bytes.
    luaL_addwork(&work, l2);
  }
  return nullptr;
}

int str_find(lua_State* L) {
  size_t l1, l2;
  const char* s = luaL_checklstring(L, 1, &l1);
  const char* p = luaL_checklstring(L, 2, &l2);
  // init becomes a 0-based offset: find("hello", "l", -2) starts at offset 3.
  sint32 init = RelativePosition(luaL_optlong(L, 3, 1), l1) - 1;
  luaL_argcheck(L, 0 <= init && static_cast<size_t>(init) <= l1, 3, "out of range");
  // A true fourth argument asks for a plain search; a pattern with no special characters gets one
  // too.
  if (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr) {
    const char* found = FindPlain(L, s + init, l1 - init, p, l2);
    if (found != nullptr) {
      lua_pushnumber(L, static_cast<lua_Number>(found - s + 1));
      lua_pushnumber(L, static_cast<lua_Number>(found - s + l2));
      return 2;
    }
  } else {
    MatchState ms;
    // "^" is special only as the first character: it limits the search to the single start
    // position init.
    bool anchor = *p == '^';
    if (anchor) p++;
    const char* s1 = s + init;
    InitMatch(&ms, L, s, l1);
    do {
      StartMatch(&ms);
      const char* res = Match(&ms, s1, p);
      if (res != nullptr) {
        lua_pushnumber(L, static_cast<lua_Number>(s1 - s + 1));
        // res - s is the 1-based index of the last matched byte.
        lua_pushnumber(L, static_cast<lua_Number>(res - s));
        return PushCaptures(&ms, nullptr, nullptr) + 2;
      }
    } while (s1++ < ms.srcEnd && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int gfind_aux(lua_State* L) {
  MatchState ms;
  // The closure's three upvalues are the subject, the pattern and the offset where the next search
  // starts.
  const char* s = lua_tostring(L, lua_upvalueindex(1));
  size_t ls = lua_strlen(L, lua_upvalueindex(1));
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  InitMatch(&ms, L, s, ls);
  // Tries each position from the stored offset through the end inclusive; a call that finds
  // nothing returns no values, which ends a generic for.
  for (const char* src = s + static_cast<size_t>(lua_tonumber(L, lua_upvalueindex(3))); src <= ms.srcEnd; src++) {
    StartMatch(&ms);
    const char* e = Match(&ms, src, p);
    if (e != nullptr) {
      // With "a*" over "baa": the empty match at offset 0 stores 1, "aa" from 1 stores 3, the
      // empty match at 3 stores 4, then the next call finds nothing.
      ptrdiff_t next = e - s;
      if (e == src) next++;  // an empty match still moves on
      lua_pushnumber(L, static_cast<lua_Number>(next));
      lua_replace(L, lua_upvalueindex(3));
      return PushCaptures(&ms, src, e);
    }
  }
  return 0;
}

int str_gfind(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Cutting the stack to two leaves exactly subject, pattern and a starting offset 0 for the
  // closure's three upvalues.
  lua_settop(L, 2);
  lua_pushnumber(L, 0);
  lua_pushcclosure(L, gfind_aux, 3);
  return 1;
}

// The replacement of gsub: a text with "%1".."%9" escapes, or a function.
struct Replacement {
  const char* text;  // null for a function
  size_t len;
};

void AddReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, const Replacement& r) {
  lua_State* L = ms->L;
  if (r.text != nullptr) {
    const char* news = r.text;
    size_t l = r.len;
    // In a text replacement "%" followed by a digit inserts that capture, with "%1" as its first;
    // "%" followed by anything else inserts that character, so "%%" gives one "%".
    for (size_t i = 0; i < l; i++) {
      if (news[i] != kEsc) {
        luaL_putchar(b, news[i]);
        continue;
      }
      i++;
      if (!std::isdigit(static_cast<unsigned char>(news[i]))) {
        luaL_putchar(b, news[i]);
      } else {
        int level = CheckCapture(ms, static_cast<unsigned char>(news[i]));
        PushOneCapture(ms, level, s, e);
        luaL_addvalue(b);
      }
    }
    return;
  }
  // A function receives the captures, or the whole match when there are none; a string or number
  // it returns is inserted, any other value inserts nothing.
  lua_pushvalue(L, 3);
  int n = PushCaptures(ms, s, e);
  lua_call(L, n, 1);
  if (lua_isstring(L, -1))
    luaL_addvalue(b);
  else
    lua_pop(L, 1);
}

int str_gsub(lua_State* L) {
  size_t srcl;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  // The default limit, one more than the length, allows a replacement at every position including
  // the end.
  int maxS = luaL_optint(L, 4, static_cast<int>(srcl + 1));
  bool anchor = *p == '^';
  if (anchor) p++;
  int n = 0;
  luaL_argcheck(L, lua_gettop(L) >= 3 && (lua_isstring(L, 3) || lua_isfunction(L, 3)), 3,
                "string or function expected");
  Replacement repl{nullptr, 0};
  // A wide string is refused as a replacement before the text check below.
  if (lua_type(L, 3) == LUA_TWSTRING) luaL_typerror(L, 3, "string");
  if (lua_isstring(L, 3)) {
    repl.text = lua_tostring(L, 3);
    repl.len = lua_strlen(L, 3);
  }
  MatchState ms;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  InitMatch(&ms, L, src, srcl);
  while (n < maxS) {
    StartMatch(&ms);
    const char* e = Match(&ms, src, p);
    if (e != nullptr) {
      n++;
      AddReplacement(&ms, &b, src, e, repl);
    }
    // After an empty match the next source byte is copied and the search moves on: gsub("abc",
    // "x*", "-") gives "-a-b-c-" and 4.
    if (e != nullptr && e > src)
      src = e;
    else if (src < ms.srcEnd)
      luaL_putchar(&b, *src++);
    else
      break;
    // An anchored pattern gets a single attempt at the start.
    if (anchor) break;
  }
  // Whatever lies past the last position tried is copied unchanged.
  luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
  luaL_pushresult(&b);
  lua_pushnumber(L, static_cast<lua_Number>(n));
  return 2;
}

// ---------------------------------------------------------------- format

constexpr size_t kMaxItem = 512;
constexpr size_t kMaxFormat = 20;
constexpr const char* kFormatFlags = "-+ #0";

void AddQuoted(lua_State* L, luaL_Buffer* b, int arg) {
  size_t l;
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_putchar(b, '"');
  // Quote, backslash and newline are preceded by a backslash, the newline kept as a real line
  // break; a zero byte becomes \000.
  while (l--) {
    switch (*s) {
      case '"':
      case '\\':
      case '\n':
        luaL_putchar(b, '\\');
        luaL_putchar(b, *s);
        break;
      case '\0': luaL_addlstring(b, "\\000", 4); break;
      default: luaL_putchar(b, *s); break;
    }
    s++;
  }
  luaL_putchar(b, '"');
}

// Escape letter for the control characters 7 to 13, else 0.
char ControlEscape(unsigned c) {
  static const char kLetters[] = "abtnvfr";
  // The letters follow the codes in order, so 9 gives 't' and 10 gives 'n'.
  return (c >= 7 && c <= 13) ? kLetters[c - 7] : 0;
}

// Only ASCII 0x20..0x7E counts, and only where the C library also calls it printable.
bool IsPrintableByte(unsigned c) { return c >= 0x20 && c <= 0x7E && std::isprint(static_cast<int>(c)); }

// Quotes a narrow or wide string in the dialect's literal syntax, so that the
// lexer reads the same value back.
void AddLiteral(lua_State* L, luaL_Buffer* b, int arg) {
  char esc[8];
  // Wide text is written as L"..."; characters that are 256 or more or not printable become \x
  // with four hex digits, and in narrow text unprintable bytes become \x with two.
  if (lua_type(L, arg) == LUA_TWSTRING) {
    size_t l = lua_strlen(L, arg);
    const lua_WChar* ws = lua_towstring(L, arg);
    luaL_addlstring(b, "L\"", 2);
    for (size_t i = 0; i < l; i++) {
      unsigned u = ws[i];
      if (char letter = ControlEscape(u)) {
        luaL_putchar(b, '\\');
        luaL_putchar(b, letter);
      } else if (u == '"' || u == '\\') {
        luaL_putchar(b, '\\');
        luaL_putchar(b, static_cast<char>(u));
      } else if (u >= 256 || !IsPrintableByte(u)) {
        std::snprintf(esc, sizeof esc, "\\x%04x", u);
        luaL_addstring(b, esc);
      } else {
        luaL_putchar(b, static_cast<char>(u));
      }
    }
    luaL_putchar(b, '"');
    return;
  }
  size_t l;
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_putchar(b, '"');
  for (size_t i = 0; i < l; i++) {
    unsigned c = static_cast<unsigned char>(s[i]);
    if (char letter = ControlEscape(c)) {
      luaL_putchar(b, '\\');
      luaL_putchar(b, letter);
    } else if (c == '"' || c == '\\') {
      luaL_putchar(b, '\\');
      luaL_putchar(b, static_cast<char>(c));
    } else if (!IsPrintableByte(c)) {
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      luaL_addstring(b, esc);
    } else {
      luaL_putchar(b, static_cast<char>(c));
    }
  }
  luaL_putchar(b, '"');
}

void AddLittleEndian(luaL_Buffer* b, uint64_t v, int bytes) {
  // Low byte first: 258 in two bytes is 0x02 then 0x01.
  for (int i = 0; i < bytes; i++) luaL_putchar(b, static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Raw binary output of a number: the letter after "b" picks the width.
void AddBinaryNumber(luaL_Buffer* b, char kind, lua_Number n) {
  // "F" writes 8 bytes of the double, "f" 4 of a float, "d", "w" and "b" 4, 2 and 1 low bytes of
  // the truncated integer; any other letter writes nothing.
  switch (kind) {
    case 'F': {
      uint64_t bits;
      std::memcpy(&bits, &n, sizeof bits);
      AddLittleEndian(b, bits, 8);
      break;
    }
    case 'f': {
      float f = static_cast<float>(n);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      AddLittleEndian(b, bits, 4);
      break;
    }
    case 'd': AddLittleEndian(b, static_cast<uint64_t>(TruncateToInt64(n)), 4); break;
    case 'w': AddLittleEndian(b, static_cast<uint64_t>(TruncateToInt64(n)), 2); break;
    case 'b': AddLittleEndian(b, static_cast<uint64_t>(TruncateToInt64(n)), 1); break;
    default: break;
  }
}

const char* ScanFormat(lua_State* L, const char* strfrmt, char* form, bool* hasPrecision) {
  const char* p = strfrmt;
  while (*p != '\0' && std::strchr(kFormatFlags, *p) != nullptr) p++;
  if (std::isdigit(static_cast<unsigned char>(*p))) p++;
  if (std::isdigit(static_cast<unsigned char>(*p))) p++;
  if (*p == '.') {
    p++;
    *hasPrecision = true;
    if (std::isdigit(static_cast<unsigned char>(*p))) p++;
    if (std::isdigit(static_cast<unsigned char>(*p))) p++;
  }
  if (std::isdigit(static_cast<unsigned char>(*p))) luaL_error(L, "invalid format (width or precision too long)");
  // The spec, "%" and conversion letter must fit kMaxFormat, so long runs of flags are refused
  // before the copy into form.
  if (static_cast<size_t>(p - strfrmt) + 2 > kMaxFormat) luaL_error(L, "invalid format (too long)");
  form[0] = '%';
  // n includes the conversion letter at p: "5.2f" becomes form "%5.2f" and p is left on "f".
  size_t n = static_cast<size_t>(p - strfrmt) + 1;
  std::memcpy(form + 1, strfrmt, n);
  form[n + 1] = '\0';
  return p;
}

void AddDecimal(luaL_Buffer* b, int32_t v) {
  char digits[12];
  char* p = digits + sizeof digits;
  // Negating in unsigned arithmetic keeps -2147483648 representable as 2147483648; twelve bytes
  // hold its ten digits and sign.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  luaL_addlstring(b, p, static_cast<size_t>(digits + sizeof digits - p));
}

int str_format(lua_State* L) {
  int arg = 1;
  size_t sfl;
  const char* strfrmt = luaL_checklstring(L, arg, &sfl);
  const char* strfrmtEnd = strfrmt + sfl;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (strfrmt < strfrmtEnd) {
    if (*strfrmt != '%') {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    // "%%" writes one percent sign and takes no argument.
    if (*++strfrmt == '%') {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    char form[kMaxFormat + 2];
    char buff[kMaxItem];
    bool hasPrecision = false;
    if (std::isdigit(static_cast<unsigned char>(*strfrmt)) && *(strfrmt + 1) == '$')
      return luaL_error(L, "obsolete option (d$) to `format'");
    // Every other conversion uses the next argument, starting with argument 2.
    arg++;
    strfrmt = ScanFormat(L, strfrmt, form, &hasPrecision);
    buff[0] = '\0';
    switch (*strfrmt++) {
      case 'd':
      case 'i':
        // form[2] is the terminator only when the spec is exactly "%d" or "%i", with no flags,
        // width or precision.
        if (form[2] == '\0') {  // a bare "%d": the common case needs no formatter
          AddDecimal(&b, CheckInt32(L, arg));
          continue;
        }
        [[fallthrough]];
      case 'c': std::snprintf(buff, sizeof buff, form, CheckInt32(L, arg)); break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        // The unsigned conversions take the low 32 bits: -1 with "%x" prints ffffffff.
        std::snprintf(buff, sizeof buff, form,
                      static_cast<unsigned>(static_cast<uint32_t>(TruncateToInt64(luaL_checknumber(L, arg)))));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': std::snprintf(buff, sizeof buff, form, static_cast<double>(luaL_checknumber(L, arg))); break;
      // These conversions write into the result directly, and continue skips the common item copy
      // at the end.
      case 'q': AddQuoted(L, &b, arg); continue;
      case 'Q': AddLiteral(L, &b, arg); continue;
      case 'B': {
        int t = lua_type(L, arg);
        // Only booleans and nil are accepted; nil prints false.
        if (t != LUA_TBOOLEAN && t != LUA_TNIL) luaL_typerror(L, arg, "boolean");
        luaL_addstring(&b, lua_toboolean(L, arg) ? "true" : "false");
        continue;
      }
      case 'b': {
        lua_Number n = luaL_checknumber(L, arg);
        char kind = '\0';
        // The letter after "b" picks the width, as in "%bF"; at the end of the format no letter is
        // read and nothing is written.
        if (strfrmt < strfrmtEnd) kind = *strfrmt++;
        AddBinaryNumber(&b, kind, n);
        continue;
      }
      case 's': {
        size_t l;
        const char* s = luaL_checklstring(L, arg, &l);
        if (!hasPrecision && l >= 100) {
          // Long strings are added whole: no width could matter and they may
          // not fit the item buffer.
          lua_pushvalue(L, arg);
          luaL_addvalue(&b);
          continue;
        }
        if (form[2] == '\0') {  // a bare "%s" copies the text up to its first zero byte, as the formatter would
          luaL_addlstring(&b, s, std::strlen(s));
          continue;
        }
        std::snprintf(buff, sizeof buff, form, s);
        break;
      }
      default: return luaL_error(L, "invalid option to `format'");
    }
    // snprintf has cut an item longer than kMaxItem - 1 bytes to that size.
    luaL_addlstring(&b, buff, std::strlen(buff));
  }
  luaL_pushresult(&b);
  return 1;
}

// ---------------------------------------------------------------- lualex

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns backslash escapes in the text into their values; with a non-zero second argument every
// value is written as two bytes, low byte first.
int str_lualex(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  bool wide = luaL_checknumber(L, 2) != 0;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  auto put = [&](unsigned v) {
    luaL_putchar(&b, static_cast<char>(v & 0xFF));
    if (wide) luaL_putchar(&b, static_cast<char>((v >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < l) {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c != '\\') {
      put(c);
      continue;
    }
    // A backslash as the last byte gives a zero value.
    if (i >= l) {
      put(0);
      break;
    }
    unsigned char e = static_cast<unsigned char>(s[i++]);
    switch (e) {
      case 'a': put(7); break;
      case 'b': put(8); break;
      case 'f': put(12); break;
      case 'n': put(10); break;
      case 'r': put(13); break;
      case 't': put(9); break;
      case 'v': put(11); break;
      case 'x': {
        // Up to two hex digits, or four when wide: "\x41" gives 65; "\x" with no digit gives the
        // letter x itself.
        int maxDigits = wide ? 4 : 2;
        unsigned v = 0;
        int digits = 0;
        while (digits < maxDigits && i < l && HexValue(static_cast<unsigned char>(s[i])) >= 0) {
          v = v * 16 + static_cast<unsigned>(HexValue(static_cast<unsigned char>(s[i])));
          i++;
          digits++;
        }
        put(digits > 0 ? v : 'x');
        break;
      }
      default:
        if (std::isdigit(e)) {
          unsigned v = e - '0';
          int digits = 1;
          // Up to three decimal digits, keeping the low byte: "\65" gives 65, "\300" gives 44.
          while (digits < 3 && i < l && std::isdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            i++;
            digits++;
          }
          put(v & 0xFF);
        } else {
          // Any other escaped character stands for itself, so backslash-quote gives a quote.
          put(e);
        }
        break;
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// ---------------------------------------------------------------- pack / unpack

struct PackCode {
  // One format item: its letter, whether "w" made it wide, its repeat or length count, and whether
  // digits were given.
  char code;
  bool wide;
  int count;  // 1 when absent or 0
  bool hadCount;
};

// Reads the next code of a format; false at its end. Byte-order codes are
// applied here. With `fieldCodes` a padded-field mark is answered as the code
// '@' and left in place for the caller, which reads its own digits; a wide
// mark before it counts for nothing, as before a number code.
bool NextCode(const char*& f, bool& bigEndian, PackCode& out, bool fieldCodes = false) {
  for (;;) {
    while (*f == ' ' || *f == ',') f++;
    if (*f == '\0') return false;
    if (*f == '<' || *f == '=') {
      bigEndian = false;
      f++;
      continue;
    }
    if (*f == '>') {
      bigEndian = true;
      f++;
      continue;
    }
    break;
  }
  out.wide = false;
  if (*f == 'w') {
    out.wide = true;
    f++;
  }
  // The "@" is not consumed here, so Pack reads "@", its size and pad itself.
  if (fieldCodes && *f == '@') {
    out = PackCode{'@', false, 1, false};
    return true;
  }
  out.code = *f;
  if (*f != '\0') f++;
  long n = 0;
  out.hadCount = false;
  while (std::isdigit(static_cast<unsigned char>(*f))) {
    out.hadCount = true;
    n = n * 10 + (*f++ - '0');
    // Counts are capped at 0x7FFFFFFF, and a count of 0 or none gives 1: ">wz3" is a big-endian
    // wide "z" three times.
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  }
  out.count = n == 0 ? 1 : static_cast<int>(n);
  return true;
}

// Pack runs over its format twice: once to measure its result, which checks every argument, then to write it into
// one block of the state's memory of that size, which is made into the string. A result past the memory ceiling
// thus fails at once, and a large one costs two copies of its size in time and in memory. The writing looks at the
// time as it goes, so a padded field of hundreds of megabytes is bounded as a run of instructions is.
struct PackOutput {
  lua_State* L;
  char* data = nullptr;  // null while measuring
  size_t size = 0;
  luaL_Work work{L, 0};
  void Put(char c) {
    // While measuring only size advances, so both passes agree on every offset.
    if (data) data[size] = c;
    ++size;
  }
  void Append(const char* s, size_t n) {
    if (data) Write(n, [&](char* to, size_t at, size_t part) { std::memcpy(to, s + at, part); });
    size += n;
  }
  void Fill(size_t n, char c) {
    if (data) Write(n, [&](char* to, size_t, size_t part) { std::memset(to, c, part); });
    size += n;
  }

 private:
  template <typename Copy>
  void Write(size_t n, Copy copy) {
    for (size_t at = 0; at < n;) {
      const size_t part = n - at < LUA_WORK_PER_LOOK ? n - at : LUA_WORK_PER_LOOK;
      copy(data + size + at, at, part);
      at += part;
      luaL_addwork(&work, part);
    }
  }
};

void PutUnsigned(PackOutput& out, uint64_t v, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; i++) {
    // 0x1234 in two bytes is 34 12 little-endian and 12 34 big-endian.
    int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    out.Put(static_cast<char>((v >> shift) & 0xFF));
  }
}

uint64_t GetUnsigned(const unsigned char* p, int bytes, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) {
    int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

int BadCode(lua_State* L, char code) {
  char msg[16];
  std::snprintf(msg, sizeof msg, "bad code `%c'", code);
  // The error is charged to argument 1, the format.
  return luaL_argerror(L, 1, msg);
}

// Width of a length field, 0 for codes without one.
int LengthFieldSize(char code) {
  // Codes "p", "P" and "a" write a 1-, 2- or 4-byte length before the text; "z" and "A" write
  // none.
  switch (code) {
    case 'p': return 1;
    case 'P': return 2;
    case 'a': return 4;
    default: return 0;
  }
}

int NumberSize(char code) {
  switch (code) {
    case 'b':
    case 'c':
    case 'B': return 1;
    case 'h':
    case 'H': return 2;
    case 'i':
    case 'l':
    case 'I':
    case 'L':
    case 'f': return 4;
    case 'd':
    case 'n': return 8;
    default: return 0;
  }
}

void PackString(lua_State* L, PackOutput& out, int arg, const PackCode& c, bool bigEndian) {
  int lenBytes = LengthFieldSize(c.code);
  size_t len;
  if (c.wide) {
    const lua_WChar* ws = luaL_checkwstring(L, arg, &len);
    // A wide text's length field counts characters, not bytes; it is written in lenBytes bytes,
    // keeping the low ones.
    if (lenBytes > 0) PutUnsigned(out, len, lenBytes, bigEndian);
    for (size_t i = 0; i < len; i++) PutUnsigned(out, ws[i], 2, bigEndian);
    // A wide "z" ends with a two-byte zero, a narrow one with a single zero byte.
    if (c.code == 'z') PutUnsigned(out, 0, 2, bigEndian);
    return;
  }
  const char* s = luaL_checklstring(L, arg, &len);
  if (lenBytes > 0) PutUnsigned(out, len, lenBytes, bigEndian);
  out.Append(s, len);
  if (c.code == 'z') out.Put('\0');
}

void PackNumber(lua_State* L, PackOutput& out, int arg, char code, bool bigEndian) {
  lua_Number n = luaL_checknumber(L, arg);
  switch (code) {
    case 'f': {
      float f = static_cast<float>(n);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      PutUnsigned(out, bits, 4, bigEndian);
      break;
    }
    case 'd':
    case 'n': {
      uint64_t bits;
      std::memcpy(&bits, &n, sizeof bits);
      PutUnsigned(out, bits, 8, bigEndian);
      break;
    }
    // Integer codes truncate toward zero and keep the low bytes: -1 with "h" writes FF FF.
    default: PutUnsigned(out, static_cast<uint64_t>(TruncateToInt64(n)), NumberSize(code), bigEndian); break;
  }
}

// Measuring fails on an argument that is missing, with that argument's own message, before the block lies above
// the arguments: writing never reads past them.
void Pack(lua_State* L, const char* f, PackOutput& out) {
  // Values are taken from argument 2 on, one per repetition.
  int arg = 2;
  bool bigEndian = false;
  // One padded field: "@N[:V]" opens it, the next "@" pads it to N bytes.
  size_t fieldStart = 0;
  size_t fieldSize = 0;
  int fieldPad = 0;
  int fieldState = 0;  // 0 none yet, 1 open, 2 closed
  for (;;) {
    PackCode c;
    if (!NextCode(f, bigEndian, c, true)) break;
    if (c.code == '@') {
      // Steps over the "@" that NextCode left in place.
      f++;
      if (fieldState == 0) {
        fieldSize = 0;
        while (std::isdigit(static_cast<unsigned char>(*f))) {
          fieldSize = fieldSize * 10 + static_cast<size_t>(*f++ - '0');
          if (fieldSize > 0x7FFFFFFF) fieldSize = 0x7FFFFFFF;
        }
        fieldPad = 0;
        if (*f == ':') {
          f++;
          while (std::isdigit(static_cast<unsigned char>(*f))) fieldPad = (fieldPad * 10 + (*f++ - '0')) & 0xFFFF;
        }
        fieldStart = out.size;
        fieldState = 1;
      } else if (fieldState == 1) {
        // A field already at or past its size is left as it is.
        if (out.size - fieldStart < fieldSize)
          out.Fill(fieldSize - (out.size - fieldStart), static_cast<char>(fieldPad & 0xFF));
        fieldState = 2;
      }
      continue;
    }
    for (int rep = 0; rep < c.count; rep++) {
      switch (c.code) {
        case 'z':
        case 'p':
        case 'P':
        case 'a':
        case 'A': PackString(L, out, arg++, c, bigEndian); break;
        case 'B':
          // Only a true boolean is accepted, not nil.
          if (lua_type(L, arg) != LUA_TBOOLEAN) luaL_error(L, "expected a boolean");
          out.Put(static_cast<char>(lua_toboolean(L, arg) ? 1 : 0));
          arg++;
          break;
        case 'b':
        case 'c':
        case 'h':
        case 'H':
        case 'i':
        case 'l':
        case 'I':
        case 'L':
        case 'f':
        case 'd':
        case 'n': PackNumber(L, out, arg++, c.code, bigEndian); break;
        default: BadCode(L, c.code);
      }
    }
  }
}

int str_pack(lua_State* L) {
  const char* f = luaL_checkstring(L, 1);
  PackOutput measured{L};
  Pack(L, f, measured);
  // An empty result returns before any block is made.
  if (measured.size == 0) {
    lua_pushlstring(L, "", 0);
    return 1;
  }
  // The block is exactly the measured size, which the second pass fills.
  PackOutput out{L, static_cast<char*>(lua_newuserdata(L, measured.size))};
  Pack(L, f, out);
  // The block is copied into the result string.
  lua_pushlstring(L, out.data, out.size);
  return 1;
}

int str_unpack(lua_State* L) {
  size_t len;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 1, &len));
  const char* f = luaL_checkstring(L, 2);
  long init = luaL_optlong(L, 3, 1);
  // The start position is 1-based and a value below 1 starts at the beginning.
  size_t pos = init < 1 ? 0 : static_cast<size_t>(init - 1);
  bool bigEndian = false;
  int results = 0;
  PackCode c;
  // Bytes left from pos, or 0 when the start lies past the end.
  auto left = [&]() -> size_t { return pos <= len ? len - pos : 0; };
  bool stop = false;
  while (!stop && NextCode(f, bigEndian, c)) {
    // For "A" the count is the length of one text, not a number of repetitions: "A5" reads five
    // bytes once.
    int reps = c.code == 'A' ? 1 : c.count;
    for (int rep = 0; rep < reps && !stop; rep++) {
      // Room for each value pushed, plus the final position.
      luaL_checkstack(L, 2, "too many results");
      switch (c.code) {
        case 'z': {
          if (c.wide) {
            size_t n = 0;
            while (2 * (n + 1) <= left() && GetUnsigned(s + pos + 2 * n, 2, bigEndian) != 0) n++;
            if (2 * (n + 1) > left()) {
              stop = true;
              break;
            }
            std::u16string w(n, u'\0');
            for (size_t i = 0; i < n; i++) w[i] = static_cast<char16_t>(GetUnsigned(s + pos + 2 * i, 2, bigEndian));
            lua_pushwlstring(L, w.data(), n);
            pos += 2 * (n + 1);
          } else {
            const void* zero = left() > 0 ? std::memchr(s + pos, 0, left()) : nullptr;
            if (zero == nullptr) {
              stop = true;
              break;
            }
            size_t n = static_cast<size_t>(static_cast<const unsigned char*>(zero) - (s + pos));
            lua_pushlstring(L, reinterpret_cast<const char*>(s + pos), n);
            pos += n + 1;
          }
          results++;
          break;
        }
        case 'p':
        case 'P':
        case 'a':
        case 'A': {
          uint64_t n;
          int lenBytes = LengthFieldSize(c.code);
          if (lenBytes > 0) {
            if (left() < static_cast<size_t>(lenBytes)) {
              stop = true;
              break;
            }
            n = GetUnsigned(s + pos, lenBytes, bigEndian);
          } else {
            n = static_cast<uint64_t>(c.count);
          }
          uint64_t bytes = c.wide ? 2 * n : n;
          // The length field and the text must both fit what is left, or the unpacking stops with
          // the values read so far.
          if (static_cast<uint64_t>(lenBytes) + bytes > left()) {
            stop = true;
            break;
          }
          pos += static_cast<size_t>(lenBytes);
          if (c.wide) {
            std::u16string w(static_cast<size_t>(n), u'\0');
            for (size_t i = 0; i < n; i++) w[i] = static_cast<char16_t>(GetUnsigned(s + pos + 2 * i, 2, bigEndian));
            lua_pushwlstring(L, w.data(), static_cast<size_t>(n));
          } else {
            lua_pushlstring(L, reinterpret_cast<const char*>(s + pos), static_cast<size_t>(n));
          }
          pos += static_cast<size_t>(bytes);
          results++;
          break;
        }
        case 'B':
        case 'b':
        case 'c':
        case 'h':
        case 'H':
        case 'i':
        case 'l':
        case 'I':
        case 'L':
        case 'f':
        case 'd':
        case 'n': {
          int size = NumberSize(c.code);
          if (left() < static_cast<size_t>(size)) {
            stop = true;
            break;
          }
          uint64_t v = GetUnsigned(s + pos, size, bigEndian);
          pos += static_cast<size_t>(size);
          switch (c.code) {
            case 'B': lua_pushboolean(L, v != 0); break;
            // "c", "h", "i" and "l" read signed values; "b", "H", "I" and "L" fall to the default
            // and stay unsigned.
            case 'c': lua_pushnumber(L, static_cast<int8_t>(v)); break;
            case 'h': lua_pushnumber(L, static_cast<int16_t>(v)); break;
            case 'i':
            case 'l': lua_pushnumber(L, static_cast<int32_t>(v)); break;
            case 'f': {
              uint32_t bits = static_cast<uint32_t>(v);
              float fl;
              std::memcpy(&fl, &bits, sizeof fl);
              lua_pushnumber(L, fl);
              break;
            }
            case 'd':
            case 'n': {
              double d;
              std::memcpy(&d, &v, sizeof d);
              lua_pushnumber(L, d);
              break;
            }
            default: lua_pushnumber(L, static_cast<lua_Number>(v)); break;
          }
          results++;
          break;
        }
        default: return BadCode(L, c.code);
      }
    }
  }
  // Returns the position after the last byte read, then the values: unpack("\1\0\2", "Hb") gives
  // 4, 1 and 2.
  lua_pushnumber(L, static_cast<lua_Number>(pos + 1));
  lua_insert(L, -(results + 1));
  return results + 1;
}

const luaL_reg kStringLib[] = {
    {"len", str_len},       {"sub", str_sub},   {"lower", str_lower},   {"upper", str_upper},
    {"char", str_char},     {"rep", str_rep},   {"byte", str_byte},     {"format", str_format},
    {"dump", str_dump},     {"find", str_find}, {"gfind", str_gfind},   {"gsub", str_gsub},
    {"lualex", str_lualex}, {"pack", str_pack}, {"unpack", str_unpack}, {nullptr, nullptr},
};

}  // namespace

int luaopen_string(lua_State* L) {
  luaL_openlib(L, LUA_STRLIBNAME, kStringLib, 0);
  // Each takes a moment (a character or a stack of them) or tells the work hook of its work; gsub may call a function.
  const char* const bounded[] = {"len", "byte", "char", "sub", "lower", "upper", "find", "gfind", "format", nullptr};
  // Marks the named functions in the new table, which stays on top of the stack.
  luaL_setbounded(L, -1, bounded);
  lua_pushvalue(L, -1);
  // The library table itself becomes the metatable of the string type, and a copy stays as the
  // result.
  lua_settypemetatable(L, LUA_TSTRING);
  return 1;
}
