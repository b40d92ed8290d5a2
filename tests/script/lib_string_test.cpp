/*
 * Tests the string library's extra format conversions, repetition, quoting, escape decoding,
 * binary packing and pattern matching, mostly as tables of chunks paired with the exact text each
 * must return. Each test gets a fresh state from the fixture. Tests that dump bytes first run
 * kHexHelper, so later rows can call hex, which turns a result into two-digit uppercase hex
 * separated by spaces. Error rows compare the whole message, so argument numbers and wording are
 * part of what is checked.
 */
#include "lib_fixture.h"

namespace libstringtest {

using StringLibTest = LibTest;

// Hex dump of the first result, so binary output reads in the table.
constexpr const char* kHexHelper =
    "function hex(s) local o = {} for i = 1, string.len(s) do "
    "o[i] = string.format('%02X', string.byte(s, i)) end return table.concat(o, ' ') end ";

TEST_F(StringLibTest, FormatAddsBooleanQuotedAndBinaryConversions) {
  // The helper chunk returns nothing, so a clean load gives an empty result; a failure stops the
  // test before any row calls hex.
  ASSERT_EQ(Run(kHexHelper), "");
  // Worked bytes: %bw writes 65 as 41 00, %bd writes -2 as FE FF FF FF, %bb keeps the low byte of
  // 300, which is 0x2C, and %bF writes 1.0 as an eight-byte double ending F0 3F. %bz writes
  // nothing yet takes its argument, so %d still gets 6. %B ignores its width, and %Q writes byte
  // 233 as \xe9 in lowercase hex.
  RunTable({
      {"return string.format('%B %B', true, nil)", "true false"},
      {"return string.format('[%5B]', false)", "[false]"},
      {"return string.format('%B', 1)", "error: test:1: bad argument #2 to `format' (boolean expected, got number)"},
      {"return hex(string.format('%bw', 65))", "41 00"},
      {"return hex(string.format('%bd%bb', -2, 300))", "FE FF FF FF 2C"},
      {"return hex(string.format('%bF', 1))", "00 00 00 00 00 00 F0 3F"},
      {"return hex(string.format('%bf', -2))", "00 00 00 C0"},
      {"return string.len(string.format('%bz', 5)), string.format('%bz%d', 5, 6)", "0,6"},
      {"return string.format('%Q', 'a\\n\\0\\233')", "\"a\\n\\x00\\xe9\""},
      {"return string.format('%Q', '\\a\\b\\t\\v\\f\\r\"\\\\~')", "\"\\a\\b\\t\\v\\f\\r\\\"\\\\~\""},
      {"return string.format('%Q', L\"A\\x263A\")", "L\"A\\x263a\""},
      {"return string.format('%Q', L\"\")", "L\"\""},
      {"return string.format('%q', 'x\\0y\\n\"')", "\"x\\000y\\\n\\\"\""},
  });
}

// string.rep copies its result in pieces of a bounded size, so a piece of the text may be cut anywhere: every byte
// of a long result is where the text repeated puts it, whatever the text's length against the pieces'.
TEST_F(StringLibTest, RepMakesEveryByteOfALongResult) {
  // A text of the given length without a short period, and the same result made another way.
  ASSERT_EQ(Run("function text(n) local b, x = {}, 7 for i = 1, n do x = math.mod(x * 75 + 74, 65537) "
                "b[i] = string.char(math.mod(x, 256)) end return table.concat(b) end "
                "function same(p, n) local t = {} for i = 1, n do t[i] = p end "
                "return string.rep(p, n) == table.concat(t) end"),
            "");
  // Rows pair short texts of lengths 1, 3 and 7 with long counts, and texts of 65535, 65536 and
  // 65537 bytes with a few copies, so the result's length lands on many offsets within the text.
  RunTable({
      {"return same('x', 200000)", "true"},
      {"return same(text(3), 100000)", "true"},
      {"return same(text(7), 50001)", "true"},
      {"return same(text(65535), 5)", "true"},
      {"return same(text(65536), 5)", "true"},
      {"return same(text(65537), 5)", "true"},
      {"return same(text(100001), 3)", "true"},
      {"return same(text(5), 1)", "true"},
  });
}

// Each row builds a text, quotes it with %Q, loads the quote back as source and compares. The
// narrow case covers all 256 byte values; the wide case covers units at the edges, including
// 0xd800 and 0xffff, plus a quote and a backslash.
TEST_F(StringLibTest, QuotedOutputReadsBackAsTheSameValue) {
  RunTable({
      {"local s = '' for i = 0, 255 do s = s .. string.char(i) end "
       "return loadstring('return ' .. string.format('%Q', s))() == s",
       "true"},
      {"local w = L\"\\x0001\\x00ff\\x0100\\xd800\\xffff\\\"\\\\\" "
       "return loadstring('return ' .. string.format('%Q', w))() == w",
       "true"},
  });
}

TEST_F(StringLibTest, FormatKeepsTheStockConversionsAndMessages) {
  // Worked cases: %d and %i cut 3.9 and -3.9 toward zero. 4294967297 is 2^32 + 1 and prints 1, and
  // -1 prints as 4294967295 under %u and as ffffffff under %x, both consistent with a 32-bit
  // value. %s stops at the NUL in a\0b, and a three-digit width is refused.
  RunTable({
      {"return string.format('%5.2f|%-4d|%x|%X|%o', 3.14159, 7, 255, 255, 8)", " 3.14|7   |ff|FF|10"},
      {"return string.format('%u %x', -1, -1)", "4294967295 ffffffff"},
      {"return string.format('%c%d%i', 65, 3.9, -3.9)", "A3-3"},
      {"return string.format('%d %d %d %i %d', 0, -7, 2147483647, -2147483648, 4294967297)",
       "0 -7 2147483647 -2147483648 1"},
      {"return string.format('%3d|%-3d|%+d|%03d', 5, 5, 5, -5)", "  5|5  |+5|-05"},
      {"return string.format('[%s][%s]', 'a\\0b', 12)", "[a][12]"},
      {"return string.format('%5s|%.2s', 'ab', 'abcdef')", "   ab|ab"},
      {"return string.len(string.format('%s', string.rep('x', 1000)))", "1000"},
      {"return string.format('%%')", "%"},
      {"return string.format('%123d', 1)", "error: test:1: invalid format (width or precision too long)"},
      {"return string.format('%1$d', 1)", "error: test:1: obsolete option (d$) to `format'"},
      {"return string.format('%y', 1)", "error: test:1: invalid option to `format'"},
      {"return string.format('%', 1)", "error: test:1: invalid option to `format'"},
      {"return string.format('%d')", "error: test:1: bad argument #2 to `format' (number expected, got no value)"},
  });
}

TEST_F(StringLibTest, LualexDecodesEscapesIntoEightOrSixteenBitText) {
  ASSERT_EQ(Run(kHexHelper), "");
  // Mode 0 writes one byte per character and mode 1 writes two bytes, low byte first. Worked case:
  // \65 gives A; \0659 gives A then 9, since a decimal escape reads at most three digits; \300
  // keeps the low byte 0x2C. A \x with no hex digit leaves x and g, an unknown escape like \q
  // yields q, a trailing backslash gives a zero byte, and the number 12 is taken as the text 12.
  RunTable({
      {"return hex(string.lualex('a\\\\n', 0))", "61 0A"},
      {"return hex(string.lualex('a\\\\n', 1))", "61 00 0A 00"},
      {"return hex(string.lualex('\\\\x41B', 0))", "41 42"},
      // Sixteen-bit output takes up to four hexadecimal digits.
      {"return hex(string.lualex('\\\\x41g', 1))", "41 00 67 00"},
      {"return hex(string.lualex('\\\\x263A', 1))", "3A 26"},
      {"return hex(string.lualex('\\\\xg', 0))", "78 67"},
      {"return hex(string.lualex('\\\\65\\\\0659\\\\300', 0))", "41 41 39 2C"},
      {"return hex(string.lualex('\\\\a\\\\b\\\\f\\\\r\\\\t\\\\v\\\\q\\\\\\\\', 0))", "07 08 0C 0D 09 0B 71 5C"},
      {"return hex(string.lualex('x\\\\', 0))", "78 00"},
      {"return hex(string.lualex(12, 0))", "31 32"},
      {"return string.lualex('a')", "error: test:1: bad argument #2 to `lualex' (number expected, got no value)"},
  });
}

// In pack, < and > switch the byte order for the codes after them. The codes p, P and a prefix a
// length of one, two and four bytes, while A writes bare text. An @n ... @ span shorter than n
// bytes is padded to n with the byte after the colon, or zero when none is given.
TEST_F(StringLibTest, PackAndUnpackBinaryRecords) {
  // The rows with a 2000-byte string before a missing argument check that the error still names
  // argument 3 and the expected type. A, then a 3000-byte span, then b gives 2000 + 3000 + 1 =
  // 5001 bytes.
  ASSERT_EQ(Run(kHexHelper), "");
  // unpack returns the next read position first, then the values. Worked case: from \1\2\3\4\5, b
  // reads 1 and the little-endian i reads 0x05040302 = 84148994, ending at position 6. With one
  // byte fewer, the i is dropped and only 2,1 come back, and a p whose length runs past the end
  // returns just the position.
  RunTable({
      {"return hex(string.pack('<H>H', 1, 1))", "01 00 00 01"},
      {"return string.unpack(string.pack('<H>H', 1, 1), '<H>H')", "5,1,1"},
      {"return hex(string.pack('wz', L\"AB\"))", "41 00 42 00 00 00"},
      {"return hex(string.pack('>wz', L\"AB\"))", "00 41 00 42 00 00"},
      {"return hex(string.pack('@4:255 b @', 7))", "07 FF FF FF"},
      {"return hex(string.pack('@2 i @', 7))", "07 00 00 00"},
      // byte-order codes may stand right before either "@"
      {"return hex(string.pack('<@3:1 b @', 7))", "07 01 01"},
      {"return hex(string.pack('>@4 H @', 258))", "01 02 00 00"},
      {"return hex(string.pack('@4 <H> @ H', 258, 258))", "02 01 00 00 01 02"},
      {"return hex(string.pack('@2 b @ @3', 7))", "error: test:1: bad argument #1 to `pack' (bad code `3')"},
      {"return string.unpack('ab', '<@2')", "error: test:1: bad argument #1 to `unpack' (bad code `@')"},
      {"return hex(string.pack('b3', 1, 2, 3))", "01 02 03"},
      {"return hex(string.pack('p P a A', 'x', 'y', 'z', 'w'))", "01 78 01 00 79 01 00 00 00 7A 77"},
      {"return hex(string.pack('wp', L\"\\x263A\"))", "01 3A 26"},
      {"return hex(string.pack('B B', true, false))", "01 00"},
      {"return hex(string.pack('c h i', -1, -2, -3.9))", "FF FE FF FD FF FF FF"},
      {"return string.unpack('abc', 'i')", "1"},
      {"return string.unpack('\\1\\2\\3\\4\\5', 'bi')", "6,1,84148994"},
      {"return string.unpack('\\1\\2\\3\\4', 'bi')", "2,1"},
      {"return string.unpack('\\5abc', 'p')", "1"},
      {"return string.unpack('xyz', 'A2 A2')", "3,xy"},
      {"return string.unpack('xyzw', 'A2', 3)", "5,zw"},
      {"return string.unpack('ab\\0cd', 'zA2')", "6,ab,cd"},
      {"return string.unpack('ab', 'z')", "1"},
      {"return string.unpack('A\\0B\\0\\0\\0', 'wz')", "7,L\"AB\""},
      {"return string.unpack('\\0\\2\\0\\65\\0\\66', '>wP')", "7,L\"AB\""},
      {"return string.unpack('\\255\\255\\255\\255', 'iI')", "5,-1"},
      {"return string.unpack('\\0\\0\\192\\63', 'f')", "5,1.5"},
      {"return string.unpack('\\2\\0', 'B B')", "3,true,false"},
      {"return string.pack('B', 1)", "error: test:1: expected a boolean"},
      // A missing argument after a result long enough to have left pieces of it on the stack.
      {"return string.pack('A A', string.rep('x', 2000))",
       "error: test:1: bad argument #3 to `pack' (string expected, got no value)"},
      {"return string.pack('A i', string.rep('x', 2000))",
       "error: test:1: bad argument #3 to `pack' (number expected, got no value)"},
      {"return string.pack('A B', string.rep('x', 2000))", "error: test:1: expected a boolean"},
      {"return string.len(string.pack('A @3000 @ b', string.rep('x', 2000), 1))", "5001"},
      {"return string.pack('Y', 1)", "error: test:1: bad argument #1 to `pack' (bad code `Y')"},
      {"return string.unpack('x', 'Q')", "error: test:1: bad argument #1 to `unpack' (bad code `Q')"},
  });
}

// Formats that end in the middle of a code: each walk stops at the format's end and reads no byte
// after it (the sanitizer build reports any such read). A "w" before "@" counts for nothing, as it
// does before a number code.
TEST_F(StringLibTest, FormatsEndingMidCodeStopAtTheirEnd) {
  ASSERT_EQ(Run(kHexHelper), "");
  // Worked cases: a count after a code repeats it, so b02 reads as 2, while counts 0 and 1 both
  // pack a single byte. Trailing byte-order marks, commas and spaces pack nothing, and a %b at the
  // end of a format writes nothing.
  RunTable({
      {"return '[' .. hex(string.pack('@', 1)) .. ']'", "[]"},
      {"return '[' .. hex(string.pack('w@', 1)) .. ']'", "[]"},
      {"return '[' .. hex(string.pack('bw@', 1)) .. ']'", "[01]"},
      {"return '[' .. hex(string.pack('b w@5', 1)) .. ']'", "[01]"},
      {"return '[' .. hex(string.pack('b w@5:', 1)) .. ']'", "[01]"},
      {"return '[' .. hex(string.pack('b@3:', 1)) .. ']'", "[01]"},
      {"return '[' .. hex(string.pack('@:', 1)) .. ']'", "[]"},
      {"return hex(string.pack('w@3:9 b w@', 7))", "07 09 09"},
      {"return hex(string.pack('@3:9 b w@', 7))", "07 09 09"},
      {"return hex(string.pack('w@2 b @ b', 7, 8))", "07 00 08"},
      {"return hex(string.pack('<w@2 >H w@', 258))", "01 02"},
      {"return hex(string.pack('@2 b @ w@', 7))", "07 00"},
      {"return string.pack('@2 b @ w@3', 7)", "error: test:1: bad argument #1 to `pack' (bad code `3')"},
      {"return hex(string.pack('b<', 1)), hex(string.pack('b>', 1)), hex(string.pack('b=', 1))", "01,01,01"},
      {"return '[' .. hex(string.pack('<>= ,')) .. ']'", "[]"},
      {"return hex(string.pack('b, ', 1)), hex(string.pack('b1', 1)), hex(string.pack('b0', 1))", "01,01,01"},
      {"return hex(string.pack('b02', 1, 2))", "01 02"},
      {"return string.pack('!', 1)", "error: test:1: bad argument #1 to `pack' (bad code `!')"},
      {"return string.pack('b!', 1)", "error: test:1: bad argument #1 to `pack' (bad code `!')"},
      {"return string.pack('ww', 1)", "error: test:1: bad argument #1 to `pack' (bad code `w')"},
      {"return string.pack('w<', 1)", "error: test:1: bad argument #1 to `pack' (bad code `<')"},
      {"return string.unpack('ab', 'w@')", "error: test:1: bad argument #1 to `unpack' (bad code `@')"},
      {"return string.unpack('ab', 'bw@')", "error: test:1: bad argument #1 to `unpack' (bad code `@')"},
      {"return string.unpack('ab', 'b!')", "error: test:1: bad argument #1 to `unpack' (bad code `!')"},
      {"return string.unpack('ab', 'b<'), string.unpack('ab', 'b>')", "2,2,97"},
      {"return string.unpack('ab', 'b1'), string.unpack('ab', 'b0 ,')", "2,2,97"},
      {"return string.unpack('ab', 'A'), string.unpack('ab', 'A0')", "2,2,a"},
      {"return string.unpack('a\\0b\\0', 'wA1')", "3,L\"a\""},
      {"return string.format('a%')", "error: test:1: invalid option to `format'"},
      {"return string.format('%-', 1)", "error: test:1: invalid option to `format'"},
      {"return string.format('%5', 1)", "error: test:1: invalid option to `format'"},
      {"return string.format('%-5.', 1)", "error: test:1: invalid option to `format'"},
      {"return string.format('%%%')", "error: test:1: invalid option to `format'"},
      {"return string.format('x%b', 1)", "x"},
      {"return string.find('a', '[%')", "error: test:1: malformed pattern (missing `]')"},
      {"return string.find('a', '[^')", "error: test:1: malformed pattern (missing `]')"},
      {"return string.find('a', '%f[')", "error: test:1: malformed pattern (missing `]')"},
      {"return string.find('a', '%bx')", "error: test:1: unbalanced pattern"},
      {"return string.byte(string.gsub('a', 'a', '%'))", "0"},
  });
  // A "w" with no code after it names no letter, but is refused all the same.
  for (const char* code :
       {"return string.pack('w', 1)", "return string.pack('bw', 1)", "return string.unpack('a', 'w')"})
    EXPECT_EQ(Run(code).rfind("error: test:1: bad argument #1 to", 0), 0u) << code;
}

TEST_F(StringLibTest, NarrowFunctionsRefuseWideStrings) {
  // Narrow functions name the wide type in their errors. A wide result from a replacement function
  // fails without an argument number, and narrow method calls still work.
  RunTable({
      {"return string.len(L\"abc\")", "error: test:1: bad argument #1 to `len' (string expected, got wstring)"},
      {"return string.gsub('abc', 'b', L\"x\")",
       "error: test:1: bad argument #3 to `gsub' (string expected, got wstring)"},
      {"return string.gsub('abc', 'b', function() return L\"x\" end)", "error: test:1: string expected, got wstring"},
      {"return ('abc'):upper()", "ABC"},
  });
}

TEST_F(StringLibTest, PatternMatching) {
  // Worked cases: ()ll() gives positions 3 and 5 around the match. An empty pattern matches four
  // times in three letters, before each letter and at the end. A function returning nil drops each
  // match here, leaving an empty text and a count of 3, and 33 captures fail as too many.
  RunTable({
      {"return string.find('hello world', 'o w')", "5,7"},
      {"return string.find('hello', 'l+')", "3,4"},
      {"return string.find('a.b', '.', 1, true)", "2,2"},
      {"return string.find('key = val', '(%w+)%s*=%s*(%w+)')", "1,9,key,val"},
      {"return string.find('f(a(b)c)d', '%b()')", "2,8"},
      {"return string.find('THE (quick) fox', '%f[%a]%a+', 5)", "6,10"},
      {"return string.find('hello', '()ll()')", "3,4,3,5"},
      {"return string.find('abcabc', '(abc)%1')", "1,6,abc"},
      {"return string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>,2"},
      {"return string.gsub('abc', '', '-')", "-a-b-c-,4"},
      {"return string.gsub('abc', '%w', function(c) return nil end)", ",3"},
      {"local t = {} for a, b in string.gfind('a=1,b=2', '(%w)=(%w)') do t[table.getn(t)+1] = a..b end "
       "return table.concat(t, ' ')",
       "a1 b2"},
      {"return string.find('abc', '[a')", "error: test:1: malformed pattern (missing `]')"},
      {"return string.find('abc', '%')", "error: test:1: malformed pattern (ends with `%')"},
      {"return string.find('abc', '%b')", "error: test:1: unbalanced pattern"},
      {"return string.find('abc', '%fx')", "error: test:1: missing `[' after `%f' in pattern"},
      {"return string.find('abc', '(()')", "error: test:1: unfinished capture"},
      {"return string.find('abc', '%a)')", "error: test:1: invalid pattern capture"},
      {"return string.find('abc', '%1')", "error: test:1: invalid capture index"},
      {"return string.find(string.rep('a', 40), string.rep('(a)', 33))", "error: test:1: too many captures"},
      {"return string.gsub('abc', 'b', true)",
       "error: test:1: bad argument #3 to `gsub' (string or function expected)"},
  });
}

TEST_F(StringLibTest, DeepPatternIsAnErrorNotAStackOverflow) {
  // Nesting 300 a* items already reaches the limit, and so do 500 x- items over 1000 letters. Yet
  // 100000 literal %( items or 150 a? items still match, so length alone is not refused.
  RunTable({
      {"return string.find('a', string.rep('a*', 300))", "error: test:1: pattern too complex"},
      {"return string.find('a', string.rep('a*', 100000))", "error: test:1: pattern too complex"},
      {"return string.gsub(string.rep('x', 1000), string.rep('x-', 500), '')", "error: test:1: pattern too complex"},
      // Long patterns whose items do not nest still match, and the state stays usable.
      {"return string.find(string.rep('(', 100000), string.rep('%(', 100000))", "1,100000"},
      {"return string.find(string.rep('a', 150), string.rep('a?', 150))", "1,150"},
  });
}

// One call may take ten million steps and 64 more per byte of its subject. "a*b" over n letters a
// takes (n + 1)(n + 2): 10198442 of 10204288 for 3192 letters, 10204830 of 10204352 for 3193. A
// balance over n open brackets that never close scans to the end from each of them: (n + 1)(n + 2) / 2,
// 10289916 of 10290240 for 4535 brackets, 10294453 of 10290304 for 4536. A back-reference costs the
// length of its capture: "(a*)%1b" takes 9961900 of 10024768 for 387 letters, 10038534 of 10024832
// for 388.
TEST_F(StringLibTest, ABacktrackingPatternGivesUpPastItsSteps) {
  // Rows sit on each side of the limits counted above. The last two show that a caught error
  // reports its message without a position, and that the next call starts its count afresh,
  // matching 3193 letters followed by b.
  RunTable({
      {"return string.find(string.rep('a', 3000), '.-.-.-.-b')", "error: test:1: pattern too complex"},
      {"return string.find(string.rep('a', 3192), 'a*b')", "nil"},
      {"return string.find(string.rep('a', 3193), 'a*b')", "error: test:1: pattern too complex"},
      {"local r, k = string.gsub(string.rep('a', 3192), 'a*b', '') return string.len(r), k", "3192,0"},
      {"return string.gsub(string.rep('a', 3193), 'a*b', '')", "error: test:1: pattern too complex"},
      {"for w in string.gfind(string.rep('a', 3193), 'a*b') do end", "error: test:1: pattern too complex"},
      {"return string.find(string.rep('a', 387), '(a*)%1b')", "nil"},
      {"return string.find(string.rep('a', 388), '(a*)%1b')", "error: test:1: pattern too complex"},
      {"return string.find(string.rep('(', 4535), '%b()')", "nil"},
      {"return string.find(string.rep('(', 4536), '%b()')", "error: test:1: pattern too complex"},
      {"return string.gsub(string.rep('(', 4536), '%b()', '')", "error: test:1: pattern too complex"},
      // A balance that closes costs one step a byte, however long.
      {"return string.find(string.rep('(', 100000) .. string.rep(')', 100000), '%b()')", "1,200000"},
      // Caught, the error leaves the state as it was.
      {"return pcall(string.find, string.rep('a', 3193), 'a*b')", "false,pattern too complex"},
      {"return string.find(string.rep('a', 3193) .. 'b', 'a*b')", "1,3194"},
  });
}

TEST_F(StringLibTest, StockFunctions) {
  // string.byte past the end returns no value, so only 66 prints. dump refuses the C function
  // print but returns a string for a script function, which loadstring runs back to 42.
  RunTable({
      {"return string.sub('hello', 2, -2), string.sub('hello', -3), string.sub('hello', 0)", "ell,llo,hello"},
      {"return string.byte('ABC', 2), string.byte('ABC', 10)", "66"},
      {"return string.char(72, 105)", "Hi"},
      {"return string.char(256)", "error: test:1: bad argument #1 to `char' (invalid value)"},
      {"return string.rep('ab', 3), string.rep('x', 0)", "ababab,"},
      {"return string.upper('aB1'), string.lower('aB1')", "AB1,ab1"},
      {"return string.dump(print)", "error: test:1: unable to dump given function"},
      {"return type(string.dump(function() return 1 end))", "string"},
      {"return loadstring(string.dump(function() return 40 + 2 end))()", "42"},
  });
}

TEST_F(StringLibTest, OpeningMakesStringTheNarrowStringMetatable) {
  // Pushes the metatable shared by narrow strings, then the global string table, and compares them
  // without metamethods before popping both.
  lua_gettypemetatable(L, LUA_TSTRING);
  lua_pushstring(L, "string");
  lua_gettable(L, LUA_GLOBALSINDEX);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 2);
  // With that metatable in place, method calls on string values reach string.len and string.rep.
  EXPECT_EQ(Run("return ('abc'):len(), ('x'):rep(3)"), "3,xxx");
}

}  // namespace libstringtest
