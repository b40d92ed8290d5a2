#include "script/lexer.h"

#include <cstring>

#include "script/call.h"
#include "script/parser.h"
#include "script/strings.h"

// Texts of the tokens in messages; single characters are formatted on demand.
static const char* const token_texts[] = {
    "and",   "break", "continue", "do", "else",   "elseif",  "end",     "false",    "for",   "function", "if",    "in",
    "local", "nil",   "not",      "or", "repeat", "return",  "then",    "true",     "until", "while",    "*name", "..",
    "...",   "==",    ">=",       "<=", "~=",     "*number", "*string", "*wstring", "<<",    ">>",       "<eof>"};
static_assert(sizeof(token_texts) / sizeof(token_texts[0]) == TK_EOS - FIRST_RESERVED + 1);

// ASCII classes only: neither the locale nor a 16-bit character can make a
// letter, a digit or a blank.
static inline bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10u; }
static inline bool is_alpha(int c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
static inline bool is_alnum(int c) { return is_alpha(c) || is_digit(c) || c == '_'; }
static inline int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  unsigned lc = static_cast<unsigned>((c | 0x20) - 'a');
  return (lc < 6u && c < 128) ? static_cast<int>(lc) + 10 : -1;
}

void luaX_init(lua_State* L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString* ts = luaS_new(L, token_texts[i]);
    luaS_fix(ts);
    ts->tsv.reserved = static_cast<lu_byte>(i + 1);
  }
}

const char* luaX_token2str(LexState* ls, int token) {
  if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "%c", token);
  return token_texts[token - FIRST_RESERVED];
}

void luaX_errorline(LexState* ls, const char* s, const char* token, int line) {
  lua_State* L = ls->L;
  char buff[MAXSRC];
  luaO_chunkid(buff, getstr(ls->source), MAXSRC);
  luaO_pushfstring(L, "%s:%d: %s near `%s'", buff, line, s, token);
  luaD_throw(L, LUA_ERRSYNTAX);
}

[[noreturn]] static void lex_error_at(LexState* ls, const char* s, const char* token) {
  luaX_errorline(ls, s, token, ls->linenumber);
}

void luaX_syntaxerror(LexState* ls, const char* s) {
  const char* near;
  switch (ls->t.token) {
    case TK_NAME: near = getstr(ls->t.seminfo.ts); break;
    case TK_STRING:
    case TK_NUMBER: near = luaZ_buffer(ls->buff); break;
    default: near = luaX_token2str(ls, ls->t.token); break;
  }
  lex_error_at(ls, s, near);
}

void luaX_checklimit(LexState* ls, int val, int limit, const char* what) {
  if (val > limit) {
    const char* msg = luaO_pushfstring(ls->L, "too many %s (limit=%d)", what, limit);
    luaX_syntaxerror(ls, msg);
  }
}

// ---------------------------------------------------------------------------
// Character input and the token buffer

static inline void next(LexState* ls) { ls->current = zgetc(ls->z); }

static void grow_buffer(LexState* ls, size_t need) {
  Mbuffer* b = ls->buff;
  size_t n = b->size * 2;
  if (n < need) n = need;
  if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
  luaZ_resizebuffer(ls->L, b, n);
}

static inline void save(LexState* ls, int c, size_t& l) {
  if (l >= ls->buff->size) grow_buffer(ls, l + 1);
  ls->buff->buffer[l++] = static_cast<char>(c);
}

static inline void save_and_next(LexState* ls, size_t& l) {
  save(ls, ls->current, l);
  next(ls);
}

// Reports an error about the token being read: the text read so far is shown,
// or "<eof>" when the input ended.
[[noreturn]] static void lexerror(LexState* ls, const char* s, int token, size_t l) {
  if (token == TK_EOS) lex_error_at(ls, s, luaX_token2str(ls, token));
  save(ls, '\0', l);
  save(ls, '\0', l);  // a wide literal's buffer ends with a zero unit
  lex_error_at(ls, s, luaZ_buffer(ls->buff));
}

static void inclinenumber(LexState* ls) {
  next(ls);  // skip the newline
  ++ls->linenumber;
  luaX_checklimit(ls, ls->linenumber, MAX_LINES, "lines in a chunk");
}

void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source) {
  ls->L = L;
  ls->lookahead.token = TK_EOS;
  ls->z = z;
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  ls->nestlevel = 0;
  next(ls);
  if (ls->current == '#') {
    while (ls->current != '\n' && ls->current != EOZ) next(ls);
  }
}

// ---------------------------------------------------------------------------
// Literals

// Hexadecimal literal after "0x" (already in the buffer): up to eight digits
// make an unsigned 32-bit value; a ninth digit starts the next token.
static void read_hex(LexState* ls, size_t l, SemInfo* seminfo) {
  uint32_t v = 0;
  int digits = 0;
  int d;
  while (digits < 8 && (d = hex_value(ls->current)) >= 0) {
    v = (v << 4) | static_cast<uint32_t>(d);
    save_and_next(ls, l);
    digits++;
  }
  if (digits == 0) lexerror(ls, "malformed number", TK_NUMBER, l);
  save(ls, '\0', l);
  seminfo->r = static_cast<lua_Number>(v);
}

// Decimal numeral; the buffer already holds its first `l` characters (a digit,
// or the leading point when `integer` is false).
static void read_numeral(LexState* ls, size_t l, bool integer, SemInfo* seminfo) {
  while (is_digit(ls->current)) save_and_next(ls, l);
  if (ls->current == '.') {
    integer = false;
    save_and_next(ls, l);
    if (ls->current == '.') {
      save_and_next(ls, l);
      lexerror(ls, "ambiguous syntax (decimal point x string concatenation)", TK_NUMBER, l);
    }
  }
  while (is_digit(ls->current)) save_and_next(ls, l);
  if (ls->current == 'e' || ls->current == 'E') {
    integer = false;
    save_and_next(ls, l);
    if (ls->current == '+' || ls->current == '-') save_and_next(ls, l);
    while (is_digit(ls->current)) save_and_next(ls, l);
  }
  save(ls, '\0', l);
  if (!luaO_str2d(luaZ_buffer(ls->buff), &seminfo->r))
    lexerror(ls, integer ? "malformed integer" : "malformed number", TK_NUMBER, l - 1);
}

static void read_long_string(LexState* ls, SemInfo* seminfo) {
  int nesting = 0;
  size_t l = 0;
  save(ls, '[', l);
  save_and_next(ls, l);  // second '['
  if (ls->current == '\n') inclinenumber(ls);
  for (;;) {
    switch (ls->current) {
      case EOZ: lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS, l);
      case '[':
        save_and_next(ls, l);
        if (ls->current == '[') {
          nesting++;
          save_and_next(ls, l);
        }
        continue;
      case ']':
        save_and_next(ls, l);
        if (ls->current == ']') {
          if (nesting == 0) goto done;
          nesting--;
          save_and_next(ls, l);
        }
        continue;
      case '\n':
        save(ls, '\n', l);
        inclinenumber(ls);
        if (!seminfo) l = 0;  // a comment's text is never looked at
        continue;
      default: save_and_next(ls, l);
    }
  }
done:
  save_and_next(ls, l);  // second ']'
  save(ls, '\0', l);
  if (seminfo) seminfo->ts = luaS_newlstr(ls->L, luaZ_buffer(ls->buff) + 2, l - 5);
}

// Reads the character after a backslash. Returns the value to store, or -1 when
// nothing is stored (a line continuation stores its newline itself).
// `maxhex` is the number of hexadecimal digits a \x escape may take.
static int read_escape(LexState* ls, size_t& l, int maxhex) {
  int c;
  switch (ls->current) {
    case 'a': c = '\a'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'v': c = '\v'; break;
    case '\n': inclinenumber(ls); return '\n';  // already consumed
    case EOZ: return -1;                        // the caller reports the unfinished string
    case 'x': {
      next(ls);
      int d = hex_value(ls->current);
      if (d < 0) return 'x';  // not an escape: the letter itself
      int v = 0;
      for (int i = 0; i < maxhex && (d = hex_value(ls->current)) >= 0; i++) {
        v = v * 16 + d;
        next(ls);
      }
      return v;
    }
    default:
      if (!is_digit(ls->current)) {
        c = ls->current;  // \\, \", \', \? and anything else stand for themselves
        break;
      }
      {
        int v = 0;
        int i = 0;
        do {
          v = 10 * v + (ls->current - '0');
          next(ls);
        } while (++i < 3 && is_digit(ls->current));
        if (v > 255) lexerror(ls, "escape sequence too large", TK_STRING, l);
        return v;
      }
  }
  next(ls);
  return c;
}

// The body of a quoted string, up to its closing delimiter (left unread); `put` stores
// one character or escape value.
template <typename Put>
static void read_quoted(LexState* ls, int del, int maxhex, size_t& l, Put put) {
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ: lexerror(ls, "unfinished string", TK_EOS, l);
      case '\n': lexerror(ls, "unfinished string", TK_STRING, l);
      case '\\': {
        next(ls);
        int c = read_escape(ls, l, maxhex);
        if (c >= 0) put(c);
        break;
      }
      default: put(ls->current); next(ls);
    }
  }
}

static void read_string(LexState* ls, int del, SemInfo* seminfo) {
  size_t l = 0;
  save_and_next(ls, l);  // the delimiter
  // a 16-bit character keeps its low byte
  read_quoted(ls, del, 2, l, [&](int c) { save(ls, c & 0xFF, l); });
  save_and_next(ls, l);  // closing delimiter
  size_t end = l;
  save(ls, '\0', end);  // the token text for messages
  seminfo->ts = luaS_newlstr(ls->L, luaZ_buffer(ls->buff) + 1, l - 2);
}

static inline void save_unit(LexState* ls, int u, size_t& l) {
  if (l + 2 > ls->buff->size) grow_buffer(ls, l + 2);
  lua_WChar w = static_cast<lua_WChar>(u);
  std::memcpy(ls->buff->buffer + l, &w, sizeof w);
  l += 2;
}

// L"...": every character becomes one 16-bit unit; the buffer holds units in
// host order (so an error shows only the opening quote as token text).
static void read_wide_string(LexState* ls, SemInfo* seminfo) {
  size_t l = 0;
  save_unit(ls, ls->current, l);
  next(ls);
  read_quoted(ls, '"', 4, l, [&](int c) { save_unit(ls, c, l); });
  next(ls);  // closing quote
  // The buffer comes from the allocator, so it is aligned for 16-bit units.
  const lua_WChar* units = reinterpret_cast<const lua_WChar*>(luaZ_buffer(ls->buff)) + 1;
  seminfo->ts = luaS_newwlstr(ls->L, units, l / 2 - 1);
}

static TString* read_name(LexState* ls) {
  size_t l = 0;
  do {
    save_and_next(ls, l);
  } while (is_alnum(ls->current));
  return luaS_newlstr(ls->L, luaZ_buffer(ls->buff), l);
}

// ---------------------------------------------------------------------------

int luaX_lex(LexState* ls, SemInfo* seminfo) {
  for (;;) {
    int c = ls->current;
    switch (c) {
      case '\n': inclinenumber(ls); continue;
      case ' ':
      case '\t':
      case '\v':
      case '\f':
      case '\r': next(ls); continue;
      case '-':
        next(ls);
        if (ls->current != '-') return '-';
        next(ls);
        if (ls->current == '[') {
          next(ls);
          if (ls->current == '[') {
            read_long_string(ls, nullptr);
            continue;
          }
        }
        while (ls->current != '\n' && ls->current != EOZ) next(ls);
        continue;
      case '[':
        next(ls);
        if (ls->current != '[') return '[';
        read_long_string(ls, seminfo);
        return TK_STRING;
      case '=':
        next(ls);
        if (ls->current != '=') return '=';
        next(ls);
        return TK_EQ;
      case '<':
        next(ls);
        if (ls->current == '=') {
          next(ls);
          return TK_LE;
        }
        if (ls->current == '<') {
          next(ls);
          return TK_SHL;
        }
        return '<';
      case '>':
        next(ls);
        if (ls->current == '=') {
          next(ls);
          return TK_GE;
        }
        if (ls->current == '>') {
          next(ls);
          return TK_SHR;
        }
        return '>';
      case '~':
        next(ls);
        if (ls->current != '=') return '~';
        next(ls);
        return TK_NE;
      case '"':
      case '\'': read_string(ls, c, seminfo); return TK_STRING;
      case '.':
        next(ls);
        if (ls->current == '.') {
          next(ls);
          if (ls->current == '.') {
            next(ls);
            return TK_DOTS;
          }
          return TK_CONCAT;
        }
        if (!is_digit(ls->current)) return '.';
        {
          size_t l = 0;
          save(ls, '.', l);
          read_numeral(ls, l, false, seminfo);
        }
        return TK_NUMBER;
      case EOZ: return TK_EOS;
      default:
        if (is_digit(c)) {
          size_t l = 0;
          save_and_next(ls, l);
          if (c == '0' && ls->current == 'x') {
            save_and_next(ls, l);
            read_hex(ls, l, seminfo);
          } else {
            read_numeral(ls, l, true, seminfo);
          }
          return TK_NUMBER;
        }
        if (is_alpha(c) || c == '_') {
          if (c == 'L') {
            next(ls);
            if (ls->current == '"') {
              read_wide_string(ls, seminfo);
              return TK_WSTRING;
            }
            size_t l = 0;
            save(ls, 'L', l);
            while (is_alnum(ls->current)) save_and_next(ls, l);
            TString* ts = luaS_newlstr(ls->L, luaZ_buffer(ls->buff), l);
            seminfo->ts = ts;
            return TK_NAME;  // no reserved word starts with L
          }
          TString* ts = read_name(ls);
          if (ts->tsv.reserved > 0) return ts->tsv.reserved - 1 + FIRST_RESERVED;
          seminfo->ts = ts;
          return TK_NAME;
        }
        if (c >= 255) lex_error_at(ls, "invalid wide char", luaO_pushfstring(ls->L, "char(%d)", c));
        if (c < 32 || c == 127) lex_error_at(ls, "invalid control char", luaO_pushfstring(ls->L, "char(%d)", c));
        next(ls);
        return c;
    }
  }
}
