/*
 * Exercises the io and os script libraries against real files in a scratch folder made for each
 * test. Make writes bytes to a named file there and returns its path. WithFile does the same for
 * data.bin and publishes the path as the Lua global path before running a chunk. Contents reads a
 * file back as bytes, so C++ can check what a script wrote. Each test runs its chunks in order on
 * one state, so globals and default handles set by one chunk remain for the next.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib_fixture.h"
#include "tests/support/tempfolder.h"

namespace libiotest {

class IoLibTest : public LibTest {
 protected:
  // A folder of its own per test: CTest runs these tests side by side.
  void SetUp() override {
    LibTest::SetUp();
    // The base setup must run first so L exists; m_scratch is a member built before SetUp, so its
    // root is ready to copy here.
    m_dir = m_scratch.Root();
  }
  std::string Make(const char* name, const std::string& bytes) {
    std::string path = (m_dir / name).string();
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before any script opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // Copying the whole buffer in binary mode returns NUL and CR bytes unchanged, which the byte
    // checks after writes rely on.
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs `code` with the global `path` set to a file holding `bytes`.
  std::string WithFile(const std::string& bytes, const std::string& code) {
    // Every call reuses data.bin, so each row of a table overwrites the previous row's file.
    std::string path = Make("data.bin", bytes);
    lua_pushstring(L, "path");
    lua_pushstring(L, path.c_str());
    // Pops the key and value pushed above and stores the value as the global named path.
    lua_settable(L, LUA_GLOBALSINDEX);
    return Run(code);
  }
  testsupport::TempFolder m_scratch{"mg_io_test_"};
  std::filesystem::path m_dir;
};

// Wide lines and numbers take one unit per byte; only the wide "*a" reads two bytes per unit.
TEST_F(IoLibTest, WideReadOptions) {
  // twoLines shows that a wide line read drops the newline but keeps a CR, and returns nil once
  // the file is used up.
  const char* twoLines =
      "local f = io.open(path, 'rb') local a = f:read(L\"*l\") local b = f:read(L\"*l\") f:close() "
      "return a, b";
  const char* lineLength =
      "local f = io.open(path, 'rb') local a, b = f:read(L\"*l\", L\"*l\") f:close() "
      "return string.len(tostring(a)), b";
  struct {
    std::string bytes;
    const char* code;
    const char* expected;
  } rows[] = {
      {"ab\n", twoLines, "L\"ab\",nil"},
      {"ab\ncd", twoLines, "L\"ab\",L\"cd\""},
      {"\n\n", twoLines, "L\"\",L\"\""},
      {"", twoLines, "nil,nil"},
      {"\xE9x\r\n", twoLines, "L\"\\u233x\r\",nil"},
      // the chunk of 255 units meets the line's end on each side
      {std::string(254, 'a') + "\nb", lineLength, "254,L\"b\""},
      {std::string(255, 'a') + "\nb", lineLength, "255,L\"b\""},
      {std::string(256, 'a') + "\nb", lineLength, "256,L\"b\""},
      {std::string(600, 'a') + "\nb", lineLength, "600,L\"b\""},
      {std::string(255, 'a'), lineLength, "255,nil"},
      {" 12.5 rest",
       "local f = io.open(path, 'rb') local n = f:read(L\"*n\") local r = f:read('*a') f:close() return n, r",
       "12.5, rest"},
      {"rest", "local f = io.open(path, 'rb') local n, r = f:read(L\"*n\", '*a') f:close() return n, r", "nil,nil"},
      {"abcdef", "local f = io.open(path, 'rb') local s = f:read(L\"*a\") f:close() return string.len(tostring(s)), s",
       "3,L\"\\u25185\\u25699\\u26213\""},
      {"abcde",
       "local f = io.open(path, 'rb') local s = f:read(L\"*a\") f:close() return type(s), string.len(tostring(s))",
       "wstring,2"},
      {"", "local f = io.open(path, 'rb') local s = f:read(L\"*a\") f:close() return s", "L\"\""},
      {"ab\n", "local f = io.open(path, 'rb') local s = f:read() f:close() return s", "ab"},
      {"x", "local f = io.open(path) return f:read(L\"*w\")", "error: test:1: obsolete option `*w' to 'read'"},
      {"x", "local f = io.open(path) return f:read(L\"l\")", "error: test:1: invalid `read' option"},
      {"x", "local f = io.open(path) return f:read(L\"*q\")",
       "error: test:1: bad argument #1 to `read' (invalid format)"},
  };
  for (const auto& r : rows) EXPECT_EQ(WithFile(r.bytes, r.code), r.expected) << r.code;
}

TEST_F(IoLibTest, NarrowReadOptions) {
  // The final newline makes lines() yield three lines, and the number sits after two line reads.
  const std::string text = "first line\nsecond\n12.5 rest\n";
  struct {
    const char* code;
    const char* expected;
  } rows[] = {
      {"local f = io.open(path) local a, b = f:read('*l', '*l') f:close() return a, b", "first line,second"},
      {"local f = io.open(path) f:read('*l') f:read('*l') local n = f:read('*n') f:close() return n", "12.5"},
      {"local f = io.open(path) local s = f:read(5) f:close() return s", "first"},
      // a count out of range reads what is left, with no huge buffer
      {"local f = io.open(path) local a, b = f:read(-1, 1e300) f:close() return a, b",
       "first line\nsecond\n12.5 rest\n,nil"},
      {"local f = io.open(path) f:read('*a') local a, b = f:read('*a'), f:read(0) f:close() return a, b", ",nil"},
      {"local f = io.open(path) local t = {} for l in f:lines() do t[table.getn(t) + 1] = l end f:close() "
       "return table.concat(t, '|')",
       "first line|second|12.5 rest"},
      {"local t = {} for l in io.lines(path) do t[table.getn(t) + 1] = l end return table.getn(t)", "3"},
      {"return io.read('*q')", "error: test:1: bad argument #1 to `read' (invalid format)"},
      {"return io.read('q')", "error: test:1: bad argument #1 to `read' (invalid option)"},
      {"return io.read('*w')", "error: test:1: obsolete option `*w' to 'read'"},
  };
  for (const auto& r : rows) EXPECT_EQ(WithFile(text, r.code), r.expected) << r.code;
}

TEST_F(IoLibTest, WriteSkipsValuesWithoutText) {
  std::string out = (m_dir / "out.bin").string();
  lua_pushstring(L, "out");
  lua_pushstring(L, out.c_str());
  // Sets the global out the same way WithFile sets path.
  lua_settable(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(Run("local f = io.open(out, 'wb') local ok = f:write(L\"A\\x20AC\") f:close() return ok"), "true");
  // Each wide unit is written as two bytes, low byte first: 0x0041 gives 41 00 and 0x20AC gives AC
  // 20.
  EXPECT_EQ(Contents(out), std::string("\x41\x00\xAC\x20", 4));
  EXPECT_EQ(Run("local f = io.open(out, 'wb') local ok = f:write(1, nil, true, 'x', {}, 2.5) f:close() return ok"),
            "true");
  // Numbers and strings are written in turn while nil, true and the table add nothing, leaving
  // 1x2.5.
  EXPECT_EQ(Contents(out), "1x2.5");
  // Restoring io.stdout as the default output keeps later chunks off the closed handle.
  EXPECT_EQ(Run("io.output(out) io.write('via ', 'default') io.close() io.output(io.stdout) return 1"), "1");
  EXPECT_EQ(Contents(out), "via default");
}

TEST_F(IoLibTest, HandlesAndOsFunctions) {
  std::string path = Make("h.txt", "0123456789");
  lua_pushstring(L, "path");
  lua_pushstring(L, path.c_str());
  lua_settable(L, LUA_GLOBALSINDEX);
  // Worked numbers: 86400 * 365 seconds is 365 days from the epoch, and 1970 has 365 days, giving
  // 1971-01-01. 3600 seconds is 01:00 on 1 January 1970, a Thursday, which the table reports as
  // wday 5 when Sunday counts as 1. Midnights one day apart in 2000 differ by -86400.
  RunTable({
      {"local f = io.open(path) local p = f:seek('set', 4) local s = f:read(2) local e = f:seek('end') f:close() "
       "return p, s, e",
       "4,45,10"},
      {"local f = io.open(path) return f:seek('sideways')", "error: test:1: bad argument #1 to `seek' (invalid mode)"},
      {"local f = io.open(path) f:close() return io.type(f), io.type(io.stdout), io.type(1)", "closed file,file,nil"},
      {"local f = io.open(path) f:close() return f:read()", "error: test:1: attempt to use a closed file"},
      {"local f = io.open(path) f:close() return tostring(f)", "file (closed)"},
      {"local f = io.open(path) local s = string.sub(tostring(f), 1, 6) f:close() return s", "file ("},
      {"return io.open('/nonexistent/dir/x')", "nil,/nonexistent/dir/x: No such file or directory,2"},
      {"return io.popen('ls')", "error: test:1: `popen' not supported"},
      {"return (io.close(io.stdout)), io.type(io.stdout)", "nil,file"},
      {"local f = io.tmpfile() f:write('t') f:seek('set') local s = f:read('*a') f:close() return s", "t"},
      {"local n = os.tmpname() local f = io.open(n) local ok = f ~= nil if f then f:close() end os.remove(n) "
       "return ok, string.sub(n, 1, 9)",
       "true,/tmp/lua_"},
      {"return os.remove('/nonexistent/file')", "nil,/nonexistent/file: No such file or directory,2"},
      {"return type(os.time()), type(os.clock()), os.getenv('MG_SURELY_UNSET_VARIABLE')", "number,number,nil"},
      {"return os.date('!%Y-%m-%d %H:%M:%S', 86400 * 365)", "1971-01-01 00:00:00"},
      {"local t = os.date('!*t', 3600) return t.year, t.month, t.day, t.hour, t.min, t.wday, t.yday",
       "1970,1,1,1,0,5,1"},
      {"return os.time({year = 2000, month = 1, day = 1, hour = 0}) - os.time({year = 2000, month = 1, day = 2, hour = "
       "0})",
       "-86400"},
      {"return os.time({year = 2000})", "error: test:1: field `day' missing in date table"},
      {"return os.difftime(10, 4)", "6"},
      {"return os.setlocale(nil, 'sideways')", "error: test:1: bad argument #2 to `setlocale' (invalid option)"},
  });
}

}  // namespace libiotest
