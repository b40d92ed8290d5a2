// Lexer and source stream: tokens, literals, 16-bit sources and the exact
// texts of lexical errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "script/strings.h"
#include "tests/script/compiler_support.h"

using namespace compiler_test;

namespace lexertest {

// ---------------------------------------------------------------------------
// Stream

std::string ReadAll(ZIO* z) {
  std::string out;
  // Drains the stream to its end. Printable ASCII is written as itself and any other value,
  // including bytes of 128 or more, as <n>, so expectations can name exact byte values.
  for (int c; (c = zgetc(z)) != EOZ;) {
    char buf[16];
    std::snprintf(buf, sizeof buf, c < 128 && c >= 32 ? "%c" : "<%d>", c);
    out += buf;
  }
  return out;
}

// One case holds the source bytes, the block size the reader hands out (0 means the whole rest in
// one read), whether the 16-bit mark should be detected, and the characters read after the check.
struct MarkCase {
  std::string bytes;
  size_t block;
  bool wide;
  std::string chars;
};

// luaZ_checkmark reports 1 and sets z.wide only for the FF FE pair. When the pair is absent or cut
// short, the bytes it looked at stay in the text, as in the <255>x=1 case.
TEST(SourceStream, MarkCheckNeverReadsPastABlockAndConsumesOnlyTheMark) {
  const MarkCase cases[] = {
      {Utf16Ascii("x=1"), 0, true, "x=1"},
      {Utf16Ascii("x=1"), 1, true, "x=1"},  // one-byte blocks: the mark spans two reads
      {Utf16Ascii("x=1"), 3, true, "x=1"},
      {"\xFF\xFE", 1, true, ""},
      {"\xFF", 0, false, "<255>"},  // a one-byte script
      {"\xFF", 1, false, "<255>"},
      {"x", 1, false, "x"},
      {"", 1, false, ""},
      {"\xFE\xFFx", 1, false, "<254><255>x"},  // big-endian mark is not recognised
      {"\xFFx=1", 1, false, "<255>x=1"},       // half a mark stays in the text
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       1, true, "a"},  // trailing odd byte is no character
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       0, true, "a"},
  };
  for (const MarkCase& c : cases) {
    // Each block is copied into its own allocation so ASan sees any read past it.
    struct Exact {
      // Each Read hands out at most block bytes in a fresh heap copy that lives until the case
      // ends, and returns nullptr with size 0 at the end. For example "\xFFx=1" with block 1 takes
      // four one-byte reads, and a fifth read ends the stream.
      std::string text;
      size_t block, pos = 0;
      std::vector<std::unique_ptr<char[]>> blocks;
      static const char* Read(lua_State*, void* ud, size_t* size) {
        auto* r = static_cast<Exact*>(ud);
        size_t left = r->text.size() - r->pos;
        // A block of 0, or one larger than what remains, yields the whole remainder. For example,
        // block 3 with 2 bytes left gives 2.
        size_t n = (r->block == 0 || r->block > left) ? left : r->block;
        *size = n;
        if (n == 0) return nullptr;
        r->blocks.emplace_back(new char[n]);
        std::memcpy(r->blocks.back().get(), r->text.data() + r->pos, n);
        r->pos += n;
        return r->blocks.back().get();
      }
    } r{c.bytes, c.block, 0, {}};
    ZIO z;
    luaZ_init(nullptr, &z, &Exact::Read, &r, "=t");
    // The mark check runs before any character is read, and the wide flag it leaves decides
    // whether zgetc then yields 16-bit units or single bytes.
    EXPECT_EQ(luaZ_checkmark(&z), c.wide ? 1 : 0) << c.chars;
    EXPECT_EQ(z.wide, c.wide ? 1 : 0);
    EXPECT_EQ(ReadAll(&z), c.chars) << "block " << c.block;
  }
}

// With 4-byte blocks, hello world arrives as hell, o wo and rld, so both reads below cross block
// boundaries.
TEST(SourceStream, ReadsAcrossBlocksAndStopsAtTheEnd) {
  BlockReader r{"hello world", 4};
  ZIO z;
  luaZ_init(nullptr, &z, &BlockReader::Read, &r, "=t");
  char buf[6] = {};
  // luaZ_read returns how many requested bytes it could not supply: 0 after all five are read
  // here.
  EXPECT_EQ(luaZ_read(&z, buf, 5), 0u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(luaZ_lookahead(&z), ' ');
  char rest[16] = {};
  // luaZ_lookahead did not consume the space, so " world" (6 bytes) is still left; asking for 10
  // therefore leaves 4 unsupplied.
  EXPECT_EQ(luaZ_read(&z, rest, 10), 4u);  // only 6 bytes were left
  EXPECT_EQ(zgetc(&z), EOZ);
}

// ---------------------------------------------------------------------------
// Tokens

struct LexRun {
  std::string_view src;
  size_t block;
  std::string out;
  Mbuffer buff;
};

// Renders one token, separated from the previous one by a space. Names appear as themselves,
// numbers as # plus %.14g, and strings in quotes with a backslash or anything outside printable
// ASCII written as a backslash and its decimal code. All other tokens use luaX_token2str.
void AppendToken(std::string& out, LexState* ls, int t, const SemInfo& s) {
  if (!out.empty()) out += ' ';
  char buf[64];
  switch (t) {
    case TK_NAME: out += getstr(s.ts); break;
    case TK_NUMBER:
      std::snprintf(buf, sizeof buf, "#%.14g", s.r);
      out += buf;
      break;
    case TK_STRING:
    case TK_WSTRING: {
      bool wide = t == TK_WSTRING;
      out += wide ? "L\"" : "\"";
      for (size_t i = 0; i < s.ts->tsv.len; i++) {
        // Wide literals are read as 16-bit units and narrow ones as unsigned bytes, so codes above
        // 127 print as positive numbers; the euro sign, for example, prints as \8364.
        unsigned c = wide ? static_cast<unsigned>(getwstr(s.ts)[i]) : static_cast<unsigned char>(getstr(s.ts)[i]);
        if (c >= 32 && c < 127 && c != '\\') {
          out += static_cast<char>(c);
        } else {
          std::snprintf(buf, sizeof buf, "\\%u", c);
          out += buf;
        }
      }
      out += '"';
      break;
    }
    default: out += luaX_token2str(ls, t); break;
  }
}

// Runs under luaD_rawrunprotected, so a lexical error unwinds back to Lex instead of ending the
// process.
void DoLex(lua_State* L, void* ud) {
  auto* run = static_cast<LexRun*>(ud);
  BlockReader r{run->src, run->block};
  ZIO z;
  luaZ_init(L, &z, &BlockReader::Read, &r, "=t");
  // The mark is checked before setinput, so a 16-bit source is read as characters from its very
  // first token.
  luaZ_checkmark(&z);
  LexState ls;
  ls.buff = &run->buff;
  // The chunk name =t is why the error messages in these tests begin with t: followed by the line.
  luaX_setinput(L, &ls, &z, luaS_new(L, "=t"));
  for (;;) {
    SemInfo s;
    int t = luaX_lex(&ls, &s);
    if (t == TK_EOS) break;
    AppendToken(run->out, &ls, t, s);
  }
}

// Token texts of `src`, or "error: <message>".
std::string Lex(std::string_view src, size_t block = 0) {
  // The buffer is freed before the status is tested, so it is released whether lexing finished or
  // raised an error.
  State st;
  lua_State* L = st.get();
  LexRun run{src, block, {}, {}};
  luaZ_initbuffer(L, &run.buff);
  int status = luaD_rawrunprotected(L, DoLex, &run);
  luaZ_freebuffer(L, &run.buff);
  if (status != 0) return "error: " + TopMessage(L);
  return run.out;
}

struct LexCase {
  std::string src;
  std::string tokens;
};

// Longest match decides between operators: << and >> form one token only when their characters are
// adjacent. L starts a wide literal only before a double quote, and a first line starting with #!
// is skipped.
TEST(Lexer, TokensOfTheDialect) {
  const LexCase cases[] = {
      {"a<<b", "a << b"},
      {"a< <b", "a < < b"},
      {"a>>b >= c > d", "a >> b >= c > d"},
      {"a & b | c ^ d", "a & b | c ^ d"},
      {"x ~= y ~ z == w = v", "x ~= y ~ z == w = v"},
      {"a..b... .", "a .. b ... ."},
      {"continue break while", "continue break while"},
      {"L Lx Lua _L", "L Lx Lua _L"},
      {"L'a'", "L \"a\""},  // single quotes never make a wide literal
      {"f'x'[[y]]", "f \"x\" \"y\""},
      {"x -- comment\ny", "x y"},
      {"x --[[ long\ncomment ]] y", "x y"},
      {"x --[ not long\ny", "x y"},
      {"#!/bin/mglua\nreturn", "return"},
      {"[[\nfirst]]", "\"first\""},  // newline after [[ is skipped
      {"[[a[[b]]c]]", "\"a[[b]]c\""},
      {"\t\v\f\r\nx", "x"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.src), c.tokens) << c.src;
}

// A hexadecimal literal needs a lower-case 0x and takes at most eight digits. For example,
// 0x123456789 gives 0x12345678 = 305419896 followed by a separate 9. A decimal exponent that
// overflows gives infinity rather than an error.
TEST(Lexer, NumberLiterals) {
  const LexCase cases[] = {
      {"0x10", "#16"},
      {"0xff 0xFF 0xaBc", "#255 #255 #2748"},
      {"0xffffffff", "#4294967295"},
      {"0x123456789", "#305419896 #9"},  // a ninth digit starts the next token
      {"0X1F", "#0 X1F"},                // upper-case X is no hexadecimal prefix
      {"0x1p4", "#1 p4"},
      {"3 3.0 3.1416 314.16e-2 0.31416E1 .5 5.", "#3 #3 #3.1416 #3.1416 #3.1416 #0.5 #5"},
      {"007", "#7"},
      {"1e400", "#inf"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.src), c.tokens) << c.src;
}

// A \x escape reads up to two hex digits in a narrow literal and up to four in a wide one. So
// \x414 is A then 4 when narrow, but 0x414 = 1044 when wide. A \x with no hex digit after it
// leaves just x.
TEST(Lexer, StringLiteralsAndEscapes) {
  const LexCase cases[] = {
      {R"("\x41")", R"("A")"},
      {R"("\x414")", R"("A4")"},
      {R"(L"\x414")", R"(L"\1044")"},
      {R"(L"\x41424")", R"(L"\167064")"},  // four digits at most: 0x4142, then "4"
      {R"("\xg")", R"("xg")"},
      {R"(L"\xg")", R"(L"xg")"},
      {R"("\x")", R"("x")"},
      {R"("\255" L"\255")", R"("\255" L"\255")"},
      {R"("\0a\9")", R"("\0a\9")"},
      {R"("\a\b\f\n\r\t\v")", R"("\7\8\12\10\13\9\11")"},
      {R"("\\\"\'\?\z")", R"("\92"'?z")"},
      {"'a\\\nb'", R"("a\10b")"},
      {R"(L"wide" L"")", R"(L"wide" L"")"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.src), c.tokens) << c.src;
}

// In a 16-bit source, a character above 255 keeps only its low byte inside a narrow literal
// (0x20AC gives 0xAC = 172) but survives whole in a wide one. Outside literals and comments such a
// character is an error.
TEST(Lexer, SixteenBitSources) {
  struct WideCase {
    std::string src;
    size_t block;
    std::string tokens;
  };
  const WideCase cases[] = {
      {Utf16Ascii("x = 1"), 0, "x = #1"},
      {Utf16Ascii("x = 1"), 1, "x = #1"},
      {Utf16(u"s = \"\u00e9\""), 0, R"(s = "\233")"},
      {Utf16(u"s = \"\u20ac\""), 0, R"(s = "\172")"},  // a narrow literal keeps the low byte
      {Utf16(u"s = L\"\u20ac\""), 0, R"(s = L"\8364")"},
      {Utf16(u"s = '\\\u20ac' L\"\\\u20ac\""), 0, R"(s = "\172" L"\8364")"},
      {Utf16(u"s = [[\u20ac]]"), 0, R"(s = "\172")"},
      {Utf16(u"x = 1 -- \u20ac\ny"), 0, "x = #1 y"},
      {Utf16(u"x = \u20ac"), 0, "error: t:1: invalid wide char near `char(8364)'"},
      {Utf16Ascii("#!shebang\nreturn"), 0, "return"},
      {Utf16Ascii("a=1") + "\x7f", 0, "a = #1"},  // a trailing odd byte is ignored
      {Utf16Ascii("a=1") + "\x7f", 1, "a = #1"},
  };
  for (const WideCase& c : cases) EXPECT_EQ(Lex(c.src, c.block), c.tokens) << c.tokens;
}

// Each message gives the chunk t, the line and the text read so far. An unfinished or oversized
// wide literal reports only its opening quote, while a narrow one reports its contents too.
TEST(Lexer, ErrorMessagesNameTheTokenAndLine) {
  const LexCase cases[] = {
      {"x = 1..2", "t:1: ambiguous syntax (decimal point x string concatenation) near `1..'"},
      {"x = 3e", "t:1: malformed number near `3e'"},
      {"x = 1e+", "t:1: malformed number near `1e+'"},
      {"x = 0x", "t:1: malformed number near `0x'"},
      {R"(x = "ab\256")", "t:1: escape sequence too large near `\"ab'"},
      {"x = \"abc\ny\"", "t:1: unfinished string near `\"abc'"},
      {"x = \"abc", "t:1: unfinished string near `<eof>'"},
      {"x = L\"abc\n\"", "t:1: unfinished string near `\"'"},
      {"x = L\"ab\\300\"", "t:1: escape sequence too large near `\"'"},
      {"x = L\"abc", "t:1: unfinished string near `<eof>'"},
      {"\n\nx = [[abc", "t:3: unfinished long string near `<eof>'"},
      {"--[[abc\n", "t:2: unfinished long comment near `<eof>'"},
      {"x = \x01", "t:1: invalid control char near `char(1)'"},
      {"x = \x7f", "t:1: invalid control char near `char(127)'"},
      {"x = \xff", "t:1: invalid wide char near `char(255)'"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.src), "error: " + c.tokens) << c.src;
}

// A chunk name starting with @ loses the @ and, when too long, keeps its end behind .... Any other
// name is shown as [string "..."], cut at 63 characters or at the first newline and then followed
// by ....
TEST(Lexer, ChunkNamesInMessagesAreShortened) {
  State st;
  std::string longname = "@" + std::string(100, 'y') + ".lua";
  EXPECT_EQ(st.Error("x = \x01", longname.c_str()),
            "..." + std::string(68, 'y') + ".lua:1: invalid control char near `char(1)' [status 3]");
  EXPECT_EQ(st.Error("x = \x01", "@short.lua"), "short.lua:1: invalid control char near `char(1)' [status 3]");
  std::string src = "x = \x01" + std::string(100, ' ');
  EXPECT_EQ(st.Error(src, src.c_str()),
            "[string \"" + src.substr(0, 63) + "...\"]:1: invalid control char near `char(1)' [status 3]");
  EXPECT_EQ(st.Error("x = 1\ny = \x01", "x = 1\ny = \x01"),
            "[string \"x = 1...\"]:2: invalid control char near `char(1)' [status 3]");
}

}  // namespace lexertest
