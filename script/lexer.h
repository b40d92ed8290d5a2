// The dialect's lexer: source characters to tokens for the parser.
#pragma once

#include "script/object.h"
#include "script/stream.h"

constexpr int FIRST_RESERVED = 257;

// Reserved words first, in the order of the token-text table.
enum RESERVED {
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_CONTINUE,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  // other terminal symbols
  TK_NAME,
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_NUMBER,
  TK_STRING,
  TK_WSTRING,
  TK_SHL,
  TK_SHR,
  TK_EOS
};

constexpr int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1;  // 22

// Longest chunk name shown in a message.
constexpr int MAXSRC = 80;
// Highest line number a chunk may reach.
constexpr int MAX_LINES = 2147483645;

union SemInfo {
  lua_Number r;
  TString* ts;  // NAME, STRING, and the wide string of WSTRING
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct FuncState;

struct LexState {
  int current;      // current character (EOZ at end of input)
  int linenumber;   // input line counter
  int lastline;     // line of the last token consumed
  Token t;          // current token
  Token lookahead;  // look-ahead token (TK_EOS = none)
  FuncState* fs;    // the parser's current function
  lua_State* L;
  ZIO* z;
  Mbuffer* buff;    // token text
  TString* source;  // chunk name
  int nestlevel;    // nesting of the parser's recursive rules
};

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source);
int luaX_lex(LexState* ls, SemInfo* seminfo);
void luaX_checklimit(LexState* ls, int val, int limit, const char* msg);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
[[noreturn]] void luaX_errorline(LexState* ls, const char* s, const char* token, int line);
const char* luaX_token2str(LexState* ls, int token);
