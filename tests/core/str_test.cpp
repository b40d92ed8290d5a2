/*
 * Exercises the reference-counted string type str and its free UTF-8 helpers through table-driven
 * gtest cases. Copies share one record until a mutator runs, and the tests watch record() and
 * refcount() to see that sharing end for the mutated copy only. Other cases pin the exact capacity
 * left by each constructor, concatenation, reserve, WriteAt, replace and Format, so any change to
 * growth rules shows up here as a number. The remaining tables cover empty and null forms,
 * indexing, substrings, find, erase, replace, saturating atoi, byte ordering, and UTF-8 encode,
 * decode and sequence length.
 */
#include "core/str.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <map>
#include <string>

TEST(Str, CopiesShareOneRecordAndMutatorsUnshareIt) {
  str a("hello");
  str b = a;
  str c;
  c = b;
  EXPECT_EQ(a.record(), b.record());
  EXPECT_EQ(a.record(), c.record());
  // Copy construction and copy assignment both attach to the same record, so three handles give a
  // count of 3.
  EXPECT_EQ(a.refcount(), 3);

  using Mutate = void (*)(str&);
  // Each case runs one mutator on a copy. The copy must end with a record of its own while the
  // original keeps its text. ToLower on text that is already lower case must still unshare, so the
  // check is on records and not only on text.
  const struct {
    const char* name;
    Mutate mutate;
    const char* expected;
  } cases[] = {
      {"+=", [](str& s) { s += str("!"); }, "hello!"},
      {"+= char", [](str& s) { s += '?'; }, "hello?"},
      {"ToLower", [](str& s) { s.ToLower(); }, "hello"},
      {"erase", [](str& s) { s.erase(1, 2); }, "hlo"},
      {"replace", [](str& s) { s.replace("l", "L"); }, "heLLo"},
      {"WriteAt", [](str& s) { s.WriteAt(0, "J", 1, false); }, "Jello"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh pair per case, so each mutation starts from a count of 2 and inherits nothing from
    // earlier cases.
    str shared("hello");
    str other = shared;
    tc.mutate(other);
    EXPECT_STREQ(other.c_str(), tc.expected);
    EXPECT_STREQ(shared.c_str(), "hello");
    EXPECT_NE(shared.record(), other.record());
    // Both counts drop to 1, because the mutated copy let go of its share of the old record.
    EXPECT_EQ(shared.refcount(), 1);
    EXPECT_EQ(other.refcount(), 1);
  }
}

TEST(Str, EmptyFormsAreEqualAndSafe) {
  str null;
  str emptyText("");
  str fromNullPointer(static_cast<const char*>(nullptr));
  // A default str has no record at all, yet every read below treats it as empty text.
  EXPECT_EQ(null.record(), nullptr);
  EXPECT_STREQ(null.c_str(), "");
  EXPECT_EQ(null.length(), 0);
  EXPECT_EQ(emptyText.length(), 0);
  EXPECT_EQ(null.compare(emptyText), 0);
  EXPECT_EQ(emptyText.compare(null), 0);
  // Built from a null pointer, the string still gets a record with capacity 16, unlike the default
  // form. It still compares equal to the form with no record.
  EXPECT_EQ(fromNullPointer.capacity(), 16u);
  EXPECT_TRUE(null == fromNullPointer);
  // Empty text sorts before any nonempty text, whichever side of the call it is on.
  EXPECT_EQ(null.compare(str("a")), -1);
  EXPECT_EQ(str("a").compare(null), 1);
  EXPECT_EQ(null[0], 0);
  EXPECT_EQ(null.find('a'), -1);
  EXPECT_EQ(null.atoi(), 0);
  EXPECT_EQ(null.atof(), 0.0f);
}

TEST(Str, SelfAssignmentKeepsTheText) {
  str s("keep me");
  const str& alias = s;
  // Assigning a string to itself through a reference must keep the record alive while it is read,
  // and the count stays 1.
  s = alias;
  EXPECT_STREQ(s.c_str(), "keep me");
  EXPECT_EQ(s.refcount(), 1);
  // Appending a string to itself reads the source while the record grows; the result is the text
  // twice.
  s += s;
  EXPECT_STREQ(s.c_str(), "keep mekeep me");
}

TEST(Str, CapacityRules) {
  // Every row except plain text follows max(16, result length + 1). Plain text gets exactly length
  // + 1, so "abc" gives 4 and "" gives 1. With the floor, 8 + 8 characters give 17, and
  // "abcdefghijklmnopqrst" + 'x' is 21 characters, so 22.
  const struct {
    const char* name;
    str value;
    uint32_t capacity;
  } cases[] = {
      {"from text: length + 1", str("abc"), 4},
      {"from empty text", str(""), 1},
      {"text and count, small", str("abcdef", 3), 16},
      {"text and count, 15", str("abcdefghijklmnopq", 15), 16},
      {"text and count, 20", str("abcdefghijklmnopqrstuvwxyz", 20), 21},
      {"concatenation, small", str("ab") + str("cd"), 16},
      {"concatenation, 16 and up", str("abcdefgh") + str("ijklmnop"), 17},
      {"plus char, length 13", str("abcdefghijklm") + 'x', 16},
      {"plus char, length 14", str("abcdefghijklmn") + 'x', 16},
      {"plus char, length 20", str("abcdefghijklmnopqrst") + 'x', 22},
      {"substring, small", str("abcdefghijklmnopqrstuvwxyz").substr(2, 4), 16},
      {"substring, 20", str("abcdefghijklmnopqrstuvwxyz").substr(2, 20), 21},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.value.capacity(), tc.capacity);
  }

  str r("abc");
  // A request below 16 still yields 16 for a string that had capacity 4. Larger requests give
  // exactly the amount asked, and the text survives the move.
  r.reserve(8);
  EXPECT_EQ(r.capacity(), 16u);
  r.reserve(100);
  EXPECT_EQ(r.capacity(), 100u);
  EXPECT_STREQ(r.c_str(), "abc");

  str grow("abc");  // capacity 4
  // Appending with += grows to exactly length + 1, with no floor of 16, unlike building a new
  // string with +. So 7 characters need 8, then 8 need 9.
  grow += str("defg");
  EXPECT_EQ(grow.capacity(), 8u);  // exactly what is needed
  grow += 'h';
  EXPECT_EQ(grow.capacity(), 9u);
  EXPECT_STREQ(grow.c_str(), "abcdefgh");
}

// WriteAt returns the position just past the written text, and -1 writes at the end. The last
// argument truncates after the write, while false overwrites in place and keeps the rest. Growth
// doubles: 9 bytes needed from capacity 4 goes 4 → 8 → 16, and 41 bytes on an empty string end at
// 64.
TEST(Str, WriteAtGrowsByDoubling) {
  str s("abc");  // capacity 4
  EXPECT_EQ(s.WriteAt(-1, "defgh", 5, true), 8);
  EXPECT_STREQ(s.c_str(), "abcdefgh");
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_EQ(s.WriteAt(1, "XY", 2, false), 3);
  EXPECT_STREQ(s.c_str(), "aXYdefgh");
  EXPECT_EQ(s.WriteAt(2, "Z", 1, true), 3);
  EXPECT_STREQ(s.c_str(), "aXZ");

  std::string big(40, 'q');
  str e;
  EXPECT_EQ(e.WriteAt(-1, big.data(), 40, true), 40);
  EXPECT_EQ(e.capacity(), 64u);
  EXPECT_EQ(std::string(e.c_str()), big);
}

TEST(Str, IndexingAndSubstrings) {
  str s("abc");
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[2], 'c');
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[100], 0);
  // Any index outside 0..length-1, negative or far past the end, reads as 0 instead of faulting.
  EXPECT_EQ(s[-1], 0);

  const struct {
    int start, count;
    const char* expected;
  } cases[] = {
      {0, -1, "abcdef"}, {2, 2, "cd"}, {4, -1, "ef"}, {4, 10, "ef"}, {6, 1, ""}, {9, -1, ""}, {1, 0, ""},
  };
  // A count of -1 means "to the end", and counts past the end are clipped. A start at or past the
  // end gives empty text, as does a count of 0.
  str t("abcdef");
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.start << "," << tc.count);
    EXPECT_STREQ(t.substr(tc.start, tc.count).c_str(), tc.expected);
  }
}

TEST(Str, FindTable) {
  // With kStrBackward, a start of 0 scans from the end, while a positive start scans from that
  // index toward 0. So "c" in "abc" is found from 0 but not from 1, and a multi-character match
  // must begin at or before the start. An empty pattern matches at the start itself.
  const struct {
    const char* text;
    const char* pattern;  // one character when single
    int start, flags, expected;
  } cases[] = {
      {"abc", "c", 0, kStrBackward, 2},
      {"abc", "c", 1, kStrBackward, -1},  // backward scan begins at index 1
      {"abc", "a", 1, kStrBackward, 0},
      {"abcabc", "b", 2, 0, 4},
      {"abc", "B", 0, 0, -1},
      {"abc", "B", 0, kStrNoCase, 1},
      {"abc", "a", 3, 0, -1},
      {"", "a", 0, 0, -1},
      {"abcabc", "bc", 0, 0, 1},
      {"abcabc", "bc", 2, 0, 4},
      {"abcabc", "bc", 0, kStrBackward, 4},
      {"abcabc", "bc", 1, kStrBackward, 1},
      {"abcabc", "BC", 0, kStrNoCase, 1},
      {"abc", "abcd", 0, 0, -1},
      {"abc", "", 1, 0, 1},
      {"abc", "abc", 0, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.text << " / " << tc.pattern << " start " << tc.start << " flags "
                                    << tc.flags);
    str s(tc.text);
    // Single-character patterns run through both the char and the text overload, so the two must
    // agree.
    if (std::strlen(tc.pattern) == 1) {
      EXPECT_EQ(s.find(tc.pattern[0], tc.start, tc.flags), tc.expected);
    }
    EXPECT_EQ(s.find(tc.pattern, tc.start, tc.flags), tc.expected);
  }
}

TEST(Str, EraseReplaceLower) {
  const struct {
    int start, count;
    const char* expected;
  } erases[] = {{2, -1, "ab"}, {2, 2, "abef"}, {2, 10, "ab"}, {0, 6, ""}, {6, 1, "abcdef"}, {1, 0, "abcdef"}};
  // Erase keeps the bounds of substr: -1 or an oversized count removes to the end, while a start
  // at the end or a zero count leaves the text whole.
  for (const auto& tc : erases) {
    str s("abcdef");
    s.erase(tc.start, tc.count);
    EXPECT_STREQ(s.c_str(), tc.expected) << tc.start << "," << tc.count;
  }

  const struct {
    const char* text;
    const char* find;
    const char* repl;
    int flags, start;
    const char* expected;
  } replaces[] = {
      {"a\\nb\\nc", "\\n", "\n", kStrAll, 0, "a\nb\nc"},
      {"names.xml", ".xml", "", kStrAll, 0, "names"},
      {"aaa", "a", "b", 0, 0, "baa"},
      {"aaa", "a", "aa", kStrAll, 0, "aaaaaa"},  // searches resume after the insertion
      {"abcABC", "b", "x", kStrAll | kStrNoCase, 0, "axcAxC"},
      {"abab", "ab", "x", kStrBackward, 0, "abx"},
      {"abab", "ab", "xyz", kStrBackward | kStrAll, 0, "xyzxyz"},
      {"aaa", "a", "b", kStrAll, 1, "abb"},
      {"abc", "", "x", kStrAll, 0, "abc"},  // an empty pattern changes nothing
      {"abc", "zz", "x", kStrAll, 0, "abc"},
  };
  // Without kStrAll only one match changes: the first, or the last with kStrBackward. A start of 1
  // leaves the leading "a" of "aaa" untouched.
  for (const auto& tc : replaces) {
    str s(tc.text);
    s.replace(tc.find, tc.repl, tc.flags, tc.start);
    EXPECT_STREQ(s.c_str(), tc.expected) << tc.text << " " << tc.find << " -> " << tc.repl;
  }

  str grows("xax");  // capacity 4
  grows.replace("a", "abc", 0);
  EXPECT_STREQ(grows.c_str(), "xabcx");
  EXPECT_EQ(grows.capacity(), 6u);  // length + growth + 1

  str two("Hello World");
  str shared = two;
  // ToLower on a shared string unshares first, so the other handle keeps its capitals.
  two.ToLower();
  EXPECT_STREQ(two.c_str(), "hello world");
  EXPECT_STREQ(shared.c_str(), "Hello World");
}

TEST(Str, Concatenation) {
  EXPECT_STREQ((str("ab") + str("cd")).c_str(), "abcd");
  EXPECT_STREQ((str() + str()).c_str(), "");
  EXPECT_STREQ((str("ab") + 'c').c_str(), "abc");
  EXPECT_STREQ(("x" + str("y")).c_str(), "xy");
  str s;
  s += "abc";
  // Appending an empty str with no record leaves the text unchanged.
  s += str();
  s += 'd';
  EXPECT_STREQ(s.c_str(), "abcd");
}

TEST(Str, FormatSmallAndBeyondTheStackBuffer) {
  EXPECT_STREQ(str::Format("%d-%s-%.2f", 42, "x", 1.5).c_str(), "42-x-1.50");
  EXPECT_EQ(str::Format("%s", "").length(), 0);
  // Lengths on both sides of 4096 must come back whole, each with capacity exactly length + 1.
  for (int n : {4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(n);
    std::string text(size_t(n), 'z');
    // The last character differs, so a result cut one short is caught.
    text[size_t(n) - 1] = 'E';
    str s = str::Format("%s", text.c_str());
    EXPECT_EQ(s.length(), n);
    EXPECT_EQ(s.capacity(), uint32_t(n) + 1);
    EXPECT_EQ(std::string(s.c_str()), text);
  }
  str f("old");
  // format replaces the existing text rather than appending to it.
  f.format("%05d", 7);
  EXPECT_STREQ(f.c_str(), "00007");
}

TEST(Str, Numbers) {
  EXPECT_EQ(str("123abc").atoi(), 123);
  EXPECT_EQ(str("-7").atoi(), -7);
  EXPECT_FLOAT_EQ(str("2.5").atof(), 2.5f);
  // Beyond an int a number stops at the limit instead of wrapping into another number.
  const struct {
    const char* text;
    int value;
    bool saturated;
  } cases[] = {
      {"2147483647", INT_MAX, false},
      {"2147483648", INT_MAX, true},
      {"4294967297", INT_MAX, true},
      {"-2147483648", INT_MIN, false},
      {"-2147483649", INT_MIN, true},
      {" +42x", 42, false},
      {"-99999999999999999999", INT_MIN, true},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    // The flag starts as the opposite of the expected value, so the check proves atoi wrote it,
    // whether true or false. The rows also show that leading blanks and a plus sign are accepted
    // and parsing stops at the first non-digit.
    bool saturated = !c.saturated;
    EXPECT_EQ(str(c.text).atoi(&saturated), c.value) << c.text;
    EXPECT_EQ(saturated, c.saturated) << c.text;
    // Called without a flag pointer, atoi must give the same clamped value.
    EXPECT_EQ(str(c.text).atoi(), c.value) << c.text;
  }
}

TEST(Str, Utf8EncodeTable) {
  const struct {
    uint32_t cp;
    const char* bytes;
  } cases[] = {
      {0x41, "\x41"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // surrogates are encoded like any value
      {0xFEFF, ""},
      {0xFFFE, ""},
      {0xFFFF, ""},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
  };
  // Each code point is checked three ways: the bytes from Utf8Encode, the text from FromCodePoint,
  // and a decode of the produced bytes back to the same value. Rows with empty bytes are values
  // the encoder refuses with a count of 0, and they skip the decode.
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << tc.cp);
    // Four bytes is the most any row produces. Zeroing the buffer means a refused value leaves
    // nothing behind.
    char out[4] = {};
    int n = Utf8Encode(tc.cp, out);
    EXPECT_EQ(std::string(out, size_t(n)), std::string(tc.bytes));
    EXPECT_STREQ(str::FromCodePoint(tc.cp).c_str(), tc.bytes);
    if (n) {
      EXPECT_EQ(Utf8Decode(out), tc.cp);
    }
  }
}

TEST(Str, Utf8DecodeTable) {
  const struct {
    const char* bytes;
    uint32_t cp;
  } cases[] = {
      {"\xC3\xA9", 0xE9},
      {"\xC3\x41", 0},  // continuation without its high bit
      {"\xC3", 0},      // cut short by the NUL
      {"A", 0x41},
      {"", 0},
      {"\x80", 0},  // stray continuation byte
      {"\xE2\x82\xAC", 0x20AC},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xE2\x82", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.bytes);
    // Malformed or truncated sequences decode to 0 rather than to a partial value.
    EXPECT_EQ(Utf8Decode(tc.bytes), tc.cp);
  }
  const struct {
    unsigned char lead;
    int length;
  } lengths[] = {{0, 0},    {0x41, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xFF, 4}};
  // Lead bytes 0x80 to 0xBF count as length 1, so a stray continuation byte is stepped over alone.
  // 0 gives length 0, and anything from 0xF0 up gives 4.
  for (const auto& tc : lengths) EXPECT_EQ(Utf8SequenceLength(tc.lead), tc.length) << int(tc.lead);
}

TEST(Str, OrdersByUnsignedBytesWithoutALocale) {
  EXPECT_LT(str("abc"), str("abd"));
  EXPECT_LT(str("ab"), str("abc"));
  EXPECT_LT(str("z"), str("\xC3\xA9"));  // bytes above 0x7F sort last
  EXPECT_EQ(str("abc").compare(str("abc")), 0);
  // compare returns exactly -1, 0 or 1, not any signed difference.
  EXPECT_EQ(str("b").compare(str("a")), 1);
  // operator< is enough for str to key a std::map, and the empty key comes first.
  std::map<str, int> m{{str("b"), 2}, {str("a"), 1}, {str(""), 0}};
  EXPECT_STREQ(m.begin()->first.c_str(), "");
  EXPECT_EQ(m[str("a")], 1);
  EXPECT_TRUE(str("x") == "x");
  EXPECT_TRUE("y" != str("x"));
}
